# Packs the build tree BUILD into OUTPUT with CPack's DEB generator, and fails
# unless the package is named and versioned after VERSION, depends on the
# OpenSSL runtime through dpkg-shlibdeps, and holds the tool, its bash
# completion, its compressed man page, its changelog and the licence, and
# nothing else.
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${OUTPUT}")
execute_process(COMMAND "${CPACK}" -G DEB --config "${BUILD}/CPackConfig.cmake" -B "${OUTPUT}"
  RESULT_VARIABLE result
  OUTPUT_VARIABLE log
  ERROR_VARIABLE log)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cpack failed: ${result}\n${log}")
endif()

execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE arch OUTPUT_STRIP_TRAILING_WHITESPACE)
set(deb "${OUTPUT}/tovik_${VERSION}_${arch}.deb")
if(NOT EXISTS "${deb}")
  file(GLOB made "${OUTPUT}/*.deb")
  message(FATAL_ERROR "no ${deb}; cpack made [${made}]")
endif()

function(control_field name pattern)
  execute_process(COMMAND "${DPKG_DEB}" --field "${deb}" ${name} OUTPUT_VARIABLE value)
  if(NOT value MATCHES "${pattern}")
    message(FATAL_ERROR "field ${name} of the package is '${value}', which does not match '${pattern}'")
  endif()
endfunction()
control_field(Package "^tovik\n$")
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
