# The two ends of the coverage workflow (`cmake --workflow --preset
# coverage`), run with `cmake -P`:
#   -DACTION=reset  -DBUILD=<build dir>   removes the gcov data of earlier runs,
#                                         so that the report counts this run only;
#   -DACTION=report -DBUILD=<build dir> -DSOURCE=<source dir> -DGCOVR=<gcovr>
#                                         prints line and branch coverage for each
#                                         file of src/ but the unit tests, and
#                                         writes the HTML report to BUILD/coverage/.
# The tests, tools/ and fuzz/ stay out of the table. Branches that only the
# compiler made (exception edges, the unreachable ones) are left out too: the
# branches counted are those of the code.
cmake_minimum_required(VERSION 3.25)

if(ACTION STREQUAL "reset")
  # The build folder's path taken as it is, whatever characters of a glob
  # it holds ([, ], *, ?).
  string(REGEX REPLACE "([][*?])" "[\\1]" build_glob "${BUILD}")
  file(GLOB_RECURSE data "${build_glob}/*.gcda")
  if(data)
    file(REMOVE ${data})
  endif()
  return()
endif()
if(NOT ACTION STREQUAL "report")
  message(FATAL_ERROR "ACTION is '${ACTION}', neither reset nor report")
endif()

function(gcovr)
  execute_process(COMMAND "${GCOVR}" --root "${SOURCE}" ${ARGN} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "gcovr ${ARGN} failed: ${result}")
  endif()
endfunction()

# gcovr's filters are regular expressions over absolute paths.
string(REGEX REPLACE "([][.*+?^$(){}|\\])" "\\\\\\1" source_pattern "${SOURCE}")
set(report "${BUILD}/coverage")
file(REMOVE_RECURSE "${report}")
file(MAKE_DIRECTORY "${report}")
gcovr("${BUILD}" --filter "${source_pattern}/src/" --exclude ".*_test\\.cpp$"
  --exclude-throw-branches --exclude-unreachable-branches --json "${report}/coverage.json")
gcovr(--add-tracefile "${report}/coverage.json" --txt)
gcovr(--add-tracefile "${report}/coverage.json" --txt --branches)
gcovr(--add-tracefile "${report}/coverage.json" --print-summary
  --html-details "${report}/index.html" --html-title "tovik coverage")
message(STATUS "HTML report: ${report}/index.html")
