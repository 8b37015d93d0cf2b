# 64-bit RISC-V (Debian's riscv64), under qemu: emulated.cmake.
set(TOVIK_TRIPLET riscv64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/emulated.cmake)
