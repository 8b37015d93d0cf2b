# Runs the sample generator in a scratch folder with each command line
# below, and fails unless it answers with the status and the texts given,
# and writes nothing but the samples it was asked for: its usage text for
# --help, an error and the usage text for a command line it cannot take.
include("${CMAKE_CURRENT_LIST_DIR}/support.cmake")

file(MAKE_DIRECTORY "${SCRATCH}/out")
set(usage "Usage: make_sample_packages \\[--corpus\\] FOLDER\n")

# The words (separated by '|'), the status, and what standard output and
# standard error match.
set(cases
  "--help" 0 "^${usage}" "^$"
  "--corpus|--help" 0 "^${usage}" "^$"
  "out|--help" 0 "^${usage}" "^$"
  "--bogus|out" 2 "^$" "^make_sample_packages: unknown option --bogus\n${usage}"
  "-h" 2 "^$" "^make_sample_packages: unknown option -h\n${usage}"
  "" 2 "^$" "^make_sample_packages: no folder given\n${usage}"
  "--corpus" 2 "^$" "^make_sample_packages: no folder given\n${usage}"
  "out|other" 2 "^$" "^make_sample_packages: more than one folder given\n${usage}"
  "missing" 1 "^$" "^make_sample_packages: .*missing/ps3-intact.pkg"
  "out" 0 "^$" "^$")
while(cases)
  list(POP_FRONT cases words status out_pattern err_pattern)
  string(REPLACE "|" ";" arguments "${words}")
  execute_process(COMMAND ${EMULATOR} "${SAMPLE_GENERATOR}" ${arguments}
    WORKING_DIRECTORY "${SCRATCH}"
    RESULT_VARIABLE result
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err)
  if(NOT result EQUAL status OR NOT out MATCHES "${out_pattern}" OR NOT err MATCHES "${err_pattern}")
    message(FATAL_ERROR "make_sample_packages ${arguments} ended with ${result}, not ${status}; it wrote\n"
      "${out}\nand on standard error\n${err}")
  endif()
endwhile()

# Only the last command line wrote, and only the samples.
files_under("${SCRATCH}" written)
set(expected out/ps3-corrupt.pkg out/ps3-intact.pkg out/ps3-no-digest.pkg out/ps4.pkg out/psvita-intact.pkg)
if(NOT written STREQUAL expected)
  message(FATAL_ERROR "the generator wrote [${written}], not [${expected}]")
endif()
