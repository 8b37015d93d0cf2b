# A maintainer's build with the example recipe, docs/debian-example, and
# what the recipe promises of it. The source archive of the commit checked
# out (the target source_archive of a tree of its own) becomes
# tovik_<version>.orig.tar.gz in a folder of user nobody, who unpacks it,
# copies the example to debian/ and builds with `dpkg-buildpackage -us -uc`,
# the maintainer's own name in debian/control and an entry of theirs on top
# of the example's changelog: their date, the archive's version with the
# revision -3, their name. Fails unless:
#   - dh_auto_test ran the tests, more than none, and all passed (CTest's
#     summary in the build's log);
#   - the package is of that version and Multi-Arch: foreign;
#   - installed, its tool's --version names the upstream version, without
#     the revision, and /usr/share/doc/tovik/copyright;
#   - the Test-Command of debian/tests/control, as written, passes as
#     autopkgtest runs it (by bash -e, as nobody, in the source unpacked
#     from the .dsc, which it may not write to, AUTOPKGTEST_TMP an empty
#     folder of its own), and ran end-to-end tests of /usr/bin/tovik: its
#     tree's TOVIK_TESTED_TOOL, and CTest's summary of more than none, all
#     passed;
#   - lintian finds in the .changes no error and no warning but the two the
#     maintainer settles (the bug a first upload closes; a Standards-Version
#     newer than Debian 12 knows).
# The package is installed on a test bed that leaves the machine as it was:
# a private mount namespace whose overlays over /usr, /etc and /var keep
# what changes there in the check's own folder, and go with it; after it,
# /usr/bin/tovik and dpkg's record of tovik are as they were before.
# Skips without root (the test bed), without dpkg-buildpackage, debhelper or
# lintian, or outside a git checkout (the source archive needs one). The
# build takes the DEB_BUILD_OPTIONS of the environment, or else
# parallel=<the number of CPUs>, and the test bed runs its tests as many at
# a time as that says (CTEST_PARALLEL_LEVEL; the build of ctest
# --build-and-test leaves out any MAKEFLAGS).
include("${CMAKE_CURRENT_LIST_DIR}/support.cmake")

set(maintainer "Jane Maintainer <jane@example.org>")
set(revision 3)

execute_process(COMMAND id -u OUTPUT_VARIABLE user OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT user STREQUAL "0")
  skip("the test bed that the package is installed on is a mount namespace, which needs root")
  return()
endif()
foreach(program IN ITEMS dpkg-buildpackage dh lintian)
  find_program(path_of_${program} ${program} NO_CACHE)
  if(NOT path_of_${program})
    skip("${program} is not installed (Debian packages dpkg-dev, debhelper and lintian)")
    return()
  endif()
endforeach()
if(NOT EXISTS "${SOURCE}/.git")
  skip("${SOURCE} is not a git checkout, which the source archive is made from")
  return()
endif()

# The build's options, and the number of jobs they give.
set(build_options "$ENV{DEB_BUILD_OPTIONS}")
if(build_options STREQUAL "")
  output_of(cpus nproc)
  set(build_options "parallel=${cpus}")
endif()
set(jobs 1)
if(build_options MATCHES "(^|[ ,])parallel=([0-9]+)")
  set(jobs ${CMAKE_MATCH_2})
endif()

