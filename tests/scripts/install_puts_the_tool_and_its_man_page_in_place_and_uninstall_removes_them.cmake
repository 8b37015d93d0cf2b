# Installs the test build into a prefix in the scratch folder as a user
# does, twice, and fails unless exactly the tool, its bash completion, its
# man page and the licence (where LICENCE lies in the configured prefix
# CONFIGURED_PREFIX) land there beside what was there before, the tool and
# the page of the version that the build wrote; then uninstalls with the
# commands README gives, and fails unless the prefix holds what it held
# before, an empty folder included, also when a folder the first install
# made was made again by someone else before the next. Installed into a
# prefix that does not exist, and uninstalled, the prefix is gone again, and
# a folder above it that this user cannot list stays. Installed into one
# prefix and then into another, the second install stops while the first is
# in place, saying how to uninstall it, which README's uninstall does whole.
# Installed under umask 077, each folder that the install makes is 0755, the
# tool 0755 and the other files 0644, and a folder that was there keeps its
# mode.
# Staged as packagers install, with DESTDIR in front of the prefix given or
# of the one configured, after an install into the prefix: the files land
# in the stage alone, the record of the folders of the install into the
# prefix stays as it was, README's uninstall still removes that install
# after a staged one of the same prefix, and the tool names the licence at
# LICENCE, where the staged install of the configured prefix puts it.
include("${CMAKE_CURRENT_LIST_DIR}/support.cmake")
include("${BUILD}/version.cmake")
set(VERSION "${TOVIK_BUILD_VERSION}")
set(PREFIX "${SCRATCH}/install-prefix")

# Installs with the words ARGN after `cmake --install BUILD`, and DESTDIR
# set to `destdir` unless that is empty.
function(install_with destdir)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env "DESTDIR=${destdir}" "${CMAKE_COMMAND}" --install "${BUILD}"
      ${ARGN}
    RESULT_VARIABLE result
    OUTPUT_QUIET)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "DESTDIR=${destdir} cmake --install ${ARGN} failed: ${result}")
  endif()
endfunction()

function(install_into prefix)
  install_with("" --prefix "${prefix}")
endfunction()

function(uninstall)
  readme_uninstall("${BUILD}")
endfunction()

function(everything_in folder result)
  literal_glob("${folder}" escaped)
  file(GLOB_RECURSE found LIST_DIRECTORIES true RELATIVE "${folder}" "${escaped}/*")
  list(SORT found)
  set(${result} "${found}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${PREFIX}")
file(MAKE_DIRECTORY "${PREFIX}/bin" "${PREFIX}/share/doc")
file(TOUCH "${PREFIX}/bin/other-tool")
everything_in("${PREFIX}" before)
install_into("${PREFIX}")
install_into("${PREFIX}")

files_under("${PREFIX}" installed)
list(SORT installed)
# The licence lies where LICENCE lies in the configured prefix:
# share/doc/tovik/LICENSE, unless the build was told another file.
cmake_path(RELATIVE_PATH LICENCE BASE_DIRECTORY "${CONFIGURED_PREFIX}" OUTPUT_VARIABLE licence_in_prefix)
set(expected bin/other-tool bin/tovik share/bash-completion/completions/tovik "${licence_in_prefix}"
  share/man/man1/tovik.1)
list(SORT expected)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed [${installed}], not [${expected}]")
endif()

expect_tool_names("${PREFIX}/bin/tovik" "${VERSION}" "")
expect_man_page_of("${PREFIX}/share/man/man1/tovik.1" "${VERSION}")

uninstall()
everything_in("${PREFIX}" after)
if(NOT after STREQUAL before)
  message(FATAL_ERROR "after the uninstall ${PREFIX} holds [${after}], not [${before}]")
endif()

# A folder made after the uninstall by someone else is theirs, although the
# install before made it.
file(MAKE_DIRECTORY "${PREFIX}/share/man")
everything_in("${PREFIX}" before)
install_into("${PREFIX}")
uninstall()
everything_in("${PREFIX}" after)
if(NOT after STREQUAL before)
  message(FATAL_ERROR "after installing again over share/man, the uninstall leaves [${after}], not [${before}]")
endif()

