# 64-bit little-endian POWER (Debian's ppc64el), under qemu: emulated.cmake.
set(TOVIK_TRIPLET powerpc64le-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/emulated.cmake)
