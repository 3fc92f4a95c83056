// SSE2 kernels of the real FFT: one complex value per register. Internal linkage:
// included by the SSE2 level and by the wider ones (which use these for short tails).
// The butterflies are FftButterflies.h's over Sse2Ops; the split step and the complex
// product are written here.
#ifndef FILTER_FFT_KERNELS_SSE2_H
#define FILTER_FFT_KERNELS_SSE2_H

#include "FftButterflies.h"

#include <emmintrin.h>

#include <cstddef>

namespace {

// The SSE2 vector operations of the butterflies (FftButterflies.h).
struct Sse2Ops {
    typedef __m128d V;
    typedef Sse2Ops Narrower; // every stream fits
    static constexpr size_t kComplex = 1;
    static V Load(const double* p) { return _mm_loadu_pd(p); }
    static void Store(double* p, V v) { _mm_storeu_pd(p, v); }
    static V Splat(double x) { return _mm_set1_pd(x); }
    static V Add(V a, V b) { return _mm_add_pd(a, b); }
    static V Sub(V a, V b) { return _mm_sub_pd(a, b); }
    static V Swap(V v) { return _mm_shuffle_pd(v, v, 1); }
    // v * w, or v * conj(w) for the inverse direction, with the real and imaginary parts of
    // w in both lanes of wr and wi.
    template <bool inverse> static V Mul(V v, V wr, V wi) {
        const V t = _mm_mul_pd(Swap(v), wi);
        const V sign = inverse ? _mm_set_pd(-0.0, 0.0) : _mm_set_pd(0.0, -0.0);
        return _mm_add_pd(_mm_mul_pd(v, wr), _mm_xor_pd(t, sign));
    }
    // j * v, or -j * v for the inverse direction.
    template <bool inverse> static V MulJ(V v) {
        const V sign = inverse ? _mm_set_pd(-0.0, 0.0) : _mm_set_pd(0.0, -0.0);
        return _mm_xor_pd(Swap(v), sign);
    }
    template <bool inverse> static V AddJ(V a, V b) { return Add(a, MulJ<inverse>(b)); }
    template <bool inverse> static V SubJ(V a, V b) { return Sub(a, MulJ<inverse>(b)); }
    static V RealParts(V v) { return _mm_unpacklo_pd(v, v); }
    static V ImagParts(V v) { return _mm_unpackhi_pd(v, v); }
    static V LoadTwiddles(const double* w, size_t) { return Load(w); }
    static void StoreOutputs(double* y, size_t, V y0, V y1, V y2, V y3) {
        _mm_storeu_pd(y, y0);
        _mm_storeu_pd(y + 2, y1);
        _mm_storeu_pd(y + 4, y2);
        _mm_storeu_pd(y + 6, y3);
    }
};

struct Sse2Kernels : FftButterflies<Sse2Ops> {
    static __m128d Swap(__m128d v) { return Sse2Ops::Swap(v); }
    static __m128d Conj(__m128d v) { return _mm_xor_pd(v, _mm_set_pd(-0.0, 0.0)); }
    // v * w, or v * conj(w) for the inverse direction.
    template <bool inverse> static __m128d Mul(__m128d v, __m128d w) {
        return Sse2Ops::Mul<inverse>(v, _mm_unpacklo_pd(w, w), _mm_unpackhi_pd(w, w));
    }

    // Complex spectrum z of the n even/odd pairs -> real spectrum of N = 2n reals.
    static void SplitForward(const double* z, double* out, size_t n, const double* tw, double f,
                             int packed) {
        const ptrdiff_t shift = packed ? -1 : 0; // bin k at out + 2k + shift
        const double z0r = z[0], z0i = z[1];
        out[0] = (z0r + z0i) * f;
        out[packed ? 2 * n - 1 : 1] = (z0r - z0i) * f;
        SplitForwardBins(z, out, n, 1, n / 2, tw, f, shift);
    }

