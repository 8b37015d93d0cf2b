# Run by the target source_archive: packs the commit checked out in the git
# checkout SOURCE, as git archive packs what it tracks, into
# BUILD/tovik-<version>.tar.gz, every path under tovik-<version>/, with its
# SHA-256 in BUILD/tovik-<version>.tar.gz.sha256 as sha256sum writes it. The
# version is the one the build BUILD names itself by (version.cmake, written
# by cmake/build_version.cmake); the archive holds the record of it,
# cmake/archived_version.cmake, so that its tree builds as that version
# without git. The same commit packs into the same bytes: every time in the
# archive is the commit's, the modes are 0644 and 0755 whatever the settings
# of git, and the gzip header holds no name or time.
cmake_minimum_required(VERSION 3.25)

if(NOT EXISTS "${SOURCE}/.git")
  message(FATAL_ERROR "${SOURCE} has no git history: a source archive is made from a git checkout")
endif()
if(NOT GIT)
  message(FATAL_ERROR "a source archive is made by git, which is not installed")
endif()
include("${BUILD}/version.cmake")
set(name "tovik-${TOVIK_BUILD_VERSION}")
set(archive "${BUILD}/${name}.tar.gz")

set(record "# The version of this source archive, as cmake/source_archive.cmake
# recorded it; cmake/build_version.cmake reads it.
set(TOVIK_ARCHIVED_VERSION \"${TOVIK_BUILD_VERSION}\")
set(TOVIK_ARCHIVED_COMMIT \"${TOVIK_BUILD_COMMIT}\")
set(TOVIK_ARCHIVED_COMMIT_TIME \"${TOVIK_BUILD_COMMIT_TIME}\")
set(TOVIK_ARCHIVED_DATE \"${TOVIK_BUILD_DATE}\")
")
# The record's path is given whole, before --prefix, which git 2.39 does not
# put in front of it and later versions do only after it.
execute_process(
  COMMAND "${GIT}" -C "${SOURCE}" -c tar.umask=0022 -c core.autocrlf=false -c core.attributesFile=/dev/null
    archive --format=tar "--add-virtual-file=${name}/cmake/archived_version.cmake:${record}" --prefix=${name}/
    HEAD
  COMMAND gzip -9 --no-name
  OUTPUT_FILE "${archive}.partial"
  RESULTS_VARIABLE results ERROR_VARIABLE failure)
if(NOT results MATCHES "^0;0$")
  file(REMOVE "${archive}.partial")
  message(FATAL_ERROR "git archive | gzip failed (${results}):\n${failure}")
endif()
file(RENAME "${archive}.partial" "${archive}")
file(SHA256 "${archive}" sum)
file(WRITE "${archive}.sha256" "${sum}  ${name}.tar.gz\n")
message(STATUS "${archive}\n${sum}  ${name}.tar.gz")
