# CPack runs this once it has made the deb (CPACK_PACKAGE_FILES, still in
# its staging folder) and before it copies it out. CPack's ar members
# (debian-binary, control.tar.gz, data.tar.gz) carry the modes of the files
# it wrote them from, which the umask of whoever packed cuts from 0666:
# each member's mode is set to 0644 here, as dpkg-deb writes it, so that the
# bytes of the deb do not depend on the umask. Inside, control.tar.gz has
# CPack's own modes, and data.tar.gz those of the install's files and of
# the folders that cmake/deb_folder_modes.cmake set.
# An ar header is 60 bytes: name (16), time (12), owner (6), group (6), mode
# (8), size (10), then "`\n"; a member's data is padded to an even length.
set(mode_field "${CPACK_TOPLEVEL_DIRECTORY}/member_mode")
file(WRITE "${mode_field}" "100644  ")
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  file(SIZE "${deb}" size)
  set(offset 8)  # after "!<arch>\n"
  while(offset LESS size)
    file(READ "${deb}" header OFFSET ${offset} LIMIT 60)
    string(SUBSTRING "${header}" 40 8 mode)
    string(SUBSTRING "${header}" 48 10 length)
    string(STRIP "${length}" length)
    if(NOT mode STREQUAL "100644  ")
      math(EXPR at "${offset} + 40")
      execute_process(COMMAND dd "if=${mode_field}" "of=${deb}" bs=1 seek=${at} count=8 conv=notrunc status=none
        COMMAND_ERROR_IS_FATAL ANY)
    endif()
    math(EXPR offset "${offset} + 60 + ${length} + ${length} % 2")
  endwhile()
endforeach()
