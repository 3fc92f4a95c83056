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
#   filter_add_gtest(target [SHOWS_WINDOWS [filter]]
#                    [EMULATOR_SKIP reason Suite.Case...]...
#                    [MEMCHECK_COST cost])
#
# SHOWS_WINDOWS marks the binary's test cases that show windows (all of them, or
# those a GoogleTest filter such as "Suite.*:Other.Case" selects). Under an
# emulator (Wine) those cases share one display and one foreground window with
# every other test process: a window shown by one process takes the activation and
# the keyboard focus from another's, and focus-driven behaviour then goes wrong.
# They hold one CTest resource lock there, so no two of them run at once; the
# other cases still run in parallel. Natively the windows are in-memory ones and
# nothing is locked.
#
# EMULATOR_SKIP names test cases that are not registered under an emulator, each
# group after the reason it is left out for (printed when CMake configures).
#
# The whole binary also runs once under valgrind (filter_add_memcheck, label
# "memcheck"); MEMCHECK_COST is that run's COST, higher for slower programs.
function(filter_add_gtest target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "SHOWS_WINDOWS;MEMCHECK_COST" "EMULATOR_SKIP")
  if(NOT arg_MEMCHECK_COST)
    set(arg_MEMCHECK_COST 1)
  endif()
  filter_add_memcheck(NAME ${target} COST ${arg_MEMCHECK_COST} COMMAND ${target} --gtest_brief=1)
  set(filter "${arg_SHOWS_WINDOWS}")
  if("SHOWS_WINDOWS" IN_LIST arg_KEYWORDS_MISSING_VALUES)
    set(filter "*")
  endif()
  set(skip "")
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    set(reason "")
    set(cases "")
    foreach(word IN LISTS arg_EMULATOR_SKIP)
      if(word MATCHES "^[A-Za-z0-9_/]+\\.[A-Za-z0-9_/*]+$")
        list(APPEND cases ${word})
        list(APPEND skip ${word})
      else()
        if(cases)
          list(JOIN cases ", " names)
          message(STATUS "${target}: left out under the emulator (${reason}): ${names}")
        endif()
        set(reason "${word}")
        set(cases "")
      endif()
    endforeach()
    if(cases)
      list(JOIN cases ", " names)
      message(STATUS "${target}: left out under the emulator (${reason}): ${names}")
    endif()
  endif()
  list(JOIN skip ":" skip)
  set(not_skipped "")
  if(skip)
    set(not_skipped "-${skip}")
  endif()
  if(NOT CMAKE_CROSSCOMPILING_EMULATOR OR filter STREQUAL "")
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST TEST_FILTER "*${not_skipped}")
  elseif(filter STREQUAL "*")
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST TEST_FILTER "*${not_skipped}"
                         PROPERTIES RESOURCE_LOCK shown_windows)
  else()
    # The cases that show windows, then all the others; the skipped ones in neither.
    set(others "-${filter}")
    if(skip)
      string(APPEND others ":${skip}")
    endif()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST TEST_FILTER "${filter}${not_skipped}"
                         PROPERTIES RESOURCE_LOCK shown_windows)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST TEST_FILTER "${others}")
  endif()
endfunction()
