// Plan of a real FFT as the kernel sets see it (Kernels.h). Shared by Fft.cpp and the
// per-level kernel files; plain data only.
#ifndef FILTER_FFT_PLAN_H
#define FILTER_FFT_PLAN_H

#include <cstddef>
#include <cstdint>

enum { FFT_MAX_STAGES = 16 };

// N = 2^order reals are transformed as n = N/2 complex values by radix-4 and radix-8
// Stockham stages (decimation in frequency, natural order out), a last butterfly stage of
// radix lastRadix without twiddles, and the split step into the real spectrum.
struct FftPlan {
    int32_t order;
    int32_t stageCount;                 // stages with twiddles
    int32_t lastRadix;                  // 2, 4, 8 or 16 (0 when n < 2)
    int32_t radix8;                     // nonzero when a stage is of radix 8
    int32_t compactFirst;               // nonzero when the first stage's twiddles are compact
    int32_t stageRadix[FFT_MAX_STAGES]; // 4 or 8; the radix-4 stages come first
    // Stage i of radix r (length L, L/r indices p), wj(p) = e^(-2 pi i j p / L), j = 1..r-1.
    // A first stage of radix 4 in a plan without radix-8 stages: for each pair p, p+1 and
    // each j, re wj(p) twice, re wj(p+1) twice, then im wj(p) twice, im wj(p+1) twice (24
    // doubles per pair). Later radix-4 stages: for each pair the six (re, im) pairs w1(p),
    // w1(p+1), w2(p), w2(p+1), w3(p), w3(p+1). Radix-8 stages, and a first radix-4 stage in a
    // plan with them or of a long transform (compactFirst): for each j the (re, im) pairs
    // wj(0), wj(1), ...
    const double* stageTwiddles[FFT_MAX_STAGES];
    // e^(-2 pi i k / N) for k = 0..n/2: for each pair k, k+1 (k even) re(k) twice,
    // re(k+1) twice, im(k) twice, im(k+1) twice.
    const double* splitTwiddles;
    double forwardFactor; // s_f of the scaling
    double inverseFactor; // s_i of the scaling
};

#endif // FILTER_FFT_PLAN_H
