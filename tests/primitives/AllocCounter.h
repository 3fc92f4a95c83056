// Allocation counting for the primitives' tests: the test binary replaces the global
// operator new (every form, including the aligned ones) with counting versions.
#ifndef FILTER_TESTS_ALLOC_COUNTER_H
#define FILTER_TESTS_ALLOC_COUNTER_H

#include <cstdint>

// Number of successful and failed operator new calls since the program started.
int64_t AllocationCount();

// While set, every operator new fails (nothrow forms return null, the others throw
// std::bad_alloc). Keep the window short: the test framework allocates too.
void SetAllocationFailure(bool fail);

// Null when the counting replacements are in force; otherwise why they are not
// (valgrind serves operator new from its own allocator, past these definitions, so
// nothing is counted and no failure can be injected). Tests that count or fail
// allocations skip with this reason.
const char* AllocationCountingUnavailable();

// True when the process runs under valgrind, whose x87 emulation also rounds every
// long double operation to double precision.
bool UnderValgrind();

// Sets allocation failure for the lifetime of the object.
class ScopedAllocationFailure {
  public:
    ScopedAllocationFailure() { SetAllocationFailure(true); }
    ~ScopedAllocationFailure() { SetAllocationFailure(false); }
    ScopedAllocationFailure(const ScopedAllocationFailure&) = delete;
    ScopedAllocationFailure& operator=(const ScopedAllocationFailure&) = delete;
};

#endif // FILTER_TESTS_ALLOC_COUNTER_H
