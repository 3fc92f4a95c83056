// Counts (and on request fails) the heap allocations of the test process, by
// replacing malloc and its relatives; operator new reaches them too. Available
// on glibc only, and not under sanitizers or valgrind, whose allocators take
// precedence over these replacements.
#ifndef FILTER_TESTS_ALLOCATION_PROBE_H
#define FILTER_TESTS_ALLOCATION_PROBE_H

namespace probe {

extern const bool kAvailable;
// Why the probe is not available (empty when it is).
extern const char* const kUnavailableReason;

// While a Window is alive, allocations are counted and one of them may fail.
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

#endif // FILTER_TESTS_ALLOCATION_PROBE_H
