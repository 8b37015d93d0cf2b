# Fails unless groff formats the build's man page without a single warning,
# its header carries the version that the build wrote, it has every section
# a user looks for, and its synopsis names the operand that the tool's usage
# line names.
include("${CMAKE_CURRENT_LIST_DIR}/support.cmake")
include("${BUILD}/version.cmake")
set(PAGE "${BUILD}/tovik.1")

execute_process(COMMAND "${GROFF}" -ww -man -z "${PAGE}"
  RESULT_VARIABLE result
  ERROR_VARIABLE warnings)
if(NOT result EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff -ww -man -z ${PAGE} exited with ${result} and wrote:\n${warnings}")
endif()

expect_man_page_of("${PAGE}" "${TOVIK_BUILD_VERSION}")

file(STRINGS "${PAGE}" sections REGEX "^\\.SH ")
foreach(wanted IN ITEMS NAME SYNOPSIS DESCRIPTION OUTPUT "\"EXIT STATUS\"" ENVIRONMENT EXAMPLES "\"SEE ALSO\"")
  if(NOT ".SH ${wanted}" IN_LIST sections)
    message(FATAL_ERROR "${PAGE} has no section ${wanted}")
  endif()
endforeach()

# The synopsis names the operand that the usage line names: what the usage
# line, as the tool writes it when started without a file, has after the
# program name must follow "tovik" on one of the synopsis's lines, as groff
# formats them.
execute_process(COMMAND ${EMULATOR} "${BUILT_TOOL}" RESULT_VARIABLE status OUTPUT_VARIABLE usage)
literal_pattern("Usage:   ${BUILT_TOOL} " start)
if(NOT status EQUAL 2 OR NOT usage MATCHES "^${start}([^\n]+)\n$")
  message(FATAL_ERROR "${BUILT_TOOL} without a file ended with ${status} and wrote\n${usage}")
endif()
set(operands "${CMAKE_MATCH_1}")
execute_process(COMMAND "${GROFF}" -man -Tascii -P-cbou "${PAGE}" OUTPUT_VARIABLE page COMMAND_ERROR_IS_FATAL ANY)
if(NOT page MATCHES "\nSYNOPSIS\n(( +[^\n]+\n)+)")
  message(FATAL_ERROR "${PAGE} formats no lines under SYNOPSIS:\n${page}")
endif()
string(STRIP "${CMAKE_MATCH_1}" synopsis)
string(REGEX REPLACE "\n +" ";" synopsis "${synopsis}")
if(NOT "tovik ${operands}" IN_LIST synopsis)
  message(FATAL_ERROR "the synopsis of ${PAGE} [${synopsis}] has no 'tovik ${operands}', as the usage line has it")
endif()
