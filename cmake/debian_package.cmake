# `cpack -G DEB` (or `cpack --preset release`) from a release build makes
# tovik_<version>_<arch>.deb. Its Depends line comes from dpkg-shlibdeps.

# A placeholder address (.invalid is reserved for that) until a packager
# sets their own. The trailers of cmake/debian-changelog name the
# placeholder; the package's changelog names the maintainer in their place
# (cmake/build_version.cmake).
set(TOVIK_PLACEHOLDER_MAINTAINER "tovik developers <developers@tovik.invalid>")
set(TOVIK_PACKAGE_MAINTAINER "${TOVIK_PLACEHOLDER_MAINTAINER}"
  CACHE STRING "Maintainer of the Debian package, in its control file and its changelog")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "integrity checker for game console package files")
set(CPACK_PACKAGE_DESCRIPTION
  "tovik checks PKG files for PS3, PSP, PS Vita and PS Mobile: it decodes the
package header (type, revision, content ID), computes the SHA-1 digest of the
file and compares it with the digest embedded in the package's last 32 bytes,
showing a running percentage and a coloured verdict. PS4 packages are
recognised and digested whole. The exit status tells the outcome, so the tool
also serves in scripts; the package file is only ever read.")
set(CPACK_STRIP_FILES ON)

# A monolithic package of the components Runtime (the tool and its
# completion) and Debian (the compressed man page, the licence as copyright
# and the changelog); the plain man page and LICENSE of `cmake --install`
# stay out. The tool names the licence where the install puts it, so only a
# tree configured for the package's prefix and licence file packs (the
# package preset; cmake/deb_source_date.cmake stops on any other).
set(TOVIK_DEB_PREFIX /usr)
cmake_path(ABSOLUTE_PATH CMAKE_INSTALL_DOCDIR BASE_DIRECTORY ${TOVIK_DEB_PREFIX} OUTPUT_VARIABLE deb_docdir)
set(TOVIK_PACKAGED_LICENCE ${deb_docdir}/copyright)
set(CPACK_INSTALL_CMAKE_PROJECTS
  "${PROJECT_BINARY_DIR};${PROJECT_NAME};Runtime;/;${PROJECT_BINARY_DIR};${PROJECT_NAME};Debian;/")
set(CPACK_PACKAGING_INSTALL_PREFIX ${TOVIK_DEB_PREFIX})
set(CPACK_TOVIK_PACKAGED_LICENCE ${TOVIK_PACKAGED_LICENCE})
set(CPACK_TOVIK_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_TOVIK_LICENCE ${TOVIK_INSTALLED_LICENCE})

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TOVIK_PACKAGE_MAINTAINER}")
# Multi-Arch: foreign, as the tool's interface is the same on every
# architecture. CMake writes the field itself from 3.31 on, right after
# Maintainer in its alphabetical order of the fields; an older CMake gets it
# as a second line of Maintainer's value, which makes the same control file.
if(CMAKE_VERSION VERSION_LESS 3.31)
  string(APPEND CPACK_DEBIAN_PACKAGE_MAINTAINER "\nMulti-Arch: foreign")
else()
  set(CPACK_DEBIAN_PACKAGE_MULTIARCH foreign)
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# A cross build packs for the architecture it builds for, not for the
# machine's, which is what CPack asks dpkg for otherwise.
if(CMAKE_CROSSCOMPILING)
  execute_process(COMMAND dpkg-architecture -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
    OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()

# The package is native: its changelog.gz is cmake/debian-changelog, whose
# newest entry has to be of the package's version. Checked when packing,
# which is when it matters; a build alone does not need it. So is the path
# of the folder packed in, which CPack's DEB generator globs.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb_changelog_check.cmake
  ${PROJECT_SOURCE_DIR}/cmake/deb_staging_check.cmake)

# The modes in the deb are its own, not what the umask of whoever packs it
# leaves. The install gives each file its mode (0644, the tool's 0755), but
# CPack makes the prefix folder and the deb's three ar members, and
# file(INSTALL) the other folders, with what the umask leaves: every folder
# that the deb holds is set to 0755 before it is packed, and each member to
# 0644 once it is made, as dpkg-deb writes them.
list(APPEND CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb_folder_modes.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb_member_modes.cmake)

# The package's version and times are those of the build it packs, read when
# CPack packs, so a later commit needs no new configure.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/deb_source_date.cmake)
set(CPACK_TOVIK_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_TOVIK_BUILD_DIR ${PROJECT_BINARY_DIR})

include(CPack)
