// Partitioned fast convolution of the FIR state for calls of any length, with no added latency.
//
// The taps are cut into a head and a tail. The head (the first q0 taps) is filtered in the direct
// form, so each output still depends on the input of its own call, except in blocks of q0 that a
// call holds whole, where it is one more partition of level 0. The tail is a chain of levels
// of uniformly partitioned overlap-save, each with a frequency-domain delay line of the spectra
// of its last input blocks:
//   level 0: partitions of q0 taps from tap q0 on, computed when an input block of q0 completes;
//   level i: partitions of q_i = q0 r^i taps from tap 2 q_i on. Its output block m depends on
//            input up to block m - 2 only, so its forward transform, spectrum products and
//            inverse transform are spread over the q_i samples of block m - 1.
// The levels add their output blocks into one ring of future tail outputs, which each output
// sample takes (and clears) on top of its head value.
//
// All memory lives in one caller-provided block sized by FirPartitionedFootprint; processing
// obtains none.
#ifndef FILTER_FIR_PARTITIONED_H
#define FILTER_FIR_PARTITIONED_H

#include "Kernels.h"

#include <cstddef>
#include <cstdint>

enum { FIR_PARTITIONED_MAX_LEVELS = 12 };

// Partition layout chosen for a tap count: head and level-0 partition length q0, ratio r of
// successive partition lengths, and level count (level 0 included). Empty when levels is 0.
struct FirPartitionPlan {
    int32_t q0;
    int32_t ratio;
    int32_t levels;
    double cost; // estimated ns per output sample
};

// The plan with the lowest estimated cost for taps taps and calls of callLength samples (0:
// unknown), or an empty plan when none has a tail. q0 > 0 and ratio > 1 force those values (the
// deepest chain that fits is taken).
FirPartitionPlan FirPlanPartitions(int32_t taps, int32_t callLength, int32_t q0 = 0,
                                   int32_t ratio = 0);

// Estimated ns per output sample of the direct form.
double FirDirectCostEstimate(int32_t taps);

// Estimated ns per output sample of the single-transform overlap-save of calls of count samples
// with transforms of length fftLength.
double FirSingleTransformCostEstimate(int32_t taps, int32_t fftLength, int32_t count);

struct FirPartitioned;

// Bytes of the block for this plan (64-byte aligned start; without the transform tables when
// they are shared, and without the kernels when they lie in a block of their own, below), and
// the most any plan that FirPlanPartitions may choose for taps taps (some call length) needs.
size_t FirPartitionedFootprint(int32_t taps, const FirPartitionPlan& plan, bool sharedTables = false,
                               bool separateKernels = false);
size_t FirPartitionedLargestFootprint(int32_t taps);
// Bytes of the kernels' own block for this plan (the head's taps and the partitions' spectra).
size_t FirPartitionedKernelFootprint(int32_t taps, const FirPartitionPlan& plan);

// Lays the convolution out in memory, transforms the partitions of the taps (given reversed:
// reversedTaps[i] = h[taps - 1 - i]) and starts from silence, with the kernels of kernelLevel
// (Kernels.h; one this processor runs). With sharedTables the levels' transform specs are made
// by FftInitAtLevel, their tables shared with every spec of their length in the process
// (memory is obtained then); otherwise they are built inside the block. zeroed: the block is
// all zeros already, and what starts at zero is not cleared again. With kernels (a block of
// FirPartitionedKernelFootprint bytes, 64-byte aligned) the kernels lie there, computed unless
// kernelsReady says that block holds them already (the same taps, plan and kernel level). False
// when a transform set-up fails.
bool FirPartitionedBuild(void* memory, int32_t taps, const double* reversedTaps,
                         const FirPartitionPlan& plan, int32_t kernelLevel, bool sharedTables,
                         bool zeroed, FirPartitioned** convolutionOut, void* kernels = nullptr,
                         bool kernelsReady = false);

// Filters count samples (src == dst allowed, otherwise no overlap).
void FirPartitionedProcess(FirPartitioned* convolution, const double* src, double* dst,
                           int32_t count);

// Invalidates the transform specs of the convolution (its memory belongs to the caller).
void FirPartitionedRelease(FirPartitioned* convolution);

#endif // FILTER_FIR_PARTITIONED_H
