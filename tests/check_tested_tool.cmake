# Configures SOURCE in BUILD, its tests on, with the GENERATOR, MAKE_PROGRAM,
# TOOLCHAIN file and COMPILER of the test build and TOVIK_TESTED_TOOL naming
# /bin/false in place of the tool, and fails unless the end-to-end tests are
# given it: the GoogleTest programs as TOVIK_BINARY, in the compile command
# of run_tool.cpp, and README's loop, which then finds every package
# damaged; and unless a path that is not absolute stops the configure,
# naming the setting.
cmake_minimum_required(VERSION 3.25)

include("${CMAKE_CURRENT_LIST_DIR}/script_support.cmake")

same_toolchain(settings)
file(REMOVE_RECURSE "${BUILD}")
run("${CMAKE_COMMAND}" -S "${SOURCE}" -B "${BUILD}" ${settings} -DBUILD_TESTING=ON -DTOVIK_TESTED_TOOL=/bin/false)

compile_commands_of("${BUILD}" commands)
set(given FALSE)
foreach(command IN LISTS commands)
  if(command MATCHES "/tests/run_tool\\.cpp( |$)" AND command MATCHES " -DTOVIK_BINARY=\\\\\"/bin/false\\\\\" ")
    set(given TRUE)
  endif()
endforeach()
if(NOT given)
  message(FATAL_ERROR "tests/run_tool.cpp is not compiled with TOVIK_BINARY naming /bin/false")
endif()

# README's loop runs as CTest would run it; CTest itself would first want
# the test programs built, whose tests it labels.
file(STRINGS "${BUILD}/tests/CTestTestfile.cmake" loop
  REGEX "^add_test\\(\\[=\\[readme_loop_sorts_packages_by_outcome_and_leaves_nothing_behind\\]=\\] ")
string(REGEX MATCHALL "\"[^\"]*\"" words "${loop}")
list(TRANSFORM words REPLACE "^\"(.*)\"$" "\\1")
execute_process(COMMAND ${words} RESULT_VARIABLE result OUTPUT_VARIABLE log ERROR_VARIABLE log)
# CMake breaks the lines of an error message where it likes.
string(REGEX REPLACE "[ \n]+" " " log "${log}")
if(NOT words OR result EQUAL 0 OR NOT log MATCHES "DAMAGED: downloads/ps3-intact\\.pkg")
  message(FATAL_ERROR "README's loop [${words}] did not run /bin/false (${result}):\n${log}")
endif()

execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${BUILD}" -DTOVIK_TESTED_TOOL=bin/tovik
  RESULT_VARIABLE result OUTPUT_VARIABLE log ERROR_VARIABLE log)
string(REGEX REPLACE "[ \n]+" " " log "${log}")
if(result EQUAL 0 OR NOT log MATCHES "TOVIK_TESTED_TOOL is 'bin/tovik'")
  message(FATAL_ERROR "configured with TOVIK_TESTED_TOOL=bin/tovik, cmake gave ${result}:\n${log}")
endif()
