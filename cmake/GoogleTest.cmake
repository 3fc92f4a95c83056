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
#
#   filter_add_gtest(target [SHOWS_WINDOWS [filter]])
#
# SHOWS_WINDOWS marks the binary's test cases that show windows (all of them, or
# those a GoogleTest filter such as "Suite.*:Other.Case" selects). Under an
# emulator (Wine) those cases share one display and one foreground window with
# every other test process: a window shown by one process takes the activation and
# the keyboard focus from another's, and focus-driven behaviour then goes wrong.
# They hold one CTest resource lock there, so no two of them run at once; the
# other cases still run in parallel. Natively the windows are in-memory ones and
# nothing is locked.
function(filter_add_gtest target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "SHOWS_WINDOWS" "")
  set(filter "${arg_SHOWS_WINDOWS}")
  if("SHOWS_WINDOWS" IN_LIST arg_KEYWORDS_MISSING_VALUES)
    set(filter "*")
  endif()
  if(NOT CMAKE_CROSSCOMPILING_EMULATOR OR filter STREQUAL "")
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST)
  elseif(filter STREQUAL "*")
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST PROPERTIES RESOURCE_LOCK shown_windows)
  else()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST TEST_FILTER "${filter}"
                         PROPERTIES RESOURCE_LOCK shown_windows)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST TEST_FILTER "-${filter}")
  endif()
endfunction()
