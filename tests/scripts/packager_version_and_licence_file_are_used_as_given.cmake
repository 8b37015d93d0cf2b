# Configures the source as a packager does (prefix /usr), with the
# generator, toolchain and compiler of the test build, a version of its own
# (TOVIK_VERSION) and a licence file (TOVIK_LICENCE_FILE), and git out of
# reach (GIT_EXECUTABLE naming no program), for each of a table of settings
# that are accepted: Debian's licence file, one at the top of the prefix and
# one deep below it; versions with a tilde and a plus, with a revision, and
# with a hyphen before one. Fails unless, for each:
#   - the tool names that version and that file in --version, and the man
#     page's header that version, with no git asked (in a git checkout,
#     asking it would stop the build);
#   - a staged install puts LICENSE's bytes in that file under the stage,
#     and no other licence, beside the tool, its completion and man page;
#   - installed into a prefix that does not exist, and uninstalled with
#     README's commands, the prefix is gone again;
#   - where CPack's DEB generator can pack and the licence file is the
#     package's (DEB_LICENCE), the package is of that
#     version, in its name, its Version (which dpkg reads) and the newest
#     entry of its changelog, dated as the entry below it (PLACEHOLDER
#     names the maintainer), and every time in it is SOURCE_DATE_EPOCH when
#     that is set (as dpkg-buildpackage sets it from the maintainer's own
#     changelog), and that entry's time when it is not.
# Fails unless each of a table of settings that are not a version or such a
# file (a quote, a first character that is not a digit, an empty Debian
# revision after a last hyphen; a relative path, a folder, the prefix
# itself, a file outside the prefix or reached through '.' or '..', a
# semicolon) stops the configure, naming the setting and why; and unless,
# emptied again (and git given back), the tool names the version of a tree
# configured without either setting, and the licence under the prefix,
# where the install puts it.
include("${CMAKE_CURRENT_LIST_DIR}/support.cmake")
# A packager's build (dpkg-buildpackage) gives the tests it runs the
# SOURCE_DATE_EPOCH of its own changelog; the times checked here are those
# of a pack given none.
unset(ENV{SOURCE_DATE_EPOCH})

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

# Fails unless `tree`, installed into a prefix that does not exist, puts the
# licence where `path` lies under /usr, and README's uninstall then leaves
# nothing of the prefix: the record of the folders made names the
# licence's.
function(expect_uninstall_leaves_nothing path)
  set(prefix "${SCRATCH}/prefix")
  run("${CMAKE_COMMAND}" --install "${tree}" --prefix "${prefix}")
  string(REGEX REPLACE "^/usr" "${prefix}" installed "${path}")
  if(NOT EXISTS "${installed}")
    message(FATAL_ERROR "the install into ${prefix} put no licence at ${installed}")
  endif()
  readme_uninstall("${tree}")
  if(EXISTS "${prefix}")
    file(GLOB_RECURSE left LIST_DIRECTORIES true RELATIVE "${prefix}" "${prefix}/*")
    message(FATAL_ERROR "with the licence at ${path}, README's uninstall left ${prefix}, holding [${left}]")
  endif()
endfunction()

# Fails unless the package of `tree` is of `version`, its changelog's newest
# entry of that version and dated as the one below it, and every time in it
# SOURCE_DATE_EPOCH where that is set, or else the time of the newest entry
# of cmake/debian-changelog.
function(expect_package_of version)
  changelog_time("${SOURCE}/cmake/debian-changelog" changelog_time)
  foreach(given_time IN ITEMS "" 1798761600)
    if(given_time STREQUAL "")
      unset(ENV{SOURCE_DATE_EPOCH})
      set(time "${changelog_time}")
    else()
      set(ENV{SOURCE_DATE_EPOCH} "${given_time}")
      set(time "${given_time}")
    endif()
    pack_deb("${tree}" "${SCRATCH}/deb" deb)
    expect_deb_version("${deb}" "${version}")
    expect_deb_times("${deb}" "${time}")
  endforeach()
  deb_changelog("${deb}" changelog)
  expect_changelog("${changelog}" "${version}" "${PLACEHOLDER}" "${PLACEHOLDER}")
  string(REGEX MATCHALL "\n -- [^\n]+" trailers "${changelog}")
  list(GET trailers 0 newest)
  list(GET trailers 1 below)
  if(NOT newest STREQUAL below)
    message(FATAL_ERROR "the entry of ${version} ends '${newest}', the entry below it '${below}'")
  endif()
