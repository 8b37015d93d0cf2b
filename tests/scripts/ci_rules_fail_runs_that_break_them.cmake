# Feeds CI's rules on the results of a run (tools/test_results.cmake) runs
# that keep each rule and runs that break it, as CTest writes them: JUnit
# XML with tests run and skipped (GoogleTest's and a script test's way of
# saying why), and the logs of ctest runs. Fails unless each rule passes
# the runs that keep it, and fails those that break it naming the test and
# its reason; and unless every ctest call of .ci/run either goes through a
# test preset, each of which fails a run of no tests, or says so itself
# (--no-tests=error).
include("${CMAKE_CURRENT_LIST_DIR}/support.cmake")

set(rules "${SOURCE}/tools/test_results.cmake")

# Writes the results `name` in the scratch folder, of the tests ARGN: each
# NAME run, or NAME:gtest or NAME:script skipped with the reason
# "why NAME" in that kind of test's words.
function(write_results name)
  set(cases "")
  foreach(test IN LISTS ARGN)
    if(test MATCHES "^([^:]+):gtest$")
      string(APPEND cases "\t<testcase name=\"${CMAKE_MATCH_1}\" status=\"notrun\">\n"
        "\t\t<skipped message=\"SKIP_REGULAR_EXPRESSION_MATCHED\"/>\n"
        "\t\t<system-out>[ RUN      ] ${CMAKE_MATCH_1}\n/src/a_test.cpp:9: Skipped\nwhy &lt;${CMAKE_MATCH_1}&gt;\n"
        "[  SKIPPED ] ${CMAKE_MATCH_1} (0 ms)\n</system-out>\n\t</testcase>\n")
    elseif(test MATCHES "^([^:]+):script$")
      string(APPEND cases "\t<testcase name=\"${CMAKE_MATCH_1}\" status=\"notrun\">\n"
        "\t\t<skipped message=\"SKIP_REGULAR_EXPRESSION_MATCHED\"/>\n"
        "\t\t<system-out>Skipped: why &lt;${CMAKE_MATCH_1}&gt;\n</system-out>\n\t</testcase>\n")
    else()
      string(APPEND cases "\t<testcase name=\"${test}\" status=\"run\">\n"
        "\t\t<system-out>Skipped: nothing, this line is only output\n</system-out>\n\t</testcase>\n")
    endif()
  endforeach()
  file(WRITE "${SCRATCH}/${name}" "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuite name=\"Linux-c++\">\n"
    "${cases}</testsuite>\n")
endfunction()

# Runs the rule with the words ARGN (results and logs named as written
# here are those of the scratch folder), and fails unless it passes where
# `keeps` is true, and otherwise fails; either way saying each of the texts
# of `said`, separated by '|'.
function(expect_rule keeps said)
  set(words ${ARGN})
  list(TRANSFORM words REPLACE "^([a-z-]+\\.(xml|log))$" "${SCRATCH}/\\1")
  execute_process(COMMAND "${CMAKE_COMMAND}" -P "${rules}" ${words} RESULT_VARIABLE result
    OUTPUT_VARIABLE log ERROR_VARIABLE log)
  string(REPLACE "|" ";" said "${said}")
  set(missing "")
  foreach(text IN LISTS said)
    string(FIND "${log}" "${text}" at)
    if(at EQUAL -1)
      list(APPEND missing "'${text}'")
    endif()
  endforeach()
  if(keeps)
    set(expected "pass")
  else()
    set(expected "fail")
  endif()
  if((keeps AND NOT result EQUAL 0) OR (NOT keeps AND result EQUAL 0) OR missing)
    message(FATAL_ERROR "tools/test_results.cmake ${ARGN}: expected it to ${expected}, saying [${said}]; it gave "
      "${result}, without [${missing}]:\n${log}")
  endif()
endfunction()

write_results(none-skipped.xml A.Runs b_script)
write_results(one-skipped.xml A.Runs B.Skips:gtest)
write_results(two-skipped.xml A.Runs B.Skips:gtest c_script:script)
write_results(other-skipped.xml A.Runs c_script:script)
file(WRITE "${SCRATCH}/empty.xml" "")

# A run that skips nothing, for those that run their tests again where each
# must run.
expect_rule(TRUE "" no-skip none-skipped.xml "the tests of x")
expect_rule(FALSE "the tests of x skipped tests|B.Skips: why <B.Skips>" no-skip one-skipped.xml "the tests of x")
expect_rule(FALSE "B.Skips: why <B.Skips>|c_script: why <c_script>" no-skip two-skipped.xml x)
expect_rule(FALSE "holds no results" no-skip empty.xml x)
expect_rule(FALSE "there are no results" no-skip missing.xml x)
# No skip that the reference did not make: the reference first.
expect_rule(TRUE "" skips-of one-skipped.xml one-skipped.xml "the preset")
expect_rule(TRUE "" skips-of two-skipped.xml one-skipped.xml "the preset")
expect_rule(TRUE "" skips-of one-skipped.xml none-skipped.xml "the preset")
expect_rule(FALSE "the preset skipped tests that the reference run ran|c_script: why <c_script>"
  skips-of one-skipped.xml two-skipped.xml "the preset")
expect_rule(FALSE "c_script: why <c_script>" skips-of one-skipped.xml other-skipped.xml "the preset")
expect_rule(FALSE "there are no results" skips-of missing.xml one-skipped.xml "the preset")
# The skips and their reasons, for a person.
expect_rule(TRUE "B.Skips: why <B.Skips>|c_script: why <c_script>" skipped two-skipped.xml)

# A log whose run ran tests, all passed: the last summary counts (a build
# may run ctest more than once).
foreach(log IN ITEMS
    "passed:100% tests passed, 0 tests failed out of 60"
    "none:No tests were found!!!"
    "zero:100% tests passed, 0 tests failed out of 0"
    "failed:98% tests passed, 1 tests failed out of 60"
    "last-failed:100% tests passed, 0 tests failed out of 60\n50% tests passed, 1 tests failed out of 2"
    "unlabelled:Total Test time (real) = 0.01 sec")
  string(REGEX MATCH "^[a-z-]+" name "${log}")
  string(REGEX REPLACE "^[a-z-]+:" "" text "${log}")
  file(WRITE "${SCRATCH}/${name}.log" "make[1]: Entering directory\n${text}\nmake[1]: Leaving directory\n")
endforeach()
expect_rule(TRUE "the recipe ran 60 tests, all passed" ran passed.log "the recipe")
foreach(log IN ITEMS none zero failed last-failed unlabelled)
  expect_rule(FALSE "the recipe did not run its tests, or not all passed" ran ${log}.log "the recipe")
endforeach()

# Every ctest call of .ci/run fails a run of no tests: through a test preset
# (presets_and_ci_name_defined_labels_and_fail_runs_of_no_tests holds each
# to it), or by saying so.
file(STRINGS "${SOURCE}/.ci/run" calls REGEX "(^|[ ;(|&])ctest ")
if(NOT calls)
  message(FATAL_ERROR ".ci/run runs no ctest")
endif()
foreach(call IN LISTS calls)
  if(NOT call MATCHES " --preset " AND NOT call MATCHES " --no-tests=error( |$)")
    message(FATAL_ERROR ".ci/run runs ctest neither through a preset nor with --no-tests=error:\n${call}")
  endif()
endforeach()
