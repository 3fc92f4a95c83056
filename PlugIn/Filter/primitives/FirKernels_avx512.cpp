// AVX-512 direct-form kernel: FirKernelsWide8.h compiled with -mavx512f -mfma. Chosen at FirInit
// when the processor and the operating system support AVX-512F, AVX2 and FMA.
#include "FirInternal.h"
#include "FirSplitKernel.h"

#if defined(__AVX512F__) && defined(__FMA__)
#include "FirKernelsWide8.h"

void FirCorrelateAvx512(const double* reversed, int32_t taps, const double* in, double* out,
                        int32_t count) {
    CorrelateWide8(reversed, taps, in, out, count);
}

void FirSplitMultiplyAddAvx512(const double* const* spectra, const double* const* kernels,
                               int32_t terms, double* acc, int32_t half, int32_t overwrite) {
    SplitMultiplyAddT<8>(spectra, kernels, terms, acc, half, overwrite);
}

#else

// Built without AVX-512 code generation (a target other than x86): never selected.
void FirCorrelateAvx512(const double* reversed, int32_t taps, const double* in, double* out,
                        int32_t count) {
    FirCorrelateSse2(reversed, taps, in, out, count);
}

void FirSplitMultiplyAddAvx512(const double* const* spectra, const double* const* kernels,
                               int32_t terms, double* acc, int32_t half, int32_t overwrite) {
    FirSplitMultiplyAddSse2(spectra, kernels, terms, acc, half, overwrite);
}

#endif
