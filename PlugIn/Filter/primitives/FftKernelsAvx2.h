// AVX2+FMA kernels of the real FFT: two complex values per register. Internal linkage:
// included by the AVX2 level and by the width-8 levels (every processor with wider registers
// has AVX2 and FMA), which must be compiled with AVX2 and FMA enabled. The butterflies are
// FftButterflies.h's over Avx2Ops; the split step and the complex product are written here.
#ifndef FILTER_FFT_KERNELS_AVX2_H
#define FILTER_FFT_KERNELS_AVX2_H

#include "FftKernelsSse2.h"

#include <immintrin.h>

#include <cstddef>

namespace {

// The AVX2+FMA vector operations of the butterflies (FftButterflies.h).
struct Avx2Ops {
    typedef __m256d V;
    typedef Sse2Ops Narrower; // streams of one complex value
    static constexpr size_t kComplex = 2;
    static V Load(const double* p) { return _mm256_loadu_pd(p); }
    static void Store(double* p, V v) { _mm256_storeu_pd(p, v); }
    static V Splat(double x) { return _mm256_set1_pd(x); }
    static V Add(V a, V b) { return _mm256_add_pd(a, b); }
    static V Sub(V a, V b) { return _mm256_sub_pd(a, b); }
    static V Swap(V v) { return _mm256_permute_pd(v, 0x5); }
    // v * (wr + i wi) with wr, wi in both lanes of each value; conj for the inverse.
    template <bool inverse> static V Mul(V v, V wr, V wi) {
        const V t = _mm256_mul_pd(Swap(v), wi);
        return inverse ? _mm256_fmsubadd_pd(v, wr, t) : _mm256_fmaddsub_pd(v, wr, t);
    }
    template <bool inverse> static V MulJ(V v) {
        const V sign =
            inverse ? _mm256_set_pd(-0.0, 0.0, -0.0, 0.0) : _mm256_set_pd(0.0, -0.0, 0.0, -0.0);
        return _mm256_xor_pd(Swap(v), sign);
    }
    // a + i b is (a.re - b.im, a.im + b.re): one addsub of the swapped b; a - i b one fmsubadd
    // with a factor of one (exact, so rounded as the sum).
    template <bool inverse> static V AddJ(V a, V b) {
        return inverse ? FmSubAdd(a, Swap(b)) : _mm256_addsub_pd(a, Swap(b));
    }
    template <bool inverse> static V SubJ(V a, V b) {
        return inverse ? _mm256_addsub_pd(a, Swap(b)) : FmSubAdd(a, Swap(b));
    }
    // (a.re + b.re, a.im - b.im) per value.
    static V FmSubAdd(V a, V b) { return _mm256_fmsubadd_pd(a, _mm256_set1_pd(1.0), b); }
    // The values of indices p and p + 1 (the two lanes of each vector) at y and y + laneStride:
    // four lane-crossing permutes and four whole stores.
    static V RealParts(V v) { return _mm256_movedup_pd(v); }
    static V ImagParts(V v) { return _mm256_permute_pd(v, 0xF); }
    static V LoadTwiddles(const double* w, size_t) { return Load(w); }
    static void StoreOutputs(double* y, size_t laneStride, V y0, V y1, V y2, V y3) {
        double* z = y + laneStride;
        _mm256_storeu_pd(y, _mm256_permute2f128_pd(y0, y1, 0x20));
        _mm256_storeu_pd(y + 4, _mm256_permute2f128_pd(y2, y3, 0x20));
        _mm256_storeu_pd(z, _mm256_permute2f128_pd(y0, y1, 0x31));
        _mm256_storeu_pd(z + 4, _mm256_permute2f128_pd(y2, y3, 0x31));
    }
    // For the transforms held in registers (FftShort.h).
    static double Low(V v) { return _mm256_cvtsd_f64(v); }
    static double LowImag(V v) { return _mm256_cvtsd_f64(_mm256_permute_pd(v, 0x1)); }
    static V Times(V a, V b) { return _mm256_mul_pd(a, b); }
    static V MulAdd(V a, V b, V c) { return _mm256_fmadd_pd(a, b, c); }
    static V Conj(V v) { return _mm256_xor_pd(v, _mm256_set_pd(-0.0, 0.0, -0.0, 0.0)); }
    static V RealImag(V a, V b) { return _mm256_blend_pd(a, b, 0xA); }
    static V SetFirst(V v, double re, double im) {
        return _mm256_blend_pd(v, _mm256_set_pd(0.0, 0.0, im, re), 0x3);
    }
    // Values 1 .. of v stored from p on, and loaded from p on with a value 0 of zero.
    static void StoreTail(double* p, V v) { _mm_storeu_pd(p, _mm256_extractf128_pd(v, 1)); }
    static V LoadTail(const double* p) {
        return _mm256_insertf128_pd(_mm256_setzero_pd(), _mm_loadu_pd(p), 1);
    }
    // Value 0 of hi, then value 1 of lo.
    static V Mirror(V hi, V lo) { return _mm256_blend_pd(lo, hi, 0x3); }
    // rows[i] value l becomes rows[l] value i.
    static void Transpose(V* rows) {
        const V a = rows[0], b = rows[1];
        rows[0] = _mm256_permute2f128_pd(a, b, 0x20);
        rows[1] = _mm256_permute2f128_pd(a, b, 0x31);
    }
    // The split twiddles of bins k, k + 1 (k even).
    static void LoadSplitTwiddles(const double* tw, size_t k, V* wr, V* wi) {
        *wr = Load(tw + 4 * k);
        *wi = Load(tw + 4 * k + 4);
    }
};

struct Avx2Kernels : FftButterflies<Avx2Ops> {
    static __m256d Swap(__m256d v) { return Avx2Ops::Swap(v); }
    static __m256d Conj(__m256d v) { return _mm256_xor_pd(v, _mm256_set_pd(-0.0, 0.0, -0.0, 0.0)); }
    // Loads the complex values at p + 2 and p in this order, and the converse store.
    static __m256d LoadReversed(const double* p) {
        return _mm256_permute4x64_pd(_mm256_loadu_pd(p), 0x4E);
    }
    static void StoreReversed(double* p, __m256d v) {
        _mm256_storeu_pd(p, _mm256_permute4x64_pd(v, 0x4E));
    }
    // v * w for two interleaved twiddles w.
    template <bool inverse> static __m256d Mul(__m256d v, __m256d w) {
        return Avx2Ops::Mul<inverse>(v, _mm256_movedup_pd(w), _mm256_permute_pd(w, 0xF));
    }

