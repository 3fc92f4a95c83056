// The SSE2 level: one complex value or two doubles per register, on every processor the
// library runs on. Built with the library's own flags.
#include "Kernels.h"
#include "FftCore.h"
#include "FftKernelsSse2.h"
#include "FirKernelsSse2.h"
#include "FirSplitKernel.h"

// The FFT's transforms and spectrum product, the direct form, the partitioned multiply-add.
extern const KernelSet kernelsSse2 = {FftDriver<Sse2Kernels>::Forward,
                                      FftDriver<Sse2Kernels>::Inverse, Sse2Kernels::MultiplyComplex,
                                      FirCorrelateSse2, SplitMultiplyAddT<2>};
