# valgrind memcheck as CTest tests of their own, labelled "memcheck": one run
# per test program (not per test case: valgrind starts slowly), in the program's
# folder. The linux-i686-memcheck test preset runs them; every other test preset
# leaves the label out. Programs under valgrind run their threads one at a time,
# so each test takes one core. Only native builds without sanitizers get them.
#
#   filter_add_memcheck(NAME name [COST cost] COMMAND target [args...])
#
# COST orders the runs when CTest starts them in parallel (highest first): the
# slowest programs first, so that the parallel lanes finish together.
find_program(FILTER_VALGRIND valgrind)
set(FILTER_MEMCHECK OFF)
if(FILTER_VALGRIND AND NOT CMAKE_CROSSCOMPILING AND NOT CMAKE_BUILD_TYPE STREQUAL "Sanitize")
  set(FILTER_MEMCHECK ON)
endif()

function(filter_add_memcheck)
  if(NOT FILTER_MEMCHECK)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME;COST" "COMMAND")
  list(POP_FRONT arg_COMMAND program)
  # A 32-bit program needs the i386 C library's symbols (libc6-dbg:i386).
  add_test(NAME memcheck.${arg_NAME}
           COMMAND ${FILTER_VALGRIND} -q --fair-sched=try --error-exitcode=3 --leak-check=full
                   --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect
                   $<TARGET_FILE:${program}> ${arg_COMMAND}
           WORKING_DIRECTORY $<TARGET_FILE_DIR:${program}>)
  if(NOT arg_COST)
    set(arg_COST 0)
  endif()
  set_tests_properties(memcheck.${arg_NAME} PROPERTIES LABELS memcheck COST ${arg_COST} TIMEOUT 1800)
endfunction()
