# 32-bit ARM with the hard-float ABI (Debian's armhf), under qemu: emulated.cmake.
set(TOVIK_TRIPLET arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/emulated.cmake)
