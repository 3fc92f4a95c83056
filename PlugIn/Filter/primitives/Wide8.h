// Eight doubles per value (four interleaved complex values) as a GCC vector type, for the
// width-8 kernels. The kernels are written once over these operations and compiled twice:
// with -mavx512f (one zmm register per value, the shipped AVX-512 level) and with -mavx2
// -mfma (two ymm registers per value, a test level that runs the same kernel source on
// processors without AVX-512).
//
// Both translation units are compiled with -ffp-contract=off: every rounding is either a
// plain IEEE operation written in the source or an explicit Fma below, so the two builds
// round alike. Internal linkage; every function is inlined, so no 64-byte value is ever
// passed through a call (the -Wpsabi note of the AVX2 build is about such calls).
#ifndef FILTER_WIDE8_H
#define FILTER_WIDE8_H

#if !defined(__FMA__) || !(defined(__AVX512F__) || defined(__AVX2__))
#error "Wide8.h needs AVX-512F or AVX2, and FMA, code generation"
#endif

#include <immintrin.h>

#include <cstdint>

namespace {

typedef double V8 __attribute__((vector_size(64)));
typedef int64_t I8 __attribute__((vector_size(64)));
typedef double V4 __attribute__((vector_size(32)));
typedef double V2 __attribute__((vector_size(16)));
// The same with the alignment of a double, for loads and stores at any double address.
typedef double V8Unaligned __attribute__((vector_size(64), aligned(8), may_alias));
typedef double V4Unaligned __attribute__((vector_size(32), aligned(8), may_alias));
typedef double V2Unaligned __attribute__((vector_size(16), aligned(8), may_alias));

#define WIDE8_INLINE inline __attribute__((always_inline))

WIDE8_INLINE V8 Load8(const double* p) {
    return *reinterpret_cast<const V8Unaligned*>(p);
}

WIDE8_INLINE void Store8(double* p, V8 v) {
    *reinterpret_cast<V8Unaligned*>(p) = v;
}

WIDE8_INLINE V8 Splat8(double x) {
    return V8{x, x, x, x, x, x, x, x};
}

// a * b + c with one rounding per lane.
WIDE8_INLINE V8 Fma(V8 a, V8 b, V8 c) {
#if defined(__AVX512F__)
    return (V8)_mm512_fmadd_pd((__m512d)a, (__m512d)b, (__m512d)c);
#else
    const V4 lo = (V4)_mm256_fmadd_pd((__m256d)__builtin_shufflevector(a, a, 0, 1, 2, 3),
                                      (__m256d)__builtin_shufflevector(b, b, 0, 1, 2, 3),
                                      (__m256d)__builtin_shufflevector(c, c, 0, 1, 2, 3));
    const V4 hi = (V4)_mm256_fmadd_pd((__m256d)__builtin_shufflevector(a, a, 4, 5, 6, 7),
                                      (__m256d)__builtin_shufflevector(b, b, 4, 5, 6, 7),
                                      (__m256d)__builtin_shufflevector(c, c, 4, 5, 6, 7));
    return __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7);
#endif
}

// Complex helpers: lanes 2k (real parts) and 2k + 1 (imaginary parts).
WIDE8_INLINE V8 SwapParts(V8 v) {
    return __builtin_shufflevector(v, v, 1, 0, 3, 2, 5, 4, 7, 6);
}

WIDE8_INLINE V8 RealParts(V8 v) { // real part in both lanes of each value
    return __builtin_shufflevector(v, v, 0, 0, 2, 2, 4, 4, 6, 6);
}

WIDE8_INLINE V8 ImagParts(V8 v) { // imaginary part in both lanes of each value
    return __builtin_shufflevector(v, v, 1, 1, 3, 3, 5, 5, 7, 7);
}

// Sign flips (exact) of the real lanes or of the imaginary lanes.
WIDE8_INLINE V8 NegateReal(V8 v) {
    return (V8)((I8)v ^ (I8)V8{-0.0, 0.0, -0.0, 0.0, -0.0, 0.0, -0.0, 0.0});
}

WIDE8_INLINE V8 NegateImag(V8 v) {
    return (V8)((I8)v ^ (I8)V8{0.0, -0.0, 0.0, -0.0, 0.0, -0.0, 0.0, -0.0});
}

} // namespace

#endif // FILTER_WIDE8_H
