# CPack runs this before it packs: the package is native, so its
# changelog.gz is cmake/debian-changelog, and its newest entry has to be of
# the version that the package carries.
file(READ "${CPACK_TOVIK_SOURCE_DIR}/cmake/debian-changelog" changelog LIMIT 1000)
string(REGEX MATCH "^[^\n]*" newest_entry "${changelog}")
string(FIND "${newest_entry}" "${CPACK_PACKAGE_NAME} (${CPACK_PACKAGE_VERSION}) " at)
if(NOT at EQUAL 0)
  message(FATAL_ERROR
    "cmake/debian-changelog begins with '${newest_entry}', not an entry for ${CPACK_PACKAGE_VERSION}")
endif()