# Two prefixes from one build tree: while the install into the first is in
# place, the install into the second stops before it puts anything there,
# saying how to uninstall the first, whose lists the build keeps; README's
# uninstall removes it whole, and the second then installs.
set(first "${PREFIX}/first")
set(second "${PREFIX}/second")
install_into("${first}")
file(READ "${BUILD}/install_manifest.txt" manifest)
file(READ "${BUILD}/install_folders.txt" record)
expect_refusal(WORDS "is in place" "${first}/bin/tovik" "Uninstall it first"
  "rm -f -- < '${BUILD}/install_manifest.txt'" "rmdir -- < '${BUILD}/install_folders.txt'"
  "or install into ${second} from a build tree of its own"
  COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${second}")
file(READ "${BUILD}/install_manifest.txt" manifest_after)
file(READ "${BUILD}/install_folders.txt" record_after)
if(EXISTS "${second}" OR NOT manifest_after STREQUAL manifest OR NOT record_after STREQUAL record)
  message(FATAL_ERROR "the refused install into ${second} made it, or changed the lists of the install into ${first}")
endif()
uninstall()
install_into("${second}")
uninstall()
foreach(prefix IN ITEMS "${first}" "${second}")
  if(EXISTS "${prefix}")
    everything_in("${prefix}" left)
    message(FATAL_ERROR "the uninstalls left ${prefix}, holding [${left}]")
  endif()
endforeach()

install_into("${PREFIX}/new")
uninstall()
if(EXISTS "${PREFIX}/new")
  everything_in("${PREFIX}/new" left)
  message(FATAL_ERROR "the uninstall left ${PREFIX}/new, holding [${left}]")
endif()

# Under umask 077 as well, each folder that the install makes is 0755, the
# tool 0755 and every other file 0644, for every user to read; a folder that
# was there before keeps its own mode.
set(kept "${PREFIX}/kept")
file(MAKE_DIRECTORY "${kept}")
file(CHMOD "${kept}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
under_umask(077 umask_077)
run(${umask_077} "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${kept}/new")
output_of(listing find "${kept}" -printf "%m %y %P\n")
string(REGEX MATCHALL "[^\n]+" entries "${listing}")
foreach(entry IN LISTS entries)
  string(REGEX MATCH "^([0-7]+) (.) (.*)$" entry "${entry}")
  set(path "${CMAKE_MATCH_3}")
  if(path STREQUAL "")
    set(expected 750)
  elseif(CMAKE_MATCH_2 STREQUAL "d" OR path STREQUAL "new/bin/tovik")
    set(expected 755)
  else()
    set(expected 644)
  endif()
  if(NOT CMAKE_MATCH_1 STREQUAL expected)
    message(FATAL_ERROR "installed under umask 077 into ${kept}/new, ${kept}/${path} has the mode "
      "${CMAKE_MATCH_1}, not ${expected}:\n${listing}")
  endif()
endforeach()
uninstall()
file(REMOVE_RECURSE "${kept}")

# A folder on the way that this user may pass through but not list (as
# others may a home folder of mode 0711) was there before the install, and
# stays. Root lists every folder, so this fails only as another user.
set(unlisted "${PREFIX}/unlisted")
file(MAKE_DIRECTORY "${unlisted}")
file(CHMOD "${unlisted}" DIRECTORY_PERMISSIONS OWNER_WRITE OWNER_EXECUTE)
install_into("${unlisted}/prefix")
uninstall()
if(NOT IS_DIRECTORY "${unlisted}")
  message(FATAL_ERROR "the uninstall removed ${unlisted}, which cannot be listed and was there before the install")
endif()
file(CHMOD "${unlisted}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
if(EXISTS "${unlisted}/prefix")
  message(FATAL_ERROR "the uninstall left ${unlisted}/prefix")
endif()
file(REMOVE_RECURSE "${unlisted}")

# Staged, after an install into PREFIX itself: the files in the stage are
# those of the manifest, which names them without the stage (so README's
# uninstall is not for a staged install); the stage's folders are not
# recorded, so the record of the install into PREFIX stays as it was, and
# after a staged install of the same prefix README's uninstall still removes
# that one; the tool installed for the configured prefix names the licence
# where the install put it, under the stage.
set(stage "${PREFIX}-stage")
file(REMOVE_RECURSE "${stage}")
everything_in("${PREFIX}" before)
install_into("${PREFIX}")
file(READ "${BUILD}/install_folders.txt" record)
if(record STREQUAL "")
  message(FATAL_ERROR "the install into ${PREFIX} recorded no folder")
endif()
foreach(prefix IN ITEMS /usr/local/x "" "${PREFIX}")
  set(words "")
  if(prefix)
    set(words --prefix "${prefix}")
  endif()
  install_with("${stage}" ${words})
  list(JOIN words " " shown)
  set(asked "DESTDIR=${stage} cmake --install ${shown}")
  file(READ "${BUILD}/install_folders.txt" recorded)
  if(NOT recorded STREQUAL record)
    message(FATAL_ERROR "${asked} recorded the folders\n[${recorded}]\nover those of the install into ${PREFIX}\n[${record}]")
  endif()
  literal_glob("${stage}" staged)
  file(GLOB_RECURSE files "${staged}/*")
  file(STRINGS "${BUILD}/install_manifest.txt" listed ENCODING UTF-8)
  list(TRANSFORM listed PREPEND "${stage}")
  list(SORT listed)
  list(SORT files)
  if(NOT files STREQUAL listed OR NOT files MATCHES "/bin/tovik(;|$)")
    message(FATAL_ERROR "${asked} put [${files}] in the stage, its manifest lists [${listed}] there")
  endif()
  if(NOT prefix)
    expect_tool_names("${stage}${CONFIGURED_PREFIX}/bin/tovik" "${VERSION}" "${LICENCE}")
    if(NOT EXISTS "${stage}${LICENCE}")
      message(FATAL_ERROR "the install for ${CONFIGURED_PREFIX} put no licence at ${LICENCE}")
    endif()
  endif()
  file(REMOVE_RECURSE "${stage}")
endforeach()
uninstall()
everything_in("${PREFIX}" after)
if(NOT after STREQUAL before)
  message(FATAL_ERROR "after staged installs, the uninstall of the install into ${PREFIX} leaves [${after}], "
    "not [${before}]")
endif()
