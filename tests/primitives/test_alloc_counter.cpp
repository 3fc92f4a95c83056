// The counting replacements of tests/support/AllocationCounter.cpp at work.
#include "AllocationCounter.h"

#include <cstdint>
#include <new>

#include <gtest/gtest.h>

TEST(AllocCounter, CountsAlignedAllocationsAndInjectsFailures) {
    if (const char* why = AllocationCountingUnavailable()) GTEST_SKIP() << why;
    const int64_t before = AllocationCount();
    void* p = ::operator new(100, std::align_val_t(64), std::nothrow);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 64, 0u);
    ::operator delete(p, std::align_val_t(64));
    // Read after the matching delete: the allocation raises the count by one and the release does
    // not lower it.
    EXPECT_EQ(AllocationCount(), before + 1);
    {
        ScopedAllocationFailure failure;
        EXPECT_EQ(::operator new(100, std::align_val_t(64), std::nothrow), nullptr);
    }
    // The failure guard has left its scope, so the same nothrow form, this time without an
    // alignment, has to obtain memory again.
    void* q = ::operator new(100, std::nothrow);
    EXPECT_NE(q, nullptr);
    ::operator delete(q);
}
