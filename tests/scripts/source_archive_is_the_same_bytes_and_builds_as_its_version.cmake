# Copies the source tree (copy_source), makes the copy a git repository of
# one commit at a fixed time, configures it with the generator, toolchain
# and compiler of the test build, and fails unless its target
# source_archive:
#   - writes tovik-<snapshot>.tar.gz, named by the version the build names
#     itself by, and tovik-<snapshot>.tar.gz.sha256, which sha256sum reads;
#   - packs exactly the files git tracks, under tovik-<snapshot>/, and the
#     record cmake/archived_version.cmake, every entry at the commit's time,
#     as root, of mode 0644 or 0755;
#   - packs the same bytes again, also with git settings that would change
#     its modes and line ends (tar.umask, core.autocrlf), and with
#     attributes that would leave files out (export-ignore) in the clone's
#     own .git/info/attributes, in the user's attributes file named by
#     core.attributesFile and in the one git reads by default: only the
#     attributes committed count;
#   - packs a tree whose build, configured and built without git history,
#     names itself as the checkout's does: the tool in --version, and the
#     same version, commit, times and package changelog;
#   - packs a tree whose build, configured with a TOVIK_VERSION, names
#     itself by that version instead of the archive's: in --version, the man
#     page and, where CPack's DEB generator can pack, the package;
#   - with the commit tagged v<RELEASE>, packs tovik-<RELEASE>.tar.gz, whose
#     tree builds as RELEASE;
#   - in a tree without git history, stops, saying why.
include("${CMAKE_CURRENT_LIST_DIR}/support.cmake")

set(tree "${SCRATCH}/checkout")
set(build "${SCRATCH}/build")
same_toolchain(settings)
list(APPEND settings -DBUILD_TESTING=OFF)

copy_source("${tree}")
set(git "${GIT}" -C "${tree}" -c user.name=tovik -c user.email=tovik@tovik.invalid -c commit.gpgsign=false
  -c tag.gpgsign=false)
set(commit_time 1798196400)  # 2026-12-25 11:00:00 UTC
set(ENV{GIT_AUTHOR_DATE} "@${commit_time} +0000")
set(ENV{GIT_COMMITTER_DATE} "@${commit_time} +0000")
run(${git} init --quiet)
run(${git} add --all)
run(${git} commit --quiet -m "the source")
output_of(commit ${git} log -1 --format=%H)
string(SUBSTRING "${commit}" 0 7 abbreviated)
format_epoch(${commit_time} "%Y%m%d" day)
set(snapshot "${RELEASE}+git${day}.${abbreviated}")

run("${CMAKE_COMMAND}" -S "${tree}" -B "${build}" ${settings})

# Makes the archive of `name` in the checkout's build, and sets `result` to
# its path; fails unless it is the only one there and its .sha256 holds its
# SHA-256 as sha256sum writes it.
function(make_archive name result)
  names_in("${build}" "tovik-*.tar.gz*" old)
  list(TRANSFORM old PREPEND "${build}/")
  if(old)
    file(REMOVE ${old})
  endif()
  run("${CMAKE_COMMAND}" --build "${build}" --target source_archive)
  names_in("${build}" "tovik-*.tar.gz*" made)
  if(NOT made STREQUAL "${name}.tar.gz;${name}.tar.gz.sha256")
    message(FATAL_ERROR "the archive of ${name} made [${made}]")
  endif()
  set(archive "${build}/${name}.tar.gz")
  file(SHA256 "${archive}" sum)
  file(READ "${archive}.sha256" listed)
  if(NOT listed STREQUAL "${sum}  ${name}.tar.gz\n")
    message(FATAL_ERROR "${archive}.sha256 holds '${listed}', its SHA-256 is ${sum}")
  endif()
  set(${result} "${archive}" PARENT_SCOPE)
endfunction()

# Unpacks `archive` into SCRATCH/`folder`, configures and builds the target
# `target` there.
function(build_unpacked archive folder target)
  file(MAKE_DIRECTORY "${SCRATCH}/${folder}")
  run("${CMAKE_COMMAND}" -E chdir "${SCRATCH}/${folder}" "${CMAKE_COMMAND}" -E tar xzf "${archive}")
  names_in("${SCRATCH}/${folder}" "*" unpacked)
  set(unpacked "${SCRATCH}/${folder}/${unpacked}")
  run("${CMAKE_COMMAND}" -S "${unpacked}" -B "${SCRATCH}/${folder}-build" ${settings})
  run("${CMAKE_COMMAND}" --build "${SCRATCH}/${folder}-build" --target ${target})
endfunction()

# Fails unless `file` of the checkout's build and of the unpacked tree's
# build `folder` are the same text.
function(expect_same file folder)
  file(READ "${build}/${file}" checkout)
  file(READ "${SCRATCH}/${folder}-build/${file}" unpacked)
  if(NOT unpacked STREQUAL checkout)
    message(FATAL_ERROR "the unpacked archive's ${file} is\n${unpacked}\nthe checkout's\n${checkout}")
  endif()
endfunction()

make_archive("tovik-${snapshot}" archive)
file(SHA256 "${archive}" first)

