# 32-bit Windows with Debian's MinGW-w64 cross compiler (g++-mingw-w64-i686),
# its posix thread model, which GoogleTest needs for std::mutex;
# CTest runs the PE32 programs under wine.  GoogleTest comes from source:
#   cmake -S . -B build-mingw --toolchain cmake/mingw-i686.cmake \
#     -DSORTKERNELS_GTEST_SOURCE=/usr/src/googletest
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The MinGW runtime linked in, so a program runs without its DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

find_program(SORTKERNELS_WINE wine)
if(SORTKERNELS_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${SORTKERNELS_WINE})
endif()
