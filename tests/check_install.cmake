# Installs the build tree BUILD into PREFIX as a user does, and fails unless
# exactly the tool, its bash completion, its man page and the licence land
# there, the tool (run under EMULATOR when one is given) and the page of
# version VERSION.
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
set(expected bin/tovik share/bash-completion/completions/tovik share/doc/tovik/LICENSE share/man/man1/tovik.1)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed [${installed}], not [${expected}]")
endif()

execute_process(COMMAND ${EMULATOR} "${PREFIX}/bin/tovik" --version
  RESULT_VARIABLE result
  OUTPUT_VARIABLE version_text)
if(NOT result EQUAL 0 OR NOT version_text MATCHES "^tovik ${VERSION} ")
  message(FATAL_ERROR "the installed tool answers --version with ${result}:\n${version_text}")
endif()
file(STRINGS "${PREFIX}/share/man/man1/tovik.1" header REGEX "^\\.TH ")
if(NOT header MATCHES "\"tovik ${VERSION}\"")
  message(FATAL_ERROR "the installed man page is not of version ${VERSION}: ${header}")
endif()
