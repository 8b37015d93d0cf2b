# Regenerates the sample packages (or, with OPTION set to --corpus, the fuzz
# seed corpus) into OUTPUT, with GENERATOR run under EMULATOR when one is
# given, and fails unless every one of them, and nothing else, matches the
# committed file in SAMPLES byte for byte.
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${OUTPUT}")
file(MAKE_DIRECTORY "${OUTPUT}")
execute_process(COMMAND ${EMULATOR} "${GENERATOR}" ${OPTION} "${OUTPUT}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the sample generator failed: ${result}")
endif()

file(GLOB regenerated RELATIVE "${OUTPUT}" "${OUTPUT}/*")
file(GLOB committed RELATIVE "${SAMPLES}" "${SAMPLES}/*.pkg")
list(SORT regenerated)
list(SORT committed)
if(NOT regenerated STREQUAL committed)
  message(FATAL_ERROR "samples differ in name: committed [${committed}], regenerated [${regenerated}]")
endif()
foreach(name IN LISTS regenerated)
  file(SHA256 "${OUTPUT}/${name}" fresh)
  file(SHA256 "${SAMPLES}/${name}" kept)
  if(NOT fresh STREQUAL kept)
    message(FATAL_ERROR "${SAMPLES}/${name} differs from what the generator writes now")
  endif()
endforeach()
