// Counting replacements of the global allocation functions (see AllocCounter.h).
#include "AllocCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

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

std::atomic<int64_t> allocations(0);
std::atomic<bool> failing(false);

void* Obtain(std::size_t size, std::size_t alignment) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (failing.load(std::memory_order_relaxed)) return nullptr;
    if (size == 0) size = 1;
    if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
#ifdef _WIN32
    return _aligned_malloc(size, alignment);
#else
    void* p = nullptr;
    return posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
#endif
}

void Release(void* p, std::size_t alignment) {
    if (p == nullptr) return;
#ifdef _WIN32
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
    failing.store(fail);
}

void* operator new(std::size_t size) {
    return ObtainOrThrow(size, kPlain);
}
void* operator new[](std::size_t size) {
    return ObtainOrThrow(size, kPlain);
}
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

TEST(AllocCounter, CountsAlignedAllocationsAndInjectsFailures) {
    if (const char* why = AllocationCountingUnavailable()) GTEST_SKIP() << why;
    const int64_t before = AllocationCount();
    void* p = ::operator new(100, std::align_val_t(64), std::nothrow);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 64, 0u);
    ::operator delete(p, std::align_val_t(64));
    EXPECT_EQ(AllocationCount(), before + 1);
    {
        ScopedAllocationFailure failure;
        EXPECT_EQ(::operator new(100, std::align_val_t(64), std::nothrow), nullptr);
    }
    void* q = ::operator new(100, std::nothrow);
    EXPECT_NE(q, nullptr);
    ::operator delete(q);
}
