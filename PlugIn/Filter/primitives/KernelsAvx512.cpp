// The AVX-512 level: the width-8 kernels (Wide8.h) built with -mavx512f -mavx2 -mfma and no
// contraction of multiplies and adds. Run only where the processor and the operating system
// support AVX-512F, AVX2 and FMA.
#include "Kernels.h"
#include "FftCore.h"
#include "FftKernelsWide8.h"
#include "FirKernelsWide8.h"
#include "FirSplitKernel.h"

// The FFT's transforms and spectrum product, the direct form, the partitioned multiply-add.
extern const KernelSet kernelsAvx512 = {
    FftDriver<Wide8Kernels>::Forward, FftDriver<Wide8Kernels>::Inverse,
    Wide8Kernels::MultiplyComplex, CorrelateWide8, SplitMultiplyAddT<8>};
