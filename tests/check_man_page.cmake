# Fails unless groff formats the man page PAGE without a single warning, its
# header carries the version that the build BUILD wrote and it has every
# section a user looks for.
cmake_minimum_required(VERSION 3.25)
include("${BUILD}/version.cmake")
set(VERSION "${TOVIK_BUILD_VERSION}")

execute_process(COMMAND "${GROFF}" -ww -man -z "${PAGE}"
  RESULT_VARIABLE result
  ERROR_VARIABLE warnings)
if(NOT result EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff -ww -man -z ${PAGE} exited with ${result} and wrote:\n${warnings}")
endif()

file(STRINGS "${PAGE}" header REGEX "^\\.TH ")
string(FIND "${header}" "\"tovik ${VERSION}\"" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the header of ${PAGE} does not carry version ${VERSION}: ${header}")
endif()

file(STRINGS "${PAGE}" sections REGEX "^\\.SH ")
foreach(wanted IN ITEMS NAME SYNOPSIS DESCRIPTION OUTPUT "\"EXIT STATUS\"" ENVIRONMENT EXAMPLES "\"SEE ALSO\"")
  if(NOT ".SH ${wanted}" IN_LIST sections)
    message(FATAL_ERROR "${PAGE} has no section ${wanted}")
  endif()
endforeach()
