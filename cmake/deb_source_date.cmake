# CPack runs this before it packs. It packs a tree configured for the
# package alone: of its prefix, for which GNUInstallDirs chooses the folders
# that the package puts its files in, and whose tool names the licence
# where the package puts it.
if(NOT CPACK_TOVIK_PREFIX STREQUAL CPACK_PACKAGING_INSTALL_PREFIX
   OR NOT CPACK_TOVIK_LICENCE STREQUAL CPACK_TOVIK_PACKAGED_LICENCE)
  message(FATAL_ERROR "${CPACK_TOVIK_BUILD_DIR} is not configured for the package: its prefix is "
    "${CPACK_TOVIK_PREFIX} and its tool names the licence ${CPACK_TOVIK_LICENCE}, where the package installs "
    "under the prefix ${CPACK_PACKAGING_INSTALL_PREFIX} and puts the licence at ${CPACK_TOVIK_PACKAGED_LICENCE}. "
    "Pack a tree of the package preset: `cmake --workflow --preset package` builds and packs build/package")
endif()

# The package takes the version of the build it packs (version.cmake,
# written by cmake/build_version.cmake), so that its name, its control
# file, its changelog and the tool inside agree.
# CPack stamps the members of the deb and every file in it with
# SOURCE_DATE_EPOCH; unless one is given, that is the time of the commit
# built, so that one commit packs into the same bytes wherever and whenever
# it is built. A tree without its git history (an unpacked source archive)
# takes the date of the newest Debian changelog entry instead.
if(NOT EXISTS "${CPACK_TOVIK_BUILD_DIR}/version.cmake")
  message(FATAL_ERROR "${CPACK_TOVIK_BUILD_DIR} has not been built yet: build it before packing it")
endif()
include("${CPACK_TOVIK_BUILD_DIR}/version.cmake")
set(CPACK_DEBIAN_PACKAGE_VERSION "${TOVIK_BUILD_VERSION}")

if(DEFINED ENV{SOURCE_DATE_EPOCH})
  return()
endif()
if(TOVIK_BUILD_COMMIT_TIME)
  set(epoch "${TOVIK_BUILD_COMMIT_TIME}")
  set(origin "the commit built")
else()
  execute_process(COMMAND dpkg-parsechangelog -l "${CPACK_TOVIK_SOURCE_DIR}/cmake/debian-changelog" -S Timestamp
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(origin "cmake/debian-changelog")
endif()
set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
message(STATUS "SOURCE_DATE_EPOCH=${epoch}, from ${origin}")
