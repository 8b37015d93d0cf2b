# Configures the source as a packager does (prefix /usr), with the
# generator, toolchain and compiler of the test build, a version of its own
# (TOVIK_VERSION) and Debian's licence file (TOVIK_LICENCE_FILE), and git
# out of reach (GIT_EXECUTABLE naming no program). Fails unless:
#   - the tool names that version and that file in --version, and the man
#     page's header that version, with no git asked (in a git checkout,
#     asking it would stop the build);
#   - a staged install puts LICENSE's bytes in that file under the stage,
#     and no other licence, beside the tool, its completion and man page;
#   - where CPack's DEB generator can pack, the package is of that
#     version, in its name, its Version and the newest entry of its
#     changelog, dated as the entry below it (PLACEHOLDER names the
#     maintainer), at that entry's time;
#   - a version or a licence file that is not one (a quote, a first
#     character that is not a digit; a relative path, a folder, a file
#     outside the prefix) stops the configure, naming the setting;
#   - emptied again (and git given back), the tool names the version of a
#     tree configured without either setting, and the licence under the
#     prefix, where the install puts it.
include("${CMAKE_CURRENT_LIST_DIR}/support.cmake")

set(version "2.0~rc1+ds")
set(licence /usr/share/doc/tovik/copyright)
set(tree "${SCRATCH}/given")
same_toolchain(settings)
list(APPEND settings -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX=/usr)

# Fails unless the tool of `tree` says `expected_version` and names
# `expected_licence`, and its man page carries that version.
function(expect_tree_names expected_version expected_licence)
  expect_tool_names("${tree}/tovik" "${expected_version}" "${expected_licence}")
  expect_man_page_of("${tree}/tovik.1" "${expected_version}")
endfunction()

# Fails unless a staged install of `tree` holds the licence at `path` and
# nothing else but the tool, its completion and its man page.
function(expect_staged_licence path)
  set(stage "${SCRATCH}/stage")
  file(REMOVE_RECURSE "${stage}")
  run("${CMAKE_COMMAND}" -E env "DESTDIR=${stage}" "${CMAKE_COMMAND}" --install "${tree}")
  files_under("${stage}" installed)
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

run("${CMAKE_COMMAND}" -S "${SOURCE}" -B "${tree}" ${settings} "-DTOVIK_VERSION=${version}"
  "-DTOVIK_LICENCE_FILE=${licence}" "-DGIT_EXECUTABLE=${SCRATCH}/no-git")
run("${CMAKE_COMMAND}" --build "${tree}")
expect_tree_names("${version}" "${licence}")
expect_staged_licence("${licence}")

if(CAN_PACK_DEB)
  pack_deb("${tree}" "${SCRATCH}/deb" deb)
  expect_deb_version("${deb}" "${version}")
  deb_changelog("${deb}" changelog)
  expect_changelog("${changelog}" "${version}" "${PLACEHOLDER}" "${PLACEHOLDER}")
  string(REGEX MATCHALL "\n -- [^\n]+" trailers "${changelog}")
  list(GET trailers 0 newest)
  list(GET trailers 1 below)
  if(NOT newest STREQUAL below)
    message(FATAL_ERROR "the entry of ${version} ends '${newest}', the entry below it '${below}'")
  endif()
  changelog_time("${SOURCE}/cmake/debian-changelog" changelog_time)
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
  expect_refusal(WORDS "${variable} is '${value}'" "${reason}"
    COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${tree}" "-DTOVIK_VERSION=${version}"
      "-DTOVIK_LICENCE_FILE=${licence}" "-D${variable}=${value}")
endwhile()

run("${CMAKE_COMMAND}" -S "${SOURCE}" -B "${SCRATCH}/plain" ${settings} "-DGIT_EXECUTABLE=${GIT}")
run("${CMAKE_COMMAND}" --build "${SCRATCH}/plain" --target tovik_version)
include("${SCRATCH}/plain/version.cmake")
run("${CMAKE_COMMAND}" -S "${SOURCE}" -B "${tree}" -DTOVIK_VERSION= -DTOVIK_LICENCE_FILE= "-DGIT_EXECUTABLE=${GIT}")
run("${CMAKE_COMMAND}" --build "${tree}")
expect_tree_names("${TOVIK_BUILD_VERSION}" /usr/share/doc/tovik/LICENSE)
expect_staged_licence(/usr/share/doc/tovik/LICENSE)
