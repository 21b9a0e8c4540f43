# Shared by the Linux cross toolchain files, which set SORTKERNELS_TRIPLE
# (Debian's name of the target, as in g++-${triple}) and, where the host
# cannot run the programs, SORTKERNELS_QEMU.  The compilers default to the
# cross GCC; a Clang given as CMAKE_C_COMPILER or CMAKE_CXX_COMPILER builds
# for the same target against the cross GCC's headers and libraries.
set(sysroot /usr/${SORTKERNELS_TRIPLE})

if(NOT DEFINED CMAKE_C_COMPILER)
  set(CMAKE_C_COMPILER ${SORTKERNELS_TRIPLE}-gcc)
endif()
if(NOT DEFINED CMAKE_CXX_COMPILER)
  set(CMAKE_CXX_COMPILER ${SORTKERNELS_TRIPLE}-g++)
endif()
set(CMAKE_C_COMPILER_TARGET ${SORTKERNELS_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${SORTKERNELS_TRIPLE})

set(CMAKE_FIND_ROOT_PATH ${sysroot})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(DEFINED SORTKERNELS_QEMU)
  find_program(SORTKERNELS_QEMU_PATH ${SORTKERNELS_QEMU})
  if(SORTKERNELS_QEMU_PATH)
    # The guest's libraries from the sysroot first: where the host also has
    # this CPU's libc (a foreign-architecture package), the dynamic loader
    # would otherwise mix the two.
    set(CMAKE_CROSSCOMPILING_EMULATOR ${SORTKERNELS_QEMU_PATH} -L ${sysroot}
        -E LD_LIBRARY_PATH=${sysroot}/lib)
  endif()
endif()
