# 64-bit ARM (Debian's arm64), cross-built on amd64 against the arm64
# libraries of a multiarch install (`dpkg --add-architecture arm64`, then
# nettle-dev:arm64 and, for the tests, libgtest-dev:arm64), with Debian's
# cross compiler g++-aarch64-linux-gnu. CTest runs the tests, and they run
# the tool, under qemu's user-mode emulator (qemu-user-static), so that
# nothing depends on the kernel knowing arm64 binaries (binfmt_misc). Clang
# builds the same way when given as CMAKE_CXX_COMPILER.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_CXX_COMPILER_TARGET aarch64-linux-gnu)
if(NOT CMAKE_CXX_COMPILER)
  set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
endif()
# The cross binutils, which the cross compiler brings: the machine's own
# strip and objcopy know only its own architecture, and a Clang build
# would find those (or an llvm-strip of another LLVM release) first.
find_program(CMAKE_STRIP aarch64-linux-gnu-strip)
find_program(CMAKE_OBJCOPY aarch64-linux-gnu-objcopy)
# Only the tests need it; a build alone does without.
#
# The programs run on the multiarch install's C library, loader and all, as
# an arm64 machine's would: libnettle8:arm64 depends on it, and one C
# library, whole, is what a program may be run with. The cross compiler's
# own (another revision in every Debian release, /usr/aarch64-linux-gnu) is
# only linked against; a program that mixes the two loaders and libraries
# hangs or crashes as it starts.
#
# LeakSanitizer cannot stop the threads of a process that qemu emulates, so
# a sanitizer build's leak check is off here (the amd64 and i386 builds keep
# it). That setting goes into qemu's own environment, which the sanitizer
# reads through /proc/self/environ, not with -E into the program's.
find_program(TOVIK_QEMU_AARCH64 qemu-aarch64-static)
if(TOVIK_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env ASAN_OPTIONS=detect_leaks=0 ${TOVIK_QEMU_AARCH64})
endif()
