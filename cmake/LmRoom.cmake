# lm_room(<target> [DEPS <targets>...])
# One room is one static library made of the .cpp files of its folder (not sub-folders),
# so an issue adds a unit by adding its file pair, without touching CMake.
set(LM_WARNINGS -Wall -Wextra -Werror)

# Units of one target share most of their headers (Qt's above all), and parsing them is most of
# a compile, so each target compiles its units in batches. Off for work on a single unit.
option(LM_UNITY "Compile each room and test program in batches of units" ON)
set(LM_UNITY_BATCH 8)
# The batches follow the scan's verdicts: a change to the scan configures the tree again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/batch-loners.py)

# lm_batch(<target>): compiles the target's units in batches when LM_UNITY is on.
function(lm_batch target)
  if(LM_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${LM_UNITY_BATCH})
    # Units whose file-local names meet another unit's, or that include X11 (its macros break
    # Qt's headers), compile alone.
    get_target_property(sources ${target} SOURCES)
    get_target_property(folder ${target} SOURCE_DIR)
    list(TRANSFORM sources PREPEND ${folder}/ REGEX "^[^/]")
    execute_process(COMMAND ${LM_PYTHON} ${PROJECT_SOURCE_DIR}/cmake/batch-loners.py ${sources}
                    OUTPUT_VARIABLE loners OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    if(loners)
      set_source_files_properties(${loners} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
    # A unit compiled inside a batch looks like a header to g++, which then warns of every
    # class deriving from one in an anonymous namespace; that is no fault of the unit.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()

# lm_room_base(<target> UNITS <names>... DEPS <targets>...)
# A few units of a room as a library of their own, for a program that needs only them: a static
# library's members pull in the rest of their batch and the room's moc unit, and with them every
# outside library the room links. The lm_room call of the same folder, which comes after, leaves
# these units out and links this library.
function(lm_room_base target)
  cmake_parse_arguments(ARG "" "" "UNITS;DEPS" ${ARGN})
  set(sources)
  set(headers)
  foreach(unit ${ARG_UNITS})
    list(APPEND sources ${CMAKE_CURRENT_SOURCE_DIR}/${unit}.cpp)
    list(APPEND headers ${CMAKE_CURRENT_SOURCE_DIR}/${unit}.h)
  endforeach()
  add_library(${target} STATIC ${sources} ${headers})
  target_compile_options(${target} PRIVATE ${LM_WARNINGS})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  lm_batch(${target})
  set(LM_ROOM_BASE_TARGET ${target} PARENT_SCOPE)
  set(LM_ROOM_BASE_SOURCES ${sources} ${headers} PARENT_SCOPE)
endfunction()

function(lm_room target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(LM_ROOM_BASE_SOURCES)
    list(REMOVE_ITEM sources ${LM_ROOM_BASE_SOURCES})
    list(REMOVE_ITEM headers ${LM_ROOM_BASE_SOURCES})
    list(APPEND ARG_DEPS ${LM_ROOM_BASE_TARGET})
  endif()
  if(sources)
    add_library(${target} STATIC ${sources} ${headers})
    target_compile_options(${target} PRIVATE ${LM_WARNINGS})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
    lm_batch(${target})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# lm_program(<name> SOURCES <files>... DEPS <targets>...)
# Only the shared libraries a program calls are loaded at its start: each costs the loader
# mapping and relocation time, whatever the rooms below the program link.
function(lm_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${LM_WARNINGS})
  target_link_options(${name} PRIVATE LINKER:--as-needed)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
endfunction()