# Runs the command ARGN as nobody in `folder`, with a maintainer's clean
# environment, writing what it says to the file `log`; fails the check,
# with the end of the log, unless it succeeds.
function(run_as_nobody folder log)
  execute_process(COMMAND "${SETPRIV}" --reuid=nobody --regid=nogroup --clear-groups
      env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/nonexistent LC_ALL=C.UTF-8 "DEB_BUILD_OPTIONS=${build_options}"
      ${ARGN}
    WORKING_DIRECTORY "${folder}" OUTPUT_FILE "${log}" ERROR_FILE "${log}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    log_end("${log}" shown)
    message(FATAL_ERROR "[${ARGN}] as nobody in ${folder} failed (${result}); ${log} ends:\n${shown}")
  endif()
endfunction()

# Sets `result` to the last 60 lines of the file `log`.
function(log_end log result)
  file(STRINGS "${log}" lines)
  list(LENGTH lines count)
  set(first 0)
  if(count GREATER 60)
    math(EXPR first "${count} - 60")
  endif()
  list(SUBLIST lines ${first} -1 lines)
  list(JOIN lines "\n" text)
  set(${result} "${text}" PARENT_SCOPE)
endfunction()

# Sets `result` to the one file of `folder` that the glob `pattern` matches,
# its path; fails where there is none or more than one.
function(only_file folder pattern result)
  names_in("${folder}" "${pattern}" names)
  list(LENGTH names count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected one ${pattern} in ${folder}, there are [${names}]")
  endif()
  set(${result} "${folder}/${names}" PARENT_SCOPE)
endfunction()

# Fails unless the log `log_file` of a run ends with CTest's summary of more
# than no test, all passed (tools/test_results.cmake ran, whose answer is
# shown); `what` names the run.
function(expect_tests_ran log_file what)
  run("${CMAKE_COMMAND}" -P "${SOURCE}/tools/test_results.cmake" ran "${log_file}" "${what}")
  message("${log}")
endfunction()

# Sets `result` to what the machine has of tovik: whether /usr/bin/tovik is
# there, and dpkg's status of the package.
function(tovik_on_machine result)
  set(state "/usr/bin/tovik absent")
  if(EXISTS /usr/bin/tovik OR IS_SYMLINK /usr/bin/tovik)
    set(state "/usr/bin/tovik present")
  endif()
  execute_process(COMMAND dpkg -s tovik RESULT_VARIABLE status OUTPUT_VARIABLE record ERROR_QUIET)
  string(REGEX MATCH "\nStatus: [^\n]*" record "\n${record}")
  set(${result} "${state}, dpkg -s tovik ${status}${record}" PARENT_SCOPE)
endfunction()
tovik_on_machine(machine_before)

# The archive, named by its version.
same_generator(generator)
set(archive_tree "${SCRATCH}/archive")
run("${CMAKE_COMMAND}" -S "${SOURCE}" -B "${archive_tree}" ${generator} -DBUILD_TESTING=OFF
  "-DGIT_EXECUTABLE=${GIT}")
run("${CMAKE_COMMAND}" --build "${archive_tree}" --target source_archive)
only_file("${archive_tree}" "tovik-*.tar.gz" archive)
string(REGEX REPLACE "^.*/tovik-(.*)\\.tar\\.gz$" "\\1" upstream "${archive}")
set(version "${upstream}-${revision}")

# Where nobody works.
scratch_open_to_nobody(work)
set(folder "${work}/maintainer")
file(MAKE_DIRECTORY "${folder}")
file(COPY_FILE "${archive}" "${folder}/tovik_${upstream}.orig.tar.gz")
run(chown -R nobody:nogroup "${folder}")
set(tree "${folder}/tovik-${upstream}")
run_as_nobody("${folder}" "${SCRATCH}/unpack.log" tar -xzf "tovik_${upstream}.orig.tar.gz")
run_as_nobody("${tree}" "${SCRATCH}/unpack.log" cp -r docs/debian-example debian)

# The maintainer's own entry, after the example's and the commit's time.
changelog_time("${tree}/debian/changelog" example_time)
include("${archive_tree}/version.cmake")
set(entry_time ${TOVIK_BUILD_COMMIT_TIME})
if(example_time GREATER entry_time)
  set(entry_time ${example_time})
endif()
math(EXPR entry_time "${entry_time} + 3 * 86400 + 9 * 3600 + 1800")
format_epoch(${entry_time} "%a, %d %b %Y %H:%M:%S +0000" entry_date)
file(READ "${tree}/debian/changelog" example_changelog)
file(WRITE "${tree}/debian/changelog" "tovik (${version}) unstable; urgency=medium\n\n"
  "  * New upstream snapshot.\n\n -- ${maintainer}  ${entry_date}\n\n${example_changelog}")
file(READ "${tree}/debian/control" control)
string(REGEX REPLACE "\nMaintainer: [^\n]*" "\nMaintainer: ${maintainer}" control "${control}")
file(WRITE "${tree}/debian/control" "${control}")

set(build_log "${SCRATCH}/dpkg-buildpackage.log")
run_as_nobody("${tree}" "${build_log}" dpkg-buildpackage -us -uc)
expect_tests_ran("${build_log}" "dh_auto_test of the recipe")
only_file("${folder}" "tovik_*.deb" deb)
expect_deb_version("${deb}" "${version}")
deb_field("${deb}" Multi-Arch multi_arch)
if(NOT multi_arch STREQUAL "foreign")
  message(FATAL_ERROR "${deb} is Multi-Arch '${multi_arch}', not foreign")
endif()

# The test bed: the package installed, its tool's answer to --version, the
# source unpacked from the .dsc by root, and the Test-Command run there.
set(test_bed [=[
set -eu
bed=$1 deb=$2 dsc=$3 command=$4 jobs=$5
for dir in /usr /etc /var; do
  mkdir -p "$bed/overlay$dir/changes" "$bed/overlay$dir/work"
  mount -t overlay overlay -o "lowerdir=$dir,upperdir=$bed/overlay$dir/changes,workdir=$bed/overlay$dir/work" "$dir"
done
dpkg -i "$deb"
status=0
/usr/bin/tovik --version >"$bed/version" 2>&1 || status=$?
echo "$status" >"$bed/version-status"
dpkg-source -x "$dsc" "$bed/source"
mkdir "$bed/tmp"
chown nobody:nogroup "$bed/tmp"
cd "$bed/source"
setpriv --reuid=nobody --regid=nogroup --clear-groups \
  env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/nonexistent LC_ALL=C.UTF-8 AUTOPKGTEST_TMP="$bed/tmp" \
    CTEST_PARALLEL_LEVEL="$jobs" bash -ec "$command" >"$bed/autopkgtest.log" 2>&1
]=])
file(READ "${tree}/debian/tests/control" tests_control)
string(REGEX REPLACE "\n[ \t]+" " " tests_control "\n${tests_control}")
if(NOT tests_control MATCHES "\nTest-Command:[ \t]*([^\n]+)")
  message(FATAL_ERROR "debian/tests/control has no Test-Command:\n${tests_control}")
endif()
set(test_command "${CMAKE_MATCH_1}")
set(bed "${work}/test-bed")
only_file("${folder}" "tovik_*.dsc" dsc)
execute_process(COMMAND "${UNSHARE}" --mount --propagation private "${BASH}" -c "${test_bed}" test-bed
    "${bed}" "${deb}" "${dsc}" "${test_command}" "${jobs}"
  RESULT_VARIABLE result OUTPUT_VARIABLE bed_log ERROR_VARIABLE bed_log)
tovik_on_machine(machine_after)
if(NOT machine_after STREQUAL machine_before)
  message(FATAL_ERROR "the test bed changed the machine: before, ${machine_before}; after, ${machine_after}")
endif()
# The tool's answer first: a test bed that got so far wrote it down.
if(EXISTS "${bed}/version-status")
  file(READ "${bed}/version-status" status)
  file(READ "${bed}/version" answer)
  string(STRIP "${status}" status)
  expect_version_answer("the installed /usr/bin/tovik" "${status}" "${answer}" "${upstream}"
    /usr/share/doc/tovik/copyright)
endif()
if(NOT result EQUAL 0)
  set(shown "")
  if(EXISTS "${bed}/autopkgtest.log")
    log_end("${bed}/autopkgtest.log" shown)
  endif()
  message(FATAL_ERROR "the test bed failed (${result}):\n${bed_log}\n[${test_command}] wrote:\n${shown}")
endif()
expect_tests_ran("${bed}/autopkgtest.log" "the autopkgtest")
file(STRINGS "${bed}/tmp/CMakeCache.txt" tested REGEX "^TOVIK_TESTED_TOOL:")
if(NOT tested STREQUAL "TOVIK_TESTED_TOOL:STRING=/usr/bin/tovik")
  message(FATAL_ERROR "the autopkgtest's tests ran the tool of '${tested}', not /usr/bin/tovik")
endif()

only_file("${folder}" "tovik_*.changes" changes)
run_as_nobody("${folder}" "${SCRATCH}/lintian.log" lintian --fail-on error,warning
  --suppress-tags initial-upload-closes-no-bugs,newer-standards-version "${changes}")
file(READ "${SCRATCH}/lintian.log" lintian_said)
message("lintian:\n${lintian_said}")
if(NOT work STREQUAL SCRATCH)
  file(REMOVE_RECURSE "${work}")
endif()
