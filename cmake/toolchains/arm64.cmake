# 64-bit ARM (Debian's arm64), under qemu: emulated.cmake.
set(TOVIK_TRIPLET aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/emulated.cmake)
