# Configures SOURCE in BUILD as a plain build does, with the GENERATOR of
# the test build and the TOOLCHAIN file given, if any, but with no test tool
# to be found: GoogleTest turned off, and /usr/bin, /bin and /usr/local/bin
# out of CMake's sight (the compiler, ar, ranlib and the build tool given as
# COMPILER, AR, RANLIB and MAKE_PROGRAM, and git, which a git checkout needs
# for its version, as GIT).
# Fails unless the configure and the build of everything work, and the only
# test is the one that names what is missing.
cmake_minimum_required(VERSION 3.25)

include("${CMAKE_CURRENT_LIST_DIR}/script_support.cmake")

set(toolchain "")
if(TOOLCHAIN)
  set(toolchain "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}")
endif()
file(REMOVE_RECURSE "${BUILD}")
# Called here, not through run(), whose arguments would lose the list's
# semicolons.
same_generator(generator)
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${BUILD}" ${generator} ${toolchain}
    "-DCMAKE_CXX_COMPILER=${COMPILER}" "-DCMAKE_AR=${AR}"
    "-DCMAKE_RANLIB=${RANLIB}" "-DGIT_EXECUTABLE=${GIT}" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
    "-DCMAKE_IGNORE_PATH=/usr/bin;/bin;/usr/local/bin"
  RESULT_VARIABLE result OUTPUT_VARIABLE log ERROR_VARIABLE log)
set(missing "GoogleTest (libgtest-dev), groff (groff-base), readelf (binutils), objdump (binutils), bash (bash), "
  "strace (strace), file (file), dpkg-deb (dpkg), dpkg-shlibdeps (dpkg-dev), dpkg-buildflags (dpkg-dev), "
  "dpkg-parsechangelog (dpkg-dev), localedef (libc-bin)")
string(JOIN "" missing ${missing})
string(FIND "${log}" "Not installed, so the tests that need them are left out or skipped: ${missing}" at)
if(NOT result EQUAL 0 OR at EQUAL -1)
  message(FATAL_ERROR "the configure failed (${result}) or does not say what it left out:\n${log}")
endif()
run("${CMAKE_COMMAND}" --build "${BUILD}")
# The tests as CTest lists them for programs to read, in whatever words its
# listing for people has in another CMake version.
execute_process(COMMAND "${CMAKE_CTEST_COMMAND}" --test-dir "${BUILD}" --show-only=json-v1
  OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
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
