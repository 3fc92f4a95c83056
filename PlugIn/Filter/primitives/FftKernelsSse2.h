// SSE2 kernels of the real FFT: one complex value per register. Internal linkage:
// included by the SSE2 level and by the wider ones (which use these for short tails).
#ifndef FILTER_FFT_KERNELS_SSE2_H
#define FILTER_FFT_KERNELS_SSE2_H

#include <emmintrin.h>

#include <cstddef>

namespace {

// e^(-2 pi i j / 16) for the products j = p k (p, k < 4) of the radix-16 butterflies.
const double kRoots16[10][2] = {
    {1.0, 0.0},
    {0.923879532511286756128183189396788933, -0.382683432365089771728459984030398866},
    {0.707106781186547524400844362104849039, -0.707106781186547524400844362104849039},
    {0.382683432365089771728459984030398866, -0.923879532511286756128183189396788933},
    {0.0, -1.0},
    {-0.382683432365089771728459984030398866, -0.923879532511286756128183189396788933},
    {-0.707106781186547524400844362104849039, -0.707106781186547524400844362104849039},
    {-0.923879532511286756128183189396788933, -0.382683432365089771728459984030398866},
    {-1.0, 0.0},
    {-0.923879532511286756128183189396788933, 0.382683432365089771728459984030398866},
};

struct Sse2Kernels {
    static __m128d Swap(__m128d v) { return _mm_shuffle_pd(v, v, 1); }
    static __m128d Conj(__m128d v) { return _mm_xor_pd(v, _mm_set_pd(-0.0, 0.0)); }
    // v * w, or v * conj(w) for the inverse direction.
    template <bool inverse> static __m128d Mul(__m128d v, __m128d w) {
        return Mul<inverse>(v, _mm_unpacklo_pd(w, w), _mm_unpackhi_pd(w, w));
    }
    // The same with the real and imaginary parts of w in both lanes of wr and wi.
    template <bool inverse> static __m128d Mul(__m128d v, __m128d wr, __m128d wi) {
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
        if (s == 1) {
            // First stage: twiddles with their parts already in both lanes.
            const double* x1 = x + 2 * n1;
            const double* x2 = x1 + 2 * n1;
            const double* x3 = x2 + 2 * n1;
            for (size_t p = 0; p < n1; ++p) {
                const double* w = tw + 24 * (p >> 1) + 2 * (p & 1);
                const __m128d a = _mm_loadu_pd(x + 2 * p), b = _mm_loadu_pd(x1 + 2 * p),
                              c = _mm_loadu_pd(x2 + 2 * p), d = _mm_loadu_pd(x3 + 2 * p);
                __m128d out[4];
                Dft4<inverse>(a, b, c, d, out);
                double* y0 = y + 8 * p;
                _mm_storeu_pd(y0, out[0]);
                _mm_storeu_pd(y0 + 2, Mul<inverse>(out[1], _mm_loadu_pd(w), _mm_loadu_pd(w + 4)));
                _mm_storeu_pd(y0 + 4,
                              Mul<inverse>(out[2], _mm_loadu_pd(w + 8), _mm_loadu_pd(w + 12)));
                _mm_storeu_pd(y0 + 6,
                              Mul<inverse>(out[3], _mm_loadu_pd(w + 16), _mm_loadu_pd(w + 20)));
            }
            return;
        }
        for (size_t p = 0; p < n1; ++p) {
            const double* w = tw + 2 * ((p >> 1) * 6 + (p & 1));
            const __m128d w1 = _mm_loadu_pd(w), w2 = _mm_loadu_pd(w + 4), w3 = _mm_loadu_pd(w + 8);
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

    // Radix-8 butterflies: a radix-2 step with the eighth roots, then two radix-4 ones.
    template <bool inverse> static void Last8(const double* x, double* y, size_t s) {
        const double r = 0.707106781186547524400844362104849039;
        const __m128d w1 = _mm_set_pd(-r, r), w3 = _mm_set_pd(-r, -r);
        for (size_t q = 0; q < 2 * s; q += 2) {
            __m128d v[8];
#pragma GCC unroll 8
            for (int k = 0; k < 8; ++k)
                v[k] = _mm_loadu_pd(x + 2 * s * k + q);
            const __m128d a0 = _mm_add_pd(v[0], v[4]), a1 = _mm_add_pd(v[1], v[5]);
            const __m128d a2 = _mm_add_pd(v[2], v[6]), a3 = _mm_add_pd(v[3], v[7]);
            const __m128d b0 = _mm_sub_pd(v[0], v[4]);
            const __m128d b1 = Mul<inverse>(_mm_sub_pd(v[1], v[5]), w1);
            const __m128d b2 = MulJ<!inverse>(_mm_sub_pd(v[2], v[6]));
            const __m128d b3 = Mul<inverse>(_mm_sub_pd(v[3], v[7]), w3);
            Butterfly4<inverse>(a0, a1, a2, a3, y + q, 4 * s);
            Butterfly4<inverse>(b0, b1, b2, b3, y + 2 * s + q, 4 * s);
        }
    }

    // Radix-16 butterflies as two radix-4 layers with the sixteenth roots between them.
    template <bool inverse> static void Last16(const double* x, double* y, size_t s) {
        for (size_t q = 0; q < 2 * s; q += 2) {
            __m128d v[16], t[16];
#pragma GCC unroll 16
            for (int k = 0; k < 16; ++k)
                v[k] = _mm_loadu_pd(x + 2 * s * k + q);
#pragma GCC unroll 4
            for (int p = 0; p < 4; ++p)
                Dft4<inverse>(v[p], v[p + 4], v[p + 8], v[p + 12], t + 4 * p);
#pragma GCC unroll 4
            for (int p = 1; p < 4; ++p) {
#pragma GCC unroll 3
                for (int k = 1; k < 4; ++k) {
                    const double* w = kRoots16[p * k];
                    t[4 * p + k] = Mul<inverse>(t[4 * p + k], _mm_set_pd(w[1], w[0]));
                }
            }
#pragma GCC unroll 4
            for (int k = 0; k < 4; ++k)
                Butterfly4<inverse>(t[k], t[4 + k], t[8 + k], t[12 + k], y + 2 * s * k + q, 8 * s);
        }
    }

    template <bool inverse>
    static void Dft4(__m128d a, __m128d b, __m128d c, __m128d d, __m128d* out) {
        const __m128d apc = _mm_add_pd(a, c), amc = _mm_sub_pd(a, c);
        const __m128d bpd = _mm_add_pd(b, d), jbmd = MulJ<inverse>(_mm_sub_pd(b, d));
        out[0] = _mm_add_pd(apc, bpd);
        out[1] = _mm_sub_pd(amc, jbmd);
        out[2] = _mm_sub_pd(apc, bpd);
        out[3] = _mm_add_pd(amc, jbmd);
    }

    // Radix-4 butterfly of a..d stored at out, out + stride, ... (stride in doubles).
    template <bool inverse>
    static void Butterfly4(__m128d a, __m128d b, __m128d c, __m128d d, double* out, size_t stride) {
        const __m128d apc = _mm_add_pd(a, c), amc = _mm_sub_pd(a, c);
        const __m128d bpd = _mm_add_pd(b, d), jbmd = MulJ<inverse>(_mm_sub_pd(b, d));
        _mm_storeu_pd(out, _mm_add_pd(apc, bpd));
        _mm_storeu_pd(out + stride, _mm_sub_pd(amc, jbmd));
        _mm_storeu_pd(out + 2 * stride, _mm_sub_pd(apc, bpd));
        _mm_storeu_pd(out + 3 * stride, _mm_add_pd(amc, jbmd));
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

    static void SplitInverseBins(const double* in, double* z, size_t n, size_t first, size_t last,
                                 const double* tw, double g, ptrdiff_t shift) {
        const __m128d gv = _mm_set1_pd(g);
        for (size_t k = first; k < last; ++k) {
            const double* w = tw + 8 * (k >> 1) + 2 * (k & 1);
            const __m128d P = _mm_loadu_pd(in + 2 * k + shift);
            const __m128d B = _mm_loadu_pd(in + 2 * (n - k) + shift);
            const __m128d S = _mm_mul_pd(_mm_add_pd(P, B), gv),
                          M = _mm_mul_pd(_mm_sub_pd(P, B), gv);
            // E = (S.re, M.im), T = (M.re, S.im); i conj(w) T = w.re U + w.im T, U = i T.
            const __m128d E = _mm_shuffle_pd(S, M, 2), T = _mm_shuffle_pd(M, S, 2);
            const __m128d U = _mm_xor_pd(Swap(T), _mm_set_pd(0.0, -0.0));
            const __m128d iO =
                _mm_add_pd(_mm_mul_pd(_mm_loadu_pd(w), U), _mm_mul_pd(_mm_loadu_pd(w + 4), T));
            _mm_storeu_pd(z + 2 * k, _mm_add_pd(E, iO));
            _mm_storeu_pd(z + 2 * (n - k), Conj(_mm_sub_pd(E, iO)));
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
