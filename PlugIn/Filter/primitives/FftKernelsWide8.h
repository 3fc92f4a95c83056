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

struct Wide8Kernels {
    // Streams of s complex values hold whole vectors when 2 s is a multiple of 8.
    static bool Fits(size_t s) { return s % 4 == 0; }

    // v * (wr + i wi) with wr, wi in both lanes of each value; v * conj(w) for the inverse.
    template <bool inverse> static WIDE8_INLINE V8 Mul(V8 v, V8 wr, V8 wi) {
        const V8 t = SwapParts(v) * wi;
        return Fma(v, wr, inverse ? NegateImag(t) : NegateReal(t));
    }
    // j * v, or -j * v for the inverse direction.
    template <bool inverse> static WIDE8_INLINE V8 MulJ(V8 v) {
        return inverse ? NegateImag(SwapParts(v)) : NegateReal(SwapParts(v));
    }

    template <bool inverse>
    static void Radix4(const double* x, double* y, size_t L, size_t s, const double* tw) {
        if (!Fits(s)) {
            Avx2Kernels::Radix4<inverse>(x, y, L, s, tw);
            return;
        }
        const size_t n1 = L / 4;
        for (size_t p = 0; p < n1; ++p) {
            const double* w = tw + 2 * ((p >> 1) * 6 + (p & 1));
            const V8 w1r = Splat8(w[0]), w1i = Splat8(w[1]);
            const V8 w2r = Splat8(w[4]), w2i = Splat8(w[5]);
            const V8 w3r = Splat8(w[8]), w3i = Splat8(w[9]);
            const double* x0 = x + 2 * s * p;
            const double* x1 = x0 + 2 * s * n1;
            const double* x2 = x1 + 2 * s * n1;
            const double* x3 = x2 + 2 * s * n1;
            double* y0 = y + 8 * s * p;
            for (size_t q = 0; q < 2 * s; q += 8) {
                const V8 a = Load8(x0 + q), b = Load8(x1 + q), c = Load8(x2 + q), d = Load8(x3 + q);
                const V8 apc = a + c, amc = a - c, bpd = b + d;
                const V8 jbmd = MulJ<inverse>(b - d);
                Store8(y0 + q, apc + bpd);
                Store8(y0 + 2 * s + q, Mul<inverse>(amc - jbmd, w1r, w1i));
                Store8(y0 + 4 * s + q, Mul<inverse>(apc - bpd, w2r, w2i));
                Store8(y0 + 6 * s + q, Mul<inverse>(amc + jbmd, w3r, w3i));
            }
        }
    }

    template <bool inverse> static void Last4(const double* x, double* y, size_t s) {
        if (!Fits(s)) {
            Avx2Kernels::Last4<inverse>(x, y, s);
            return;
        }
        for (size_t q = 0; q < 2 * s; q += 8)
            Butterfly4<inverse>(Load8(x + q), Load8(x + 2 * s + q), Load8(x + 4 * s + q),
                                Load8(x + 6 * s + q), y + q, 2 * s);
    }

    // Radix-8 butterflies: a radix-2 step with the eighth roots, then two radix-4 ones.
    template <bool inverse> static void Last8(const double* x, double* y, size_t s) {
        if (!Fits(s)) {
            Avx2Kernels::Last8<inverse>(x, y, s);
            return;
        }
        const double r = 0.707106781186547524400844362104849039;
        const V8 rp = Splat8(r), rn = Splat8(-r);
        for (size_t q = 0; q < 2 * s; q += 8) {
            V8 v[8];
#pragma GCC unroll 8
            for (int k = 0; k < 8; ++k)
                v[k] = Load8(x + 2 * s * k + q);
            const V8 a0 = v[0] + v[4], a1 = v[1] + v[5], a2 = v[2] + v[6], a3 = v[3] + v[7];
            const V8 b0 = v[0] - v[4];
            const V8 b1 = Mul<inverse>(v[1] - v[5], rp, rn);
            const V8 b2 = MulJ<!inverse>(v[2] - v[6]);
            const V8 b3 = Mul<inverse>(v[3] - v[7], rn, rn);
            Butterfly4<inverse>(a0, a1, a2, a3, y + q, 4 * s);
            Butterfly4<inverse>(b0, b1, b2, b3, y + 2 * s + q, 4 * s);
        }
    }

    // Radix-16 butterflies as two radix-4 layers with the sixteenth roots between them.
    template <bool inverse> static void Last16(const double* x, double* y, size_t s) {
        if (!Fits(s)) {
            Avx2Kernels::Last16<inverse>(x, y, s);
            return;
        }
        for (size_t q = 0; q < 2 * s; q += 8) {
            V8 v[16], t[16];
#pragma GCC unroll 16
            for (int k = 0; k < 16; ++k)
                v[k] = Load8(x + 2 * s * k + q);
#pragma GCC unroll 4
            for (int p = 0; p < 4; ++p)
                Dft4<inverse>(v[p], v[p + 4], v[p + 8], v[p + 12], t + 4 * p);
#pragma GCC unroll 4
            for (int p = 1; p < 4; ++p) {
#pragma GCC unroll 3
                for (int k = 1; k < 4; ++k) {
                    const double* w = kRoots16[p * k];
                    t[4 * p + k] = Mul<inverse>(t[4 * p + k], Splat8(w[0]), Splat8(w[1]));
                }
            }
#pragma GCC unroll 4
            for (int k = 0; k < 4; ++k)
                Butterfly4<inverse>(t[k], t[4 + k], t[8 + k], t[12 + k], y + 2 * s * k + q, 8 * s);
        }
    }

    static void Last2(const double* x, double* y, size_t s) {
        if (!Fits(s)) {
            Avx2Kernels::Last2(x, y, s);
            return;
        }
        for (size_t q = 0; q < 2 * s; q += 8) {
            const V8 a = Load8(x + q), b = Load8(x + 2 * s + q);
            Store8(y + q, a + b);
            Store8(y + 2 * s + q, a - b);
        }
    }

    template <bool inverse> static WIDE8_INLINE void Dft4(V8 a, V8 b, V8 c, V8 d, V8* out) {
        const V8 apc = a + c, amc = a - c, bpd = b + d, jbmd = MulJ<inverse>(b - d);
        out[0] = apc + bpd;
        out[1] = amc - jbmd;
        out[2] = apc - bpd;
        out[3] = amc + jbmd;
    }

    // Radix-4 butterfly of a..d stored at out, out + stride, ... (stride in doubles).
    template <bool inverse>
    static WIDE8_INLINE void Butterfly4(V8 a, V8 b, V8 c, V8 d, double* out, size_t stride) {
        const V8 apc = a + c, amc = a - c, bpd = b + d, jbmd = MulJ<inverse>(b - d);
        Store8(out, apc + bpd);
        Store8(out + stride, amc - jbmd);
        Store8(out + 2 * stride, apc - bpd);
        Store8(out + 3 * stride, amc + jbmd);
    }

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
            Store8(buffer + j, Mul<false>(Load8(buffer + j), RealParts(w), ImagParts(w)));
        }
        Avx2Kernels::MultiplyComplex(factor + j, buffer + j, pairs - j / 2);
    }
};

} // namespace

#endif // FILTER_FFT_KERNELS_WIDE8_H
