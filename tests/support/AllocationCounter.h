// Allocation counting for test programs. The program that links
// AllocationCounter.cpp replaces the global allocation functions:
//   - operator new (every form, the aligned ones included), everywhere: each call
//     is counted, and all of them can be made to fail;
//   - on glibc, outside sanitizers, malloc and its relatives too: inside a
//     probe::Window every call from anywhere in the process (a loaded plug-in, C
//     code, operator new) is counted, live blocks are tracked, and one chosen
//     call can be made to fail.
// valgrind and the sanitizers serve allocations from their own allocators, past
// these definitions: the tests that count or fail allocations skip there with
// the reason given below.
#ifndef FILTER_TESTS_SUPPORT_ALLOCATION_COUNTER_H
#define FILTER_TESTS_SUPPORT_ALLOCATION_COUNTER_H

#include <cstdint>

// Number of successful and failed operator new calls since the program started.
int64_t AllocationCount();

// While set, every operator new fails (nothrow forms return null, the others throw
// std::bad_alloc). Keep the window short: the test framework allocates too.
void SetAllocationFailure(bool fail);

// Null when the operator new replacements are in force; otherwise why they are
// not (valgrind serves operator new from its own allocator).
const char* AllocationCountingUnavailable();

// True when the process runs under valgrind, whose x87 emulation also rounds every
// long double operation to double precision.
bool UnderValgrind();

// Sets operator new failure for the lifetime of the object.
class ScopedAllocationFailure {
  public:
    ScopedAllocationFailure() { SetAllocationFailure(true); }
    ~ScopedAllocationFailure() { SetAllocationFailure(false); }
    ScopedAllocationFailure(const ScopedAllocationFailure&) = delete;
    ScopedAllocationFailure& operator=(const ScopedAllocationFailure&) = delete;
};

namespace probe {

// Whether the malloc-level counting is in force (glibc, no sanitizer, no valgrind).
extern const bool kAvailable;
// Why it is not (empty when it is).
extern const char* const kUnavailableReason;

// While a Window is alive, malloc-level allocations are counted and one of them
// may fail.
class Window {
  public:
    // failAt: index (from 0) of the allocating call in this window that returns
    // null; -1 for none.
    explicit Window(long failAt = -1);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    long Allocations() const; // allocating calls so far
    long Live() const;        // blocks obtained minus blocks freed so far
    bool Failed() const;      // the failAt call happened
};

} // namespace probe

#endif // FILTER_TESTS_SUPPORT_ALLOCATION_COUNTER_H
