# Installs the build tree BUILD into PREFIX as a user does, and fails unless
# exactly the tool, its bash completion, its man page and the licence land
# there, the tool and the page of the version that the build wrote.
cmake_minimum_required(VERSION 3.25)
include("${BUILD}/version.cmake")
set(VERSION "${TOVIK_BUILD_VERSION}")

file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}"
  RESULT_VARIABLE result
  OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

file(GLOB_RECURSE installed RELATIVE "${PREFIX}" "${PREFIX}/*")
list(SORT installed)
set(expected bin/tovik share/bash-completion/completions/tovik share/doc/tovik/LICENSE share/man/man1/tovik.1)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed [${installed}], not [${expected}]")
endif()

execute_process(COMMAND "${PREFIX}/bin/tovik" --version
  RESULT_VARIABLE result
  OUTPUT_VARIABLE version_text)
string(FIND "${version_text}" "tovik ${VERSION} " at)
if(NOT result EQUAL 0 OR NOT at EQUAL 0)
  message(FATAL_ERROR "the installed tool answers --version with ${result}:\n${version_text}")
endif()
file(STRINGS "${PREFIX}/share/man/man1/tovik.1" header REGEX "^\\.TH ")
string(FIND "${header}" "\"tovik ${VERSION}\"" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the installed man page is not of version ${VERSION}: ${header}")
endif()
