# What every script test includes first: the settings of the build tree that
# runs it, its scratch folder, and the helpers the scripts share (running a
# command that must succeed, building a second tree as the test build is
# built, copying the source, reading compile commands, a README's shell
# blocks, running README's uninstall, reading a .deb), then the assertions
# (assertions.cmake).
#
# A script test is run as `cmake -DSETTINGS=<build>/tests/script_settings.cmake
# -P tests/scripts/NAME.cmake`, which is how CTest runs it: SETTINGS,
# written by tests/CMakeLists.txt for each build tree, sets
#   SOURCE, BUILD     the source tree and the test build tree
#   GENERATOR, MAKE_PROGRAM, TOOLCHAIN, COMPILER, AR, RANLIB
#                     how the test build is built (TOOLCHAIN and COMPILER
#                     empty where none was given)
#   EMULATOR          what runs the build's programs (qemu), or empty
#   TOOL              the tool the end-to-end tests run (TOVIK_TESTED_TOOL
#                     or this build's); BUILT_TOOL this build's
#   SAMPLE_GENERATOR  this build's make_sample_packages
#   CMAKE, CPACK, CTEST
#   RELEASE, GIVEN    the version of project(), and TOVIK_VERSION
#   LICENCE, CONFIGURED_PREFIX  where the install puts the licence, and the
#                     prefix configured
#   DEB_PREFIX, DEB_LICENCE  the prefix and the licence file of a tree
#                     configured for the package (the package preset's),
#                     the only one that CPack packs
#   MAINTAINER, PLACEHOLDER  the package's maintainer, and the one that
#                     cmake/debian-changelog names
#   ARCH, CET, WERROR, CAN_PACK_DEB  the package's architecture, the x86
#                     control-flow instruction, warnings as errors, and
#                     whether CPack's DEB generator can pack here
#   one variable for each program and file of tools/debian-packages.txt,
#                     its path, or empty where it was not found (GROFF,
#                     READELF, DPKG_DEB, BASH_COMPLETION, ...)
# A script may stop early by `skip(reason)` then `return()`: CTest then
# reports the test as skipped, with the reason in its output.
cmake_minimum_required(VERSION 3.25)

include("${SETTINGS}")
get_filename_component(TEST_NAME "${CMAKE_SCRIPT_MODE_FILE}" NAME_WE)
# The test's own folder, empty at its start.
set(SCRATCH "${SCRATCH_ROOT}/${TEST_NAME}")
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")

# A check's builds stand alone. A make that runs the tests (a packager's
# `make test`) passes on its job server in MAKEFLAGS, whose descriptors CTest
# does not keep open, so that the make of a check's build would warn and
# build one job at a time anyway.
unset(ENV{MAKEFLAGS})
unset(ENV{MFLAGS})
unset(ENV{MAKELEVEL})

