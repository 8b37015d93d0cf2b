# Configures the source as a plain build does, with the generator and the
# toolchain of the test build, but with no test tool to be found:
# GoogleTest turned off, and the folders of every program and file that
# tools/debian-packages.txt lists for the tests out of CMake's sight (the
# compiler, ar, ranlib and the build tool given by their paths, and git,
# which a git checkout needs for its version). Fails unless the configure
# says that it found none of them, naming each with its package, the build
# of everything works, and no GoogleTest case is left, test_tools_are_installed
# being there instead.
include("${CMAKE_CURRENT_LIST_DIR}/support.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/../debian_packages.cmake")

set(hidden /usr/bin /bin /usr/sbin /sbin /usr/local/bin /usr/local/sbin)
set(missing "")
test_lookups(lookups)
foreach(lookup IN LISTS lookups)
  string(REPLACE "|" ";" lookup "${lookup}")
  list(GET lookup 0 kind)
  list(GET lookup 2 what)
  list(GET lookup 3 package)
  if(kind STREQUAL "file")
    cmake_path(GET what PARENT_PATH folder)
    list(APPEND hidden "${folder}")
  endif()
  list(APPEND missing "${what} (${package})")
endforeach()
list(JOIN missing ", " missing)

set(toolchain "")
if(TOOLCHAIN)
  set(toolchain "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}")
endif()
# Called here, not through run(), whose arguments would lose the list's
# semicolons.
same_generator(generator)
set(tree "${SCRATCH}/tree")
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${tree}" ${generator} ${toolchain}
    "-DCMAKE_CXX_COMPILER=${COMPILER}" "-DCMAKE_AR=${AR}" "-DCMAKE_RANLIB=${RANLIB}" "-DGIT_EXECUTABLE=${GIT}"
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON "-DCMAKE_IGNORE_PATH=${hidden}"
  RESULT_VARIABLE result OUTPUT_VARIABLE log ERROR_VARIABLE log)
flatten("${log}" flat)
string(FIND "${flat}" "Not installed, so the tests that need them are left out or skipped: ${missing} " at)
if(NOT result EQUAL 0 OR at EQUAL -1)
  message(FATAL_ERROR "the configure failed (${result}) or does not say that it found none of\n${missing}:\n${log}")
endif()
run("${CMAKE_COMMAND}" --build "${tree}")
# The tests as CTest lists them for programs to read, in whatever words its
# listing for people has in another CMake version.
output_of(listing "${CTEST}" --test-dir "${tree}" --show-only=json-v1)
string(JSON count LENGTH "${listing}" tests)
set(tests "")
if(count GREATER 0)
  math(EXPR last "${count} - 1")
  foreach(at RANGE ${last})
    string(JSON name GET "${listing}" tests ${at} name)
    list(APPEND tests "${name}")
  endforeach()
endif()
# GoogleTest's tests are named Suite.Case; none of them can be built.
set(googletest_tests ${tests})
list(FILTER googletest_tests INCLUDE REGEX "^[A-Za-z0-9]+\\.")
if(NOT "test_tools_are_installed" IN_LIST tests OR googletest_tests)
  message(FATAL_ERROR "without the test tools, the tests are [${tests}]")
endif()
