# 32-bit x86 Linux with Debian's cross compiler (g++-i686-linux-gnu), which
# unlike g++-multilib can be installed beside the other cross compilers.
# Clang builds too, against the same cross toolchain:
#   cmake -S . -B build-i686 --toolchain cmake/i686-linux.cmake \
#     -DSORTKERNELS_GTEST_SOURCE=/usr/src/googletest [-DCMAKE_CXX_COMPILER=clang++]
# The programs are linked statically, so the host runs them directly with no
# 32-bit libraries installed; CTest needs no emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(SORTKERNELS_TRIPLE i686-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# Clang would prefer the host's 32-bit libraries of g++-multilib, where they
# are installed, to the cross toolchain's; the sysroot keeps it to the cross
# GCC's installation and libraries alone (with static linking, which reads
# none of the sysroot's linker scripts and their absolute paths).
if(CMAKE_CXX_COMPILER MATCHES "clang")
  set(CMAKE_SYSROOT ${sysroot})
  set(CMAKE_C_COMPILER_EXTERNAL_TOOLCHAIN /usr)
  set(CMAKE_CXX_COMPILER_EXTERNAL_TOOLCHAIN /usr)
endif()
