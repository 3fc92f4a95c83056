// Counting replacements of the global allocation functions (see AllocationCounter.h).
#include "AllocationCounter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

#ifdef _WIN32
#include <malloc.h>
#endif
#if defined(__has_include)
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define FILTER_TESTS_HAVE_VALGRIND_H 1
#endif
#endif

namespace {

// Constant-initialised, like the flag below, so an operator new call from another file's static
// constructor is already counted. Relaxed increments are enough because no other data is published
// through the count.
std::atomic<int64_t> allocations(0);
std::atomic<bool> failing(false);

// The count is taken before the failure switch is read, so a refused request is counted too.
// Failure comes back as null: the nothrow forms return that as it is, and ObtainOrThrow turns it
// into an exception for the others.
void* Obtain(std::size_t size, std::size_t alignment) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (failing.load(std::memory_order_relaxed)) return nullptr;
    // malloc(0) may return null, which callers would take for a failure, while operator new has to
    // give a distinct non-null pointer even for size zero.
    if (size == 0) size = 1;
    if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
#ifdef _WIN32
    return _aligned_malloc(size, alignment);
#else
    void* p = nullptr;
    // posix_memalign reports through its result, so p is trusted only when that is 0.
    return posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
#endif
}

void Release(void* p, std::size_t alignment) {
    if (p == nullptr) return;
#ifdef _WIN32
    // This threshold must stay the same as in Obtain: a block from _aligned_malloc may only go to
    // _aligned_free, and one from malloc only to free. On the other platforms free takes both
    // kinds.
    if (alignment > alignof(std::max_align_t)) {
        _aligned_free(p);
        return;
    }
#else
    (void)alignment;
#endif
    std::free(p);
}

void* ObtainOrThrow(std::size_t size, std::size_t alignment) {
    void* p = Obtain(size, alignment);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

// Passed by the forms without an alignment argument. It sits exactly on the threshold, so Obtain
// and Release both take their malloc/free path.
const std::size_t kPlain = alignof(std::max_align_t);

} // namespace

int64_t AllocationCount() {
    return allocations.load();
}

bool UnderValgrind() {
#ifdef FILTER_TESTS_HAVE_VALGRIND_H
    return RUNNING_ON_VALGRIND != 0;
#else
    return false;
#endif
}

const char* AllocationCountingUnavailable() {
    return UnderValgrind()
               ? "valgrind replaces operator new: allocations are neither counted nor failed"
               : nullptr;
}

void SetAllocationFailure(bool fail) {
    // One process-wide switch, not a depth count: with nested ScopedAllocationFailure objects, the
    // end of the inner one turns failure off for the outer one too.
    failing.store(fail);
}