    // The split step from bin 2 on in steps of wide (a multiple of 2) bins by Wide::Bins, the
    // rest two bins at a time; bins 0, 1 and n/2 around them.
    template <class Wide>
    static void SplitForwardWith(const double* z, double* out, size_t n, const double* tw, double f,
                                 int packed) {
        if (n < 8) {
            Sse2Kernels::SplitForward(z, out, n, tw, f, packed);
            return;
        }
        const ptrdiff_t shift = packed ? -1 : 0;
        const double z0r = z[0], z0i = z[1];
        out[0] = (z0r + z0i) * f;
        out[packed ? 2 * n - 1 : 1] = (z0r - z0i) * f;
        Sse2Kernels::SplitForwardBins(z, out, n, 1, 2, tw, f, shift);
        size_t k = Wide::SplitForwardBins(z, out, n, tw, f, shift);
        // Bins k, k+1 with their mirrors n-k, n-k-1, for k up to n/2 - 2. With h = f/2, the
        // even and odd parts E = h (A + conj B) and P = h (A - conj B) of the bins A and their
        // mirrors B, and T = -i w P, the bins are E + T and the mirrors conj(E - T); T is formed
        // as conj(T) by one fmsubadd and the sums by an fmsubadd with a factor of one and a
        // subtraction (the roundings of the plain sums and products, and for h a power of two
        // those of h (A + conj B) as well).
        const __m256d h = _mm256_set1_pd(0.5 * f), one = _mm256_set1_pd(1.0);
        const __m256d hs = _mm256_set_pd(-0.5 * f, 0.5 * f, -0.5 * f, 0.5 * f);
        for (; 2 * k + 2 < n; k += 2) {
            const __m256d A = _mm256_loadu_pd(z + 2 * k);
            const __m256d B = LoadReversed(z + 2 * (n - k - 1));
            const __m256d Ah = _mm256_mul_pd(A, h);
            const __m256d E = _mm256_fmadd_pd(B, hs, Ah), P = _mm256_fnmadd_pd(B, hs, Ah);
            const __m256d Ec = _mm256_fmsubadd_pd(B, h, Ah); // conj(E)
            const __m256d U = _mm256_mul_pd(_mm256_loadu_pd(tw + 4 * k + 4), P);
            const __m256d Tc = _mm256_fmsubadd_pd(_mm256_loadu_pd(tw + 4 * k), Swap(P), U);
            _mm256_storeu_pd(out + 2 * k + shift, _mm256_fmsubadd_pd(E, one, Tc));
            StoreReversed(out + 2 * (n - k - 1) + shift, _mm256_sub_pd(Ec, Tc));
        }
        Sse2Kernels::SplitForwardBins(z, out, n, n / 2, n / 2, tw, f, shift);
    }

