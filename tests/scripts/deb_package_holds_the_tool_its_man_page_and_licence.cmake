# Packs the package preset's tree that release_build_is_hardened built,
# configured as the test build is for the version and the maintainer, with
# CPack's DEB generator, under umask 022, in UTC and the locale C.UTF-8, and
# fails unless the package is named and versioned after the version the
# build wrote (the version GIVEN to it, or else the release RELEASE or a
# snapshot after it), is of the architecture of its tool's ELF header,
# names MAINTAINER (PLACEHOLDER being the maintainer cmake/debian-changelog
# names) in its control file and its changelog, whose newest entry is of
# that version, is Multi-Arch: foreign, depends on the Nettle runtime
# through dpkg-shlibdeps, and holds the tool, whose version text names the
# licence where the package puts it, its bash completion, its compressed
# man page, its changelog and the licence, and nothing else, its gzip
# headers without a name or a time.
# Every time in it is the build's commit time, or for a tree SOURCE without
# git history or a record of its commit, and for a version given, the
# newest changelog entry's; a SOURCE_DATE_EPOCH that is
# given replaces it; two packs a few seconds apart are the same bytes, and
# so is a pack under umask 077, 9 hours ahead of UTC (Asia/Tokyo's rule,
# which needs no time zone data) and in the locale ja_JP.UTF-8 (made here
# with LOCALEDEF), into a folder whose name holds a space, in which every
# mode is Debian's; packing a release that cmake/debian-changelog has no
# entry for stops, and so does packing a tree whose prefix or licence file
# is not the package's.
include("${CMAKE_CURRENT_LIST_DIR}/support.cmake")
set(OUTPUT "${SCRATCH}")
set(TREE "${SCRATCH_ROOT}/release_build_is_hardened/package tree")
set(usual UMASK 022 ENV TZ=UTC LC_ALL=C.UTF-8)

if(NOT EXISTS "${TREE}/version.cmake")
  message(FATAL_ERROR "${TREE} has not been built")
endif()
include("${TREE}/version.cmake")
set(version "${TOVIK_BUILD_VERSION}")
string(REPEAT "[0-9]" 8 day)
string(REPEAT "[0-9a-f]" 7 commit)
if(NOT GIVEN STREQUAL "")
  if(NOT version STREQUAL GIVEN)
    message(FATAL_ERROR "the build names itself ${version}, not the version ${GIVEN} it was given")
  endif()
elseif(NOT version MATCHES "^${RELEASE}(\\+git${day}\\.${commit})?$")
  message(FATAL_ERROR "the build names itself ${version}: neither the release ${RELEASE} nor a snapshot after it")
endif()

unset(ENV{SOURCE_DATE_EPOCH})
pack_deb("${TREE}" "${OUTPUT}/first" deb ${usual})

# The package is of the architecture that its tool is built for, which a
# cross build's is not the machine's: the one that its ELF header names.
run("${DPKG_DEB}" --extract "${deb}" "${OUTPUT}/root")
elf_debian_architecture("${OUTPUT}/root/usr/bin/tovik" arch)
get_filename_component(name "${deb}" NAME)
# The compressed man page and changelog carry no name or time in their gzip
# headers, which would make two packs of one build differ: ID1 ID2 CM, then
# the flags without FNAME (08), then a zero MTIME.
foreach(compressed IN ITEMS usr/share/man/man1/tovik.1.gz usr/share/doc/tovik/changelog.gz)
  file(READ "${OUTPUT}/root/${compressed}" header LIMIT 8 HEX)
  if(NOT header MATCHES "^1f8b080[0-7]00000000$")
    message(FATAL_ERROR "${compressed} has a gzip header with a name or a time: ${header}")
  endif()
endforeach()
if(NOT arch OR NOT name STREQUAL "tovik_${version}_${arch}.deb")
  message(FATAL_ERROR "cpack made ${name} for a tool whose ELF header names the architecture '${arch}' (empty: none)")
endif()

function(control_field name pattern)
  deb_field("${deb}" ${name} value)
  if(NOT value MATCHES "${pattern}")
    message(FATAL_ERROR "field ${name} of the package is '${value}', which does not match '${pattern}'")
  endif()
endfunction()
literal_pattern("${version}" version_pattern)
control_field(Package "^tovik$")
control_field(Architecture "^${arch}$")
control_field(Version "^${version_pattern}$")
control_field(Section "^utils$")
control_field(Multi-Arch "^foreign$")
control_field(Description "^[^\n]+\n .+")
# The package of the Nettle runtime the tool links, by whatever name and
# version the release gives it: libnettle8 in Debian 12, libnettle8t64 in
# 13, and a new name with each new soname; dpkg-shlibdeps asks for a
# version only where the calls the tool makes need one.
control_field(Depends "(^|, )libnettle[0-9]+(t64)?( \\([^)]+\\))?(,|$)")
expect_maintainer("${deb}" "${version}" "${MAINTAINER}" "${PLACEHOLDER}")

output_of(listing "${DPKG_DEB}" --contents "${deb}")
string(APPEND listing "\n")
string(REGEX MATCHALL "\\./[^\n]*[^/\n]\n" files "${listing}")
string(REPLACE "\n" "" files "${files}")
list(SORT files)
set(expected ./usr/bin/tovik ./usr/share/bash-completion/completions/tovik ./usr/share/doc/tovik/changelog.gz
  ./usr/share/doc/tovik/copyright ./usr/share/man/man1/tovik.1.gz)
if(NOT files STREQUAL expected)
  message(FATAL_ERROR "the package holds [${files}], not [${expected}]:\n${listing}")
