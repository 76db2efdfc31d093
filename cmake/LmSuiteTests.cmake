# Run by ctest before the tests (see lm_suite_tests in tests/CMakeLists.txt): adds one test per
# gtest suite of one test program, which runs the suite's tests in one process. Starting a
# program per test cost about a third of the suite's time. Reads LM_EXE, LM_TARGET, LM_ROOM and
# LM_LIST (the file that keeps the listing while the program is unchanged).
if(NOT EXISTS "${LM_EXE}")
  add_test("${LM_TARGET}_NOT_BUILT" "${LM_TARGET}_NOT_BUILT")
  return()
endif()
if(NOT EXISTS "${LM_LIST}" OR "${LM_EXE}" IS_NEWER_THAN "${LM_LIST}")
  set(ENV{QT_QPA_PLATFORM} offscreen)
  execute_process(COMMAND "${LM_EXE}" --gtest_list_tests
                  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc TIMEOUT 60)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${LM_EXE} --gtest_list_tests failed (${rc}):\n${listing}${errors}")
  endif()
  # Suite lines start at the margin and end in a dot (typed suites add a comment after it).
  string(REGEX MATCHALL "(^|\n)[^ \n#][^ \n]*\\." lines "${listing}")
  set(suites "")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    string(REGEX REPLACE "\\.$" "" suite "${line}")
    list(APPEND suites "${suite}")
  endforeach()
  list(REMOVE_DUPLICATES suites)
  list(JOIN suites "\n" text)
  file(WRITE "${LM_LIST}" "${text}\n")
endif()
file(STRINGS "${LM_LIST}" suites)
foreach(suite IN LISTS suites)
  add_test("${suite}" "${LM_EXE}" "--gtest_filter=${suite}.*")
  set_tests_properties("${suite}" PROPERTIES LABELS "${LM_ROOM}" ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endforeach()
