# What the check scripts share: running a command that must succeed, the
# settings that build a second tree with the same generator, toolchain and
# compiler as the test build, and a copy of the source. Included by the
# checks.

# A check's builds stand alone. A make that runs the tests (a packager's
# `make test`) passes on its job server in MAKEFLAGS, whose descriptors CTest
# does not keep open, so that the make of a check's build would warn and
# build one job at a time anyway.
unset(ENV{MAKEFLAGS})
unset(ENV{MFLAGS})
unset(ENV{MAKELEVEL})

# Runs the command ARGN; fails the check, with what it wrote, unless it
# succeeds. Sets `log` to what it wrote, standard error included.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE log ERROR_VARIABLE log)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed: ${result}\n${log}")
  endif()
  set(log "${log}" PARENT_SCOPE)
endfunction()

# Sets `result` to the settings that give a new build tree the GENERATOR
# and the MAKE_PROGRAM of the check's caller, the test build's: a check
# builds with the build tool that the test build has, Ninja or another.
function(same_generator result)
  set(${result} -G "${GENERATOR}" "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}" PARENT_SCOPE)
endfunction()

# Sets `result` to the cache settings that give a new build tree the
# generator (same_generator), and the TOOLCHAIN file and the COMPILER of the
# check's caller, where it gave them.
function(same_toolchain result)
  same_generator(settings)
  if(TOOLCHAIN)
    list(APPEND settings "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}")
  endif()
  if(COMPILER)
    list(APPEND settings "-DCMAKE_CXX_COMPILER=${COMPILER}")
  endif()
  set(${result} "${settings}" PARENT_SCOPE)
endfunction()

# Sets `result` to whether the toolchain of the check's caller (its TOOLCHAIN
# file and COMPILER) fortifies calls at all: a probe built in `folder` at
# -O2 with _FORTIFY_SOURCE=2 reads into an array as many bytes as only the
# run knows, which a fortified read() checks in __read_chk (READELF shows
# it). GCC's builds do; clang 14's with glibc 2.36 do not, clang 19's with
# glibc 2.41 do.
function(toolchain_fortifies folder result)
  same_toolchain(settings)
  file(REMOVE_RECURSE "${folder}")
  file(WRITE "${folder}/CMakeLists.txt"
    "cmake_minimum_required(VERSION 3.25)\nproject(fortify_probe CXX)\nadd_executable(probe probe.cpp)\n")
  file(WRITE "${folder}/probe.cpp" "#include <unistd.h>\nint main(int argc, char**) {\n  char buffer[16];\n"
    "  return static_cast<int>(::read(0, buffer, static_cast<unsigned>(argc)));\n}\n")
  run("${CMAKE_COMMAND}" -S "${folder}" -B "${folder}/build" -DCMAKE_BUILD_TYPE=None
    "-DCMAKE_CXX_FLAGS=-O2 -D_FORTIFY_SOURCE=2" ${settings})
  run("${CMAKE_COMMAND}" --build "${folder}/build")
  execute_process(COMMAND "${READELF}" --wide --dyn-syms "${folder}/build/probe" OUTPUT_VARIABLE symbols
    COMMAND_ERROR_IS_FATAL ANY)
  if(symbols MATCHES " __read_chk(@|\n)")
    set(${result} TRUE PARENT_SCOPE)
  else()
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Copies the source tree `source` into `tree` as a source archive holds it:
# without its git history, the presets' build folder, editors' caches, a
# source archive's record of its version, or the build tree `build` that
# runs the check, wherever it is in the source and whatever its name (the
# copy is made inside it).
function(copy_source source build tree)
  set(excluded "")
  foreach(path IN ITEMS "${source}/.git" "${source}/build" "${source}/.cache" "${build}")
    string(REGEX REPLACE "([][.*+?^$()|\\{}])" "\\\\\\1" pattern "${path}")
    list(APPEND excluded REGEX "^${pattern}$" EXCLUDE)
  endforeach()
  file(MAKE_DIRECTORY "${tree}")
  file(COPY "${source}/" DESTINATION "${tree}" ${excluded})
  file(REMOVE "${tree}/cmake/archived_version.cmake")
endfunction()

# Sets `result` to the compile commands of the build tree `tree`, in the
# order of its compile_commands.json, one list item each; fails the check
# where there is none, which would let a check of every command pass.
function(compile_commands_of tree result)
  file(READ "${tree}/compile_commands.json" json)
  string(JSON count LENGTH "${json}")
  if(count EQUAL 0)
    message(FATAL_ERROR "${tree} has no compile commands")
  endif()
  set(commands "")
  math(EXPR last "${count} - 1")
  foreach(at RANGE ${last})
    string(JSON command GET "${json}" ${at} command)
    list(APPEND commands "${command}")
  endforeach()
  set(${result} "${commands}" PARENT_SCOPE)
endfunction()

# Fails the check unless the man page `page` carries `version` in its header.
function(expect_man_page_of page version)
  file(STRINGS "${page}" header REGEX "^\\.TH ")
  string(FIND "${header}" "\"tovik ${version}\"" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "expected version ${version}, the header of ${page} is ${header}")
  endif()
endfunction()
