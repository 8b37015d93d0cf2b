# Fails unless the tool that release_build_is_hardened built with the
# package preset (the release preset's build, for the package's prefix and
# licence file) and, where CPack's DEB generator can pack, the tool that
# the package holds, hold no path of the source tree or of the folder they
# were built in: __FILE__ in the code, or debug information, would put one
# there, and the release and its package would then differ with the folder
# they are built in.
include("${CMAKE_CURRENT_LIST_DIR}/support.cmake")

set(TREE "${SCRATCH_ROOT}/release_build_is_hardened")
set(binaries "${TREE}/package tree/tovik")
if(CAN_PACK_DEB)
  list(APPEND binaries "${TREE}/deb/root/usr/bin/tovik")
endif()
foreach(binary IN LISTS binaries)
  if(NOT EXISTS "${binary}")
    message(FATAL_ERROR "${binary} has not been built")
  endif()
  foreach(folder IN ITEMS "${SOURCE}" "${TREE}")
    literal_pattern("${folder}" pattern)
    file(STRINGS "${binary}" found REGEX "${pattern}" ENCODING UTF-8)
    if(found)
      list(JOIN found "\n" found)
      message(FATAL_ERROR "${binary} holds the path of ${folder}:\n${found}")
    endif()
  endforeach()
endforeach()
