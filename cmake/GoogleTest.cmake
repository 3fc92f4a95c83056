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

# Registers a GoogleTest binary with CTest: each test case is its own CTest test
# (discovered when the tests run, so cross-compiled binaries are listed through
# the emulator too), which keeps one test's crash or leftover windows away from
# the next.
function(filter_add_gtest target)
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST)
endfunction()
