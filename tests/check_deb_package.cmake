# Packs the build tree BUILD into OUTPUT with CPack's DEB generator, and fails
# unless the package is named and versioned after VERSION, depends on the
# OpenSSL runtime through dpkg-shlibdeps, and holds the tool, its bash
# completion, its compressed man page, its changelog and the licence, and
# nothing else; and that it packs into the same bytes at another time, with
# the times that SOURCE_DATE_EPOCH, a tree without git history or the last
# commit give.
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

# The same bytes at any time: every time in the package is SOURCE_DATE_EPOCH,
# the one given or else the last commit's, or in a tree without its git
# history the newest changelog entry's; the gzip headers hold no name or time.
function(pack into)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env ${ARGN} "${CPACK}" -G DEB --config "${BUILD}/CPackConfig.cmake"
      -B "${OUTPUT}/${into}" ${pack_options}
    RESULT_VARIABLE result OUTPUT_VARIABLE log ERROR_VARIABLE log)
  file(GLOB made "${OUTPUT}/${into}/*.deb")
  if(NOT result EQUAL 0 OR NOT made)
    message(FATAL_ERROR "cpack into ${into} failed: ${result}\n${log}")
  endif()
  set(packed "${made}" PARENT_SCOPE)
endfunction()

# Fails unless each file in both tar archives of `package` is dated `time`
# (UTC, as tar --full-time shows it).
function(expect_times package time)
  foreach(part IN ITEMS --ctrl-tarfile --fsys-tarfile)
    execute_process(COMMAND "${DPKG_DEB}" ${part} "${package}" COMMAND tar -tv --full-time --utc -f -
      OUTPUT_VARIABLE listing RESULT_VARIABLE result)
    string(REGEX MATCHALL "[0-9]+-[0-9]+-[0-9]+ [0-9]+:[0-9]+:[0-9]+" times "${listing}")
    list(REMOVE_DUPLICATES times)
    if(NOT result EQUAL 0 OR NOT times STREQUAL time)
      message(FATAL_ERROR "${part} of ${package} is dated [${times}], not [${time}]:\n${listing}")
    endif()
  endforeach()
endfunction()

pack(given-epoch SOURCE_DATE_EPOCH=1000000000)
expect_times("${packed}" "2001-09-09 01:46:40")

# A tree without its history: a folder that is no git checkout, with a
# changelog of a known date.
set(no_history "${OUTPUT}/no-history")
file(WRITE "${no_history}/cmake/debian-changelog"
  "tovik (${VERSION}) unstable; urgency=medium\n\n  * A release.\n\n"
  " -- tovik developers <developers@tovik.invalid>  Mon, 02 Jan 2006 15:04:05 +0000\n")
set(pack_options -D "CPACK_TOVIK_SOURCE_DIR=${no_history}")
pack(no-history --unset=SOURCE_DATE_EPOCH)
expect_times("${packed}" "2006-01-02 15:04:05")
set(pack_options)

# A second pack, a second after the first.
execute_process(COMMAND sleep 1.1)
pack(second)
file(SHA256 "${deb}" first_hash)
file(SHA256 "${packed}" second_hash)
if(NOT first_hash STREQUAL second_hash)
  message(FATAL_ERROR "two packs a second apart differ: ${deb} ${packed}")
endif()

execute_process(COMMAND "${DPKG_DEB}" --extract "${packed}" "${OUTPUT}/second/root" COMMAND_ERROR_IS_FATAL ANY)
foreach(compressed IN ITEMS usr/share/man/man1/tovik.1.gz usr/share/doc/tovik/changelog.gz)
  # ID1 ID2 CM, then the flags without FNAME (08), then a zero MTIME.
  file(READ "${OUTPUT}/second/root/${compressed}" header LIMIT 8 HEX)
  if(NOT header MATCHES "^1f8b080[0-7]00000000$")
    message(FATAL_ERROR "${compressed} has a gzip header with a name or a time: ${header}")
  endif()
endforeach()
