# Copies the source tree (copy_source: without git history and without the
# test build), configures the copy once for the package (DEB_PREFIX,
# DEB_LICENCE) with a maintainer of its own and the generator of the test
# build, and builds and packs it as git history is
# added, with no new configure in between. Fails unless, at each step,
# `tovik --version`, the man page, the package's name and Version, and the
# newest entry of its changelog (whose trailer names that maintainer, never
# the placeholder PLACEHOLDER) say the same version, and every time in the
# package is the one expected:
#   - no git history: the release RELEASE, at the time of the newest entry of
#     cmake/debian-changelog;
#   - a commit: RELEASE+git<day>.<commit>, at the commit's time;
#   - that commit tagged v<RELEASE>, with an annotated tag as docs/development.md says
#     and with a lightweight one: RELEASE; a build that changes nothing
#     rewrites nothing;
#   - a commit after the tag: a snapshot again;
#   - the repository another user's, which git refuses to read: the build
#     stops (tried only where this test may give the tree away, as root).
# The builds run 14 hours ahead of UTC, where the day of the first commit is
# the next one: a snapshot is named after its commit's day in UTC.
include("${CMAKE_CURRENT_LIST_DIR}/support.cmake")

set(tree "${SCRATCH}/tovik source")
set(build "${SCRATCH}/build")
set(MAINTAINER "Jane Packager <jane@example.org>")
# The copy is built for this machine, whatever the test build is built for.
set(EMULATOR "")
copy_source("${tree}")

# The commits are made at fixed times on two days, by nobody's own settings.
set(git "${GIT}" -C "${tree}" -c user.name=tovik -c user.email=tovik@tovik.invalid -c commit.gpgsign=false
  -c tag.gpgsign=false)
function(commit message time)
  set(ENV{GIT_AUTHOR_DATE} "@${time} +0000")
  set(ENV{GIT_COMMITTER_DATE} "@${time} +0000")
  run(${git} commit --quiet --allow-empty -m "${message}")
endfunction()

# Builds, packs, and checks that the tool, its man page and its package say
# `version` and that the package's times are `epoch`.
function(expect_release_of version epoch)
  run("${CMAKE_COMMAND}" --build "${build}")
  expect_tool_names("${build}/tovik" "${version}" "")
  expect_man_page_of("${build}/tovik.1" "${version}")
  pack_deb("${build}" "${build}/deb" deb)
  expect_deb_version("${deb}" "${version}")
  expect_maintainer("${deb}" "${version}" "${MAINTAINER}" "${PLACEHOLDER}")
  expect_deb_times("${deb}" "${epoch}")
endfunction()

function(snapshot_of result)
  execute_process(COMMAND ${git} log -1 --format=%H%n%ct OUTPUT_VARIABLE head COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCH "^([0-9a-f]+)\n([0-9]+)" head "${head}")
  string(SUBSTRING "${CMAKE_MATCH_1}" 0 7 abbreviated)
  format_epoch("${CMAKE_MATCH_2}" "%Y%m%d" day)
  set(${result} "${RELEASE}+git${day}.${abbreviated}" PARENT_SCOPE)
endfunction()

unset(ENV{SOURCE_DATE_EPOCH})
set(ENV{TZ} "UTC-14")
same_generator(generator)
run("${CMAKE_COMMAND}" -S "${tree}" -B "${build}" ${generator} -DBUILD_TESTING=OFF
  "-DCMAKE_INSTALL_PREFIX=${DEB_PREFIX}" "-DTOVIK_LICENCE_FILE=${DEB_LICENCE}"
  "-DTOVIK_PACKAGE_MAINTAINER=${MAINTAINER}")
changelog_time("${tree}/cmake/debian-changelog" changelog_time)
expect_release_of("${RELEASE}" "${changelog_time}")

run(${git} init --quiet)
run(${git} add --all)
set(first_time 1798196400)  # 2026-12-25 11:00:00 UTC
commit("the source" ${first_time})
snapshot_of(first)
expect_release_of("${first}" ${first_time})

run(${git} tag -a "v${RELEASE}" -m "tovik ${RELEASE}")
expect_release_of("${RELEASE}" ${first_time})
run(${git} tag -d "v${RELEASE}")
run(${git} tag "v${RELEASE}")
expect_release_of("${RELEASE}" ${first_time})
# Nothing changed: the version header keeps the time set here.
run(touch -d @1000000000 "${build}/generated/version.hpp")
run("${CMAKE_COMMAND}" --build "${build}")
file(TIMESTAMP "${build}/generated/version.hpp" kept "%s" UTC)
if(NOT kept EQUAL 1000000000)
  message(FATAL_ERROR "a build with the same version rewrote generated/version.hpp")
endif()

set(second_time 1798372800)  # 2026-12-27 12:00:00 UTC
commit("after the release" ${second_time})
snapshot_of(second)
if(second STREQUAL first)
  message(FATAL_ERROR "two commits on two days name the same snapshot, ${first}")
endif()
expect_release_of("${second}" ${second_time})

# Given to another user, the repository is one that git refuses to read
# (its "dubious ownership"), whatever safe.directory this user's or the
# system's settings name.
execute_process(COMMAND id -u OUTPUT_VARIABLE owner OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND chown -R 65534:65534 "${tree}" RESULT_VARIABLE given_away OUTPUT_QUIET ERROR_QUIET)
if(given_away EQUAL 0 AND NOT owner EQUAL 65534)
  set(ENV{GIT_CONFIG_GLOBAL} /dev/null)
  set(ENV{GIT_CONFIG_NOSYSTEM} 1)
  execute_process(COMMAND "${CMAKE_COMMAND}" --build "${build}" RESULT_VARIABLE result
    OUTPUT_VARIABLE refused ERROR_VARIABLE refused)
  run(chown -R "${owner}" "${tree}")
  if(result EQUAL 0 OR NOT refused MATCHES "git cannot read")
    message(FATAL_ERROR "the build of a repository that git refuses to read gave ${result}:\n${refused}")
  endif()
else()
  message(STATUS "the tree cannot be given to another user here: its build as another user's repository is left out")
endif()
