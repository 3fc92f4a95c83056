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

// Sum of spectrum products of the partitioned convolution (FirSplitKernel.h): acc, or zero when
// overwrite is set, plus spectra[t] x kernels[t] over t < terms (terms >= 1). Spectra of 2 half
// reals in the split layout: half real parts, then half imaginary parts, with the purely real
// bins 0 and half at elements 0 and half. 64-byte aligned; half a multiple of 16.
typedef void (*FirSplitMultiplyAddFn)(const double* const* spectra, const double* const* kernels,
                                      int32_t terms, double* acc, int32_t half, int32_t overwrite);

void FirSplitMultiplyAddSse2(const double* const* spectra, const double* const* kernels,
                             int32_t terms, double* acc, int32_t half, int32_t overwrite);
void FirSplitMultiplyAddAvx2(const double* const* spectra, const double* const* kernels,
                             int32_t terms, double* acc, int32_t half, int32_t overwrite);
void FirSplitMultiplyAddAvx512(const double* const* spectra, const double* const* kernels,
                               int32_t terms, double* acc, int32_t half, int32_t overwrite);
void FirSplitMultiplyAddWide8OnAvx2(const double* const* spectra, const double* const* kernels,
                                    int32_t terms, double* acc, int32_t half, int32_t overwrite);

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

// Layout of the partitioned part of later FirInit calls: q0 > 0 with ratio > 1 forces that head
// and level-0 partition length, that ratio of partition lengths and the deepest chain of levels
// that fits, and makes every state that has a tail use it; q0 = -1 leaves the partitioned part
// out; q0 = 0 is the automatic choice. The previous setting is stored where asked. For tests.
void FirForcePartitionPlan(int32_t q0, int32_t ratio, int32_t* previousQ0, int32_t* previousRatio);

// Layout of the state's partitioned part (zeros without one) and whether it is in use: 1 in
// use, 0 until the first call decides, -1 not used or absent; -17 for an object that is not a
// FIR state.
int32_t FirStatePartitionPlan(const FirState* state, int32_t* q0, int32_t* ratio, int32_t* levels);

#endif // FILTER_FIR_INTERNAL_H
