# Packs the build tree BUILD into OUTPUT with CPack's DEB generator, and fails
# unless the package is named and versioned after the version the build
# wrote (the version GIVEN to it, or else the release RELEASE or a snapshot
# after it), is of the architecture of its tool's ELF header, names MAINTAINER
# (PLACEHOLDER being the maintainer cmake/debian-changelog names) in its
# control file and its changelog, whose newest entry is of that version, is
# Multi-Arch: foreign, depends on the Nettle runtime through
# dpkg-shlibdeps, and holds the tool
# (run under EMULATOR when one is given), whose version text names the
# licence where the package puts it, its bash completion, its compressed man
# page, its changelog and the licence, and nothing else, its gzip headers
# without a name or a time.
# Every time in it is the build's commit time, or for a tree SOURCE without
# git history or a record of its commit, and for a version given, the
# newest changelog entry's; a SOURCE_DATE_EPOCH that is
# given replaces it; two packs a few seconds apart are the same bytes; and
# packing a release that cmake/debian-changelog has no entry for stops.
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/deb_facts.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/elf_facts.cmake")

include("${BUILD}/version.cmake")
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
pack_deb("${BUILD}" "${OUTPUT}/first" deb)

# The package is of the architecture that its tool is built for, which a
# cross build's is not the machine's: the one that its ELF header names.
execute_process(COMMAND "${DPKG_DEB}" --extract "${deb}" "${OUTPUT}/root" COMMAND_ERROR_IS_FATAL ANY)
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
string(REPLACE "+" "\\+" version_pattern "${version}")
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

execute_process(COMMAND "${DPKG_DEB}" --contents "${deb}" OUTPUT_VARIABLE listing)
string(REGEX MATCHALL "\\./[^\n]*[^/\n]\n" files "${listing}")
string(REPLACE "\n" "" files "${files}")
list(SORT files)
set(expected ./usr/bin/tovik ./usr/share/bash-completion/completions/tovik ./usr/share/doc/tovik/changelog.gz
  ./usr/share/doc/tovik/copyright ./usr/share/man/man1/tovik.1.gz)
if(NOT files STREQUAL expected)
  message(FATAL_ERROR "the package holds [${files}], not [${expected}]:\n${listing}")
endif()
execute_process(COMMAND ${EMULATOR} "${OUTPUT}/root/usr/bin/tovik" --version
  RESULT_VARIABLE result OUTPUT_VARIABLE version_text)
string(FIND "${version_text}" "\n/usr/share/doc/tovik/copyright\n" at)
if(NOT result EQUAL 0 OR at EQUAL -1)
  message(FATAL_ERROR "the packed tool answers --version with ${result}, naming no licence where the package puts "
    "it:\n${version_text}")
endif()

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
  execute_process(COMMAND dpkg-parsechangelog -l "${SOURCE}/cmake/debian-changelog" -S Timestamp
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()
expect_deb_times("${deb}" "${epoch}")

# Packed again once the clock has moved on by seconds: the same bytes.
execute_process(COMMAND "${CMAKE_COMMAND}" -E sleep 2)
pack_deb("${BUILD}" "${OUTPUT}/second" again)
file(SHA256 "${deb}" first_sum)
file(SHA256 "${again}" second_sum)
if(NOT first_sum STREQUAL second_sum)
  message(FATAL_ERROR "two packs of one build differ: ${deb} and ${again}")
endif()

set(ENV{SOURCE_DATE_EPOCH} 1234567890)
pack_deb("${BUILD}" "${OUTPUT}/given-time" given)
expect_deb_times("${given}" 1234567890)

# The package is native, so the newest entry of cmake/debian-changelog must
# be of the release it is built from: packing another release stops, one
# after it and one whose version that entry's only begins with (1.1 for an
# entry of 1.1.0).
unset(ENV{SOURCE_DATE_EPOCH})
string(REGEX REPLACE "\\.[0-9]+$" "" shorter "${RELEASE}")
foreach(other IN ITEMS "${RELEASE}.1" "${shorter}")
  file(REMOVE_RECURSE "${OUTPUT}/other-release")
  execute_process(COMMAND "${CPACK}" -G DEB --config "${BUILD}/CPackConfig.cmake" -B "${OUTPUT}/other-release"
      -D CPACK_PACKAGE_VERSION=${other}
    RESULT_VARIABLE result
    OUTPUT_VARIABLE log
    ERROR_VARIABLE log)
  file(GLOB made "${OUTPUT}/other-release/*.deb")
  string(REPLACE "." "\\." other_pattern "${other}")
  if(result EQUAL 0 OR made OR NOT log MATCHES "not an entry for ${other_pattern}")
    message(FATAL_ERROR "packing release ${other} gave ${result} and [${made}]:\n${log}")
  endif()
endforeach()
