# What the package checks read out of a .deb: its control fields, its
# Debian changelog and every time stamped into it. Included by the checks;
# each function fails the check when the package cannot be read.

# Sets `result` to the time `epoch` (seconds since 1970) written in UTC as
# string(TIMESTAMP) `format` says.
function(format_epoch epoch format result)
  set(given "$ENV{SOURCE_DATE_EPOCH}")
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
  string(TIMESTAMP text "${format}" UTC)
  set(ENV{SOURCE_DATE_EPOCH} "${given}")
  if(given STREQUAL "")
    unset(ENV{SOURCE_DATE_EPOCH})
  endif()
  set(${result} "${text}" PARENT_SCOPE)
endfunction()

# Packs the build tree BUILD with CPack's DEB generator into OUTPUT and sets
# `result` to the one .deb made. SOURCE_DATE_EPOCH, when set in this
# process, reaches CPack.
function(pack_deb build output result)
  file(REMOVE_RECURSE "${output}")
  execute_process(COMMAND "${CPACK}" -G DEB --config "${build}/CPackConfig.cmake" -B "${output}"
    RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
  file(GLOB debs "${output}/*.deb")
  list(LENGTH debs count)
  if(NOT status EQUAL 0 OR NOT count EQUAL 1)
    message(FATAL_ERROR "cpack failed (${status}) or made [${debs}]:\n${log}")
  endif()
  set(${result} "${debs}" PARENT_SCOPE)
endfunction()

# Sets `result` to the control field `name` of `deb`, without its line end.
function(deb_field deb name result)
  execute_process(COMMAND "${DPKG_DEB}" --field "${deb}" ${name}
    OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(${result} "${value}" PARENT_SCOPE)
endfunction()

# Sets `result` to the text of usr/share/doc/tovik/changelog.gz in `deb`.
function(deb_changelog deb result)
  execute_process(COMMAND "${DPKG_DEB}" --fsys-tarfile "${deb}"
    COMMAND tar --extract --to-stdout --file - ./usr/share/doc/tovik/changelog.gz
    COMMAND gzip --decompress --stdout
    OUTPUT_VARIABLE text RESULTS_VARIABLE statuses)
  if(NOT statuses MATCHES "^0;0;0$")
    message(FATAL_ERROR "cannot read the changelog of ${deb}: ${statuses}")
  endif()
  set(${result} "${text}" PARENT_SCOPE)
endfunction()

# Fails unless every time in `deb` is `epoch` (seconds since 1970): those of
# the ar members and of every entry of its two tar archives.
function(expect_deb_times deb epoch)
  file(SIZE "${deb}" size)
  set(offset 8)  # after "!<arch>\n"
  while(offset LESS size)
    # A member's header: name (16 bytes), time (12), owner, group, mode, size (10).
    file(READ "${deb}" header OFFSET ${offset} LIMIT 60)
    string(SUBSTRING "${header}" 0 16 name)
    string(SUBSTRING "${header}" 16 12 time)
    string(SUBSTRING "${header}" 48 10 length)
    string(STRIP "${name}" name)
    string(STRIP "${time}" time)
    string(STRIP "${length}" length)
    if(NOT time STREQUAL epoch)
      message(FATAL_ERROR "the member ${name} of ${deb} has the time ${time}, not ${epoch}")
    endif()
    math(EXPR offset "${offset} + 60 + ${length} + ${length} % 2")
  endwhile()

  format_epoch("${epoch}" "%Y-%m-%d %H:%M:%S" expected)
  foreach(archive IN ITEMS --ctrl-tarfile --fsys-tarfile)
    execute_process(COMMAND "${DPKG_DEB}" ${archive} "${deb}"
      COMMAND tar --list --verbose --full-time --utc --file -
      OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCHALL "[^\n]+" entries "${listing}")
    foreach(entry IN LISTS entries)
      if(NOT entry MATCHES " ${expected} ")
        message(FATAL_ERROR "an entry of ${deb} (${archive}) is not of ${expected}: ${entry}")
      endif()
    endforeach()
  endforeach()
endfunction()

# Fails unless the newest entry of the Debian changelog `text` is of
# `version` and its trailer names `maintainer`, and no trailer names
# `placeholder`, the maintainer cmake/debian-changelog names, unless that is
# the maintainer.
function(expect_changelog text version maintainer placeholder)
  string(REGEX MATCH "^[^\n]*" first "${text}")
  if(NOT first MATCHES "^tovik \\(([^)]+)\\) " OR NOT CMAKE_MATCH_1 STREQUAL version)
    message(FATAL_ERROR "the package's changelog begins with '${first}', not an entry for ${version}")
  endif()
  string(REGEX MATCH "\n -- [^\n]*" trailer "${text}")
  string(FIND "${trailer}" "\n -- ${maintainer}  " at)
  if(NOT at EQUAL 0)
    message(FATAL_ERROR "the newest entry of the package's changelog ends '${trailer}', not naming ${maintainer}")
  endif()
  string(FIND "${text}" "\n -- ${placeholder}  " at)
  if(NOT maintainer STREQUAL placeholder AND NOT at EQUAL -1)
    message(FATAL_ERROR "the package's changelog still names ${placeholder}:\n${text}")
  endif()
endfunction()

# Fails unless `deb` names `maintainer` in its Maintainer field and its
# changelog, whose newest entry is of `version` (expect_changelog).
function(expect_maintainer deb version maintainer placeholder)
  deb_field("${deb}" Maintainer field)
  if(NOT field STREQUAL maintainer)
    message(FATAL_ERROR "the package's Maintainer is '${field}', not '${maintainer}'")
  endif()
  deb_changelog("${deb}" changelog)
  expect_changelog("${changelog}" "${version}" "${maintainer}" "${placeholder}")
endfunction()
