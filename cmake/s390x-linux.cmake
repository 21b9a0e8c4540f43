# IBM Z Linux, big-endian, with Debian's cross compiler
# (g++-s390x-linux-gnu); no vector backend, so the portable build.  CTest
# runs every program under qemu-s390x (qemu-user) with the cross sysroot for
# its libraries.  GoogleTest comes from source:
#   cmake -S . -B build-s390x --toolchain cmake/s390x-linux.cmake \
#     -DSORTKERNELS_GTEST_SOURCE=/usr/src/googletest
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(SORTKERNELS_TRIPLE s390x-linux-gnu)
set(SORTKERNELS_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
