# 64-bit big-endian IBM Z (Debian's s390x), under qemu: emulated.cmake.
set(TOVIK_TRIPLET s390x-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/emulated.cmake)
