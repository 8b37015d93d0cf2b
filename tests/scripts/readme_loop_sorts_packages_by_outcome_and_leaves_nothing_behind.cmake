# Runs the loop that README's "Exit status" gives, with `sh`, in scratch
# folders, with the tool TOOL (run under EMULATOR when one is given) as
# `tovik`, and fails unless it sorts the sample packages in SAMPLES
# and a file that is not a package by their outcome; says nothing when no
# package is there; stops at a package whose check is interrupted, by a
# SIGINT to the tool alone or by a signal to the shell and the tool together
# (SIGINT, as Ctrl-C sends it, SIGHUP as a closed terminal, SIGTERM), where
# the shell, `sh` or `bash`, must end as killed by that signal; and leaves no
# file behind, its report included, however it ends.
include("${CMAKE_CURRENT_LIST_DIR}/support.cmake")
readme_block("for pkg in downloads/" loop)
set(SAMPLES "${SOURCE}/samples")

# Passes on what the loop prints, read on standard input, until the loop
# ends, and once the tool (whose process ID the file $1 holds, written as it
# starts) has the package $2 open, sends the signal $3 to the tool's process
# group, as a terminal does on Ctrl-C: the shell that runs the loop and the
# tool.
set(interrupter [=[
tool_pid=$1 package=$2 signal=$3
exec 3<&0
cat <&3 &
passing=$!
until [ -s "$tool_pid" ]; do
  kill -0 "$passing" 2>/dev/null || { echo "the loop ended before it started the tool" >&2; exit 1; }
  sleep 0.01
done
tool=$(cat "$tool_pid")
until readlink /proc/"$tool"/fd/* 2>/dev/null | grep -qxF "$package"; do
  kill -0 "$tool" 2>/dev/null || { echo "the tool ended before it opened $package" >&2; exit 1; }
  sleep 0.01
done
group_of() { sed 's/.*) //' /proc/"$1"/stat | cut -d ' ' -f 3; }
group=$(group_of "$tool")
[ "$group" != "$(group_of $$)" ] || { echo "the loop runs in the test's own process group" >&2; exit 1; }
kill -s "$signal" -- -"$group"
wait "$passing"
]=])

# Writes the command `path` that runs the shell script `script`.
function(write_tool path script)
  file(WRITE "${path}" "#!/bin/sh\n${script}\n")
  file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endfunction()

# Runs the loop with SHELL (default `sh`) in the folder `name`, where
# `tovik` is the command `tool_script`, and fails unless it prints
# `expected` and leaves the folder holding its downloads alone, and the
# temporary folder empty. With INTERRUPTING, the loop runs in a session of
# its own, and gets the interrupter's SIGNAL once the tool has that package
# of the folder open; the shell must then end as ENDING says, as CMake
# names the signal that killed it, and write on standard error the line
# NOTE, when one is given: a shell notes a command killed by a signal other
# than SIGINT by the signal's description, which bash from 5.3 follows with
# the command on the same line.
function(expect_loop name tool_script expected)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "SHELL;INTERRUPTING;SIGNAL;ENDING;NOTE" "")
  if(NOT arg_SHELL)
    set(arg_SHELL sh)
  endif()
  set(folder "${SCRATCH}/${name}")
  file(MAKE_DIRECTORY "${folder}/downloads" "${folder}/bin" "${folder}/tmp")
  # The path the kernel gives for the package the tool has open.
  file(REAL_PATH "${folder}" folder)
  # The tool's path, and where its process ID goes, reach the scripts in the
  # environment, as they are.
  set(tool_pid "${SCRATCH}/${name}.pid")
  set(environment /usr/bin/env "PATH=${folder}/bin:$ENV{PATH}" "TMPDIR=${folder}/tmp" LC_ALL=C
    "TESTED_TOOL=${TOOL}" "TOOL_PID=${tool_pid}")
  files_under("${folder}/downloads" before)
  list(TRANSFORM before PREPEND downloads/)
  # The loop's text holds semicolons: it goes straight into the command,
  # never through a list.
  if(arg_INTERRUPTING)
    write_tool("${folder}/bin/tovik" "echo $$ > \"$TOOL_PID\"\n${tool_script}")
    execute_process(COMMAND ${environment} "${SETSID}" "${arg_SHELL}" -c "${loop}"
      COMMAND sh -c "${interrupter}" interrupter "${tool_pid}" "${folder}/downloads/${arg_INTERRUPTING}"
        "${arg_SIGNAL}"
      WORKING_DIRECTORY "${folder}" RESULTS_VARIABLE result OUTPUT_VARIABLE printed ERROR_VARIABLE errors)
    set(ending "${arg_ENDING};0")
  else()
    write_tool("${folder}/bin/tovik" "${tool_script}")
    execute_process(COMMAND ${environment} "${arg_SHELL}" -c "${loop}"
      WORKING_DIRECTORY "${folder}" RESULTS_VARIABLE result OUTPUT_VARIABLE printed ERROR_VARIABLE errors)
    set(ending 0)
  endif()
  set(note_pattern "^$")
  if(arg_NOTE)
    literal_pattern("${arg_NOTE}" note_pattern)
    set(note_pattern "^${note_pattern}( [^\n]*)?\n$")
  endif()
  if(NOT result STREQUAL ending OR NOT errors MATCHES "${note_pattern}" OR NOT printed STREQUAL expected)
    message(FATAL_ERROR "README's loop in ${name} ended with [${result}], not [${ending}], and printed\n"
      "${printed}\nnot\n${expected}\nand on standard error\n${errors}\nnot a line that matches ${note_pattern}")
  endif()
  files_under("${folder}" after)
  list(APPEND before bin/tovik)
  list(SORT before)
  if(NOT after STREQUAL before)
    message(FATAL_ERROR "README's loop in ${name} left [${after}], not [${before}]")
  endif()
endfunction()

list(JOIN EMULATOR " " emulator)
set(plain "exec ${emulator} \"$TESTED_TOOL\" \"$@\"")

file(MAKE_DIRECTORY "${SCRATCH}/samples")
file(COPY "${SAMPLES}/" DESTINATION "${SCRATCH}/samples/downloads" FILES_MATCHING PATTERN "*.pkg")
file(WRITE "${SCRATCH}/samples/downloads/readme.pkg" "not a package\n")
expect_loop(samples "${plain}" "DAMAGED: downloads/ps3-corrupt.pkg
intact: downloads/ps3-intact.pkg
not compared: downloads/ps3-no-digest.pkg
not compared: downloads/ps4.pkg
intact: downloads/psvita-intact.pkg
not checked (status 2): downloads/readme.pkg
")

expect_loop(empty "${plain}" "")

# Folders whose first package, of 16 GiB, takes long enough to check that
# it is interrupted; the second package is not checked. The first is
# interrupted after a second by a SIGINT to the tool alone; the others, as
# soon as the tool has the package open, by a signal to the shell too: each
# signal, as CMake names a process that it killed, and the shell's note of
# the tool killed by it, under each shell.
set(signals "INT:User interrupt:" "HUP:SIGHUP:Hangup" "TERM:Subprocess terminated:Terminated")
set(shells sh "${BASH}")
set(large_first interrupted)
foreach(shell IN LISTS shells)
  cmake_path(GET shell FILENAME shell)
  foreach(signal IN LISTS signals)
    string(REGEX REPLACE ":.*" "" signal "${signal}")
    list(APPEND large_first "${signal}_to_${shell}")
  endforeach()
endforeach()
foreach(name IN LISTS large_first)
  file(MAKE_DIRECTORY "${SCRATCH}/${name}/downloads")
  file(COPY_FILE "${SAMPLES}/ps4.pkg" "${SCRATCH}/${name}/downloads/a-large.pkg")
  execute_process(COMMAND truncate --size=16G "${SCRATCH}/${name}/downloads/a-large.pkg"
    COMMAND_ERROR_IS_FATAL ANY)
  file(COPY_FILE "${SAMPLES}/ps3-intact.pkg" "${SCRATCH}/${name}/downloads/b.pkg")
endforeach()
expect_loop(interrupted "exec timeout --preserve-status --signal=INT 1 ${emulator} \"$TESTED_TOOL\" \"$@\""
  "interrupted: downloads/a-large.pkg\n")
foreach(shell IN LISTS shells)
  cmake_path(GET shell FILENAME shell_name)
  foreach(signal IN LISTS signals)
    string(REPLACE ":" ";" signal "${signal}")
    list(GET signal 0 name)
    list(GET signal 1 ending)
    list(GET signal 2 note)
    if(note)
      set(note NOTE "${note}")
    endif()
    expect_loop("${name}_to_${shell_name}" "${plain}" "" SHELL "${shell}" INTERRUPTING a-large.pkg
      SIGNAL "${name}" ENDING "${ending}" ${note})
  endforeach()
endforeach()
