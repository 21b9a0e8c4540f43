# 32-bit x86 Linux with the host's GCC or Clang and Debian's multilib
# libraries (g++-multilib).  The installed GoogleTest is 64-bit, so build it
# from source as well:
#   cmake -S . -B build-i686 --toolchain cmake/i686-linux.cmake \
#     -DSORTKERNELS_GTEST_SOURCE=/usr/src/googletest
# The host runs the 32-bit programs directly; CTest needs no emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