execute_process(COMMAND tar --list --verbose --full-time --utc --file "${archive}"
  OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${git} ls-files OUTPUT_VARIABLE tracked COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "[^\n]+" tracked "${tracked}")
list(APPEND tracked cmake/archived_version.cmake)
list(TRANSFORM tracked PREPEND "tovik-${snapshot}/")
list(SORT tracked)
format_epoch(${commit_time} "%Y-%m-%d %H:%M:%S" time)
string(REGEX MATCHALL "[^\n]+" entries "${listing}")
set(files "")
foreach(entry IN LISTS entries)
  if(NOT entry MATCHES "^(-rw-r--r--|-rwxr-xr-x|drwxr-xr-x) root/root +[0-9]+ ${time} (.+)$")
    message(FATAL_ERROR "an entry of ${archive} is not 0644 or 0755, root's and of ${time}: ${entry}")
  endif()
  set(path "${CMAKE_MATCH_2}")
  if(CMAKE_MATCH_1 MATCHES "^-")
    list(APPEND files "${path}")
  endif()
endforeach()
list(SORT files)
if(NOT files STREQUAL tracked)
  message(FATAL_ERROR "${archive} holds\n[${files}]\nnot what git tracks and the record\n[${tracked}]")
endif()

file(WRITE "${SCRATCH}/gitconfig" "[tar]\n\tumask = 0\n[core]\n\tautocrlf = true\n")
set(ENV{GIT_CONFIG_GLOBAL} "${SCRATCH}/gitconfig")
make_archive("tovik-${snapshot}" again)
unset(ENV{GIT_CONFIG_GLOBAL})
file(SHA256 "${again}" second)
if(NOT second STREQUAL first)
  message(FATAL_ERROR "the archive of one commit, made twice, differs")
endif()

# Attributes that leave files out of what git archive packs, where a clone
# or its user may keep them: each place, with the variable set that makes
# git read it (none for the clone's own), and the file there.
set(ignored "README.md export-ignore\n*.cpp export-ignore\n")
file(WRITE "${SCRATCH}/attributes-file.gitconfig" "[core]\n\tattributesFile = ${SCRATCH}/attributes-file\n")
set(places
  "" "${tree}/.git/info/attributes"
  "GIT_CONFIG_GLOBAL=${SCRATCH}/attributes-file.gitconfig" "${SCRATCH}/attributes-file"
  "XDG_CONFIG_HOME=${SCRATCH}/xdg" "${SCRATCH}/xdg/git/attributes")
while(places)
  list(POP_FRONT places setting attributes)
  file(WRITE "${attributes}" "${ignored}")
  set(variable "")
  if(setting MATCHES "^([A-Z_]+)=(.*)$")
    set(variable "${CMAKE_MATCH_1}")
    set(ENV{${variable}} "${CMAKE_MATCH_2}")
  endif()
  # The checkout itself leaves README.md out there, else the check says nothing.
  output_of(said ${git} check-attr export-ignore -- README.md)
  make_archive("tovik-${snapshot}" again)
  if(variable)
    unset(ENV{${variable}})
  endif()
  file(REMOVE "${attributes}")
  file(SHA256 "${again}" second)
  if(NOT said STREQUAL "README.md: export-ignore: set" OR NOT second STREQUAL first)
    message(FATAL_ERROR "with export-ignore in ${attributes} (${said}), the archive of one commit differs")
  endif()
endwhile()

build_unpacked("${archive}" snapshot tovik)
expect_tool_names("${SCRATCH}/snapshot-build/tovik" "${snapshot}" "")
expect_same(version.cmake snapshot)
expect_same(changelog snapshot)

# A version that a maintainer gives wins over the archive's record.
set(given "3.0~given+ds")
set(given_build "${SCRATCH}/given-build")
names_in("${SCRATCH}/snapshot" "*" unpacked)
run("${CMAKE_COMMAND}" -S "${SCRATCH}/snapshot/${unpacked}" -B "${given_build}" ${settings} "-DTOVIK_VERSION=${given}"
  "-DCMAKE_INSTALL_PREFIX=${DEB_PREFIX}" "-DTOVIK_LICENCE_FILE=${DEB_LICENCE}")
run("${CMAKE_COMMAND}" --build "${given_build}")
expect_tool_names("${given_build}/tovik" "${given}" "")
expect_man_page_of("${given_build}/tovik.1" "${given}")
if(CAN_PACK_DEB)
  pack_deb("${given_build}" "${given_build}/deb" deb)
  expect_deb_version("${deb}" "${given}")
endif()

run(${git} tag -a "v${RELEASE}" -m "tovik ${RELEASE}")
make_archive("tovik-${RELEASE}" release)
build_unpacked("${release}" release tovik_version)
expect_same(version.cmake release)
include("${SCRATCH}/release-build/version.cmake")
if(NOT TOVIK_BUILD_VERSION STREQUAL RELEASE)
  message(FATAL_ERROR "the archive of the tagged commit builds as ${TOVIK_BUILD_VERSION}, not ${RELEASE}")
endif()

expect_refusal(WORDS "has no git history"
  COMMAND "${CMAKE_COMMAND}" --build "${SCRATCH}/release-build" --target source_archive)
