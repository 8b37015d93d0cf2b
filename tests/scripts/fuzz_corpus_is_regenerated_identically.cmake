# The committed seeds of the fuzzer, fuzz/corpus/*.pkg, are exactly what the
# sample generator writes with --corpus today.
include("${CMAKE_CURRENT_LIST_DIR}/support.cmake")
expect_generator_writes("${SOURCE}/fuzz/corpus" --corpus)
