// Width-8 kernels of the real FFT over the vector type of Wide8.h: four complex values per
// value. Compiled by KernelsAvx512.cpp (the AVX-512 level) and KernelsWide8OnAvx2.cpp (the same
// source for AVX2, a test level).
//
// The radix-4 stages, the last butterflies of transforms with a radix-4 stage and the complex
// product run four complex values at a time (the first stage four indices p at a time, its
// twiddles loaded from two pairs). Where the layout does not give four consecutive values of
// one stream (the last stage of transforms short enough to have no other, s == 1) and in the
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
    typedef Avx2Ops Narrower; // streams of fewer than four complex values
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
    template <bool inverse> static WIDE8_INLINE V AddJ(V a, V b) { return a + MulJ<inverse>(b); }
    template <bool inverse> static WIDE8_INLINE V SubJ(V a, V b) { return a - MulJ<inverse>(b); }
    static WIDE8_INLINE V RealParts(V v) { return ::RealParts(v); }
    static WIDE8_INLINE V ImagParts(V v) { return ::ImagParts(v); }
    // Indices p, p + 1 from w, p + 2, p + 3 from the next pair (pairStride doubles on).
    static WIDE8_INLINE V LoadTwiddles(const double* w, size_t pairStride) {
        const V4 a = *reinterpret_cast<const V4Unaligned*>(w);
        const V4 b = *reinterpret_cast<const V4Unaligned*>(w + pairStride);
        return __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7);
    }
    // The values of index p + i (lane pair i of every vector) at y + laneStride i: a 4 x 4
    // transpose of complex values.
    static WIDE8_INLINE void StoreOutputs(double* y, size_t laneStride, V y0, V y1, V y2, V y3) {
        V rows[4] = {y0, y1, y2, y3};
        Transpose(rows);
        for (int i = 0; i < 4; ++i)
            Store8(y + i * laneStride, rows[i]);
    }
    // For the transforms held in registers (FftShort.h).
    static WIDE8_INLINE double Low(V v) { return v[0]; }
    static WIDE8_INLINE double LowImag(V v) { return v[1]; }
    static WIDE8_INLINE V Times(V a, V b) { return a * b; }
    static WIDE8_INLINE V MulAdd(V a, V b, V c) { return Fma(a, b, c); }
    static WIDE8_INLINE V Conj(V v) { return NegateImag(v); }
    static WIDE8_INLINE V Negate(V v) { return -v; }
    static WIDE8_INLINE V Reverse(V v) {
        return __builtin_shufflevector(v, v, 6, 7, 4, 5, 2, 3, 0, 1);
    }
    static WIDE8_INLINE void StoreFirst(double* p, V v) {
        p[0] = v[0];
        p[1] = v[1];
    }
    static WIDE8_INLINE V RealImag(V a, V b) {
        return __builtin_shufflevector(a, b, 0, 9, 2, 11, 4, 13, 6, 15);
    }
    static WIDE8_INLINE V SetFirst(V v, double re, double im) {
        v[0] = re;
        v[1] = im;
        return v;
    }
    // Values 1 .. 3 of v stored from p on, and loaded from p on with a value 0 of zero.
    static WIDE8_INLINE void StoreTail(double* p, V v) {
        *reinterpret_cast<V4Unaligned*>(p) = __builtin_shufflevector(v, v, 2, 3, 4, 5);
        *reinterpret_cast<V2Unaligned*>(p + 4) = __builtin_shufflevector(v, v, 6, 7);
    }
    static WIDE8_INLINE V LoadTail(const double* p) {
        const V4 a = *reinterpret_cast<const V4Unaligned*>(p);
        const V2 b = *reinterpret_cast<const V2Unaligned*>(p + 4);
        const V4 c = __builtin_shufflevector(b, V2{0.0, 0.0}, 2, 3, 0, 1);
        return __builtin_shufflevector(c, a, 0, 1, 4, 5, 6, 7, 2, 3);
    }
    // Value 0 of hi, then values 3, 2, 1 of lo.
    static WIDE8_INLINE V Mirror(V hi, V lo) {
        return __builtin_shufflevector(lo, hi, 8, 9, 6, 7, 4, 5, 2, 3);
    }
    // rows[i] value l becomes rows[l] value i: a 4 x 4 transpose of complex values.
    static WIDE8_INLINE void Transpose(V* rows) {
        const V a = __builtin_shufflevector(rows[0], rows[1], 0, 1, 8, 9, 4, 5, 12, 13);
        const V b = __builtin_shufflevector(rows[0], rows[1], 2, 3, 10, 11, 6, 7, 14, 15);
        const V c = __builtin_shufflevector(rows[2], rows[3], 0, 1, 8, 9, 4, 5, 12, 13);
        const V d = __builtin_shufflevector(rows[2], rows[3], 2, 3, 10, 11, 6, 7, 14, 15);
        rows[0] = __builtin_shufflevector(a, c, 0, 1, 2, 3, 8, 9, 10, 11);
        rows[1] = __builtin_shufflevector(b, d, 0, 1, 2, 3, 8, 9, 10, 11);
        rows[2] = __builtin_shufflevector(a, c, 4, 5, 6, 7, 12, 13, 14, 15);
        rows[3] = __builtin_shufflevector(b, d, 4, 5, 6, 7, 12, 13, 14, 15);
    }
    // The split twiddles of bins k .. k + 3 (k even): two pairs, 8 doubles apart.
    static WIDE8_INLINE V SplitPart(const double* w) {
        const V4 lo = *reinterpret_cast<const V4Unaligned*>(w);
        const V4 hi = *reinterpret_cast<const V4Unaligned*>(w + 8);
        return __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7);
    }
    static WIDE8_INLINE void LoadSplitTwiddles(const double* tw, size_t k, V* wr, V* wi) {
        *wr = SplitPart(tw + 4 * k);
        *wi = SplitPart(tw + 4 * k + 4);
    }
};

