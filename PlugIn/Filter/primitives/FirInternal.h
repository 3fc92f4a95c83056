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

// Kernel sets of the direct form.
enum FirKernelLevel { FIR_KERNELS_SSE2 = 0, FIR_KERNELS_AVX2 = 1 };

// Highest kernel level this processor (and its operating system) runs.
int32_t FirBestKernelLevel();

// Makes later FirInit calls use the given level (-1: the best available; a level above the
// best is lowered to it); returns the setting in force before. Meant for tests and
// benchmarks comparing the kernels.
int32_t FirForceKernelLevel(int32_t level);

// Kernel level a state was made with; -17 for an object that is not a FIR state.
int32_t FirStateKernelLevel(const FirState* state);

// Transform length of the state's fast convolution, or -1 when it has none.
int32_t FirStateFftLength(const FirState* state);

#endif // FILTER_FIR_INTERNAL_H
