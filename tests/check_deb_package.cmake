# Packs the build tree BUILD into OUTPUT with CPack's DEB generator, and fails
# unless the package is named and versioned after VERSION, is of the
# architecture of its tool's ELF header (READELF), depends on the
# OpenSSL runtime through dpkg-shlibdeps, and holds the tool, its bash
# completion, its compressed man page, its changelog and the licence, and
# nothing else; and unless packing another version stops, as the changelog
# has no entry for it.
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${OUTPUT}")
execute_process(COMMAND "${CPACK}" -G DEB --config "${BUILD}/CPackConfig.cmake" -B "${OUTPUT}"
  RESULT_VARIABLE result
  OUTPUT_VARIABLE log
  ERROR_VARIABLE log)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cpack failed: ${result}\n${log}")
endif()

# The package is of the architecture that its tool is built for, which a
# cross build's is not the machine's.
file(GLOB made "${OUTPUT}/*.deb")
list(LENGTH made count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "cpack made [${made}], not one package")
endif()
execute_process(COMMAND "${DPKG_DEB}" --extract "${made}" "${OUTPUT}/root" COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${READELF}" --file-header "${OUTPUT}/root/usr/bin/tovik" OUTPUT_VARIABLE elf_header)
string(REGEX MATCH "Machine: +[^\n]+" machine "${elf_header}")
set(architectures "X86-64" amd64 "80386" i386 "AArch64" arm64)
set(arch "")
while(architectures)
  list(POP_FRONT architectures elf_machine debian_arch)
  if(machine MATCHES "${elf_machine}")
    set(arch ${debian_arch})
  endif()
endwhile()
set(deb "${OUTPUT}/tovik_${VERSION}_${arch}.deb")
if(NOT arch OR NOT made STREQUAL deb)
  message(FATAL_ERROR "cpack made ${made} for a tool whose ELF header says '${machine}'")
endif()

function(control_field name pattern)
  execute_process(COMMAND "${DPKG_DEB}" --field "${deb}" ${name} OUTPUT_VARIABLE value)
  if(NOT value MATCHES "${pattern}")
    message(FATAL_ERROR "field ${name} of the package is '${value}', which does not match '${pattern}'")
  endif()
endfunction()
control_field(Package "^tovik\n$")
control_field(Architecture "^${arch}\n$")
control_field(Version "^${VERSION}\n$")
control_field(Section "^utils\n$")
control_field(Maintainer "^[^<\n]+ <[^>\n]+>\n$")
control_field(Description "^[^\n]+\n .+")
# Debian 12 names the library's package libssl3, later releases libssl3t64.
control_field(Depends "(^|, )libssl3(t64)? \\(>= 3[^)]*\\)(,|\n)")

execute_process(COMMAND "${DPKG_DEB}" --contents "${deb}" OUTPUT_VARIABLE listing)
string(REGEX MATCHALL "\\./[^\n]*[^/\n]\n" files "${listing}")
string(REPLACE "\n" "" files "${files}")
list(SORT files)
set(expected ./usr/bin/tovik ./usr/share/bash-completion/completions/tovik ./usr/share/doc/tovik/changelog.gz
  ./usr/share/doc/tovik/copyright ./usr/share/man/man1/tovik.1.gz)
if(NOT files STREQUAL expected)
  message(FATAL_ERROR "the package holds [${files}], not [${expected}]:\n${listing}")
endif()

# The package is native, so the newest entry of its changelog must be of its
# version: packing another version stops.
execute_process(COMMAND "${CPACK}" -G DEB --config "${BUILD}/CPackConfig.cmake" -B "${OUTPUT}/other-version"
    -D CPACK_PACKAGE_VERSION=${VERSION}.1
  RESULT_VARIABLE result
  OUTPUT_VARIABLE log
  ERROR_VARIABLE log)
file(GLOB made "${OUTPUT}/other-version/*.deb")
if(result EQUAL 0 OR made OR NOT log MATCHES "not an entry for ${VERSION}\\.1")
  message(FATAL_ERROR "packing version ${VERSION}.1 gave ${result} and [${made}]:\n${log}")
endif()
