# Run by a full install (`cmake --install`, no component) before it puts a
# file in place: records in TOVIK_FOLDER_RECORD, beside install_manifest.txt
# (TOVIK_MANIFEST), which of the folders it puts files in
# (TOVIK_INSTALL_FOLDERS, under the prefix) and of the folders above them it
# is about to make, deepest first, so that an uninstall (README) removes
# those and no other. Over an earlier install that is still in place (every
# file of its manifest is there), what that one recorded on the way to the
# same folders stays. An earlier install still in place with a file that
# this one does not put in place (TOVIK_INSTALL_FILES, under the prefix),
# as one into another prefix has, stops this one before it puts anything
# in place: CMake's manifest and this record would name this one's alone,
# and README's uninstall would leave that file. A staged install (DESTDIR)
# records nothing: what it makes is the stage's, which goes whole, and the
# record of an install into the prefix itself stays as it was.
cmake_policy(VERSION 3.25)  # an install script sets none of its own
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  return()
endif()
set(made "")
set(on_the_way "")
foreach(folder IN LISTS TOVIK_INSTALL_FOLDERS)
  cmake_path(ABSOLUTE_PATH folder BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}" NORMALIZE OUTPUT_VARIABLE path)
  string(REGEX REPLACE "(.)/+$" "\\1" path "${path}")
  cmake_path(GET path PARENT_PATH parent)
  while(NOT parent STREQUAL path)
    list(APPEND on_the_way "${path}")
    # EXISTS says no to a folder that this user cannot list; IS_DIRECTORY
    # sees it.
    if(NOT EXISTS "${path}" AND NOT IS_DIRECTORY "${path}")
      list(APPEND made "${path}")
    endif()
    set(path "${parent}")
    cmake_path(GET path PARENT_PATH parent)
  endwhile()
endforeach()
set(installing "")
foreach(file IN LISTS TOVIK_INSTALL_FILES)
  cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}" NORMALIZE OUTPUT_VARIABLE path)
  list(APPEND installing "${path}")
endforeach()
set(in_place FALSE)
set(left "")
if(EXISTS "${TOVIK_FOLDER_RECORD}" AND EXISTS "${TOVIK_MANIFEST}")
  file(STRINGS "${TOVIK_MANIFEST}" files ENCODING UTF-8)
  set(in_place TRUE)
  foreach(file IN LISTS files)
    cmake_path(NORMAL_PATH file OUTPUT_VARIABLE path)
    if(NOT EXISTS "${file}")
      set(in_place FALSE)
    elseif(NOT path IN_LIST installing)
      list(APPEND left "${file}")
    endif()
  endforeach()
endif()
if(in_place AND left)
  list(JOIN left "\n  " left)
  message(FATAL_ERROR "An earlier install from this build tree is in place, with files that this install into "
    "${CMAKE_INSTALL_PREFIX} does not make (an install into another prefix, or of another licence file):\n"
    "  ${left}\n"
    "Installed over it, README's uninstall would leave them. Uninstall it first, as README says (with sudo in "
    "front if its install needed it):\n"
    "  xargs -d '\\n' rm -f -- < '${TOVIK_MANIFEST}'\n  xargs -r -d '\\n' rmdir -- < '${TOVIK_FOLDER_RECORD}'\n"
    "or install into ${CMAKE_INSTALL_PREFIX} from a build tree of its own.")
endif()
if(in_place)
  file(STRINGS "${TOVIK_FOLDER_RECORD}" earlier ENCODING UTF-8)
  foreach(folder IN LISTS earlier)
    if(folder IN_LIST on_the_way AND IS_DIRECTORY "${folder}")
      list(APPEND made "${folder}")
    endif()
  endforeach()
endif()
list(REMOVE_DUPLICATES made)
list(SORT made ORDER DESCENDING)
list(TRANSFORM made APPEND "\n")
string(JOIN "" text ${made})
file(WRITE "${TOVIK_FOLDER_RECORD}" "${text}")
