# Runs the loop that README's "Exit status" gives, with `sh`, in scratch
# folders, with the tool TOOL (run under EMULATOR when one is given) as
# `tovik`, and fails unless it sorts the sample packages in SAMPLES
# and a file that is not a package by their outcome; says nothing when no
# package is there; stops at a package whose check is interrupted; and
# leaves no file behind, its report included.
include("${CMAKE_CURRENT_LIST_DIR}/support.cmake")
readme_block("for pkg in downloads/" loop)
set(SAMPLES "${SOURCE}/samples")

# Runs the loop in the folder `name`, where `tovik` is the command
# `tool_script`, and fails unless it prints `expected` and leaves the folder
# holding its downloads alone, and the temporary folder empty.
function(expect_loop name tool_script expected)
  set(folder "${SCRATCH}/${name}")
  file(MAKE_DIRECTORY "${folder}/downloads" "${folder}/bin" "${folder}/tmp")
  file(WRITE "${folder}/bin/tovik" "#!/bin/sh\n${tool_script}\n")
  file(CHMOD "${folder}/bin/tovik" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  files_under("${folder}/downloads" before)
  list(TRANSFORM before PREPEND downloads/)
  execute_process(COMMAND /usr/bin/env "PATH=${folder}/bin:$ENV{PATH}" "TMPDIR=${folder}/tmp" LC_ALL=C
      "TESTED_TOOL=${TOOL}"
    sh -c "${loop}"
    WORKING_DIRECTORY "${folder}"
    RESULT_VARIABLE result
    OUTPUT_VARIABLE printed
    ERROR_VARIABLE errors)
  if(NOT result EQUAL 0 OR NOT errors STREQUAL "" OR NOT printed STREQUAL expected)
    message(FATAL_ERROR "README's loop in ${name} ended with ${result} and printed\n${printed}\n"
      "not\n${expected}\nand on standard error\n${errors}")
  endif()
  files_under("${folder}" after)
  list(APPEND before bin/tovik)
  list(SORT before)
  if(NOT after STREQUAL before)
    message(FATAL_ERROR "README's loop in ${name} left [${after}], not [${before}]")
  endif()
endfunction()

# The tool's path reaches the script in the environment, as it is.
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

# The first check, of a package of 16 GiB, is interrupted after a second;
# the second package is not checked.
file(MAKE_DIRECTORY "${SCRATCH}/interrupted/downloads")
file(COPY_FILE "${SAMPLES}/ps4.pkg" "${SCRATCH}/interrupted/downloads/a-large.pkg")
execute_process(COMMAND truncate --size=16G "${SCRATCH}/interrupted/downloads/a-large.pkg"
  COMMAND_ERROR_IS_FATAL ANY)
file(COPY_FILE "${SAMPLES}/ps3-intact.pkg" "${SCRATCH}/interrupted/downloads/b.pkg")
expect_loop(interrupted "exec timeout --preserve-status --signal=INT 1 ${emulator} \"$TESTED_TOOL\" \"$@\""
  "interrupted: downloads/a-large.pkg\n")
