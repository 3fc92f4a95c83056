// Width-8 kernels of the real FFT over the vector type of Wide8.h: four complex values per
// value. Compiled by KernelsAvx512.cpp (the AVX-512 level) and KernelsWide8OnAvx2.cpp (the same
// source for AVX2, a test level).
//
// The radix-4 stages after the first, the last butterflies of those transforms and the
// complex product run four complex values at a time. Where the layout does not give four
// consecutive values of one stream (the first stage, whose twiddles are kept in pairs, and
// the last stage of transforms short enough to have no other, both with s == 1) and in the
// split step, the AVX2 kernels run: every processor with AVX-512F has AVX2 and FMA.
#ifndef FILTER_FFT_KERNELS_WIDE8_H
#define FILTER_FFT_KERNELS_WIDE8_H

#include "FftKernelsAvx2.h"
#include "Wide8.h"

#include <cstddef>

namespace {

// The width-8 vector operations of the butterflies (FftButterflies.h).
struct Wide8Ops {
    typedef V8 V;
    typedef Avx2Ops Narrower; // streams of fewer than four complex values, the first stage
    static constexpr size_t kComplex = 4;
    static WIDE8_INLINE V Load(const double* p) { return Load8(p); }
    static WIDE8_INLINE void Store(double* p, V v) { Store8(p, v); }
    static WIDE8_INLINE V Splat(double x) { return Splat8(x); }
    static WIDE8_INLINE V Add(V a, V b) { return a + b; }
    static WIDE8_INLINE V Sub(V a, V b) { return a - b; }
    // v * (wr + i wi) with wr, wi in both lanes of each value; v * conj(w) for the inverse.
    template <bool inverse> static WIDE8_INLINE V Mul(V v, V wr, V wi) {
        const V t = SwapParts(v) * wi;
        return Fma(v, wr, inverse ? NegateImag(t) : NegateReal(t));
    }
    // j * v, or -j * v for the inverse direction.
    template <bool inverse> static WIDE8_INLINE V MulJ(V v) {
        return inverse ? NegateImag(SwapParts(v)) : NegateReal(SwapParts(v));
    }
};

struct Wide8Kernels : FftButterflies<Wide8Ops> {
    static void SplitForward(const double* z, double* out, size_t n, const double* tw, double f,
                             int packed) {
        Avx2Kernels::SplitForward(z, out, n, tw, f, packed);
    }

    static void SplitInverse(const double* in, double* z, size_t n, const double* tw, double g,
                             int packed) {
        Avx2Kernels::SplitInverse(in, z, n, tw, g, packed);
    }

    // buffer[j] <- buffer[j] x factor[j] for pairs interleaved complex values.
    static void MultiplyComplex(const double* factor, double* buffer, size_t pairs) {
        size_t j = 0;
        for (; j + 8 <= 2 * pairs; j += 8) {
            const V8 w = Load8(factor + j);
            Store8(buffer + j, Wide8Ops::Mul<false>(Load8(buffer + j), RealParts(w), ImagParts(w)));
        }
        Avx2Kernels::MultiplyComplex(factor + j, buffer + j, pairs - j / 2);
    }
};

} // namespace

#endif // FILTER_FFT_KERNELS_WIDE8_H
