# A Debian architecture that the machine does not run itself, cross-built on
# amd64 against that architecture's libraries of a multiarch install (`dpkg
# --add-architecture ARCH`, then nettle-dev:ARCH and, for the tests,
# libgtest-dev:ARCH), with Debian's cross compiler g++-TRIPLET. CTest runs
# the tests, and they run the tool, under qemu's user-mode emulator of that
# processor (qemu-user-static), so that nothing depends on the kernel knowing
# the architecture's binaries (binfmt_misc). Clang builds the same way when
# given as CMAKE_CXX_COMPILER.
#
# Included by each architecture's own toolchain file (arm64.cmake,
# s390x.cmake, ...), which sets TOVIK_TRIPLET, the GNU triplet that names the
# cross compiler and the multiarch folders. The checks that configure trees
# of their own give them the toolchain file alone, so the architecture is
# the file's, not a cache setting that those trees would not get.
if(NOT TOVIK_TRIPLET)
  message(FATAL_ERROR "cmake/toolchains/emulated.cmake is included by an architecture's toolchain file, "
    "such as cmake/toolchains/arm64.cmake, which sets TOVIK_TRIPLET")
endif()

string(REGEX MATCH "^[^-]+" processor "${TOVIK_TRIPLET}")
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${processor})
# Debian's multiarch folders are named by the same triplets.
set(CMAKE_LIBRARY_ARCHITECTURE ${TOVIK_TRIPLET})
set(CMAKE_CXX_COMPILER_TARGET ${TOVIK_TRIPLET})
if(NOT CMAKE_CXX_COMPILER)
  set(CMAKE_CXX_COMPILER ${TOVIK_TRIPLET}-g++)
endif()
# The cross binutils, which the cross compiler brings: the machine's own
# strip and objcopy know only its own architecture, and a Clang build
# would find those (or an llvm-strip of another LLVM release) first.
find_program(CMAKE_STRIP ${TOVIK_TRIPLET}-strip)
find_program(CMAKE_OBJCOPY ${TOVIK_TRIPLET}-objcopy)

# Only the tests need the emulator; a build alone does without.
#
# The programs run on the multiarch install's C library, loader and all, as
# the architecture's own machine's would: the architecture's libnettle
# depends on it, and one C library, whole, is what a program may be run
# with. The cross compiler's own (another revision in every Debian release,
# /usr/TRIPLET) is only linked against; a program that mixes the two
# loaders and libraries hangs or crashes as it starts.
#
# LeakSanitizer cannot stop the threads of a process that qemu emulates, so
# a sanitizer build's leak check is off here (the amd64 and i386 builds keep
# it). That setting goes into qemu's own environment, which the sanitizer
# reads through /proc/self/environ, and the program inherits, not with -E
# into the program's alone. qemu names the processors as the triplets do,
# but for ppc64le.
string(REGEX REPLACE "^powerpc" "ppc" qemu_processor "${processor}")
find_program(TOVIK_QEMU qemu-${qemu_processor}-static)
set(emulator_environment ASAN_OPTIONS=detect_leaks=0)
if(processor STREQUAL "arm")
  # Nettle's 32-bit ARM library reads /proc/cpuinfo as it loads, which
  # Debian 13's qemu fakes with a file of its own making, in reach of a
  # test's file-size limit (its SIGXFSZ kills qemu), and Debian 12's leaves
  # to be the machine's. Told the features, as qemu's processor has them, it
  # reads none, and runs the same code under either.
  list(APPEND emulator_environment NETTLE_FAT_OVERRIDE=arch:7,neon)
endif()
if(TOVIK_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env ${emulator_environment} ${TOVIK_QEMU})
endif()