# Sets `result` to whether user nobody may pass through each folder on the
# way to `path` and into it.
function(open_to_nobody path result)
  execute_process(COMMAND "${SETPRIV}" --reuid=nobody --regid=nogroup --clear-groups test -x "${path}"
    RESULT_VARIABLE closed)
  if(closed EQUAL 0)
    set(${result} TRUE PARENT_SCOPE)
  else()
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Sets `result` to a folder of the test's that user nobody may pass
# through: SCRATCH, unless a folder above it is closed to other users (a
# checkout in root's home, mode 0700); then a folder of /tmp named after
# SCRATCH, made afresh, of mode 0711, which the test removes once it has
# passed.
function(scratch_open_to_nobody result)
  open_to_nobody("${SCRATCH}" open)
  if(open)
    set(${result} "${SCRATCH}" PARENT_SCOPE)
    return()
  endif()
  string(SHA1 key "${SCRATCH}")
  string(SUBSTRING "${key}" 0 12 key)
  set(folder "/tmp/tovik-${TEST_NAME}-${key}")
  file(REMOVE_RECURSE "${folder}")
  file(MAKE_DIRECTORY "${folder}")
  file(CHMOD "${folder}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_EXECUTE WORLD_EXECUTE)
  set(${result} "${folder}" PARENT_SCOPE)
endfunction()

# Says why the test is skipped; the script returns right after.
function(skip reason)
  message("Skipped: ${reason}")
endfunction()

# Runs the command ARGN; fails the check, with what it wrote, unless it
# succeeds. Sets `log` to what it wrote, standard error included.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE log ERROR_VARIABLE log)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed: ${result}\n${log}")
  endif()
  set(log "${log}" PARENT_SCOPE)
endfunction()

# Runs the command ARGN and sets `result` to what it wrote on standard
# output, without the line end it ends with; fails the check, with what it
# wrote on standard error, unless it succeeds.
function(output_of result)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE errors
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed: ${status}\n${errors}")
  endif()
  set(${result} "${out}" PARENT_SCOPE)
endfunction()

# Sets `result` to `text` with each run of blanks and line ends as one blank:
# CMake breaks the lines of its messages where it likes.
function(flatten text result)
  string(REGEX REPLACE "[ \t\n]+" " " text "${text}")
  set(${result} "${text}" PARENT_SCOPE)
endfunction()

# Sets `result` to `text` with each character that a regular expression
# treats specially escaped, so that it matches itself alone.
function(literal_pattern text result)
  string(REGEX REPLACE "([][.*+?^$()|\\{}])" "\\\\\\1" text "${text}")
  set(${result} "${text}" PARENT_SCOPE)
endfunction()

# Sets `result` to `text` with each character that a glob treats specially
# ([, ], *, ?) put in brackets, so that it matches itself alone.
function(literal_glob text result)
  string(REGEX REPLACE "([][*?])" "[\\1]" text "${text}")
  set(${result} "${text}" PARENT_SCOPE)
endfunction()

# Sets `result` to the names of the files and folders in `folder` that the
# glob `pattern` matches, sorted; `folder` is taken as it is, whatever
# characters of a glob its path holds ([, ], *, ?).
function(names_in folder pattern result)
  literal_glob("${folder}" escaped)
  file(GLOB names LIST_DIRECTORIES true RELATIVE "${folder}" "${escaped}/${pattern}")
  list(SORT names)
  set(${result} "${names}" PARENT_SCOPE)
endfunction()

# Sets `result` to the files at any depth under `folder` (no folders), by
# their paths relative to it, sorted; `folder` is taken as it is, as by
# names_in().
function(files_under folder result)
  literal_glob("${folder}" escaped)
  file(GLOB_RECURSE files RELATIVE "${folder}" "${escaped}/*")
  list(SORT files)
  set(${result} "${files}" PARENT_SCOPE)
endfunction()

# Sets `result` to a path of `target` that holds no character but letters,
# digits and / . _ -: a symbolic link to it, made anew, named after the test,
# the build tree and `name`, in the system's temporary folder (TMPDIR, or
# /tmp where that holds other characters). For the tools that take some
# paths otherwise than as they are: CPack's DEB generator globs the path of
# its staging folder, and bash's compgen drops a quote from a home folder's
# path after "~". The caller removes the link once done with it.
function(plain_link target name result)
  set(temporary "$ENV{TMPDIR}")
  if(NOT temporary MATCHES "^/[A-Za-z0-9/._-]*$")
    set(temporary /tmp)
  endif()
  string(SHA256 tree "${BUILD}")
  string(SUBSTRING "${tree}" 0 12 tree)
  set(link "${temporary}/tovik-${TEST_NAME}-${tree}-${name}")
  file(REMOVE "${link}")
  file(CREATE_LINK "${target}" "${link}" SYMBOLIC)
  set(${result} "${link}" PARENT_SCOPE)
endfunction()

# Sets `result` to the settings that give a new build tree the GENERATOR
# and the MAKE_PROGRAM of the test build.
function(same_generator result)
  set(${result} -G "${GENERATOR}" "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}" PARENT_SCOPE)
endfunction()

# Sets `result` to the cache settings that give a new build tree the
# generator (same_generator), and the TOOLCHAIN file and the COMPILER of the
# test build, where it gave them.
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

# Sets `result` to whether the toolchain of the test build (its TOOLCHAIN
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
  output_of(symbols "${READELF}" --wide --dyn-syms "${folder}/build/probe")
  if("${symbols}\n" MATCHES " __read_chk(@|\n)")
    set(${result} TRUE PARENT_SCOPE)
  else()
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Copies the source tree SOURCE into `tree` as a source archive holds it:
# without its git history, the presets' build folder, editors' caches, a
# source archive's record of its version, or the test build BUILD,
# wherever it is in the source and whatever its name (the copy is made
# inside it).
function(copy_source tree)
  set(excluded "")
  foreach(path IN ITEMS "${SOURCE}/.git" "${SOURCE}/build" "${SOURCE}/.cache" "${BUILD}")
    literal_pattern("${path}" pattern)
    list(APPEND excluded REGEX "^${pattern}$" EXCLUDE)
  endforeach()
  file(MAKE_DIRECTORY "${tree}")
  file(COPY "${SOURCE}/" DESTINATION "${tree}" ${excluded})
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

# Sets `result` to the text of the first shell block of README.md (a fenced
# block marked sh) that holds `needle`; fails when none does. The text holds
# semicolons, so it is cut out by position, not as a list.
function(readme_block needle result)
  file(READ "${SOURCE}/README.md" rest)
  while(TRUE)
    string(FIND "${rest}" "```sh\n" start)
    if(start EQUAL -1)
      message(FATAL_ERROR "README.md has no shell block that holds '${needle}'")
    endif()
    math(EXPR start "${start} + 6")
    string(SUBSTRING "${rest}" ${start} -1 rest)
    string(FIND "${rest}" "```" end)
    string(SUBSTRING "${rest}" 0 ${end} block)
    string(FIND "${block}" "${needle}" at)
    if(NOT at EQUAL -1)
      set(${result} "${block}" PARENT_SCOPE)
      return()
    endif()
    string(SUBSTRING "${rest}" ${end} -1 rest)
  endwhile()
endfunction()

# Runs README's uninstall as written, for the build tree `tree`: in a folder
# of SCRATCH where build/release is `tree`, whatever that tree's path holds,
# with the words ARGN in front of its shell (setpriv, to run it as another
# user). Fails unless each of its commands reads a list of that build, and
# unless it succeeds without a word on standard error.
function(readme_uninstall tree)
  readme_block("install_manifest.txt" uninstall)
  string(REGEX MATCHALL "[^\n]+" commands "${uninstall}")
  foreach(command IN LISTS commands)
    string(FIND "${command}" "< build/release/install_" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "README's uninstall has a command that reads no list of the build: ${command}")
    endif()
  endforeach()
  set(folder "${SCRATCH}/readme-uninstall")
  file(REMOVE_RECURSE "${folder}")
  file(MAKE_DIRECTORY "${folder}/build")
  file(CREATE_LINK "${tree}" "${folder}/build/release" SYMBOLIC)
  execute_process(COMMAND ${ARGN} sh -c "${uninstall}" WORKING_DIRECTORY "${folder}"
    RESULT_VARIABLE result ERROR_VARIABLE errors)
  if(NOT result EQUAL 0 OR NOT errors STREQUAL "")
    message(FATAL_ERROR "README's uninstall failed (${result}):\n${uninstall}\n${errors}")
  endif()
endfunction()

# Sets `result` to the time `epoch` (seconds since 1970) written in UTC as
# string(TIMESTAMP) `format` says.
function(format_epoch epoch format result)
  set(given "$ENV{SOURCE_DATE_EPOCH}")
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
  string(TIMESTAMP text "${format}" UTC)
  set(ENV{SOURCE_DATE_EPOCH} "${given}")
  if(given STREQUAL "")
    unset(ENV{SOURCE_DATE_EPOCH})
  endif()
  set(${result} "${text}" PARENT_SCOPE)
endfunction()

# Sets `result` to the time (seconds since 1970) of the newest entry of the
# Debian changelog `changelog`.
function(changelog_time changelog result)
  output_of(time "${DPKG_PARSECHANGELOG}" -l "${changelog}" -S Timestamp)
  set(${result} "${time}" PARENT_SCOPE)
endfunction()

# Sets `result` to the words that run the command after them under the
# umask `mask` (octal digits).
function(under_umask mask result)
  set(${result} sh -c [=[umask "$0" && exec "$@"]=] ${mask} PARENT_SCOPE)
endfunction()

# pack_deb(BUILD OUTPUT RESULT [UMASK MASK] [ENV NAME=VALUE...]): packs the
# build tree BUILD with CPack's DEB generator into OUTPUT and sets RESULT
# to the one .deb made. SOURCE_DATE_EPOCH, when set in this process,
# reaches CPack; CPack runs under the umask MASK and with the environment
# settings ENV where they are given. CPack is given OUTPUT by a
# plain_link(), which its staging folder's glob takes as it is.
function(pack_deb build output result)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "UMASK" "ENV")
  file(REMOVE_RECURSE "${output}")
  file(MAKE_DIRECTORY "${output}")
  plain_link("${output}" deb-output packed_into)
  set(command "${CPACK}" -G DEB --config "${build}/CPackConfig.cmake" -B "${packed_into}")
  if(arg_ENV)
    list(PREPEND command "${CMAKE_COMMAND}" -E env ${arg_ENV})
  endif()
  if(DEFINED arg_UMASK)
    under_umask(${arg_UMASK} umask_words)
    list(PREPEND command ${umask_words})
  endif()
  execute_process(COMMAND ${command} RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
  file(REMOVE "${packed_into}")
  names_in("${output}" "*.deb" debs)
  list(TRANSFORM debs PREPEND "${output}/")
  list(LENGTH debs count)
  if(NOT status EQUAL 0 OR NOT count EQUAL 1)
    message(FATAL_ERROR "cpack failed (${status}) or made [${debs}]:\n${log}")
  endif()
  set(${result} "${debs}" PARENT_SCOPE)
endfunction()

# Sets `result` to the members of the ar archive `deb`, one list item each
# of the fields of its header, name|time|mode, as they are written there,
# without the blanks they are padded with.
function(ar_members deb result)
  file(SIZE "${deb}" size)
  set(members "")
  set(offset 8)  # after "!<arch>\n"
  while(offset LESS size)
    # A member's header: name (16 bytes), time (12), owner, group (6 each),
    # mode (8), size (10); its data is padded to an even length.
    file(READ "${deb}" header OFFSET ${offset} LIMIT 60)
    set(fields "")
    foreach(at_length IN ITEMS 0,16 16,12 40,8 48,10)
      string(REPLACE "," ";" at_length "${at_length}")
      string(SUBSTRING "${header}" ${at_length} field)
      string(STRIP "${field}" field)
      list(APPEND fields "${field}")
    endforeach()
    list(POP_BACK fields length)
    list(JOIN fields "|" member)
    list(APPEND members "${member}")
    math(EXPR offset "${offset} + 60 + ${length} + ${length} % 2")
  endwhile()
  set(${result} "${members}" PARENT_SCOPE)
endfunction()

# Sets `result` to the entries of the tar archive of `deb` that dpkg-deb's
# option `archive` (--ctrl-tarfile, --fsys-tarfile) gives, as
# `tar --list --verbose` lists them, times in UTC, one list item each.
function(deb_entries deb archive result)
  execute_process(COMMAND "${DPKG_DEB}" ${archive} "${deb}"
    COMMAND tar --list --verbose --full-time --utc --file -
    OUTPUT_VARIABLE listing RESULTS_VARIABLE statuses)
  string(REGEX MATCHALL "[^\n]+" entries "${listing}")
  if(NOT statuses MATCHES "^0;0$" OR NOT entries)
    message(FATAL_ERROR "cannot list ${archive} of ${deb}: ${statuses}")
  endif()
  set(${result} "${entries}" PARENT_SCOPE)
endfunction()

# Sets `result` to the control field `name` of `deb`, without its line end.
function(deb_field deb name result)
  output_of(value "${DPKG_DEB}" --field "${deb}" ${name})
  set(${result} "${value}" PARENT_SCOPE)
endfunction()

# Sets `result` to the text of usr/share/doc/tovik/changelog.gz in `deb`.
function(deb_changelog deb result)
  execute_process(COMMAND "${DPKG_DEB}" --fsys-tarfile "${deb}"
    COMMAND tar --extract --to-stdout --file - ./usr/share/doc/tovik/changelog.gz
    COMMAND gzip --decompress --stdout
    OUTPUT_VARIABLE text RESULTS_VARIABLE statuses)
  if(NOT statuses MATCHES "^0;0;0$")
    message(FATAL_ERROR "cannot read the changelog of ${deb}: ${statuses}")
  endif()
  set(${result} "${text}" PARENT_SCOPE)
endfunction()

# Fails unless the sample generator, run with the words ARGN and a folder in
# SCRATCH, writes exactly the files of the folder `committed`, byte for
# byte: its packages (*.pkg), and nothing else.
function(expect_generator_writes committed)
  set(output "${SCRATCH}/regenerated")
  file(MAKE_DIRECTORY "${output}")
  run(${EMULATOR} "${SAMPLE_GENERATOR}" ${ARGN} "${output}")
  names_in("${output}" "*" regenerated)
  names_in("${committed}" "*.pkg" kept)
  if(NOT regenerated STREQUAL kept OR NOT kept)
    message(FATAL_ERROR "the generator wrote [${regenerated}], ${committed} holds [${kept}]")
  endif()
  foreach(name IN LISTS regenerated)
    file(SHA256 "${output}/${name}" fresh)
    file(SHA256 "${committed}/${name}" committed_sum)
    if(NOT fresh STREQUAL committed_sum)
      message(FATAL_ERROR "${committed}/${name} differs from what the generator writes now")
    endif()
  endforeach()
endfunction()

include("${CMAKE_CURRENT_LIST_DIR}/elf_facts.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/assertions.cmake")
