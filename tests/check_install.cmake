# Installs the build tree BUILD into PREFIX as a user does, and fails unless
# exactly the tool, its bash completion and its man page land there, the
# tool and the page of version VERSION.
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}"
  RESULT_VARIABLE result
  OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

file(GLOB_RECURSE installed RELATIVE "${PREFIX}" "${PREFIX}/*")
list(SORT installed)
if(NOT installed STREQUAL "bin/tovik;share/bash-completion/completions/tovik;share/man/man1/tovik.1")
  message(FATAL_ERROR "installed [${installed}], not the tool, its completion and its man page")
endif()

execute_process(COMMAND "${PREFIX}/bin/tovik" --version
  RESULT_VARIABLE result
  OUTPUT_VARIABLE version_text)
if(NOT result EQUAL 0 OR NOT version_text MATCHES "^tovik ${VERSION} ")
  message(FATAL_ERROR "the installed tool answers --version with ${result}:\n${version_text}")
endif()
file(STRINGS "${PREFIX}/share/man/man1/tovik.1" header REGEX "^\\.TH ")
if(NOT header MATCHES "\"tovik ${VERSION}\"")
  message(FATAL_ERROR "the installed man page is not of version ${VERSION}: ${header}")
endif()
