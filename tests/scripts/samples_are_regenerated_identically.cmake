# The committed samples, samples/*.pkg, are exactly what the sample
# generator writes today, and no sample is missing or left over.
include("${CMAKE_CURRENT_LIST_DIR}/support.cmake")
expect_generator_writes("${SOURCE}/samples")
