# Run at every build (the target tovik_version): works out the version the
# build names itself by, and writes the files that carry it into the build
# tree BUILD. Each is rewritten only when its text changes, so a build whose
# version has not changed rebuilds nothing, and a new commit needs no new
# configure.
#
# The version is GIVEN, when a packager gives one. Otherwise it is RELEASE,
# the version of project(), at a commit that the tag v<RELEASE> points at and
# in a source tree SOURCE without git history. At any other commit it is
# RELEASE+git<day>.<commit>: a build after that release, from the commit
# whose first 7 hexadecimal digits follow, committed on that day (UTC), so
# that dpkg puts later snapshots after earlier ones and all of them after
# RELEASE. A source archive (cmake/source_archive.cmake) holds the record
# cmake/archived_version.cmake of the version, the commit and its time, as
# git told them when it was made; a tree that holds it builds as it says,
# with or without git.
#
# Written: generated/version.hpp (TOVIK_VERSION, for --version), tovik.1 (the
# man page, from docs/tovik.1.in), changelog (the package's Debian changelog:
# cmake/debian-changelog, with an entry for the snapshot on top, and each
# trailer that names the placeholder maintainer PLACEHOLDER naming MAINTAINER
# instead) and version.cmake (the version, the commit, its time and the date
# of the version's own changelog entry, for CPack, a source archive's record
# and the tests).
cmake_minimum_required(VERSION 3.25)

function(write_if_changed path text)
  if(EXISTS "${path}")
    file(READ "${path}" old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE "${path}" "${text}")
endfunction()

set(version "${RELEASE}")
set(commit "")
set(commit_time "")
set(date "")
set(record "${SOURCE}/cmake/archived_version.cmake")
if(NOT GIVEN STREQUAL "")
  set(version "${GIVEN}")
elseif(EXISTS "${record}")
  include("${record}")
  set(version "${TOVIK_ARCHIVED_VERSION}")
  set(commit "${TOVIK_ARCHIVED_COMMIT}")
  set(commit_time "${TOVIK_ARCHIVED_COMMIT_TIME}")
  set(date "${TOVIK_ARCHIVED_DATE}")
elseif(EXISTS "${SOURCE}/.git")
  if(NOT GIT)
    message(FATAL_ERROR "${SOURCE} is a git checkout, but git is not installed: "
      "without it the build cannot tell whether it is the release ${RELEASE}")
  endif()
  # A repository without a commit yet has no history to name.
  execute_process(COMMAND "${GIT}" -C "${SOURCE}" rev-parse --verify --quiet HEAD
    RESULT_VARIABLE result OUTPUT_VARIABLE commit ERROR_VARIABLE failure OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(result EQUAL 0)
    execute_process(COMMAND "${GIT}" -C "${SOURCE}" log -1 --format=%ct HEAD
      OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND "${GIT}" -C "${SOURCE}" rev-parse --verify --quiet "refs/tags/v${RELEASE}^{commit}"
      OUTPUT_VARIABLE tagged OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT tagged STREQUAL commit)
      # string(TIMESTAMP) tells the time of SOURCE_DATE_EPOCH when it is set.
      set(ENV{SOURCE_DATE_EPOCH} "${commit_time}")
      string(TIMESTAMP day "%Y%m%d" UTC)
      string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
      string(SUBSTRING "${commit}" 0 7 abbreviated)
      set(version "${RELEASE}+git${day}.${abbreviated}")
    endif()
  elseif(NOT result EQUAL 1)
    message(FATAL_ERROR "git cannot read ${SOURCE}, so the build cannot tell whether it is the release ${RELEASE}:\n"
      "${failure}")
  endif()
endif()

write_if_changed("${BUILD}/generated/version.hpp" "// Written by cmake/build_version.cmake at each build.
#pragma once

/// The version this build names itself by: the release, a snapshot after it, or the one given.
#define TOVIK_VERSION \"${version}\"
")
write_if_changed("${BUILD}/version.cmake" "set(TOVIK_BUILD_VERSION \"${version}\")
set(TOVIK_BUILD_COMMIT \"${commit}\")
set(TOVIK_BUILD_COMMIT_TIME \"${commit_time}\")
set(TOVIK_BUILD_DATE \"${date}\")
")

set(TOVIK_VERSION "${version}")
configure_file("${SOURCE}/docs/tovik.1.in" "${BUILD}/tovik.1" @ONLY)

file(READ "${SOURCE}/cmake/debian-changelog" entries)
string(REPLACE "\n -- ${PLACEHOLDER}  " "\n -- ${MAINTAINER}  " entries "${entries}")
if(NOT version STREQUAL RELEASE)
  # A snapshot's entry is dated by its commit; that of a version given, as
  # the newest entry below it is.
  if(NOT commit STREQUAL "")
    set(change "Snapshot of commit ${commit},\n    not a release")
  else()
    string(REGEX MATCH "\n -- [^\n]*  ([^\n]+)" trailer "${entries}")
    set(date "${CMAKE_MATCH_1}")
    set(change "Built as the version given to the build, ${version}")
  endif()
  string(PREPEND entries "tovik (${version}) UNRELEASED; urgency=medium

  * ${change}: CHANGELOG.md lists the changes since ${RELEASE}.

 -- ${MAINTAINER}  ${date}

")
endif()
write_if_changed("${BUILD}/changelog" "${entries}")
