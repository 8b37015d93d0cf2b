# 32-bit ARM with the soft-float ABI (Debian's armel), under qemu: emulated.cmake.
set(TOVIK_TRIPLET arm-linux-gnueabi)
include(${CMAKE_CURRENT_LIST_DIR}/emulated.cmake)
