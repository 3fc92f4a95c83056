// SSE2 kernels of the real FFT: one complex value per register. Internal linkage:
// included by the SSE2 and the wider kernel files (which use these for short tails).
#ifndef FILTER_FFT_KERNELS_SSE2_H
#define FILTER_FFT_KERNELS_SSE2_H

#include <emmintrin.h>

#include <cstddef>

namespace {

struct Sse2Kernels {
    static __m128d Swap(__m128d v) { return _mm_shuffle_pd(v, v, 1); }
    static __m128d Conj(__m128d v) { return _mm_xor_pd(v, _mm_set_pd(-0.0, 0.0)); }
    // v * w, or v * conj(w) for the inverse direction.
    template <bool inverse> static __m128d Mul(__m128d v, __m128d w) {
        const __m128d wr = _mm_unpacklo_pd(w, w);
        const __m128d wi = _mm_unpackhi_pd(w, w);
        const __m128d t = _mm_mul_pd(Swap(v), wi);
        const __m128d sign = inverse ? _mm_set_pd(-0.0, 0.0) : _mm_set_pd(0.0, -0.0);
        return _mm_add_pd(_mm_mul_pd(v, wr), _mm_xor_pd(t, sign));
    }
    // j * v, or -j * v for the inverse direction.
    template <bool inverse> static __m128d MulJ(__m128d v) {
        const __m128d sign = inverse ? _mm_set_pd(-0.0, 0.0) : _mm_set_pd(0.0, -0.0);
        return _mm_xor_pd(Swap(v), sign);
    }

    template <bool inverse>
    static void Radix4(const double* x, double* y, size_t L, size_t s, const double* tw) {
        const size_t n1 = L / 4;
        for (size_t p = 0; p < n1; ++p) {
            const double* w = tw + 2 * ((p >> 1) * 6 + (p & 1));
            const __m128d w1 = _mm_loadu_pd(w), w2 = _mm_loadu_pd(w + 4),
                          w3 = _mm_loadu_pd(w + 8);
            const double* x0 = x + 2 * s * p;
            const double* x1 = x0 + 2 * s * n1;
            const double* x2 = x1 + 2 * s * n1;
            const double* x3 = x2 + 2 * s * n1;
            double* y0 = y + 8 * s * p;
            for (size_t q = 0; q < 2 * s; q += 2) {
                const __m128d a = _mm_loadu_pd(x0 + q), b = _mm_loadu_pd(x1 + q),
                              c = _mm_loadu_pd(x2 + q), d = _mm_loadu_pd(x3 + q);
                const __m128d apc = _mm_add_pd(a, c), amc = _mm_sub_pd(a, c);
                const __m128d bpd = _mm_add_pd(b, d), jbmd = MulJ<inverse>(_mm_sub_pd(b, d));
                _mm_storeu_pd(y0 + q, _mm_add_pd(apc, bpd));
                _mm_storeu_pd(y0 + 2 * s + q, Mul<inverse>(_mm_sub_pd(amc, jbmd), w1));
                _mm_storeu_pd(y0 + 4 * s + q, Mul<inverse>(_mm_sub_pd(apc, bpd), w2));
                _mm_storeu_pd(y0 + 6 * s + q, Mul<inverse>(_mm_add_pd(amc, jbmd), w3));
            }
        }
    }

    template <bool inverse> static void Last4(const double* x, double* y, size_t s) {
        for (size_t q = 0; q < 2 * s; q += 2) {
            const __m128d a = _mm_loadu_pd(x + q), b = _mm_loadu_pd(x + 2 * s + q),
                          c = _mm_loadu_pd(x + 4 * s + q), d = _mm_loadu_pd(x + 6 * s + q);
            const __m128d apc = _mm_add_pd(a, c), amc = _mm_sub_pd(a, c);
            const __m128d bpd = _mm_add_pd(b, d), jbmd = MulJ<inverse>(_mm_sub_pd(b, d));
            _mm_storeu_pd(y + q, _mm_add_pd(apc, bpd));
            _mm_storeu_pd(y + 2 * s + q, _mm_sub_pd(amc, jbmd));
            _mm_storeu_pd(y + 4 * s + q, _mm_sub_pd(apc, bpd));
            _mm_storeu_pd(y + 6 * s + q, _mm_add_pd(amc, jbmd));
        }
    }

    static void Last2(const double* x, double* y, size_t s) {
        for (size_t q = 0; q < 2 * s; q += 2) {
            const __m128d a = _mm_loadu_pd(x + q), b = _mm_loadu_pd(x + 2 * s + q);
            _mm_storeu_pd(y + q, _mm_add_pd(a, b));
            _mm_storeu_pd(y + 2 * s + q, _mm_sub_pd(a, b));
        }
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
    static void SplitForwardBins(const double* z, double* out, size_t n, size_t first,
                                 size_t last, const double* tw, double f, ptrdiff_t shift) {
        const __m128d h = _mm_set1_pd(0.5 * f);
        for (size_t k = first; k < last; ++k) {
            const __m128d A = _mm_loadu_pd(z + 2 * k);
            const __m128d B = Conj(_mm_loadu_pd(z + 2 * (n - k)));
            const __m128d E = _mm_mul_pd(_mm_add_pd(A, B), h);
            const __m128d O = MulJ<true>(_mm_mul_pd(_mm_sub_pd(A, B), h));
            const __m128d T = Mul<false>(O, _mm_loadu_pd(tw + 2 * k));
            _mm_storeu_pd(out + 2 * k + shift, _mm_add_pd(E, T));
            _mm_storeu_pd(out + 2 * (n - k) + shift, Conj(_mm_sub_pd(E, T)));
        }
        if (last == n / 2)
            _mm_storeu_pd(out + n + shift, _mm_mul_pd(Conj(_mm_loadu_pd(z + n)), _mm_set1_pd(f)));
    }

    // Real spectrum -> complex spectrum of the even/odd pairs, times 2g.
    static void SplitInverse(const double* in, double* z, size_t n, const double* tw, double g,
                             int packed) {
        const ptrdiff_t shift = packed ? -1 : 0;
        const double x0 = in[0], xn = in[packed ? 2 * n - 1 : 1];
        z[0] = (x0 + xn) * g;
        z[1] = (x0 - xn) * g;
        SplitInverseBins(in, z, n, 1, n / 2, tw, g, shift);
    }

    static void SplitInverseBins(const double* in, double* z, size_t n, size_t first, size_t last,
                                 const double* tw, double g, ptrdiff_t shift) {
        const __m128d gv = _mm_set1_pd(g);
        for (size_t k = first; k < last; ++k) {
            const __m128d P = _mm_loadu_pd(in + 2 * k + shift);
            const __m128d Q = Conj(_mm_loadu_pd(in + 2 * (n - k) + shift));
            const __m128d E = _mm_mul_pd(_mm_add_pd(P, Q), gv);
            const __m128d T = _mm_mul_pd(_mm_sub_pd(P, Q), gv);
            const __m128d iO = MulJ<false>(Mul<true>(T, _mm_loadu_pd(tw + 2 * k)));
            _mm_storeu_pd(z + 2 * k, _mm_add_pd(E, iO));
            _mm_storeu_pd(z + 2 * (n - k), Conj(_mm_sub_pd(E, iO)));
        }
        if (last == n / 2)
            _mm_storeu_pd(z + n, _mm_mul_pd(Conj(_mm_loadu_pd(in + n + shift)),
                                            _mm_set1_pd(2.0 * g)));
    }
};

} // namespace

#endif // FILTER_FFT_KERNELS_SSE2_H
