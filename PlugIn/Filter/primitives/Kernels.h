// The kernels of the primitives, one set per instruction-set level, and the choice among them.
//
// A level is one build of every kernel (the FFT's transforms and spectrum product, the FIR
// filter's direct form and the partitioned convolution's multiply-add) for one instruction set;
// each is compiled from its own file (Kernels<Level>.cpp) with that level's flags
// (filter_kernel_source in CMakeLists.txt). The processor is tested once, at the first question.
// A spec or a FIR state takes the kernel set of one level when it is built and keeps it.
#ifndef FILTER_KERNELS_H
#define FILTER_KERNELS_H

#include <cstddef>
#include <cstdint>

struct FftPlan;

// Levels. KERNELS_WIDE8_ON_AVX2 is the AVX-512 kernel source built for AVX2 and FMA: a test level
// that runs the width-8 code on processors without AVX-512, never chosen as the best. It and
// KERNELS_AVX512 are compiled without contraction of multiplies and adds, so the two round alike.
enum {
    KERNELS_SSE2 = 0,
    KERNELS_AVX2 = 1, // AVX2 and FMA
    KERNELS_AVX512 = 2,
    KERNELS_WIDE8_ON_AVX2 = 3,
    KERNEL_LEVEL_COUNT = 4
};

// Real FFT of a plan (FftPlan.h). packed != 0 selects the packed layout of the public interface,
// 0 the internal layout. work: n complex values (N doubles), 64-byte aligned; it never aliases
// src, dst or buffer. src may equal dst.
typedef void (*FftForwardFn)(const FftPlan* plan, const double* src, double* dst, double* work,
                             int packed);
typedef void (*FftInverseFn)(const FftPlan* plan, double* buffer, double* work, int packed);

// buffer[j] <- buffer[j] x factor[j] for pairs complex values (interleaved); factor may equal
// buffer.
typedef void (*MultiplyComplexFn)(const double* factor, double* buffer, size_t pairs);

// Direct form: out[j] = sum over i < taps of reversed[i] * in[j + i], j < count. reversed is
// 64-byte aligned; in and out have any alignment and do not overlap.
typedef void (*FirCorrelateFn)(const double* reversed, int32_t taps, const double* in, double* out,
                               int32_t count);

// Sum of spectrum products of the partitioned convolution (FirSplitKernel.h): acc, or zero when
// overwrite is set, plus spectra[t] x kernels[t] over t < terms (terms >= 1). Spectra of 2 half
// reals in the split layout: half real parts, then half imaginary parts, with the purely real
// bins 0 and half at elements 0 and half. 64-byte aligned; half a multiple of 16.
typedef void (*FirSplitMultiplyAddFn)(const double* const* spectra, const double* const* kernels,
                                      int32_t terms, double* acc, int32_t half, int32_t overwrite);

struct KernelSet {
    FftForwardFn fftForward;
    FftInverseFn fftInverse;
    MultiplyComplexFn multiplyComplex;
    FirCorrelateFn firCorrelate;
    FirSplitMultiplyAddFn splitMultiplyAdd;
};

// The kernel set of a level; SSE2 for a number that is not a level. It runs only where
// KernelLevelAvailable says so.
const KernelSet& KernelsAt(int32_t level);

// Best level this processor (and its operating system) runs: AVX-512 needs AVX-512F, AVX2 and
// FMA, AVX2 needs AVX2 and FMA.
int32_t BestKernelLevel();

// Whether this processor runs the given level (the test level included).
bool KernelLevelAvailable(int32_t level);

// level when this processor runs it, the best level otherwise (-1 included).
int32_t KernelLevelOrBest(int32_t level);

// Levels forced for tests and benchmarks comparing the kernel sets (-1: the best; a level this
// processor does not run is replaced by the best); each returns the setting in force before.
// FFT: later spec builds and the spectrum products without a spec. FIR: later FirInit calls
// (the state's transforms take the same level).
int32_t FftForceKernelLevel(int32_t level);
int32_t FirForceKernelLevel(int32_t level);

// The levels these settings give on this processor.
int32_t FftKernelLevelInForce();
int32_t FirKernelLevelInForce();

#endif // FILTER_KERNELS_H