void* operator new(std::size_t size) {
    return ObtainOrThrow(size, kPlain);
}
void* operator new[](std::size_t size) {
    return ObtainOrThrow(size, kPlain);
}
// Calls Obtain directly because an exception leaving a noexcept function would terminate the
// program.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Obtain(size, kPlain);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Obtain(size, kPlain);
}
void* operator new(std::size_t size, std::align_val_t a) {
    return ObtainOrThrow(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a) {
    return ObtainOrThrow(size, static_cast<std::size_t>(a));
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return Obtain(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return Obtain(size, static_cast<std::size_t>(a));
}

void operator delete(void* p) noexcept {
    Release(p, kPlain);
}
void operator delete[](void* p) noexcept {
    Release(p, kPlain);
}
void operator delete(void* p, std::size_t) noexcept {
    Release(p, kPlain);
}
void operator delete[](void* p, std::size_t) noexcept {
    Release(p, kPlain);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    Release(p, kPlain);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    Release(p, kPlain);
}
void operator delete(void* p, std::align_val_t a) noexcept {
    Release(p, static_cast<std::size_t>(a));
}
void operator delete[](void* p, std::align_val_t a) noexcept {
    Release(p, static_cast<std::size_t>(a));
}
void operator delete(void* p, std::size_t, std::align_val_t a) noexcept {
    Release(p, static_cast<std::size_t>(a));
}
void operator delete[](void* p, std::size_t, std::align_val_t a) noexcept {
    Release(p, static_cast<std::size_t>(a));
}
void operator delete(void* p, std::align_val_t a, const std::nothrow_t&) noexcept {
    Release(p, static_cast<std::size_t>(a));
}
void operator delete[](void* p, std::align_val_t a, const std::nothrow_t&) noexcept {
    Release(p, static_cast<std::size_t>(a));
}

// The malloc-level probe.
namespace {
// The window state is plain constant-initialised data because malloc itself reads it, possibly
// before any constructor in the program has run.
bool windowOpen = false;
long windowAllocations = 0;
long windowLive = 0;
long windowFailAt = -1;
bool windowFailed = false;

// Counts one allocating call; true when it must fail.
[[maybe_unused]] bool Counted() {
    if (!windowOpen) return false;
    // k is the zero-based index of this call. With windowFailAt 2, the third call gets k = 2 and
    // is refused, the count becomes 3, and the fourth call goes through. A windowFailAt of -1
    // never matches, as k starts at 0.
    const long k = windowAllocations++;
    if (k == windowFailAt) {
        windowFailed = true;
        return true;
    }
    return false;
}
} // namespace

namespace probe {
Window::Window(long fail) {
    windowAllocations = 0;
    windowLive = 0;
    windowFailAt = fail;
    windowFailed = false;
    // Opened last, once the counters are reset. All windows share these variables, so constructing
    // a second one restarts the figures of the first.
    windowOpen = true;
}
Window::~Window() {
    windowOpen = false;
    windowFailAt = -1;
}
long Window::Allocations() const {
    return windowAllocations;
}
long Window::Live() const {
    // Goes negative when blocks obtained before the window are freed inside it: one such free and
    // no allocation gives -1.
    return windowLive;
}
bool Window::Failed() const {
    return windowFailed;
}
} // namespace probe

// Sanitizer runtimes serve malloc from their own allocators, past these
// definitions: the probe would count nothing there.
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
const bool probe::kAvailable = !UnderValgrind();
const char* const probe::kUnavailableReason =
    UnderValgrind() ? "valgrind replaces the allocator: the probe would see no allocation" : "";

extern "C" {
// A failed call as the C library's: null, with errno ENOMEM (fopen and the like pass it on).
static void* Refused() {
    errno = ENOMEM;
    return nullptr;
}
// The C library's own entry points. The replacements below forward to these, since calling malloc
// by its usual name would recurse.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t n) {
    if (Counted()) return Refused();
    void* p = __libc_malloc(n);
    if (p && windowOpen) ++windowLive;
    return p;
}
void* calloc(size_t n, size_t s) {
    if (Counted()) return Refused();
    void* p = __libc_calloc(n, s);
    if (p && windowOpen) ++windowLive;
    return p;
}
void* realloc(void* old, size_t n) {
    // A refused call returns before the library is reached, so the old block stays valid and still
    // belongs to the caller.
    if (Counted()) return Refused();
    void* p = __libc_realloc(old, n);
    // Only a null old pointer makes a new block; resizing an existing one leaves the live count
    // alone.
    if (p && !old && windowOpen) ++windowLive;
    return p;
}
void* memalign(size_t alignment, size_t n) {
    if (Counted()) return Refused();
    void* p = __libc_memalign(alignment, n);
    if (p && windowOpen) ++windowLive;
    return p;
}
void* aligned_alloc(size_t alignment, size_t n) {
    // Counting happens inside memalign, so this and the other forwarding functions must not call
    // Counted themselves, or one request would use up two indices.
    return memalign(alignment, n);
}
int posix_memalign(void** out, size_t alignment, size_t n) {
    const int before = errno; // reported by the result, errno left as it was
    void* p = memalign(alignment, n);
    if (!p) return errno = before, ENOMEM;
    *out = p;
    return 0;
}
void* valloc(size_t n) {
    return memalign(4096, n);
}
void* pvalloc(size_t n) {
    // Rounds the size up to a multiple of 4096: 5000 becomes 8192, while 4096 stays 4096.
    return memalign(4096, (n + 4095) & ~size_t(4095));
}
void free(void* p) {
    // Frees bypass Counted, so they neither advance the failure index nor get refused.
    if (p && windowOpen) --windowLive;
    __libc_free(p);
}
}
#else
// In this branch the malloc family is not replaced, so a Window's figures stay at zero; the
// operator new counting above does not depend on it.
const bool probe::kAvailable = false;
#if defined(__GLIBC__)
const char* const probe::kUnavailableReason =
    "the sanitizer runtime replaces the allocator: the probe would see no allocation";
#else
const char* const probe::kUnavailableReason = "the allocation probe needs glibc";
#endif
#endif
