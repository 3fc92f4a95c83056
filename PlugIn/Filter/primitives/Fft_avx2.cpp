// AVX2+FMA kernels of the real FFT (FftKernelsAvx2.h). Compiled with -mavx2 -mfma and only
// reached when the processor reports both.
#include "FftKernels.h"
#include "FftCore.h"
#include "FftKernelsAvx2.h"

namespace {

void ForwardAvx2(const FftPlan* plan, const double* src, double* dst, double* work, int packed) {
    FftDriver<Avx2Kernels>::Forward(plan, src, dst, work, packed);
}

void InverseAvx2(const FftPlan* plan, double* buffer, double* work, int packed) {
    FftDriver<Avx2Kernels>::Inverse(plan, buffer, work, packed);
}

void MultiplyComplexAvx2(const double* factor, double* buffer, size_t pairs) {
    Avx2Kernels::MultiplyComplex(factor, buffer, pairs);
}

} // namespace

const FftKernelSet fftKernelsAvx2 = {ForwardAvx2, InverseAvx2, MultiplyComplexAvx2};
