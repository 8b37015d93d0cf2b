# Run by the target source_archive: packs the commit checked out in the git
# checkout SOURCE, as git archive packs what it tracks, into
# BUILD/tovik-<version>.tar.gz, every path under tovik-<version>/, with its
# SHA-256 in BUILD/tovik-<version>.tar.gz.sha256 as sha256sum writes it. The
# version is the one the build BUILD names itself by (version.cmake, written
# by cmake/build_version.cmake); the archive holds the record of it,
# cmake/archived_version.cmake, so that its tree builds as that version
# without git. The same commit packs into the same bytes: every time in the
# archive is the commit's, the modes are 0644 and 0755 whatever the settings
# of git, only the attributes committed (.gitattributes) count, and the gzip
# header holds no name or time.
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
# git archive also heeds the attributes of the clone's own info/attributes,
# the user's (core.attributesFile, or git/attributes of the XDG folder) and
# the system's, and the configuration of each: it runs on a repository made
# for it, whose objects are the checkout's (objects/info/alternates), with
# no attributes and no configuration but those given here.
execute_process(COMMAND "${GIT}" -C "${SOURCE}" rev-parse --verify "HEAD^{commit}"
  OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${GIT}" -C "${SOURCE}" rev-parse --path-format=absolute --git-path objects
  OUTPUT_VARIABLE objects OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${GIT}" -C "${SOURCE}" rev-parse --show-object-format
  OUTPUT_VARIABLE object_format OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(ENV{GIT_CONFIG_NOSYSTEM} 1)
set(ENV{GIT_CONFIG_GLOBAL} /dev/null)
set(ENV{GIT_ATTR_NOSYSTEM} 1)
foreach(variable IN ITEMS GIT_CONFIG_COUNT GIT_CONFIG_PARAMETERS GIT_ATTR_SOURCE GIT_OBJECT_DIRECTORY)
  unset(ENV{${variable}})
endforeach()
set(repository "${BUILD}/source_archive.git")
file(REMOVE_RECURSE "${repository}")
execute_process(COMMAND "${GIT}" init --quiet --bare --template= "--object-format=${object_format}" "${repository}"
  COMMAND_ERROR_IS_FATAL ANY)
file(WRITE "${repository}/objects/info/alternates" "${objects}\n")
# The record's path is given whole, before --prefix, which git 2.39 does not
# put in front of it and later versions do only after it.
execute_process(
  COMMAND "${GIT}" "--git-dir=${repository}" -c tar.umask=0022 -c core.attributesFile=/dev/null
    archive --format=tar "--add-virtual-file=${name}/cmake/archived_version.cmake:${record}" --prefix=${name}/
    "${commit}"
  COMMAND gzip -9 --no-name
  OUTPUT_FILE "${archive}.partial"
  RESULTS_VARIABLE results ERROR_VARIABLE failure)
file(REMOVE_RECURSE "${repository}")
if(NOT results MATCHES "^0;0$")
  file(REMOVE "${archive}.partial")
  message(FATAL_ERROR "git archive | gzip failed (${results}):\n${failure}")
endif()
file(RENAME "${archive}.partial" "${archive}")
file(SHA256 "${archive}" sum)
file(WRITE "${archive}.sha256" "${sum}  ${name}.tar.gz\n")
message(STATUS "${archive}\n${sum}  ${name}.tar.gz")
