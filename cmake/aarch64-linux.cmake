# 64-bit Arm Linux with Debian's cross compiler (g++-aarch64-linux-gnu); CTest
# runs every program under qemu-aarch64 (qemu-user) with the cross sysroot
# for its libraries.  GoogleTest comes from source:
#   cmake -S . -B build-aarch64 --toolchain cmake/aarch64-linux.cmake \
#     -DSORTKERNELS_GTEST_SOURCE=/usr/src/googletest
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(SORTKERNELS_TRIPLE aarch64-linux-gnu)
set(SORTKERNELS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
