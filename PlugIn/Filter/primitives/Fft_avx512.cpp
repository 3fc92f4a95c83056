// AVX-512 kernels of the real FFT: FftKernelsWide8.h compiled with -mavx512f -mavx2 -mfma. Only
// reached when the processor and the operating system support AVX-512F, AVX2 and FMA.
#include "FftKernels.h"
#include "FftCore.h"
#include "FftKernelsWide8.h"

namespace {

void ForwardAvx512(const FftPlan* plan, const double* src, double* dst, double* work, int packed) {
    FftDriver<Wide8Kernels>::Forward(plan, src, dst, work, packed);
}

void InverseAvx512(const FftPlan* plan, double* buffer, double* work, int packed) {
    FftDriver<Wide8Kernels>::Inverse(plan, buffer, work, packed);
}

void MultiplyComplexAvx512(const double* factor, double* buffer, size_t pairs) {
    Wide8Kernels::MultiplyComplex(factor, buffer, pairs);
}

} // namespace

const FftKernelSet fftKernelsAvx512 = {ForwardAvx512, InverseAvx512, MultiplyComplexAvx512};