    template <class Wide>
    static void SplitInverseWith(const double* in, double* z, size_t n, const double* tw, double g,
                                 int packed) {
        if (n < 8) {
            Sse2Kernels::SplitInverse(in, z, n, tw, g, packed);
            return;
        }
        const ptrdiff_t shift = packed ? -1 : 0;
        const double x0 = in[0], xn = in[packed ? 2 * n - 1 : 1];
        z[0] = (x0 + xn) * g;
        z[1] = (x0 - xn) * g;
        Sse2Kernels::SplitInverseBins(in, z, n, 1, 2, tw, g, shift);
        size_t k = Wide::SplitInverseBins(in, z, n, tw, g, shift);
        // E = g (P + conj B) and T = g (P - conj B) of the bins P and their mirrors B, and
        // the bins E + i w T and mirrors conj(E - i w T); -conj(i w T) by one fmaddsub.
        const __m256d gv = _mm256_set1_pd(g);
        const __m256d gs = _mm256_set_pd(-g, g, -g, g);
        for (; 2 * k + 2 < n; k += 2) {
            __m256d r, q;
            InverseBins(_mm256_loadu_pd(in + 2 * k + shift),
                        LoadReversed(in + 2 * (n - k - 1) + shift), tw, k, gv, gs, &r, &q);
            _mm256_storeu_pd(z + 2 * k, r);
            StoreReversed(z + 2 * (n - k - 1), q);
        }
        Sse2Kernels::SplitInverseBins(in, z, n, n / 2, n / 2, tw, g, shift);
    }

    // Bins k, k + 1 of the complex spectrum (r) and their mirrors n - k, n - k - 1 (q, in this
    // order) from the bins P = k, k + 1 and B = n - k, n - k - 1 of the real one: with E =
    // g (P + conj B) and T = g (P - conj B), the bins E + i w T and the mirrors conj(E - i w T);
    // -conj(i w T) by one fmaddsub. gv = g in every lane, gs = (g, -g, g, -g).
    static void InverseBins(__m256d P, __m256d B, const double* tw, size_t k, __m256d gv,
                            __m256d gs, __m256d* r, __m256d* q) {
        const __m256d Pg = _mm256_mul_pd(P, gv);
        const __m256d E = _mm256_fmadd_pd(B, gs, Pg), T = _mm256_fnmadd_pd(B, gs, Pg);
        const __m256d Ec = _mm256_fmsubadd_pd(B, gv, Pg); // conj(E)
        const __m256d V = _mm256_mul_pd(_mm256_loadu_pd(tw + 4 * k + 4), T);
        const __m256d iOn = _mm256_fmaddsub_pd(_mm256_loadu_pd(tw + 4 * k), Swap(T), V);
        *r = _mm256_addsub_pd(E, iOn);
        *q = _mm256_add_pd(Ec, iOn);
    }

