# Run by an install of each component (`cmake --install`, a component's
# alone, CPack's into the deb's staging folder) before it puts a file in
# place, after a full install has recorded the folders it is about to make
# (record_install_folders.cmake): makes each folder of TOVIK_INSTALL_FOLDERS
# (under the prefix, and DESTDIR where it is set) that is missing, and each
# missing one above it, with mode 0755. file(INSTALL) would make them with
# what the umask leaves of 0777, CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
# too (its mkdir goes through the umask): under umask 077 an install that
# other users cannot read, and a deb whose folders, and so its bytes, depend
# on who packed it. A folder that is there already keeps its mode.
cmake_policy(VERSION 3.25)  # an install script sets none of its own
foreach(folder IN LISTS TOVIK_INSTALL_FOLDERS)
  cmake_path(ABSOLUTE_PATH folder BASE_DIRECTORY "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}" NORMALIZE
    OUTPUT_VARIABLE path)
  string(REGEX REPLACE "(.)/+$" "\\1" path "${path}")
  set(missing "")
  while(NOT path STREQUAL "" AND NOT IS_DIRECTORY "${path}")
    list(PREPEND missing "${path}")
    cmake_path(GET path PARENT_PATH path)
  endwhile()
  foreach(path IN LISTS missing)
    file(MAKE_DIRECTORY "${path}")
    file(CHMOD "${path}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
      WORLD_READ WORLD_EXECUTE)
  endforeach()
endforeach()
