# Run by ctest before the tests (see lm_suite_tests in tests/CMakeLists.txt): adds one test per
# gtest suite of one test program, which runs the suite's tests in one process. Starting a
# program per test cost about a third of the suite's time. Reads LM_EXE, LM_TARGET, LM_ROOM and
# LM_ALONE, LM_SELF (the script that sets these) and LM_LIST (the file that keeps the listing
# while the program and LM_SELF are unchanged).
if(NOT EXISTS "${LM_EXE}")
  add_test("${LM_TARGET}_NOT_BUILT" "${LM_TARGET}_NOT_BUILT")
  return()
endif()
if(NOT EXISTS "${LM_LIST}" OR "${LM_EXE}" IS_NEWER_THAN "${LM_LIST}" OR "${LM_SELF}" IS_NEWER_THAN "${LM_LIST}")
  set(ENV{QT_QPA_PLATFORM} offscreen)
  execute_process(COMMAND "${LM_EXE}" --gtest_list_tests
                  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc TIMEOUT 60)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${LM_EXE} --gtest_list_tests failed (${rc}):\n${listing}${errors}")
  endif()
  # Suite lines start at the margin and end in a dot (typed suites add a comment after it);
  # test lines are indented. A suite of LM_ALONE runs each of its tests in a process of its own.
  string(REPLACE "\n" ";" lines "${listing}")
  set(suites "")
  set(suite "")
  set(alone -1)
  foreach(line IN LISTS lines)
    # No IN_LIST: ctest reads this without a policy scope, and setting one warns.
    if(line MATCHES "^([^ #][^ ]*)\\.")
      set(suite "${CMAKE_MATCH_1}")
      list(FIND LM_ALONE "${suite}" alone)
      if(alone EQUAL -1)
        list(APPEND suites "${suite}")
      endif()
    elseif(NOT alone EQUAL -1 AND line MATCHES "^  ([^ #]+)")
      list(APPEND suites "${suite}.${CMAKE_MATCH_1}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES suites)
  list(JOIN suites "\n" text)
  file(WRITE "${LM_LIST}" "${text}\n")
endif()
file(STRINGS "${LM_LIST}" suites)
foreach(suite IN LISTS suites)
  if(suite MATCHES "\\.")
    add_test("${suite}" "${LM_EXE}" "--gtest_filter=${suite}")
  else()
    add_test("${suite}" "${LM_EXE}" "--gtest_filter=${suite}.*")
  endif()
  set_tests_properties("${suite}" PROPERTIES LABELS "${LM_ROOM};${LM_TARGET}" ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endforeach()
