/*
 * Replaces glibc's allocation functions with versions that consult shared counters and then
 * forward to the __libc_ entry points, so forwarding does not recurse. A Window resets the
 * counters and turns counting on; its destructor turns it off, and outside a window calls just
 * pass through. The state is global to the process, so windows must not overlap. Where the
 * replacements cannot take effect, only the availability constants are defined.
 */
#include "AllocationProbe.h"

#include <cerrno>
#include <cstddef>

#if defined(__has_include)
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define FILTER_PROBE_HAVE_VALGRIND_H 1
#endif
#endif

namespace {
bool counting = false;
long allocations = 0;
long live = 0;
long failAt = -1;
bool failed = false;

// Counts one allocating call; true when it must fail.
[[maybe_unused]] bool Counted() {
    if (!counting) return false;
    // The index is taken before the increment, so with failAt 2 the third call fails and later
    // ones succeed; -1 never matches, since indices start at 0.
    const long k = allocations++;
    if (k == failAt) {
        failed = true;
        return true;
    }
    return false;
}
} // namespace

namespace probe {
Window::Window(long fail) {
    allocations = 0;
    live = 0;
    failAt = fail;
    failed = false;
    counting = true;
}
Window::~Window() {
    counting = false;
    failAt = -1;
}
long Window::Allocations() const {
    return allocations;
}
long Window::Live() const {
    return live;
}
bool Window::Failed() const {
    return failed;
}
} // namespace probe

// Sanitizer runtimes serve operator new and malloc from their own allocators, past
// these definitions: the probe would count nothing there.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define FILTER_PROBE_UNDER_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define FILTER_PROBE_UNDER_SANITIZER 1
#endif

#if defined(__GLIBC__) && !defined(FILTER_PROBE_UNDER_SANITIZER)
// valgrind, too, replaces malloc and operator new in the whole process, these
// definitions included; that is only known when the program runs.
namespace {
bool UnderValgrind() {
#ifdef FILTER_PROBE_HAVE_VALGRIND_H
    return RUNNING_ON_VALGRIND != 0;
#else
    return false;
#endif
}
} // namespace

const bool probe::kAvailable = !UnderValgrind();
const char* const probe::kUnavailableReason =
    UnderValgrind() ? "valgrind replaces the allocator: the probe would see no allocation" : "";

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t n) {
    if (Counted()) return nullptr;
    void* p = __libc_malloc(n);
    if (p && counting) ++live;
    return p;
}
void* calloc(size_t n, size_t s) {
    if (Counted()) return nullptr;
    void* p = __libc_calloc(n, s);
    if (p && counting) ++live;
    return p;
}
void* realloc(void* old, size_t n) {
    if (Counted()) return nullptr;
    void* p = __libc_realloc(old, n);
    // Resizing an existing block trades one block for another, so only a null old pointer adds a
    // live block.
    if (p && !old && counting) ++live;
    return p;
}
void* memalign(size_t alignment, size_t n) {
    if (Counted()) return nullptr;
    void* p = __libc_memalign(alignment, n);
    if (p && counting) ++live;
    return p;
}
void* aligned_alloc(size_t alignment, size_t n) {
    // Counting happens in memalign; calling Counted here as well would count one request twice.
    return memalign(alignment, n);
}
int posix_memalign(void** out, size_t alignment, size_t n) {
    void* p = memalign(alignment, n);
    // Failure is reported through the return value, and *out keeps its old content.
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}
void* valloc(size_t n) {
    return memalign(4096, n);
}
void* pvalloc(size_t n) {
    // Rounds up to a multiple of 4096: 5000 gives 9095, masked to 8192.
    return memalign(4096, (n + 4095) & ~size_t(4095));
}
void free(void* p) {
    // Blocks obtained before the window count too when freed inside it, so the balance can go
    // negative.
    if (p && counting) --live;
    __libc_free(p);
}
}
#else
const bool probe::kAvailable = false;
#if defined(__GLIBC__)
const char* const probe::kUnavailableReason =
    "the sanitizer runtime replaces the allocator: the probe would see no allocation";
#else
const char* const probe::kUnavailableReason = "the allocation probe needs glibc";
#endif
#endif
