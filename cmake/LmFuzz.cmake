# lm_fuzz_target(<name> SOURCES <files>... DEPS <targets>... [MAX_LEN <bytes>])
# A libFuzzer program of the sanitizer build, made by the target lm_fuzz, in bin/ with the
# resources the code finds beside its program. Its seeds lie in the room's fuzz/corpus/<name>/
# and its dictionary, when the format has keywords, in fuzz/<name>.dict; scripts/fuzz reads
# where they lie from <build>/fuzz/<name>.conf.
if(LM_FUZZ)
  add_custom_target(lm_fuzz)
endif()

function(lm_fuzz_target name)
  cmake_parse_arguments(ARG "" "MAX_LEN" "SOURCES;DEPS" ${ARGN})
  if(NOT LM_FUZZ)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  # A target's own file declares no Qt objects: no moc unit to compile for each of them.
  set_target_properties(${name} PROPERTIES AUTOMOC OFF)
  target_compile_options(${name} PRIVATE ${LM_WARNINGS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  add_dependencies(lm_fuzz ${name})
  set(dict ${CMAKE_CURRENT_SOURCE_DIR}/${name}.dict)
  if(NOT EXISTS ${dict})
    set(dict "")
  endif()
  if(NOT ARG_MAX_LEN)
    set(ARG_MAX_LEN 65536)
  endif()
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz/${name}.conf
       "corpus=${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name}\ndict=${dict}\nmax_len=${ARG_MAX_LEN}\n")
endfunction()
