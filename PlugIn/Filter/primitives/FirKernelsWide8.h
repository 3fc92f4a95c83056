// Width-8 direct-form kernel over the vector type of Wide8.h, compiled by KernelsAvx512.cpp (the
// AVX-512 level) and KernelsWide8OnAvx2.cpp (the same source for AVX2, a test level).
//
// Each output is one fused multiply-add chain over the taps in order, starting from zero; a
// value holds eight consecutive outputs. How outputs are grouped into passes changes the speed
// only, never a result, so passes may overlap (the last one is moved back to end at count).
#ifndef FILTER_FIR_KERNELS_WIDE8_H
#define FILTER_FIR_KERNELS_WIDE8_H

#include "Wide8.h"

#include <cstdint>

namespace {

// Outputs 0 .. 8 * K - 1 of in and out: K chains of eight outputs, one tap per step, so the
// input is read at every offset without any read past in[8 K + taps - 2].
template <int K>
WIDE8_INLINE void CorrelateWide8Pass(const double* reversed, int32_t taps, const double* in,
                                     double* out) {
    V8 acc[K];
#pragma GCC unroll 8
    for (int k = 0; k < K; ++k)
        acc[k] = V8{};
    for (int32_t i = 0; i < taps; ++i) {
        const V8 t = Splat8(reversed[i]);
        const double* p = in + i;
#pragma GCC unroll 8
        for (int k = 0; k < K; ++k)
            acc[k] = Fma(t, Load8(p + 8 * k), acc[k]);
    }
#pragma GCC unroll 8
    for (int k = 0; k < K; ++k)
        Store8(out + 8 * k, acc[k]);
}

WIDE8_INLINE void CorrelateWide8(const double* reversed, int32_t taps, const double* in,
                                 double* out, int32_t count) {
#if defined(__x86_64__) || defined(_M_X64)
    // Eight chains hide the latency of the multiply-adds (two per cycle); with the broadcast
    // tap and a load they hold 10 of the 32 zmm registers. (The AVX2 build spills: it is a
    // test level, not a fast one.)
    constexpr int kChains = 8;
#else
    // 32-bit code has eight vector registers.
    constexpr int kChains = 4;
#endif
    int32_t j = 0;
    for (; j + 8 * kChains <= count; j += 8 * kChains)
        CorrelateWide8Pass<kChains>(reversed, taps, in + j, out + j);
    for (; j + 8 <= count; j += 8)
        CorrelateWide8Pass<1>(reversed, taps, in + j, out + j);
    if (j == count) return;
    if (count >= 8) {
        // The last eight outputs again; those already stored get their own values once more.
        CorrelateWide8Pass<1>(reversed, taps, in + (count - 8), out + (count - 8));
        return;
    }
    for (; j < count; ++j) { // fewer than eight outputs in all: the same chains one by one
        double sum = 0.0;
        for (int32_t i = 0; i < taps; ++i)
            sum = __builtin_fma(reversed[i], in[j + i], sum);
        out[j] = sum;
    }
}

} // namespace

#endif // FILTER_FIR_KERNELS_WIDE8_H
