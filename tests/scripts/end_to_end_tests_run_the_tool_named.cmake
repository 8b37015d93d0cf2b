# Configures the source, its tests on, with the generator, toolchain and
# compiler of the test build and TOVIK_TESTED_TOOL naming /bin/false in
# place of the tool, and fails unless the end-to-end tests are given it: the
# GoogleTest programs as TOVIK_BINARY, in the compile command of
# run_tool.cpp, and README's loop, which then finds every package damaged;
# and unless a path that is not absolute stops the configure, naming the
# setting.
include("${CMAKE_CURRENT_LIST_DIR}/support.cmake")

set(tree "${SCRATCH}/tree")
same_toolchain(settings)
run("${CMAKE_COMMAND}" -S "${SOURCE}" -B "${tree}" ${settings} -DBUILD_TESTING=ON -DTOVIK_TESTED_TOOL=/bin/false)

compile_commands_of("${tree}" commands)
set(given FALSE)
foreach(command IN LISTS commands)
  if(command MATCHES "/tests/run_tool\\.cpp\"?( |$)" AND command MATCHES " -DTOVIK_BINARY=\\\\\"/bin/false\\\\\" ")
    set(given TRUE)
  endif()
endforeach()
if(NOT given)
  message(FATAL_ERROR "tests/run_tool.cpp is not compiled with TOVIK_BINARY naming /bin/false")
endif()

# README's loop runs as CTest would run it; CTest itself would first want
# the test programs built, whose tests it labels.
file(STRINGS "${tree}/tests/CTestTestfile.cmake" loop
  REGEX "^add_test\\(\\[=\\[readme_loop_sorts_packages_by_outcome_and_leaves_nothing_behind\\]=\\] " ENCODING UTF-8)
string(REGEX MATCHALL "\"[^\"]*\"" words "${loop}")
list(TRANSFORM words REPLACE "^\"(.*)\"$" "\\1")
if(NOT words)
  message(FATAL_ERROR "${tree} registers no README's loop:\n${loop}")
endif()
expect_refusal(WORDS "DAMAGED: downloads/ps3-intact.pkg" COMMAND ${words})

expect_refusal(WORDS "TOVIK_TESTED_TOOL is 'bin/tovik'"
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${tree}" -DTOVIK_TESTED_TOOL=bin/tovik)
