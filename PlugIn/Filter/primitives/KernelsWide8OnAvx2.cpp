// The width-8 test level: the source of the AVX-512 level (Wide8.h) built for AVX2 and FMA, with
// no contraction of multiplies and adds like that level, so that both round alike. It runs the
// width-8 code on processors without AVX-512 and is chosen only when forced.
#include "Kernels.h"
#include "FftCore.h"
#include "FftKernelsWide8.h"
#include "FirKernelsWide8.h"
#include "FirSplitKernel.h"

// The FFT's transforms and spectrum product, the direct form, the partitioned multiply-add.
extern const KernelSet kernelsWide8OnAvx2 = {
    FftDriver<Wide8Kernels>::Forward, FftDriver<Wide8Kernels>::Inverse,
    Wide8Kernels::MultiplyComplex, CorrelateWide8, SplitMultiplyAddT<8>};
