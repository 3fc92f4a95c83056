// Internal interface of the FIR filter: the direct-form kernels and the choice among them.
#ifndef FILTER_FIR_INTERNAL_H
#define FILTER_FIR_INTERNAL_H

#include "Primitives.h"

#include <cstdint>

// Direct-form kernel: out[j] = sum over i < taps of reversed[i] * in[j + i], j < count.
// reversed is 64-byte aligned; in and out have any alignment and do not overlap.
typedef void (*FirCorrelateFn)(const double* reversed, int32_t taps, const double* in, double* out,
                               int32_t count);

void FirCorrelateSse2(const double* reversed, int32_t taps, const double* in, double* out,
                      int32_t count);
void FirCorrelateAvx2(const double* reversed, int32_t taps, const double* in, double* out,
                      int32_t count);
// The width-8 kernel (FirKernelsWide8.h) built for AVX-512F, and the same source built for AVX2.
void FirCorrelateAvx512(const double* reversed, int32_t taps, const double* in, double* out,
                        int32_t count);
void FirCorrelateWide8OnAvx2(const double* reversed, int32_t taps, const double* in, double* out,
                             int32_t count);

// Kernel sets of the direct form, numbered like the FFT's (FftInternal.h). The FIR state's
// fast convolution uses the FFT kernel set of the same number. FIR_KERNELS_WIDE8_ON_AVX2 is
// the AVX-512 source built for AVX2: a test level, never the best one.
enum FirKernelLevel {
    FIR_KERNELS_SSE2 = 0,
    FIR_KERNELS_AVX2 = 1,
    FIR_KERNELS_AVX512 = 2,
    FIR_KERNELS_WIDE8_ON_AVX2 = 3,
    FIR_KERNEL_LEVEL_COUNT = 4
};

// Best shipped kernel level this processor (and its operating system) runs.
int32_t FirBestKernelLevel();

// Whether this processor runs the given level (test levels included).
bool FirKernelLevelAvailable(int32_t level);

// Makes later FirInit calls use the given level (-1: the best; a level this processor does
// not run is replaced by the best); returns the setting in force before. Meant for tests
// and benchmarks comparing the kernels.
int32_t FirForceKernelLevel(int32_t level);

// Kernel level a state was made with; -17 for an object that is not a FIR state.
int32_t FirStateKernelLevel(const FirState* state);

// Transform length of the state's fast convolution, or -1 when it has none.
int32_t FirStateFftLength(const FirState* state);

#endif // FILTER_FIR_INTERNAL_H
