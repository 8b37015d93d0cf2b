# CPack runs this before it packs: CPack's DEB generator lists the files to
# pack by globbing the path of its staging folder as it is, which matches
# nothing where that path holds a character of a glob ([, ], * or ?), and
# would make a package without a file. Such a folder is refused instead.
string(REGEX MATCH "[][*?]" found "${CPACK_TEMPORARY_DIRECTORY}")
if(NOT found STREQUAL "")
  message(FATAL_ERROR "CPack's DEB generator cannot pack in ${CPACK_PACKAGE_DIRECTORY}: its path holds '${found}', "
    "a character of a glob, which the generator takes as one when it lists the files to pack, so that the package "
    "would hold none. Pack into a folder whose path holds no [, ], * or ?, with `cpack -B FOLDER` in the build "
    "folder ${CPACK_TOVIK_BUILD_DIR}")
endif()
