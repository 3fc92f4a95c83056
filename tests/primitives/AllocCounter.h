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

// Sets allocation failure for the lifetime of the object.
class ScopedAllocationFailure {
  public:
    ScopedAllocationFailure() { SetAllocationFailure(true); }
    ~ScopedAllocationFailure() { SetAllocationFailure(false); }
    ScopedAllocationFailure(const ScopedAllocationFailure&) = delete;
    ScopedAllocationFailure& operator=(const ScopedAllocationFailure&) = delete;
};

#endif // FILTER_TESTS_ALLOC_COUNTER_H