struct Wide8Kernels : FftButterflies<Wide8Ops> {
    // The four complex values at p + 6, p + 4, p + 2, p in this order, and the converse store.
    static WIDE8_INLINE V8 LoadReversed(const double* p) {
        const V8 v = Load8(p);
        return __builtin_shufflevector(v, v, 6, 7, 4, 5, 2, 3, 0, 1);
    }
    static WIDE8_INLINE void StoreReversed(double* p, V8 v) {
        Store8(p, __builtin_shufflevector(v, v, 6, 7, 4, 5, 2, 3, 0, 1));
    }
    static WIDE8_INLINE V8 SplitTwiddles(const double* w) { return Wide8Ops::SplitPart(w); }
    static WIDE8_INLINE V8 RealImag(V8 a, V8 b) { return Wide8Ops::RealImag(a, b); }
    // Bins k .. k + 3 with their mirrors, for k = 2, 6, ... while k + 3 < n/2 (the split step
    // of Avx2Kernels around it); the first bin left.
    static size_t SplitForwardBins(const double* z, double* out, size_t n, const double* tw,
                                   double f, ptrdiff_t shift) {
        const V8 h = Splat8(0.5 * f);
        size_t k = 2;
        for (; k + 4 <= n / 2; k += 4) {
            const V8 A = Load8(z + 2 * k);
            const V8 B = LoadReversed(z + 2 * (n - k - 3));
            const V8 S = (A + B) * h, M = (A - B) * h;
            const V8 E = RealImag(S, M), P = RealImag(M, S);
            const V8 O = NegateImag(SwapParts(P));
            const V8 T = Fma(SplitTwiddles(tw + 4 * k), O, SplitTwiddles(tw + 4 * k + 4) * P);
            Store8(out + 2 * k + shift, E + T);
            StoreReversed(out + 2 * (n - k - 3) + shift, NegateImag(E - T));
        }
        return k;
    }

    static size_t SplitInverseBins(const double* in, double* z, size_t n, const double* tw,
                                   double g, ptrdiff_t shift) {
        const V8 gv = Splat8(g);
        size_t k = 2;
        for (; k + 4 <= n / 2; k += 4) {
            const V8 P = Load8(in + 2 * k + shift);
            const V8 B = LoadReversed(in + 2 * (n - k - 3) + shift);
            const V8 S = (P + B) * gv, M = (P - B) * gv;
            const V8 E = RealImag(S, M), T = RealImag(M, S);
            const V8 U = NegateReal(SwapParts(T));
            const V8 iO = Fma(SplitTwiddles(tw + 4 * k), U, SplitTwiddles(tw + 4 * k + 4) * T);
            Store8(z + 2 * k, E + iO);
            StoreReversed(z + 2 * (n - k - 3), NegateImag(E - iO));
        }
        return k;
    }

    static void SplitForward(const double* z, double* out, size_t n, const double* tw, double f,
                             int packed) {
        Avx2Kernels::SplitForwardWith<Wide8Kernels>(z, out, n, tw, f, packed);
    }

    static void SplitInverse(const double* in, double* z, size_t n, const double* tw, double g,
                             int packed) {
        Avx2Kernels::SplitInverseWith<Wide8Kernels>(in, z, n, tw, g, packed);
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
