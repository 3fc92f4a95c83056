// AVX2+FMA kernels of the real FFT: two complex values per register. Internal linkage:
// included by the AVX2 level and by the width-8 levels (every processor with wider registers
// has AVX2 and FMA), which must be compiled with AVX2 and FMA enabled.
#ifndef FILTER_FFT_KERNELS_AVX2_H
#define FILTER_FFT_KERNELS_AVX2_H

#include "FftKernelsSse2.h"

#include <immintrin.h>

#include <cstddef>

namespace {

struct Avx2Kernels {
    static __m256d Swap(__m256d v) { return _mm256_permute_pd(v, 0x5); }
    static __m256d Conj(__m256d v) { return _mm256_xor_pd(v, _mm256_set_pd(-0.0, 0.0, -0.0, 0.0)); }
    // Loads the complex values at p + 2 and p in this order, and the converse store.
    static __m256d LoadReversed(const double* p) {
        return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(p + 2)), _mm_loadu_pd(p),
                                    1);
    }
    static void StoreReversed(double* p, __m256d v) {
        _mm_storeu_pd(p + 2, _mm256_castpd256_pd128(v));
        _mm_storeu_pd(p, _mm256_extractf128_pd(v, 1));
    }
    // v * (wr + i wi) with wr, wi in both lanes of each value; conj for the inverse.
    template <bool inverse> static __m256d Mul(__m256d v, __m256d wr, __m256d wi) {
        const __m256d t = _mm256_mul_pd(Swap(v), wi);
        return inverse ? _mm256_fmsubadd_pd(v, wr, t) : _mm256_fmaddsub_pd(v, wr, t);
    }
    // v * w for two interleaved twiddles w.
    template <bool inverse> static __m256d Mul(__m256d v, __m256d w) {
        return Mul<inverse>(v, _mm256_movedup_pd(w), _mm256_permute_pd(w, 0xF));
    }
    template <bool inverse> static __m256d MulJ(__m256d v) {
        const __m256d sign =
            inverse ? _mm256_set_pd(-0.0, 0.0, -0.0, 0.0) : _mm256_set_pd(0.0, -0.0, 0.0, -0.0);
        return _mm256_xor_pd(Swap(v), sign);
    }

    template <bool inverse>
    static void Radix4(const double* x, double* y, size_t L, size_t s, const double* tw) {
        const size_t n1 = L / 4;
        if (s == 1) {
            // Two indices p per register; the outputs 4p..4p+7 are interleaved on store.
            const double* x1 = x + 2 * n1;
            const double* x2 = x1 + 2 * n1;
            const double* x3 = x2 + 2 * n1;
            for (size_t p = 0; p < n1; p += 2) {
                const double* w = tw + 12 * p;
                const __m256d a = _mm256_loadu_pd(x + 2 * p), b = _mm256_loadu_pd(x1 + 2 * p),
                              c = _mm256_loadu_pd(x2 + 2 * p), d = _mm256_loadu_pd(x3 + 2 * p);
                __m256d t[4];
                Dft4<inverse>(a, b, c, d, t);
                const __m256d y0 = t[0];
                const __m256d y1 = Mul<inverse>(t[1], _mm256_loadu_pd(w), _mm256_loadu_pd(w + 4));
                const __m256d y2 =
                    Mul<inverse>(t[2], _mm256_loadu_pd(w + 8), _mm256_loadu_pd(w + 12));
                const __m256d y3 =
                    Mul<inverse>(t[3], _mm256_loadu_pd(w + 16), _mm256_loadu_pd(w + 20));
                // Lane crossings by inserts and half stores (cheaper than permute2f128
                // on processors with 128-bit units).
                double* out = y + 8 * p;
                _mm256_storeu_pd(out, _mm256_insertf128_pd(y0, _mm256_castpd256_pd128(y1), 1));
                _mm256_storeu_pd(out + 4, _mm256_insertf128_pd(y2, _mm256_castpd256_pd128(y3), 1));
                _mm_storeu_pd(out + 8, _mm256_extractf128_pd(y0, 1));
                _mm_storeu_pd(out + 10, _mm256_extractf128_pd(y1, 1));
                _mm_storeu_pd(out + 12, _mm256_extractf128_pd(y2, 1));
                _mm_storeu_pd(out + 14, _mm256_extractf128_pd(y3, 1));
            }
            return;
        }
        for (size_t p = 0; p < n1; ++p) {
            const double* w = tw + 2 * ((p >> 1) * 6 + (p & 1));
            const __m256d w1r = _mm256_broadcast_sd(w), w1i = _mm256_broadcast_sd(w + 1);
            const __m256d w2r = _mm256_broadcast_sd(w + 4), w2i = _mm256_broadcast_sd(w + 5);
            const __m256d w3r = _mm256_broadcast_sd(w + 8), w3i = _mm256_broadcast_sd(w + 9);
            const double* x0 = x + 2 * s * p;
            const double* x1 = x0 + 2 * s * n1;
            const double* x2 = x1 + 2 * s * n1;
            const double* x3 = x2 + 2 * s * n1;
            double* y0 = y + 8 * s * p;
            for (size_t q = 0; q < 2 * s; q += 4) {
                const __m256d a = _mm256_loadu_pd(x0 + q), b = _mm256_loadu_pd(x1 + q),
                              c = _mm256_loadu_pd(x2 + q), d = _mm256_loadu_pd(x3 + q);
                const __m256d apc = _mm256_add_pd(a, c), amc = _mm256_sub_pd(a, c);
                const __m256d bpd = _mm256_add_pd(b, d);
                const __m256d jbmd = MulJ<inverse>(_mm256_sub_pd(b, d));
                _mm256_storeu_pd(y0 + q, _mm256_add_pd(apc, bpd));
                _mm256_storeu_pd(y0 + 2 * s + q, Mul<inverse>(_mm256_sub_pd(amc, jbmd), w1r, w1i));
                _mm256_storeu_pd(y0 + 4 * s + q, Mul<inverse>(_mm256_sub_pd(apc, bpd), w2r, w2i));
                _mm256_storeu_pd(y0 + 6 * s + q, Mul<inverse>(_mm256_add_pd(amc, jbmd), w3r, w3i));
            }
        }
    }

    template <bool inverse> static void Last4(const double* x, double* y, size_t s) {
        if (s == 1) {
            Sse2Kernels::Last4<inverse>(x, y, s);
            return;
        }
        for (size_t q = 0; q < 2 * s; q += 4) {
            const __m256d a = _mm256_loadu_pd(x + q), b = _mm256_loadu_pd(x + 2 * s + q),
                          c = _mm256_loadu_pd(x + 4 * s + q), d = _mm256_loadu_pd(x + 6 * s + q);
            const __m256d apc = _mm256_add_pd(a, c), amc = _mm256_sub_pd(a, c);
            const __m256d bpd = _mm256_add_pd(b, d);
            const __m256d jbmd = MulJ<inverse>(_mm256_sub_pd(b, d));
            _mm256_storeu_pd(y + q, _mm256_add_pd(apc, bpd));
            _mm256_storeu_pd(y + 2 * s + q, _mm256_sub_pd(amc, jbmd));
            _mm256_storeu_pd(y + 4 * s + q, _mm256_sub_pd(apc, bpd));
            _mm256_storeu_pd(y + 6 * s + q, _mm256_add_pd(amc, jbmd));
        }
    }

    template <bool inverse> static void Last8(const double* x, double* y, size_t s) {
        if (s == 1) {
            Sse2Kernels::Last8<inverse>(x, y, s);
            return;
        }
        const double r = 0.707106781186547524400844362104849039;
        const __m256d rp = _mm256_set1_pd(r), rn = _mm256_set1_pd(-r);
        for (size_t q = 0; q < 2 * s; q += 4) {
            __m256d v[8];
#pragma GCC unroll 8
            for (int k = 0; k < 8; ++k)
                v[k] = _mm256_loadu_pd(x + 2 * s * k + q);
            const __m256d a0 = _mm256_add_pd(v[0], v[4]), a1 = _mm256_add_pd(v[1], v[5]);
            const __m256d a2 = _mm256_add_pd(v[2], v[6]), a3 = _mm256_add_pd(v[3], v[7]);
            const __m256d b0 = _mm256_sub_pd(v[0], v[4]);
            const __m256d b1 = Mul<inverse>(_mm256_sub_pd(v[1], v[5]), rp, rn);
            const __m256d b2 = MulJ<!inverse>(_mm256_sub_pd(v[2], v[6]));
            const __m256d b3 = Mul<inverse>(_mm256_sub_pd(v[3], v[7]), rn, rn);
            Butterfly4<inverse>(a0, a1, a2, a3, y + q, 4 * s);
            Butterfly4<inverse>(b0, b1, b2, b3, y + 2 * s + q, 4 * s);
        }
    }

    template <bool inverse> static void Last16(const double* x, double* y, size_t s) {
        if (s == 1) {
            Sse2Kernels::Last16<inverse>(x, y, s);
            return;
        }
        for (size_t q = 0; q < 2 * s; q += 4) {
            __m256d v[16], t[16];
#pragma GCC unroll 16
            for (int k = 0; k < 16; ++k)
                v[k] = _mm256_loadu_pd(x + 2 * s * k + q);
#pragma GCC unroll 4
            for (int p = 0; p < 4; ++p)
                Dft4<inverse>(v[p], v[p + 4], v[p + 8], v[p + 12], t + 4 * p);
#pragma GCC unroll 4
            for (int p = 1; p < 4; ++p) {
#pragma GCC unroll 3
                for (int k = 1; k < 4; ++k) {
                    const double* w = kRoots16[p * k];
                    t[4 * p + k] =
                        Mul<inverse>(t[4 * p + k], _mm256_set1_pd(w[0]), _mm256_set1_pd(w[1]));
                }
            }
#pragma GCC unroll 4
            for (int k = 0; k < 4; ++k)
                Butterfly4<inverse>(t[k], t[4 + k], t[8 + k], t[12 + k], y + 2 * s * k + q, 8 * s);
        }
    }

    template <bool inverse>
    static void Dft4(__m256d a, __m256d b, __m256d c, __m256d d, __m256d* out) {
        const __m256d apc = _mm256_add_pd(a, c), amc = _mm256_sub_pd(a, c);
        const __m256d bpd = _mm256_add_pd(b, d), jbmd = MulJ<inverse>(_mm256_sub_pd(b, d));
        out[0] = _mm256_add_pd(apc, bpd);
        out[1] = _mm256_sub_pd(amc, jbmd);
        out[2] = _mm256_sub_pd(apc, bpd);
        out[3] = _mm256_add_pd(amc, jbmd);
    }

    template <bool inverse>
    static void Butterfly4(__m256d a, __m256d b, __m256d c, __m256d d, double* out, size_t stride) {
        const __m256d apc = _mm256_add_pd(a, c), amc = _mm256_sub_pd(a, c);
        const __m256d bpd = _mm256_add_pd(b, d), jbmd = MulJ<inverse>(_mm256_sub_pd(b, d));
        _mm256_storeu_pd(out, _mm256_add_pd(apc, bpd));
        _mm256_storeu_pd(out + stride, _mm256_sub_pd(amc, jbmd));
        _mm256_storeu_pd(out + 2 * stride, _mm256_sub_pd(apc, bpd));
        _mm256_storeu_pd(out + 3 * stride, _mm256_add_pd(amc, jbmd));
    }

    static void Last2(const double* x, double* y, size_t s) {
        if (s == 1) {
            Sse2Kernels::Last2(x, y, s);
            return;
        }
        for (size_t q = 0; q < 2 * s; q += 4) {
            const __m256d a = _mm256_loadu_pd(x + q), b = _mm256_loadu_pd(x + 2 * s + q);
            _mm256_storeu_pd(y + q, _mm256_add_pd(a, b));
            _mm256_storeu_pd(y + 2 * s + q, _mm256_sub_pd(a, b));
        }
    }

    static void SplitForward(const double* z, double* out, size_t n, const double* tw, double f,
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
        const __m256d h = _mm256_set1_pd(0.5 * f);
        // Bins k, k+1 with their mirrors n-k, n-k-1, for k = 2, 4, ..., n/2 - 2.
        for (size_t k = 2; 2 * k + 2 < n; k += 2) {
            const __m256d A = _mm256_loadu_pd(z + 2 * k);
            const __m256d B = LoadReversed(z + 2 * (n - k - 1));
            const __m256d S = _mm256_mul_pd(_mm256_add_pd(A, B), h);
            const __m256d M = _mm256_mul_pd(_mm256_sub_pd(A, B), h);
            const __m256d E = _mm256_blend_pd(S, M, 0xA), P = _mm256_blend_pd(M, S, 0xA);
            const __m256d O = _mm256_xor_pd(Swap(P), _mm256_set_pd(-0.0, 0.0, -0.0, 0.0));
            const __m256d T = _mm256_fmadd_pd(_mm256_loadu_pd(tw + 4 * k), O,
                                              _mm256_mul_pd(_mm256_loadu_pd(tw + 4 * k + 4), P));
            _mm256_storeu_pd(out + 2 * k + shift, _mm256_add_pd(E, T));
            StoreReversed(out + 2 * (n - k - 1) + shift, Conj(_mm256_sub_pd(E, T)));
        }
        Sse2Kernels::SplitForwardBins(z, out, n, n / 2, n / 2, tw, f, shift);
    }

    static void SplitInverse(const double* in, double* z, size_t n, const double* tw, double g,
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
        const __m256d gv = _mm256_set1_pd(g);
        for (size_t k = 2; 2 * k + 2 < n; k += 2) {
            const __m256d P = _mm256_loadu_pd(in + 2 * k + shift);
            const __m256d B = LoadReversed(in + 2 * (n - k - 1) + shift);
            const __m256d S = _mm256_mul_pd(_mm256_add_pd(P, B), gv);
            const __m256d M = _mm256_mul_pd(_mm256_sub_pd(P, B), gv);
            const __m256d E = _mm256_blend_pd(S, M, 0xA), T = _mm256_blend_pd(M, S, 0xA);
            const __m256d U = _mm256_xor_pd(Swap(T), _mm256_set_pd(0.0, -0.0, 0.0, -0.0));
            const __m256d iO = _mm256_fmadd_pd(_mm256_loadu_pd(tw + 4 * k), U,
                                               _mm256_mul_pd(_mm256_loadu_pd(tw + 4 * k + 4), T));
            _mm256_storeu_pd(z + 2 * k, _mm256_add_pd(E, iO));
            StoreReversed(z + 2 * (n - k - 1), Conj(_mm256_sub_pd(E, iO)));
        }
        Sse2Kernels::SplitInverseBins(in, z, n, n / 2, n / 2, tw, g, shift);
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
