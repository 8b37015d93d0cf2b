# Configures and builds a tree of its own, as the test build is built, and
# installs it, as a user who is not root, into a prefix that does not exist
# below a folder that this user may pass through but not list; then
# uninstalls it with README's commands as that user. Root lists every
# folder, so a record that takes such a folder for one the install made
# shows only to another user: run as root, the install and the uninstall
# run as user nobody (setpriv), run as anyone else, as that user. Fails
# unless the install puts the tool in place and the uninstall removes the
# prefix and leaves the folder, for each folder of a table: one of the
# user's own of mode 0300, and, where the test runs as root, one of root's
# of mode 0711 (as a home folder), holding a folder of the user's. Where
# nobody cannot pass through a folder on the way to the source or the
# scratch folder (a checkout in root's home, mode 0700), the test works on a
# copy of the source in a folder of /tmp of its own. Skips, saying why,
# where no user but root can be had (no setpriv, no user nobody).
include("${CMAKE_CURRENT_LIST_DIR}/support.cmake")

output_of(uid id -u)
output_of(gid id -g)
set(as_root FALSE)
set(as_user "")
set(folders own 0300)
if(uid EQUAL 0)
  set(as_root TRUE)
  if(NOT SETPRIV)
    skip("run as root, and setpriv (util-linux) is not there to run the install as user nobody")
    return()
  endif()
  execute_process(COMMAND id -u nobody RESULT_VARIABLE missing OUTPUT_VARIABLE uid ERROR_QUIET
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT missing EQUAL 0)
    skip("run as root, and there is no user nobody to run the install as")
    return()
  endif()
  output_of(gid id -g nobody)
  set(as_user "${SETPRIV}" "--reuid=${uid}" "--regid=${gid}" --clear-groups --)
  list(APPEND folders home 0711)
endif()

# Sets `result` to the first folder, from the top, on the way to any of the
# folders ARGN that the user cannot pass through, or to "" where there is
# none.
function(closed_folder result)
  foreach(path IN LISTS ARGN)
    set(way "")
    cmake_path(GET path PARENT_PATH parent)
    while(NOT parent STREQUAL path)
      list(PREPEND way "${path}")
      set(path "${parent}")
      cmake_path(GET path PARENT_PATH parent)
    endwhile()
    foreach(folder IN LISTS way)
      execute_process(COMMAND ${as_user} test -x "${folder}" RESULT_VARIABLE closed)
      if(NOT closed EQUAL 0)
        set(${result} "${folder}" PARENT_SCOPE)
        return()
      endif()
    endforeach()
  endforeach()
  set(${result} "" PARENT_SCOPE)
endfunction()

set(work "${SCRATCH}")
if(as_root)
  closed_folder(closed "${SOURCE}/cmake" "${SOURCE}/completions" "${SCRATCH}")
  if(closed)
    scratch_open_to_nobody(work)
    copy_source("${work}/source")
    set(SOURCE "${work}/source")
  endif()
endif()

# Makes `path` a folder of mode `mode`, the user's where `owner` is user
# (and root's where it is root, which only root can make).
function(make_folder path owner mode)
  file(MAKE_DIRECTORY "${path}")
  if(as_root AND owner STREQUAL "user")
    run(chown "${uid}:${gid}" "${path}")
  endif()
  run(chmod "${mode}" "${path}")
endfunction()

# The tree is the user's to write its lists into; the rest of it is read.
set(tree "${work}/tree")
same_toolchain(settings)
run("${CMAKE_COMMAND}" -S "${SOURCE}" -B "${tree}" ${settings} -DBUILD_TESTING=OFF)
run("${CMAKE_COMMAND}" --build "${tree}" --target tovik)
make_folder("${tree}" user 0755)

while(folders)
  list(POP_FRONT folders kind mode)
  set(unlisted "${work}/${kind}")
  if(kind STREQUAL "own")
    make_folder("${unlisted}" user "${mode}")
    set(prefix "${unlisted}/prefix")
  else()
    make_folder("${unlisted}" root "${mode}")
    make_folder("${unlisted}/user" user 0755)
    set(prefix "${unlisted}/user/prefix")
  endif()
  run(${as_user} "${CMAKE_COMMAND}" --install "${tree}" --prefix "${prefix}")
  if(NOT EXISTS "${prefix}/bin/tovik")
    message(FATAL_ERROR "the install below ${unlisted} (mode ${mode}) put no tool in ${prefix}/bin")
  endif()
  readme_uninstall("${tree}" ${as_user})
  if(NOT IS_DIRECTORY "${unlisted}")
    message(FATAL_ERROR "the uninstall removed ${unlisted}, of mode ${mode}, which was there before the install")
  endif()
  run(chmod 0755 "${unlisted}")
  if(EXISTS "${prefix}")
    message(FATAL_ERROR "the uninstall left ${prefix}")
  endif()
endwhile()
if(NOT work STREQUAL SCRATCH)
  file(REMOVE_RECURSE "${work}")
endif()
