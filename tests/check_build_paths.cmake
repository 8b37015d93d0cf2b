# Fails unless the tools that the release preset built in TREE/release (the
# one `cmake --install` installs and the deb's) and, with PACKED, the tool
# that TREE/deb/root holds as packed, hold no path of the source tree SOURCE
# or of TREE, where they were built: __FILE__ in the code, or debug
# information, would put one there, and the release and its package would
# then differ with the folder they are built in. Reads what
# release_build_is_hardened built.
cmake_minimum_required(VERSION 3.25)

set(binaries "${TREE}/release/tovik" "${TREE}/release/packaged/tovik")
if(PACKED)
  list(APPEND binaries "${TREE}/deb/root/usr/bin/tovik")
endif()
foreach(binary IN LISTS binaries)
  if(NOT EXISTS "${binary}")
    message(FATAL_ERROR "${binary} has not been built")
  endif()
  foreach(folder IN ITEMS "${SOURCE}" "${TREE}")
    string(REGEX REPLACE "([][.*+?^$()|\\{}])" "\\\\\\1" pattern "${folder}")
    file(STRINGS "${binary}" found REGEX "${pattern}")
    if(found)
      list(JOIN found "\n" found)
      message(FATAL_ERROR "${binary} holds the path of ${folder}:\n${found}")
    endif()
  endforeach()
endforeach()