endif()
expect_tool_names("${OUTPUT}/root/usr/bin/tovik" "${version}" /usr/share/doc/tovik/copyright)

# The times of the build of a commit, a git checkout or a source archive
# that records its commit, are those of the commit; those of a tree without
# either (the mutation runner's copies) or of a version given, the time of
# the newest entry of cmake/debian-changelog.
set(record "${SOURCE}/cmake/archived_version.cmake")
set(of_a_commit FALSE)
if(GIVEN STREQUAL "" AND EXISTS "${record}")
  include("${record}")
  if(NOT TOVIK_ARCHIVED_COMMIT_TIME STREQUAL "")
    set(of_a_commit TRUE)
  endif()
elseif(GIVEN STREQUAL "" AND EXISTS "${SOURCE}/.git")
  set(of_a_commit TRUE)
endif()
if(of_a_commit)
  if(TOVIK_BUILD_COMMIT_TIME STREQUAL "")
    message(FATAL_ERROR "the build of a commit recorded no commit time")
  endif()
  set(epoch "${TOVIK_BUILD_COMMIT_TIME}")
else()
  if(NOT TOVIK_BUILD_COMMIT_TIME STREQUAL "")
    message(FATAL_ERROR "the build of a tree without git history or of a version given recorded a commit time")
  endif()
  changelog_time("${SOURCE}/cmake/debian-changelog" epoch)
endif()
expect_deb_times("${deb}" "${epoch}")

# Packed again once the clock has moved on by seconds: the same bytes. So
# too under another umask, time zone and locale, into a folder whose name
# holds a space; there every mode is Debian's all the same.
execute_process(COMMAND "${CMAKE_COMMAND}" -E sleep 2)
pack_deb("${TREE}" "${OUTPUT}/second" again ${usual})
set(locales "${OUTPUT}/locales")
file(MAKE_DIRECTORY "${locales}")
execute_process(COMMAND "${LOCALEDEF}" -i ja_JP -f UTF-8 "${locales}/ja_JP.UTF-8" OUTPUT_QUIET ERROR_VARIABLE made)
set(japanese TZ=JST-9 LC_ALL=ja_JP.UTF-8 "LOCPATH=${locales}")
# localedef may end with status 1 for warnings about a locale it made;
# where the locale is in effect, the day of the week is not in English.
execute_process(COMMAND "${CMAKE_COMMAND}" -E env ${japanese} date -d @0 +%a OUTPUT_VARIABLE thursday)
if(thursday STREQUAL "Thu\n")
  message(FATAL_ERROR "the locale ja_JP.UTF-8 made in ${locales} is not in effect: ${made}")
endif()
pack_deb("${TREE}" "${OUTPUT}/other umask, zone and locale" varied UMASK 077 ENV ${japanese})
expect_deb_modes("${varied}")
file(SHA256 "${deb}" first_sum)
foreach(other IN ITEMS "${again}" "${varied}")
  file(SHA256 "${other}" other_sum)
  if(NOT first_sum STREQUAL other_sum)
    message(FATAL_ERROR "two packs of one build differ: ${deb} and ${other}")
  endif()
endforeach()

set(ENV{SOURCE_DATE_EPOCH} 1234567890)
pack_deb("${TREE}" "${OUTPUT}/given-time" given)
expect_deb_times("${given}" 1234567890)

# The package is native, so the newest entry of cmake/debian-changelog must
# be of the release it is built from: packing another release stops, one
# after it and one whose version that entry's only begins with (1.1 for an
# entry of 1.1.0).
unset(ENV{SOURCE_DATE_EPOCH})
string(REGEX REPLACE "\\.[0-9]+$" "" shorter "${RELEASE}")
foreach(other IN ITEMS "${RELEASE}.1" "${shorter}")
  file(REMOVE_RECURSE "${OUTPUT}/other-release")
  expect_refusal(WORDS "not an entry for ${other}"
    COMMAND "${CPACK}" -G DEB --config "${TREE}/CPackConfig.cmake" -B "${OUTPUT}/other-release"
      -D CPACK_PACKAGE_VERSION=${other})
  names_in("${OUTPUT}/other-release" "*.deb" made)
  if(made)
    message(FATAL_ERROR "packing release ${other} made [${made}]")
  endif()
endforeach()

# A tree whose tool names the licence elsewhere than the package puts it, or
# whose prefix is not the package's, stops, naming the preset to pack: each
# prefix (the first CMake's default) and licence file (empty: the default
# under the prefix); the last names the licence where the package puts it,
# under another prefix.
set(others
  /usr/local ""
  "${DEB_PREFIX}" ""
  "${DEB_PREFIX}/share" "${DEB_LICENCE}")
set(other_tree "${OUTPUT}/not for the package")
same_toolchain(settings)
while(others)
  list(POP_FRONT others prefix licence)
  file(REMOVE_RECURSE "${OUTPUT}/not-packed")
  run("${CMAKE_COMMAND}" -S "${SOURCE}" -B "${other_tree}" ${settings} -DBUILD_TESTING=OFF
    "-DCMAKE_INSTALL_PREFIX=${prefix}" "-DTOVIK_LICENCE_FILE=${licence}")
  expect_refusal(WORDS "is not configured for the package" "cmake --workflow --preset package"
    COMMAND "${CPACK}" -G DEB --config "${other_tree}/CPackConfig.cmake" -B "${OUTPUT}/not-packed")
  names_in("${OUTPUT}/not-packed" "*.deb" made)
  if(made)
    message(FATAL_ERROR "packing a tree of the prefix '${prefix}' and the licence file '${licence}' made [${made}]")
  endif()
endwhile()
