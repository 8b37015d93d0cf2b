# Packs the test build with CPack's DEB generator, and fails unless the
# package is named and versioned after the version the build wrote (the
# version GIVEN to it, or else the release RELEASE or a snapshot after it),
# is of the architecture of its tool's ELF header, names MAINTAINER
# (PLACEHOLDER being the maintainer cmake/debian-changelog names) in its
# control file and its changelog, whose newest entry is of that version, is
# Multi-Arch: foreign, depends on the Nettle runtime through
# dpkg-shlibdeps, and holds the tool, whose version text names the licence
# where the package puts it, its bash completion, its compressed man page,
# its changelog and the licence, and nothing else, its gzip headers without
# a name or a time.
# Every time in it is the build's commit time, or for a tree SOURCE without
# git history or a record of its commit, and for a version given, the
# newest changelog entry's; a SOURCE_DATE_EPOCH that is
# given replaces it; two packs a few seconds apart are the same bytes; and
# packing a release that cmake/debian-changelog has no entry for stops.
include("${CMAKE_CURRENT_LIST_DIR}/support.cmake")
set(OUTPUT "${SCRATCH}")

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
# cross build's is not the machine's: the machine that the ELF header names,
# its e_machine (bytes 18 and 19, little-endian on each of these): EM_X86_64
# (62), EM_386 (3), EM_AARCH64 (183).
run("${DPKG_DEB}" --extract "${deb}" "${OUTPUT}/root")
file(READ "${OUTPUT}/root/usr/bin/tovik" machine OFFSET 18 LIMIT 2 HEX)
set(architectures 3e00 amd64 0300 i386 b700 arm64)
set(arch "")
while(architectures)
  list(POP_FRONT architectures elf_machine debian_arch)
  if(machine STREQUAL elf_machine)
    set(arch ${debian_arch})
  endif()
endwhile()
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
  message(FATAL_ERROR "cpack made ${name} for a tool whose ELF header names the machine ${machine}")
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
  expect_refusal(WORDS "not an entry for ${other}"
    COMMAND "${CPACK}" -G DEB --config "${BUILD}/CPackConfig.cmake" -B "${OUTPUT}/other-release"
      -D CPACK_PACKAGE_VERSION=${other})
  names_in("${OUTPUT}/other-release" "*.deb" made)
  if(made)
    message(FATAL_ERROR "packing release ${other} made [${made}]")
  endif()
endforeach()
