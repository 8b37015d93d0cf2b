# CPack runs this once it has installed the deb's files in its staging
# folder (CPACK_TEMPORARY_DIRECTORY), before it packs them: every folder
# there gets mode 0755, as Debian's policy asks, whatever the umask left
# them (CPack makes the prefix folder, and file(INSTALL) the rest, both
# through the umask).
file(CHMOD_RECURSE "${CPACK_TEMPORARY_DIRECTORY}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
  GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
