# Runs the sample generator in a scratch folder with each command line
# below, and fails unless it answers with the status and the texts given,
# and writes nothing but the samples and the package it was asked for: its
# usage text for --help, an error and the usage text for a command line it
# cannot take.
include("${CMAKE_CURRENT_LIST_DIR}/support.cmake")

file(MAKE_DIRECTORY "${SCRATCH}/out")
set(usage "Usage: make_sample_packages \\[--corpus\\] FOLDER\n       make_sample_packages --package KIND SIZE FILE\n")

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
  "--package|--help" 0 "^${usage}" "^$"
  "--package|ps3-hole|264|a.pkg|--help" 0 "^${usage}" "^$"
  "--package" 2 "^$" "^make_sample_packages: --package takes KIND SIZE FILE\n${usage}"
  "--package|ps3-hole|1024" 2 "^$" "^make_sample_packages: --package takes KIND SIZE FILE\n${usage}"
  "--package|ps3-hole|1024|a.pkg|b.pkg" 2 "^$" "^make_sample_packages: --package takes KIND SIZE FILE\n${usage}"
  "--package|ps5-hole|1024|a.pkg" 2 "^$" "^make_sample_packages: unknown package kind ps5-hole\n${usage}"
  "--package|ps3|1024|a.pkg" 2 "^$" "^make_sample_packages: unknown package kind ps3\n${usage}"
  "--package|ps3-hole|12x|a.pkg" 2 "^$" "^make_sample_packages: not a size in bytes: '12x'\n${usage}"
  "--package|ps3-hole|0x400|a.pkg" 2 "^$" "^make_sample_packages: not a size in bytes: '0x400'\n${usage}"
  "--package|ps3-hole|9223372036854775808|a.pkg" 2 "^$"
    "^make_sample_packages: not a size in bytes: '9223372036854775808'\n${usage}"
  "--package|ps3-hole|18446744073709551616|a.pkg" 2 "^$"
    "^make_sample_packages: not a size in bytes: '18446744073709551616'\n${usage}"
  "--package|ps3-hole|-1|a.pkg" 2 "^$" "^make_sample_packages: unknown option -1\n${usage}"
  "--package|ps3-hole|263|a.pkg" 2 "^$" "^make_sample_packages: a ps3-hole package has at least 264 bytes\n${usage}"
  "--package|ps3-filler|263|a.pkg" 2 "^$"
    "^make_sample_packages: a ps3-filler package has at least 264 bytes\n${usage}"
  "--package|ps4-hole|127|a.pkg" 2 "^$" "^make_sample_packages: a ps4-hole package has at least 128 bytes\n${usage}"
  "--corpus|--package|ps4-hole|1024|a.pkg" 2 "^$"
    "^make_sample_packages: --corpus and --package do not go together\n${usage}"
  "--package|ps4-hole|1024|missing/a.pkg" 1 "^$" "^make_sample_packages: cannot write missing/a.pkg: "
  "--package|ps3-hole|264|out/smallest.pkg" 0 "^$" "^$"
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

# Only the last two command lines wrote: the package, and the samples.
files_under("${SCRATCH}" written)
set(expected out/ps3-corrupt.pkg out/ps3-intact.pkg out/ps3-no-digest.pkg out/ps4.pkg out/psvita-intact.pkg
  out/smallest.pkg)
if(NOT written STREQUAL expected)
  message(FATAL_ERROR "the generator wrote [${written}], not [${expected}]")
endif()