    // Bins k and n - k for k in [first, last) (k < n - k), and the middle bin n/2 when
    // last is n/2. shift: -1 for the packed layout, 0 for the internal one.
    static void SplitForwardBins(const double* z, double* out, size_t n, size_t first, size_t last,
                                 const double* tw, double f, ptrdiff_t shift) {
        const __m128d h = _mm_set1_pd(0.5 * f);
        for (size_t k = first; k < last; ++k) {
            const double* w = tw + 8 * (k >> 1) + 2 * (k & 1);
            const __m128d A = _mm_loadu_pd(z + 2 * k), B = _mm_loadu_pd(z + 2 * (n - k));
            const __m128d S = _mm_mul_pd(_mm_add_pd(A, B), h), M = _mm_mul_pd(_mm_sub_pd(A, B), h);
            // Even part E = (S.re, M.im); odd part O = (S.im, -M.re) = swap(P) with P = (M.re,
            // S.im); T = w O = w.re O + w.im P.
            const __m128d E = _mm_shuffle_pd(S, M, 2), P = _mm_shuffle_pd(M, S, 2);
            const __m128d O = _mm_xor_pd(Swap(P), _mm_set_pd(-0.0, 0.0));
            const __m128d T =
                _mm_add_pd(_mm_mul_pd(_mm_loadu_pd(w), O), _mm_mul_pd(_mm_loadu_pd(w + 4), P));
            _mm_storeu_pd(out + 2 * k + shift, _mm_add_pd(E, T));
            _mm_storeu_pd(out + 2 * (n - k) + shift, Conj(_mm_sub_pd(E, T)));
        }
        if (last == n / 2)
            _mm_storeu_pd(out + n + shift, _mm_mul_pd(Conj(_mm_loadu_pd(z + n)), _mm_set1_pd(f)));
    }

    static void SplitInverse(const double* in, double* z, size_t n, const double* tw, double g,
                             int packed) {
        const ptrdiff_t shift = packed ? -1 : 0;
        const double x0 = in[0], xn = in[packed ? 2 * n - 1 : 1];
        z[0] = (x0 + xn) * g;
        z[1] = (x0 - xn) * g;
        SplitInverseBins(in, z, n, 1, n / 2, tw, g, shift);
    }

    // Bin k of the complex spectrum (r) and its mirror n - k (q) from the bins P = k and
    // B = n - k of the real one; gv = s_i in both lanes.
    static void InverseBin(__m128d P, __m128d B, const double* tw, size_t k, __m128d gv, __m128d* r,
                           __m128d* q) {
        const double* w = tw + 8 * (k >> 1) + 2 * (k & 1);
        const __m128d S = _mm_mul_pd(_mm_add_pd(P, B), gv), M = _mm_mul_pd(_mm_sub_pd(P, B), gv);
        // E = (S.re, M.im), T = (M.re, S.im); i conj(w) T = w.re U + w.im T, U = i T.
        const __m128d E = _mm_shuffle_pd(S, M, 2), T = _mm_shuffle_pd(M, S, 2);
        const __m128d U = _mm_xor_pd(Swap(T), _mm_set_pd(0.0, -0.0));
        const __m128d iO =
            _mm_add_pd(_mm_mul_pd(_mm_loadu_pd(w), U), _mm_mul_pd(_mm_loadu_pd(w + 4), T));
        *r = _mm_add_pd(E, iO);
        *q = Conj(_mm_sub_pd(E, iO));
    }

    static void SplitInverseBins(const double* in, double* z, size_t n, size_t first, size_t last,
                                 const double* tw, double g, ptrdiff_t shift) {
        const __m128d gv = _mm_set1_pd(g);
        for (size_t k = first; k < last; ++k) {
            __m128d r, q;
            InverseBin(_mm_loadu_pd(in + 2 * k + shift), _mm_loadu_pd(in + 2 * (n - k) + shift), tw,
                       k, gv, &r, &q);
            _mm_storeu_pd(z + 2 * k, r);
            _mm_storeu_pd(z + 2 * (n - k), q);
        }
        if (last == n / 2)
            _mm_storeu_pd(z + n,
                          _mm_mul_pd(Conj(_mm_loadu_pd(in + n + shift)), _mm_set1_pd(2.0 * g)));
    }

    // buffer[j] <- buffer[j] x factor[j] for pairs interleaved complex values.
    static void MultiplyComplex(const double* factor, double* buffer, size_t pairs) {
        for (size_t j = 0; j < 2 * pairs; j += 2) {
            const __m128d v = _mm_loadu_pd(buffer + j), w = _mm_loadu_pd(factor + j);
            _mm_storeu_pd(buffer + j, Mul<false>(v, w));
        }
    }
};

} // namespace

#endif // FILTER_FFT_KERNELS_SSE2_H
