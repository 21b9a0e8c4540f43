# GoogleTest built with the project from a source tree, for targets that the
# installed GoogleTest does not match (-m32, MinGW-w64).  Only the libraries
# the tests link are built, and find_package(GTest) then finds these targets
# instead of searching the system.
if(CMAKE_VERSION VERSION_LESS 3.24)
  message(FATAL_ERROR "SORTKERNELS_GTEST_SOURCE needs CMake 3.24 or later")
endif()

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory(${SORTKERNELS_GTEST_SOURCE} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# GoogleTest names its targets GTest::gtest and so on itself.  The tests do
# not need it fast: -O1 halves its compile time.
foreach(lib gtest gtest_main gmock gmock_main)
  if(NOT TARGET GTest::${lib})
    add_library(GTest::${lib} ALIAS ${lib})
  endif()
  if(NOT MSVC)
    target_compile_options(${lib} PRIVATE -O1)
  endif()
endforeach()

file(WRITE ${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/gtest-config.cmake
  "# GoogleTest is built from ${SORTKERNELS_GTEST_SOURCE}\n")
file(WRITE ${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/gtest-config-version.cmake
  "set(PACKAGE_VERSION_COMPATIBLE TRUE)\n")
