# 64-bit ARM (Debian's arm64), cross-built on amd64 against the arm64
# libraries of a multiarch install (`dpkg --add-architecture arm64`, then
# libssl-dev:arm64 and, for the tests, libgtest-dev:arm64), with Debian's
# cross compiler g++-aarch64-linux-gnu. CTest runs the tests, and they run
# the tool, under qemu's user-mode emulator (qemu-user-static) with the cross
# compiler's libraries as the root of the loader's paths, so that nothing
# depends on the kernel knowing arm64 binaries (binfmt_misc). Clang builds
# the same way when given as CMAKE_CXX_COMPILER.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_CXX_COMPILER_TARGET aarch64-linux-gnu)
# pkg-config, which CMake's FindOpenSSL asks first, reads this
# architecture's files alone, not the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/pkgconfig:/usr/share/pkgconfig)
if(NOT CMAKE_CXX_COMPILER)
  set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
endif()
# Only the tests need it; a build alone does without.
find_program(TOVIK_QEMU_AARCH64 qemu-aarch64-static)
if(TOVIK_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TOVIK_QEMU_AARCH64} -L /usr/aarch64-linux-gnu)
endif()
