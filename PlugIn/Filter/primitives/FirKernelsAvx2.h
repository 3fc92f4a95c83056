// AVX2+FMA direct-form kernel: eight outputs per pass over the reversed taps (four in 32-bit
// code), four taps per step, one fused multiply-add chain per output. Internal linkage: included
// by the AVX2 level.
#ifndef FILTER_FIR_KERNELS_AVX2_H
#define FILTER_FIR_KERNELS_AVX2_H

#include <immintrin.h>

#include <cstdint>

namespace {

// [sum(a), sum(b), sum(c), sum(d)] of four vectors.
inline __m256d Sum4(__m256d a, __m256d b, __m256d c, __m256d d) {
    __m256d ab = _mm256_hadd_pd(a, b);                    // a01 b01 a23 b23
    __m256d cd = _mm256_hadd_pd(c, d);                    // c01 d01 c23 d23
    __m256d cross = _mm256_permute2f128_pd(ab, cd, 0x21); // a23 b23 c01 d01
    __m256d keep = _mm256_blend_pd(ab, cd, 0xC);          // a01 b01 c23 d23
    return _mm256_add_pd(cross, keep);
}

inline double CorrelateOneAvx2(const double* reversed, int32_t taps, const double* in) {
    __m256d a0 = _mm256_setzero_pd(), a1 = _mm256_setzero_pd();
    int32_t i = 0;
    for (; i + 8 <= taps; i += 8) {
        a0 = _mm256_fmadd_pd(_mm256_load_pd(reversed + i), _mm256_loadu_pd(in + i), a0);
        a1 = _mm256_fmadd_pd(_mm256_load_pd(reversed + i + 4), _mm256_loadu_pd(in + i + 4), a1);
    }
    if (i + 4 <= taps) {
        a0 = _mm256_fmadd_pd(_mm256_load_pd(reversed + i), _mm256_loadu_pd(in + i), a0);
        i += 4;
    }
    a0 = _mm256_add_pd(a0, a1);
    __m128d h = _mm_add_pd(_mm256_castpd256_pd128(a0), _mm256_extractf128_pd(a0, 1));
    double sum = _mm_cvtsd_f64(_mm_add_sd(h, _mm_unpackhi_pd(h, h)));
    for (; i < taps; ++i)
        sum += reversed[i] * in[i];
    return sum;
}

void FirCorrelateAvx2(const double* reversed, int32_t taps, const double* in, double* out,
                      int32_t count) {
    const int32_t quads = taps & ~3;
    int32_t j = 0;
#if defined(__x86_64__) || defined(_M_X64)
    // Eight accumulators need the sixteen registers of 64-bit mode; 32-bit code (eight
    // registers) runs the four-output pass below only.
    for (; j + 8 <= count; j += 8) {
        const double* p = in + j;
        __m256d a0 = _mm256_setzero_pd(), a1 = _mm256_setzero_pd();
        __m256d a2 = _mm256_setzero_pd(), a3 = _mm256_setzero_pd();
        __m256d a4 = _mm256_setzero_pd(), a5 = _mm256_setzero_pd();
        __m256d a6 = _mm256_setzero_pd(), a7 = _mm256_setzero_pd();
        for (int32_t i = 0; i < quads; i += 4) {
            __m256d t = _mm256_load_pd(reversed + i);
            const double* q = p + i;
            a0 = _mm256_fmadd_pd(t, _mm256_loadu_pd(q + 0), a0);
            a1 = _mm256_fmadd_pd(t, _mm256_loadu_pd(q + 1), a1);
            a2 = _mm256_fmadd_pd(t, _mm256_loadu_pd(q + 2), a2);
            a3 = _mm256_fmadd_pd(t, _mm256_loadu_pd(q + 3), a3);
            a4 = _mm256_fmadd_pd(t, _mm256_loadu_pd(q + 4), a4);
            a5 = _mm256_fmadd_pd(t, _mm256_loadu_pd(q + 5), a5);
            a6 = _mm256_fmadd_pd(t, _mm256_loadu_pd(q + 6), a6);
            a7 = _mm256_fmadd_pd(t, _mm256_loadu_pd(q + 7), a7);
        }
        __m256d lo = Sum4(a0, a1, a2, a3);
        __m256d hi = Sum4(a4, a5, a6, a7);
        for (int32_t i = quads; i < taps; ++i) { // up to three last taps, eight outputs at once
            __m256d t = _mm256_broadcast_sd(reversed + i);
            lo = _mm256_fmadd_pd(t, _mm256_loadu_pd(p + i), lo);
            hi = _mm256_fmadd_pd(t, _mm256_loadu_pd(p + i + 4), hi);
        }
        _mm256_storeu_pd(out + j, lo);
        _mm256_storeu_pd(out + j + 4, hi);
    }
#endif
    for (; j + 4 <= count; j += 4) {
        const double* p = in + j;
        __m256d a0 = _mm256_setzero_pd(), a1 = _mm256_setzero_pd();
        __m256d a2 = _mm256_setzero_pd(), a3 = _mm256_setzero_pd();
        for (int32_t i = 0; i < quads; i += 4) {
            __m256d t = _mm256_load_pd(reversed + i);
            a0 = _mm256_fmadd_pd(t, _mm256_loadu_pd(p + i + 0), a0);
            a1 = _mm256_fmadd_pd(t, _mm256_loadu_pd(p + i + 1), a1);
            a2 = _mm256_fmadd_pd(t, _mm256_loadu_pd(p + i + 2), a2);
            a3 = _mm256_fmadd_pd(t, _mm256_loadu_pd(p + i + 3), a3);
        }
        __m256d s = Sum4(a0, a1, a2, a3);
        for (int32_t i = quads; i < taps; ++i)
            s = _mm256_fmadd_pd(_mm256_broadcast_sd(reversed + i), _mm256_loadu_pd(p + i), s);
        _mm256_storeu_pd(out + j, s);
    }
    for (; j < count; ++j)
        out[j] = CorrelateOneAvx2(reversed, taps, in + j);
}

} // namespace

#endif // FILTER_FIR_KERNELS_AVX2_H
