// Integer helpers shared by the primitives and the effect: the alignment of every
// block they obtain, and powers of two.
#ifndef FILTER_INTEGER_MATH_H
#define FILTER_INTEGER_MATH_H

#include <cstddef>
#include <cstdint>

// Every block the primitives and the effect obtain starts on this boundary.
constexpr size_t kBlockAlignment = 64;

// bytes rounded up to a multiple of kBlockAlignment.
template <typename T> constexpr T AlignUp(T bytes) {
    return (bytes + T(kBlockAlignment) - 1) & ~(T(kBlockAlignment) - 1);
}

// floor(log2 v) for v >= 1 (the order of a power of two); 0 for v <= 1.
constexpr int32_t FloorLog2(int64_t v) {
    int32_t r = 0;
    while (v > 1) {
        v >>= 1;
        ++r;
    }
    return r;
}

// Smallest power of two not below n; 1 for n <= 1; at most 2^30.
constexpr int32_t PowerOfTwoAtLeast(int32_t n) {
    int32_t p = 1;
    for (int32_t k = 0; k < 30 && p < n; ++k)
        p *= 2;
    return p;
}

#endif // FILTER_INTEGER_MATH_H
