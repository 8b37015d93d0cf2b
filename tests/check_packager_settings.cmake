# Configures SOURCE in BUILD/given as a packager does (prefix /usr), with
# the GENERATOR, MAKE_PROGRAM, TOOLCHAIN file and COMPILER of the test
# build, a version of its own (TOVIK_VERSION) and Debian's licence file
# (TOVIK_LICENCE_FILE), and git out of reach (GIT_EXECUTABLE naming no
# program). Fails unless:
#   - the tool (run under EMULATOR when one is given) names that version and
#     that file in --version, and the man page's header that version, with
#     no git asked (in a git checkout, asking it would stop the build);
#   - a staged install puts LICENSE's bytes in that file under the stage,
#     and no other licence, beside the tool, its completion and man page;
#   - where DPKG_DEB is given, the package that CPACK packs is of that
#     version, in its name, its Version and the newest entry of its
#     changelog, dated as the entry below it (PLACEHOLDER names the
#     maintainer), at that entry's time;
#   - a version or a licence file that is not one (a quote, a first
#     character that is not a digit; a relative path, a folder, a file
#     outside the prefix) stops the configure, naming the setting;
#   - emptied again (and git given back as GIT), the tool names the version
#     of a tree configured without either setting, BUILD/plain, and the
#     licence under the prefix, where the install puts it.
cmake_minimum_required(VERSION 3.25)

include("${CMAKE_CURRENT_LIST_DIR}/script_support.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/deb_facts.cmake")

set(version "2.0~rc1+ds")
set(licence /usr/share/doc/tovik/copyright)
set(tree "${BUILD}/given")
same_toolchain(settings)
list(APPEND settings -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX=/usr)

# Fails unless the tool of `tree` says `expected_version` and names
# `expected_licence`, and its man page carries that version.
function(expect_tool_names expected_version expected_licence)
  execute_process(COMMAND ${EMULATOR} "${tree}/tovik" --version RESULT_VARIABLE result OUTPUT_VARIABLE shown)
  string(FIND "${shown}" "tovik ${expected_version} - " version_at)
  string(FIND "${shown}" "\n${expected_licence}\n" licence_at)
  if(NOT result EQUAL 0 OR NOT version_at EQUAL 0 OR licence_at EQUAL -1)
    message(FATAL_ERROR "expected version ${expected_version} and the licence ${expected_licence}, the tool "
      "says (${result}):\n${shown}")
  endif()
  expect_man_page_of("${tree}/tovik.1" "${expected_version}")
endfunction()

# Fails unless a staged install of `tree` holds the licence at `path` and
# nothing else but the tool, its completion and its man page.
function(expect_staged_licence path)
  set(stage "${BUILD}/stage")
  file(REMOVE_RECURSE "${stage}")
  run("${CMAKE_COMMAND}" -E env "DESTDIR=${stage}" "${CMAKE_COMMAND}" --install "${tree}")
  file(GLOB_RECURSE installed RELATIVE "${stage}" "${stage}/*")
  set(expected "${path}" /usr/bin/tovik /usr/share/bash-completion/completions/tovik /usr/share/man/man1/tovik.1)
  list(TRANSFORM expected REPLACE "^/" "")
  list(SORT installed)
  list(SORT expected)
  file(SHA256 "${SOURCE}/LICENSE" licence_sum)
  file(SHA256 "${stage}${path}" installed_sum)
  if(NOT installed STREQUAL expected OR NOT installed_sum STREQUAL licence_sum)
    message(FATAL_ERROR "the install staged [${installed}], not [${expected}] with LICENSE as ${path}")
  endif()
endfunction()

file(REMOVE_RECURSE "${BUILD}")
run("${CMAKE_COMMAND}" -S "${SOURCE}" -B "${tree}" ${settings} "-DTOVIK_VERSION=${version}"
  "-DTOVIK_LICENCE_FILE=${licence}" "-DGIT_EXECUTABLE=${BUILD}/no-git")
run("${CMAKE_COMMAND}" --build "${tree}")
expect_tool_names("${version}" "${licence}")
expect_staged_licence("${licence}")

if(DPKG_DEB)
  pack_deb("${tree}" "${BUILD}/deb" deb)
  get_filename_component(name "${deb}" NAME)
  deb_field("${deb}" Version field)
  if(NOT name MATCHES "^tovik_([^_]+)_[^_]+\\.deb$" OR NOT CMAKE_MATCH_1 STREQUAL version
     OR NOT field STREQUAL version)
    message(FATAL_ERROR "expected version ${version}, cpack made ${name} of Version ${field}")
  endif()
  deb_changelog("${deb}" changelog)
  expect_changelog("${changelog}" "${version}" "${PLACEHOLDER}" "${PLACEHOLDER}")
  string(REGEX MATCHALL "\n -- [^\n]+" trailers "${changelog}")
  list(GET trailers 0 newest)
  list(GET trailers 1 below)
  if(NOT newest STREQUAL below)
    message(FATAL_ERROR "the entry of ${version} ends '${newest}', the entry below it '${below}'")
  endif()
  execute_process(COMMAND dpkg-parsechangelog -l "${SOURCE}/cmake/debian-changelog" -S Timestamp
    OUTPUT_VARIABLE changelog_time OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  expect_deb_times("${deb}" "${changelog_time}")
endif()

# Each setting that is not one, with words its refusal must say, given with
# the other setting as it was.
set(refused
  TOVIK_VERSION "2.0\"" "begins with a digit"
  TOVIK_VERSION "v2.0" "begins with a digit"
  TOVIK_LICENCE_FILE "share/doc/tovik/copyright" "absolute path"
  TOVIK_LICENCE_FILE "/usr/share/doc/tovik/" "absolute path"
  TOVIK_LICENCE_FILE "/opt/tovik/copyright" "under the install prefix /usr"
  TOVIK_LICENCE_FILE "/usr/share/doc/\"tovik\"/copyright" "without a quote")
while(refused)
  list(POP_FRONT refused variable value reason)
  execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${tree}" "-DTOVIK_VERSION=${version}"
      "-DTOVIK_LICENCE_FILE=${licence}" "-D${variable}=${value}"
    RESULT_VARIABLE result OUTPUT_VARIABLE log ERROR_VARIABLE log)
  # CMake breaks the lines of an error message where it likes.
  string(REGEX REPLACE "[ \n]+" " " log "${log}")
  string(FIND "${log}" "${variable} is '${value}'" named)
  string(FIND "${log}" "${reason}" said)
  if(result EQUAL 0 OR named EQUAL -1 OR said EQUAL -1)
    message(FATAL_ERROR "configured with ${variable}=${value}, cmake gave ${result}, not refusing it for "
      "'${reason}':\n${log}")
  endif()
endwhile()

run("${CMAKE_COMMAND}" -S "${SOURCE}" -B "${BUILD}/plain" ${settings} "-DGIT_EXECUTABLE=${GIT}")
run("${CMAKE_COMMAND}" --build "${BUILD}/plain" --target tovik_version)
include("${BUILD}/plain/version.cmake")
run("${CMAKE_COMMAND}" -S "${SOURCE}" -B "${tree}" -DTOVIK_VERSION= -DTOVIK_LICENCE_FILE= "-DGIT_EXECUTABLE=${GIT}")
run("${CMAKE_COMMAND}" --build "${tree}")
expect_tool_names("${TOVIK_BUILD_VERSION}" /usr/share/doc/tovik/LICENSE)
expect_staged_licence(/usr/share/doc/tovik/LICENSE)
