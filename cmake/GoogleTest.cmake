# GoogleTest is built from Debian's sources inside the build, so that every
# preset (native, -m32, MinGW) runs the same suite with the same library.
set(FILTER_GTEST_SOURCE "/usr/src/googletest" CACHE PATH "GoogleTest source tree")
if(NOT TARGET gtest)
  if(NOT EXISTS "${FILTER_GTEST_SOURCE}/CMakeLists.txt")
    message(FATAL_ERROR "GoogleTest sources not found in ${FILTER_GTEST_SOURCE} (Debian package googletest)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)  # the suites use GoogleTest only
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory("${FILTER_GTEST_SOURCE}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
endif()
include(GoogleTest)