endfunction()

# Settings used as given: a version and a licence file.
set(accepted
  "2.0~rc1+ds" /usr/share/doc/tovik/copyright
  "1.0-1" /usr/COPYING
  "1.0--1~x" /usr/lib/tovik/legal/notices/COPYING)
set(rows "${accepted}")
while(rows)
  list(POP_FRONT rows version licence)
  run("${CMAKE_COMMAND}" -S "${SOURCE}" -B "${tree}" ${settings} "-DTOVIK_VERSION=${version}"
    "-DTOVIK_LICENCE_FILE=${licence}" "-DGIT_EXECUTABLE=${SCRATCH}/no-git")
  run("${CMAKE_COMMAND}" --build "${tree}")
  expect_tree_names("${version}" "${licence}")
  expect_staged_licence("${licence}")
  expect_uninstall_leaves_nothing("${licence}")
  if(CAN_PACK_DEB AND licence STREQUAL DEB_LICENCE)
    expect_package_of("${version}")
  endif()
endwhile()

# Each setting that is not one, with words its refusal must say, given with
# the other setting as the first row accepted.
list(GET accepted 0 1 given)
list(POP_FRONT given version licence)
set(refused
  TOVIK_VERSION "2.0\"" "begins with a digit"
  TOVIK_VERSION "v2.0" "begins with a digit"
  TOVIK_VERSION "2.0-" "does not end with -"
  TOVIK_VERSION "2.0~rc1-1-" "does not end with -"
  TOVIK_LICENCE_FILE "share/doc/tovik/copyright" "absolute path"
  TOVIK_LICENCE_FILE "/usr/share/doc/tovik/" "absolute path"
  TOVIK_LICENCE_FILE "/opt/tovik/copyright" "under the install prefix /usr"
  TOVIK_LICENCE_FILE "/usr/share/doc/\"tovik\"/copyright" "without a quote"
  TOVIK_LICENCE_FILE "/usr" "not the prefix itself"
  TOVIK_LICENCE_FILE "/usr/../usr/share/doc/tovik/copyright" "a part that is '.' or '..'"
  TOVIK_LICENCE_FILE "/usr/share/../../etc/copyright" "a part that is '.' or '..'"
  TOVIK_LICENCE_FILE "/usr/share/doc/." "a part that is '.' or '..'"
  TOVIK_LICENCE_FILE "/usr/share/doc/.." "a part that is '.' or '..'"
  TOVIK_LICENCE_FILE "/usr/share/doc/./tovik/copyright" "a part that is '.' or '..'")
while(refused)
  list(POP_FRONT refused variable value reason)
  expect_refusal(WORDS "${variable} is '${value}'" "${reason}"
    COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${tree}" "-DTOVIK_VERSION=${version}"
      "-DTOVIK_LICENCE_FILE=${licence}" "-D${variable}=${value}")
endwhile()
# A semicolon, which a row of the list above would not keep in one item.
set(value "/usr/share/doc/tovik/copy;right")
expect_refusal(WORDS "TOVIK_LICENCE_FILE is '${value}'" "a semicolon"
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${tree}" "-DTOVIK_VERSION=${version}" "-DTOVIK_LICENCE_FILE=${value}")

run("${CMAKE_COMMAND}" -S "${SOURCE}" -B "${SCRATCH}/plain" ${settings} "-DGIT_EXECUTABLE=${GIT}")
run("${CMAKE_COMMAND}" --build "${SCRATCH}/plain" --target tovik_version)
include("${SCRATCH}/plain/version.cmake")
run("${CMAKE_COMMAND}" -S "${SOURCE}" -B "${tree}" -DTOVIK_VERSION= -DTOVIK_LICENCE_FILE= "-DGIT_EXECUTABLE=${GIT}")
run("${CMAKE_COMMAND}" --build "${tree}")
expect_tree_names("${TOVIK_BUILD_VERSION}" /usr/share/doc/tovik/LICENSE)
expect_staged_licence(/usr/share/doc/tovik/LICENSE)
