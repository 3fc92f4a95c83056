// The AVX-512 kernel source of the real FFT (FftKernelsWide8.h) compiled for AVX2+FMA: a test
// level, reached only through FftForceKernelLevel, that runs the width-8 code on processors
// without AVX-512.
#include "FftKernels.h"
#include "FftCore.h"
#include "FftKernelsWide8.h"

namespace {

void ForwardWide8(const FftPlan* plan, const double* src, double* dst, double* work, int packed) {
    FftDriver<Wide8Kernels>::Forward(plan, src, dst, work, packed);
}

void InverseWide8(const FftPlan* plan, double* buffer, double* work, int packed) {
    FftDriver<Wide8Kernels>::Inverse(plan, buffer, work, packed);
}

void MultiplyComplexWide8(const double* factor, double* buffer, size_t pairs) {
    Wide8Kernels::MultiplyComplex(factor, buffer, pairs);
}

} // namespace

const FftKernelSet fftKernelsWide8OnAvx2 = {ForwardWide8, InverseWide8, MultiplyComplexWide8};
