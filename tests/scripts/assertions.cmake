# The assertions that the script tests share (support.cmake includes this
# file): each fails the check, saying what it found, unless what it names
# holds.

# Fails unless `tool`, run under EMULATOR, answers --version with status 0
# and a text that begins "tovik VERSION - " and, where `licence` is not
# empty, names that file on a line of its own (expect_version_answer).
function(expect_tool_names tool version licence)
  execute_process(COMMAND ${EMULATOR} "${tool}" --version RESULT_VARIABLE result OUTPUT_VARIABLE shown
    ERROR_VARIABLE shown)
  expect_version_answer("${tool}" "${result}" "${shown}" "${version}" "${licence}")
endfunction()

# Fails unless the answer of `tool` to --version, its status `result` and
# its text `shown`, is as expect_tool_names says: for an answer given where
# this script cannot run the tool itself (a test bed of its own).
function(expect_version_answer tool result shown version licence)
  string(FIND "${shown}" "tovik ${version} - " version_at)
  set(licence_at 0)
  if(NOT licence STREQUAL "")
    string(FIND "${shown}" "\n${licence}\n" licence_at)
  endif()
  if(NOT result EQUAL 0 OR NOT version_at EQUAL 0 OR licence_at EQUAL -1)
    message(FATAL_ERROR "expected ${tool} to name version ${version} and the licence '${licence}'; it says "
      "(${result}):\n${shown}")
  endif()
endfunction()

# Fails unless the man page `page` carries `version` in its header.
function(expect_man_page_of page version)
  file(STRINGS "${page}" header REGEX "^\\.TH ")
  string(FIND "${header}" "\"tovik ${version}\"" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "expected version ${version}, the header of ${page} is ${header}")
  endif()
endfunction()

# expect_refusal(WORDS TEXT... COMMAND COMMAND...): runs the command, and
# fails unless it fails and what it writes, with its line breaks flattened,
# holds each TEXT.
function(expect_refusal)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "" "WORDS;COMMAND")
  execute_process(COMMAND ${arg_COMMAND} RESULT_VARIABLE result OUTPUT_VARIABLE log ERROR_VARIABLE log)
  flatten("${log}" flat)
  set(missing "")
  foreach(text IN LISTS arg_WORDS)
    string(FIND "${flat}" "${text}" at)
    if(at EQUAL -1)
      list(APPEND missing "'${text}'")
    endif()
  endforeach()
  if(result EQUAL 0 OR missing)
    list(JOIN missing ", " missing)
    message(FATAL_ERROR "expected [${arg_COMMAND}] to fail saying ${missing}; it gave ${result}:\n${log}")
  endif()
endfunction()

# Fails unless the package `deb` is named tovik_VERSION_<arch>.deb and its
# Version field is `version`.
function(expect_deb_version deb version)
  get_filename_component(name "${deb}" NAME)
  deb_field("${deb}" Version field)
  if(NOT name MATCHES "^tovik_([^_]+)_[^_]+\\.deb$" OR NOT CMAKE_MATCH_1 STREQUAL version
     OR NOT field STREQUAL version)
    message(FATAL_ERROR "expected version ${version}, cpack made ${name} of Version ${field}")
  endif()
endfunction()

# Fails unless every time in `deb` is `epoch` (seconds since 1970): those of
# the ar members and of every entry of its two tar archives.
function(expect_deb_times deb epoch)
  ar_members("${deb}" members)
  foreach(member IN LISTS members)
    string(REPLACE "|" ";" member "${member}")
    list(GET member 0 name)
    list(GET member 1 time)
    if(NOT time STREQUAL epoch)
      message(FATAL_ERROR "the member ${name} of ${deb} has the time ${time}, not ${epoch}")
    endif()
  endforeach()

  format_epoch("${epoch}" "%Y-%m-%d %H:%M:%S" expected)
  foreach(archive IN ITEMS --ctrl-tarfile --fsys-tarfile)
    deb_entries("${deb}" ${archive} entries)
    foreach(entry IN LISTS entries)
      if(NOT entry MATCHES " ${expected} ")
        message(FATAL_ERROR "an entry of ${deb} (${archive}) is not of ${expected}: ${entry}")
      endif()
    endforeach()
  endforeach()
endfunction()

# Fails unless every mode in `deb` is the one Debian gives it, whatever the
# umask of whoever packed it: 0644 for the ar members and for the files of
# its two tar archives, 0755 for the folders and for the tool,
# ./usr/bin/tovik.
function(expect_deb_modes deb)
  ar_members("${deb}" members)
  foreach(member IN LISTS members)
    string(REPLACE "|" ";" member "${member}")
    list(GET member 0 name)
    list(GET member 2 mode)
    if(NOT mode STREQUAL "100644")
      message(FATAL_ERROR "the member ${name} of ${deb} has the mode ${mode}, not 100644")
    endif()
  endforeach()
  foreach(archive IN ITEMS --ctrl-tarfile --fsys-tarfile)
    deb_entries("${deb}" ${archive} entries)
    foreach(entry IN LISTS entries)
      # The listing's mode after the entry's type.
      if(entry MATCHES "^d" OR entry MATCHES " \\./usr/bin/tovik$")
        set(mode rwxr-xr-x)
      else()
        set(mode rw-r--r--)
      endif()
      if(NOT entry MATCHES "^.${mode} ")
        message(FATAL_ERROR "an entry of ${deb} (${archive}) is not of mode ${mode}: ${entry}")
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
