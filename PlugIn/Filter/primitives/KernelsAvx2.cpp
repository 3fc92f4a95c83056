// The AVX2+FMA level: two complex values or four doubles per register. Built with -mavx2 -mfma
// and run only where the processor reports both.
#include "Kernels.h"
#include "FftCore.h"
#include "FftKernelsAvx2.h"
#include "FirKernelsAvx2.h"
#include "FirSplitKernel.h"

// The FFT's transforms and spectrum product, the direct form, the partitioned multiply-add.
extern const KernelSet kernelsAvx2 = {FftDriver<Avx2Kernels>::Forward,
                                      FftDriver<Avx2Kernels>::Inverse, Avx2Kernels::MultiplyComplex,
                                      FirCorrelateAvx2, SplitMultiplyAddT<4>};
