# CPack runs this before it packs. CPack stamps the members of the deb and
# every file in it with SOURCE_DATE_EPOCH; unless one is given, that is the
# time of the last commit, so that one commit packs into the same bytes
# wherever and whenever it is built. A tree without its git history (an
# unpacked source archive) takes the date of the newest Debian changelog
# entry instead.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  return()
endif()
if(EXISTS "${CPACK_TOVIK_SOURCE_DIR}/.git")
  execute_process(COMMAND git -C "${CPACK_TOVIK_SOURCE_DIR}" log -1 --format=%ct
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(origin "the last commit")
else()
  execute_process(COMMAND dpkg-parsechangelog -l "${CPACK_TOVIK_SOURCE_DIR}/cmake/debian-changelog" -S Timestamp
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(origin "cmake/debian-changelog")
endif()
set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
message(STATUS "SOURCE_DATE_EPOCH=${epoch}, from ${origin}")
