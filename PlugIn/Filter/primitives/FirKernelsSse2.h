// SSE2 direct-form kernel (every x86-64 processor and every SSE2 i686): four outputs per pass
// over the reversed taps. Internal linkage: included by the SSE2 level.
#ifndef FILTER_FIR_KERNELS_SSE2_H
#define FILTER_FIR_KERNELS_SSE2_H

#include <emmintrin.h>

#include <cstdint>

namespace {

// One output with the taps in pairs and two chains.
inline double CorrelateOneSse2(const double* reversed, int32_t taps, const double* in) {
    __m128d a0 = _mm_setzero_pd(), a1 = _mm_setzero_pd();
    int32_t i = 0;
    for (; i + 4 <= taps; i += 4) {
        a0 = _mm_add_pd(a0, _mm_mul_pd(_mm_load_pd(reversed + i), _mm_loadu_pd(in + i)));
        a1 = _mm_add_pd(a1, _mm_mul_pd(_mm_load_pd(reversed + i + 2), _mm_loadu_pd(in + i + 2)));
    }
    if (i + 2 <= taps) {
        a0 = _mm_add_pd(a0, _mm_mul_pd(_mm_load_pd(reversed + i), _mm_loadu_pd(in + i)));
        i += 2;
    }
    a0 = _mm_add_pd(a0, a1);
    double sum = _mm_cvtsd_f64(_mm_add_sd(a0, _mm_unpackhi_pd(a0, a0)));
    for (; i < taps; ++i)
        sum += reversed[i] * in[i];
    return sum;
}

void FirCorrelateSse2(const double* reversed, int32_t taps, const double* in, double* out,
                      int32_t count) {
    int32_t j = 0;
    const int32_t paired = taps & ~1;
    for (; j + 4 <= count; j += 4) {
        const double* p = in + j;
        __m128d a0 = _mm_setzero_pd(), a1 = _mm_setzero_pd();
        __m128d a2 = _mm_setzero_pd(), a3 = _mm_setzero_pd();
        for (int32_t i = 0; i < paired; i += 2) {
            __m128d t = _mm_load_pd(reversed + i);
            a0 = _mm_add_pd(a0, _mm_mul_pd(t, _mm_loadu_pd(p + i)));
            a1 = _mm_add_pd(a1, _mm_mul_pd(t, _mm_loadu_pd(p + i + 1)));
            a2 = _mm_add_pd(a2, _mm_mul_pd(t, _mm_loadu_pd(p + i + 2)));
            a3 = _mm_add_pd(a3, _mm_mul_pd(t, _mm_loadu_pd(p + i + 3)));
        }
        // Horizontal sums: [a0, a1] and [a2, a3].
        __m128d s01 = _mm_add_pd(_mm_unpacklo_pd(a0, a1), _mm_unpackhi_pd(a0, a1));
        __m128d s23 = _mm_add_pd(_mm_unpacklo_pd(a2, a3), _mm_unpackhi_pd(a2, a3));
        if (paired < taps) { // the odd last tap, for four outputs at once
            __m128d t = _mm_set1_pd(reversed[paired]);
            s01 = _mm_add_pd(s01, _mm_mul_pd(t, _mm_loadu_pd(p + paired)));
            s23 = _mm_add_pd(s23, _mm_mul_pd(t, _mm_loadu_pd(p + paired + 2)));
        }
        _mm_storeu_pd(out + j, s01);
        _mm_storeu_pd(out + j + 2, s23);
    }
    for (; j < count; ++j)
        out[j] = CorrelateOneSse2(reversed, taps, in + j);
}

} // namespace

#endif // FILTER_FIR_KERNELS_SSE2_H