    // The inverse split step of SplitInverse in place, from the packed layout (bin k at
    // 2 k - 1) to the complex spectrum (value k at 2 k), for n >= 8. Each store of two bins
    // reaches one double into the next two bins' input, so that input is loaded first; the
    // mirrors, stored from the top down, reach only input already read. The same arithmetic
    // as SplitInverse.
    static void SplitInversePackedInPlace(double* b, size_t n, const double* tw, double g) {
        const double x0 = b[0], xn = b[2 * n - 1];
        const __m128d g1 = _mm_set1_pd(g);
        __m128d r1, q1;
        Sse2Kernels::InverseBin(_mm_loadu_pd(b + 1), _mm_loadu_pd(b + 2 * n - 3), tw, 1, g1, &r1,
                                &q1);
        _mm_storeu_pd(b + 2 * n - 2, q1);
        const __m256d gv = _mm256_set1_pd(g);
        const __m256d gs = _mm256_set_pd(-g, g, -g, g);
        __m256d P = _mm256_loadu_pd(b + 3);
        _mm_storeu_pd(b + 2, r1);
        __m128d middle = _mm_setzero_pd();
        for (size_t k = 2; 2 * k + 2 < n; k += 2) {
            __m256d r, q;
            InverseBins(P, LoadReversed(b + 2 * (n - k - 1) - 1), tw, k, gv, gs, &r, &q);
            StoreReversed(b + 2 * (n - k - 1), q);
            if (2 * (k + 2) + 2 < n)
                P = _mm256_loadu_pd(b + 2 * (k + 2) - 1);
            else
                middle = _mm_loadu_pd(b + n - 1);
            _mm256_storeu_pd(b + 2 * k, r);
        }
        _mm_storeu_pd(b + n, _mm_mul_pd(Sse2Kernels::Conj(middle), _mm_set1_pd(2.0 * g)));
        b[0] = (x0 + xn) * g;
        b[1] = (x0 - xn) * g;
    }

    // The split steps run in place: the inverse in both layouts (SplitInversePackedInPlace, and
    // SplitInverse with in = z in the internal layout, whose bins keep their places), the
    // forward in the internal layout (SplitForward with z = out).
    static constexpr bool kSplitInPlace = true;

    // No wider bins: the two-bin loop starts at bin 2.
    struct NoWiderBins {
        static size_t SplitForwardBins(const double*, double*, size_t, const double*, double,
                                       ptrdiff_t) {
            return 2;
        }
        static size_t SplitInverseBins(const double*, double*, size_t, const double*, double,
                                       ptrdiff_t) {
            return 2;
        }
    };

    static void SplitForward(const double* z, double* out, size_t n, const double* tw, double f,
                             int packed) {
        SplitForwardWith<NoWiderBins>(z, out, n, tw, f, packed);
    }

    static void SplitInverse(const double* in, double* z, size_t n, const double* tw, double g,
                             int packed) {
        SplitInverseWith<NoWiderBins>(in, z, n, tw, g, packed);
    }

    // buffer[j] <- buffer[j] x factor[j] for pairs interleaved complex values.
    static void MultiplyComplex(const double* factor, double* buffer, size_t pairs) {
        size_t j = 0;
        for (; j + 4 <= 2 * pairs; j += 4) {
            const __m256d v = _mm256_loadu_pd(buffer + j), w = _mm256_loadu_pd(factor + j);
            _mm256_storeu_pd(buffer + j, Mul<false>(v, w));
        }
        for (; j < 2 * pairs; j += 2) {
            const __m128d v = _mm_loadu_pd(buffer + j), w = _mm_loadu_pd(factor + j);
            _mm_storeu_pd(buffer + j, Sse2Kernels::Mul<false>(v, w));
        }
    }
};

} // namespace

#endif // FILTER_FFT_KERNELS_AVX2_H
