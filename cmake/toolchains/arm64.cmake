# 64-bit ARM (Debian's arm64), cross-built on amd64 against the arm64
# libraries of a multiarch install (`dpkg --add-architecture arm64`, then
# nettle-dev:arm64 and, for the tests, libgtest-dev:arm64), with Debian's
# cross compiler g++-aarch64-linux-gnu. CTest runs the tests, and they run
# the tool, under qemu's user-mode emulator (qemu-user-static) with the cross
# compiler's libraries as the root of the loader's paths, so that nothing
# depends on the kernel knowing arm64 binaries (binfmt_misc). Clang builds
# the same way when given as CMAKE_CXX_COMPILER.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_CXX_COMPILER_TARGET aarch64-linux-gnu)
if(NOT CMAKE_CXX_COMPILER)
  set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
endif()
# Only the tests need it; a build alone does without.
#
# The cross compiler's C library comes with its own loader, and the program
# is to use both: the loader that -L finds reads the machine's ld.so.cache,
# which names the multiarch C library of libnettle8:arm64's dependencies, a
# build of another revision, with which a program hangs as it starts its
# first thread. So LD_LIBRARY_PATH puts the cross libraries first; only
# Nettle comes from the multiarch install.
#
# LeakSanitizer cannot stop the threads of a process that qemu emulates, so
# a sanitizer build's leak check is off here (the amd64 and i386 builds keep
# it). That setting goes into qemu's own environment, which the sanitizer
# reads through /proc/self/environ, not with -E into the program's.
find_program(TOVIK_QEMU_AARCH64 qemu-aarch64-static)
if(TOVIK_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env ASAN_OPTIONS=detect_leaks=0 ${TOVIK_QEMU_AARCH64}
    -L /usr/aarch64-linux-gnu -E LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib)
endif()
