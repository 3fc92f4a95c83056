// libfilterhost_alloccount.so: the allocation counter of `filterhost validate`.
// validate starts itself again with this library preloaded, so that its malloc
// family, which counts each call and forwards to glibc's, serves the whole
// process: the validator, the C++ library and the plug-in it loads. No other
// command carries it. filterhost_allocation_count() is found with dlsym.
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace {
std::atomic<uint64_t> allocations{0};

void Count() {
    allocations.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

__attribute__((visibility("default"))) uint64_t filterhost_allocation_count() {
    return allocations.load(std::memory_order_relaxed);
}

__attribute__((visibility("default"))) void* malloc(size_t n) {
    Count();
    return __libc_malloc(n);
}
__attribute__((visibility("default"))) void* calloc(size_t n, size_t s) {
    Count();
    return __libc_calloc(n, s);
}
__attribute__((visibility("default"))) void* realloc(void* old, size_t n) {
    Count();
    return __libc_realloc(old, n);
}
__attribute__((visibility("default"))) void* memalign(size_t alignment, size_t n) {
    Count();
    return __libc_memalign(alignment, n);
}
__attribute__((visibility("default"))) void* aligned_alloc(size_t alignment, size_t n) {
    return memalign(alignment, n);
}
__attribute__((visibility("default"))) int posix_memalign(void** out, size_t alignment, size_t n) {
    void* p = memalign(alignment, n);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}
__attribute__((visibility("default"))) void* valloc(size_t n) {
    return memalign(4096, n);
}
__attribute__((visibility("default"))) void* pvalloc(size_t n) {
    return memalign(4096, (n + 4095) & ~size_t(4095));
}
__attribute__((visibility("default"))) void free(void* p) {
    __libc_free(p);
}
}
