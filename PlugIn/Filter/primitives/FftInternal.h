// Internal interface of the real FFT for the other primitives of this folder.
//
// A spec can live inside a caller's memory block (the FIR state embeds one), and
// the transforms can run in an internal spectrum layout that skips the final
// reordering into the packed layout of Primitives.h:
//   [X0 real, X(N/2) real, Re X1, Im X1, ..., Re X(N/2-1), Im X(N/2-1)]
// For N = 1 and N = 2 the internal layout equals the packed one.
#ifndef FILTER_FFT_INTERNAL_H
#define FILTER_FFT_INTERNAL_H

#include "Kernels.h"
#include "Primitives.h"

#include <cstddef>
#include <cstdint>

// Bytes needed to build a spec of this order inside caller memory (the start should be
// 64-byte aligned for speed and must be aligned for doubles); 0 for an order outside 0..27.
size_t FftSpecFootprint(int32_t order);

// Builds a spec that does not own its memory: FftFree on it only invalidates it (tag 0).
// Statuses as FftInit; -8 also for a null memory.
int32_t FftSpecBuildAt(void* memory, int32_t order, int32_t flag, int32_t hint, FftSpec** specOut);

// The same with the kernel set of the given level (Kernels.h; one this processor does not run
// is replaced by the best), whatever FftForceKernelLevel set.
int32_t FftSpecBuildAtLevel(void* memory, int32_t order, int32_t flag, int32_t hint, int32_t level,
                            FftSpec** specOut);

// FftInit with the kernel set of the given level (as FftSpecBuildAtLevel); FftFree releases it.
int32_t FftInitAtLevel(FftSpec** specOut, int32_t order, int32_t flag, int32_t hint, int32_t level);

// Work bytes the raw transforms need in a 64-byte aligned buffer; 0 when none is needed.
size_t FftWorkFootprint(int32_t order);

// Transforms of a live spec in the internal layout, without argument tests. src may equal
// dst. alignedWork: FftWorkFootprint bytes, 64-byte aligned (may be null when that is 0).
void FftForwardRaw(const FftSpec* spec, const double* src, double* dst, uint8_t* alignedWork);
void FftInverseRaw(const FftSpec* spec, double* buffer, uint8_t* alignedWork);

// buffer <- buffer x factor over spectra of length values in the internal layout (two real
// bins first, then complex pairs). length >= 2 and even; factor may equal buffer.
void SpectrumMultiplyRaw(const double* factor, double* buffer, int32_t length);

// 64-byte aligned memory shared by all primitives (null on failure) and its release.
void* PrimitiveAlloc(size_t bytes);
void PrimitiveFree(void* p);

// buffer <- buffer x factor as SpectrumMultiplyRaw, with the kernel set of spec.
void FftSpecSpectrumMultiplyRaw(const FftSpec* spec, const double* factor, double* buffer,
                                int32_t length);

// Kernel level a spec was built with.
int32_t FftSpecKernelLevel(const FftSpec* spec);

// Root k of a live spec's tables, e^(-2 pi i k / N) for 0 <= k <= N/4 and an order of at
// least 2, as (re, im).
void FftSpecRoot(const FftSpec* spec, size_t k, double* w);

#endif // FILTER_FFT_INTERNAL_H
