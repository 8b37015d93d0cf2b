# 32-bit x86 (Debian's i386), built on amd64 against the i386 libraries of a
# multiarch install (`dpkg --add-architecture i386`, then nettle-dev:i386 and,
# for the tests, libgtest-dev:i386), with Debian's i686 cross compiler
# (g++-i686-linux-gnu: g++-multilib would conflict with the other cross
# compilers). The machine runs the binaries itself, so CTest needs no
# emulator. Clang builds the same way when given as CMAKE_CXX_COMPILER.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_CXX_COMPILER_TARGET i686-linux-gnu)
if(NOT CMAKE_CXX_COMPILER)
  set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
endif()
