// Internal interface of the FIR filter for tests and benchmarks: the kernel level, transform
// length and partition layout of a state, and the layouts forced for later states. The kernel
// levels and FirForceKernelLevel are in Kernels.h.
#ifndef FILTER_FIR_INTERNAL_H
#define FILTER_FIR_INTERNAL_H

#include "Kernels.h"
#include "Primitives.h"

#include <cstdint>

// Kernel level a state was made with; -17 for an object that is not a FIR state.
int32_t FirStateKernelLevel(const FirState* state);

// Transform length of the state's fast convolution, or -1 when it has none.
int32_t FirStateFftLength(const FirState* state);

// Bytes of the state's block (everything FirInit obtained for it except the transform tables
// shared by the process and the blocks shared with states of the same taps, PrimitiveMemory.h);
// 0 for an object that is not a FIR state.
int64_t FirStateBytes(const FirState* state);

// FirInit for a caller whose calls will mostly be of callLength samples (0: unknown, which is
// FirInit): the method for that length is chosen at once and the block holds only what it
// needs. Calls of other lengths are filtered as well, by that method or the direct form.
int32_t FirInitForCalls(FirState** stateOut, const double* taps, int32_t tapCount,
                        const double* delayLine, int32_t callLength);

// Layout of the partitioned part of later FirInit calls: q0 > 0 with ratio > 1 forces that head
// and level-0 partition length, that ratio of partition lengths and the deepest chain of levels
// that fits, and makes every state that has a tail use it; q0 = -1 leaves the partitioned part
// out; q0 = 0 is the automatic choice. The previous setting is stored where asked. For tests.
void FirForcePartitionPlan(int32_t q0, int32_t ratio, int32_t* previousQ0, int32_t* previousRatio);

// Whether a state's partitioned part takes its calls: the first call decides.
enum FirPartitionedUse : int32_t {
    FIR_PARTITIONED_UNUSED = -1, // not used, or the state has none
    FIR_PARTITIONED_UNDECIDED = 0,
    FIR_PARTITIONED_IN_USE = 1
};

// Layout of the state's partitioned part (zeros without one) and its FirPartitionedUse; -17 for
// an object that is not a FIR state.
int32_t FirStatePartitionPlan(const FirState* state, int32_t* q0, int32_t* ratio, int32_t* levels);

#endif // FILTER_FIR_INTERNAL_H
