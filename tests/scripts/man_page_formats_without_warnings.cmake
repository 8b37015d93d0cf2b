# Fails unless groff formats the build's man page without a single warning,
# its header carries the version that the build wrote and it has every
# section a user looks for.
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
