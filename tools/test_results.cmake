# Reads the results of test runs, as CTest writes them in JUnit XML (each
# test preset writes build/<preset>/junit.xml), and the log of a run: what
# was skipped and why, and the rules that CI holds every run to. CI calls
# these; the test ci_rules_fail_runs_that_break_them feeds them runs that
# break each rule.
#
#   cmake -P tools/test_results.cmake skipped JUNIT
#       lists the tests that the run JUNIT skipped, each with the reason it
#       gave (GoogleTest's GTEST_SKIP text, or a script test's "Skipped: ")
#   cmake -P tools/test_results.cmake no-skip JUNIT WHAT
#       fails if the run JUNIT skipped any test: WHAT runs its tests again
#       under a condition where each of them runs
#   cmake -P tools/test_results.cmake skips-of REFERENCE JUNIT WHAT
#       fails if the run JUNIT skipped a test that the run REFERENCE ran or
#       did not have: on one machine only the machine decides a skip (its
#       kernel, the user), whatever the toolchain
#   cmake -P tools/test_results.cmake ran LOG WHAT
#       fails unless the log LOG of a run of ctest (a recipe's build, say)
#       ends its run with CTest's summary of more than no test, all passed
#
# Each rule that fails says which tests broke it, and exits with status 1.
cmake_minimum_required(VERSION 3.25)

# The results are cut into CMake lists, whose items a ';' would split: in
# them, this character stands for it.
string(ASCII 30 semicolon)

# Sets `result` to the text `xml`, its ';' as `semicolon`, with XML's five
# entities written out and its ';' back.
function(unescape xml result)
  foreach(entity IN ITEMS "lt:<" "gt:>" "quot:\"" "apos:'")
    string(REGEX MATCH "^[a-z]+" name "${entity}")
    string(REGEX REPLACE "^[a-z]+:" "" character "${entity}")
    string(REPLACE "&${name}${semicolon}" "${character}" xml "${xml}")
  endforeach()
  string(REPLACE "&amp${semicolon}" "&" xml "${xml}")
  string(REPLACE "${semicolon}" ";" xml "${xml}")
  set(${result} "${xml}" PARENT_SCOPE)
endfunction()

# Sets `names` to the tests of the results `junit` that were skipped, in
# the order of the file, and `reasons` to a line for each, "NAME: REASON".
function(skipped_in junit names reasons)
  if(NOT EXISTS "${junit}")
    message(FATAL_ERROR "there are no results ${junit}")
  endif()
  file(READ "${junit}" xml)
  if(NOT xml MATCHES "<testsuite ")
    message(FATAL_ERROR "${junit} holds no results of a test run")
  endif()
  string(REPLACE ";" "${semicolon}" xml "${xml}")
  string(REPLACE "<testcase " "\n<testcase " xml "${xml}")
  # Each test case from its tag to the next.
  string(REGEX MATCHALL "<testcase [^\n]*(\n[^<][^\n]*|\n<[^t][^\n]*)*" cases "${xml}")
  set(found "")
  set(lines "")
  foreach(case IN LISTS cases)
    if(NOT case MATCHES "<skipped")
      continue()
    endif()
    string(REGEX MATCH "name=\"([^\"]*)\"" name "${case}")
    unescape("${CMAKE_MATCH_1}" name)
    unescape("${case}" text)
    set(reason "gave no reason")
    if(text MATCHES ": Skipped\n([^\n]+)")
      set(reason "${CMAKE_MATCH_1}")
    elseif(text MATCHES "(\n|<system-out>)Skipped: ([^\n]+)")
      set(reason "${CMAKE_MATCH_2}")
    endif()
    list(APPEND found "${name}")
    string(APPEND lines "${name}: ${reason}\n")
  endforeach()
  set(${names} "${found}" PARENT_SCOPE)
  set(${reasons} "${lines}" PARENT_SCOPE)
endfunction()

# Fails, saying `what` and the lines `lines`, where `lines` is not empty.
function(fail_with what lines)
  if(NOT lines STREQUAL "")
    message("${what}:\n${lines}")
    message(FATAL_ERROR "the results break CI's rules")
  endif()
endfunction()

set(action "${CMAKE_ARGV3}")
if(action STREQUAL "skipped" AND CMAKE_ARGC EQUAL 5)
  skipped_in("${CMAKE_ARGV4}" names reasons)
  message("${reasons}")
elseif(action STREQUAL "no-skip" AND CMAKE_ARGC EQUAL 6)
  skipped_in("${CMAKE_ARGV4}" names reasons)
  fail_with("${CMAKE_ARGV5} skipped tests that it is there to run" "${reasons}")
elseif(action STREQUAL "skips-of" AND CMAKE_ARGC EQUAL 7)
  skipped_in("${CMAKE_ARGV4}" reference_names reference_reasons)
  skipped_in("${CMAKE_ARGV5}" names reasons)
  set(more "")
  foreach(name IN LISTS names)
    if(NOT name IN_LIST reference_names)
      string(REGEX MATCH "(^|\n)${name}: [^\n]*" line "${reasons}")
      string(STRIP "${line}" line)
      string(APPEND more "${line}\n")
    endif()
  endforeach()
  fail_with("${CMAKE_ARGV6} skipped tests that the reference run ran" "${more}")
elseif(action STREQUAL "ran" AND CMAKE_ARGC EQUAL 6)
  file(READ "${CMAKE_ARGV4}" log)
  string(REGEX MATCHALL "[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+" summaries "${log}")
  list(POP_BACK summaries summary)
  if(NOT summary MATCHES "^100% tests passed, 0 tests failed out of ([1-9][0-9]*)$")
    fail_with("${CMAKE_ARGV5} did not run its tests, or not all passed"
      "its last summary of a test run is '${summary}'")
  endif()
  message("${CMAKE_ARGV5} ran ${CMAKE_MATCH_1} tests, all passed")
else()
  message(FATAL_ERROR "usage: cmake -P tools/test_results.cmake skipped JUNIT | no-skip JUNIT WHAT | "
    "skips-of REFERENCE JUNIT WHAT | ran LOG WHAT")
endif()
