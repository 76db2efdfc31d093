# lm_room(<target> [DEPS <targets>...])
# One room is one static library made of the .cpp files of its folder (not sub-folders),
# so an issue adds a unit by adding its file pair, without touching CMake.
set(LM_WARNINGS -Wall -Wextra -Werror)

# Units of one target share most of their headers (Qt's above all), and parsing them is most of
# a compile (half of a batch of eight optimised units, and each check clang makes), so each target
# compiles its units in batches. Off for work on a single unit.
option(LM_UNITY "Compile each room and test program in batches of units" ON)
set(LM_UNITY_BATCH 16)
# The batches follow the scan's verdicts: a change to the scan configures the tree again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/batch-groups.py)

# lm_batch(<target> [<size>]): compiles the target's units in batches of up to <size>
# (LM_UNITY_BATCH) when LM_UNITY is on, as cmake/batch-groups.py groups them.
function(lm_batch target)
  set(size ${LM_UNITY_BATCH})
  if(ARGC GREATER 1)
    set(size ${ARGV1})
  endif()
  if(LM_UNITY)
    # Units whose file-local names meet another's go to different batches; units that include
    # X11 (its macros break Qt's headers), and units added after this call, compile alone.
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
    get_target_property(sources ${target} SOURCES)
    get_target_property(folder ${target} SOURCE_DIR)
    list(TRANSFORM sources PREPEND ${folder}/ REGEX "^[^/]")
    execute_process(COMMAND ${LM_PYTHON} ${PROJECT_SOURCE_DIR}/cmake/batch-groups.py ${size} ${sources}
                    OUTPUT_VARIABLE groups OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    string(REPLACE "\n" ";" groups "${groups}")
    foreach(line IN LISTS groups)
      if(line MATCHES "^([0-9]+) (.+)$")
        set_source_files_properties(${CMAKE_MATCH_2} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP ${target}_${CMAKE_MATCH_1})
      endif()
    endforeach()
    # A unit compiled inside a batch looks like a header to g++, which then warns of every
    # class deriving from one in an anonymous namespace; that is no fault of the unit.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()

# lm_batch_the_rest(<folder>): batches every other program and shared library of two units or
# more made in the folder or below it (the screenshot tools, helper programs), in the folder's
# batch size. Called once the whole tree is read. Other static libraries keep their units apart:
# a program takes only the members it calls from them, and a batch would bring its neighbours'
# calls along.
function(lm_batch_the_rest folder)
  get_directory_property(targets DIRECTORY ${folder} BUILDSYSTEM_TARGETS)
  get_directory_property(size DIRECTORY ${folder} DEFINITION LM_UNITY_BATCH)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    get_target_property(unity ${target} UNITY_BUILD)
    if(type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$" AND NOT unity)
      get_target_property(sources ${target} SOURCES)
      list(FILTER sources INCLUDE REGEX "\\.cpp$")
      list(LENGTH sources count)
      if(count GREATER 1)
        lm_batch(${target} ${size})
      endif()
    endif()
  endforeach()
  get_directory_property(folders DIRECTORY ${folder} SUBDIRECTORIES)
  foreach(below ${folders})
    lm_batch_the_rest(${below})
  endforeach()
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
