// The AVX-512 direct-form kernel's source (FirKernelsWide8.h) compiled for AVX2+FMA: a test
// level, reached only through FirForceKernelLevel, that runs the width-8 code on processors
// without AVX-512.
#include "FirInternal.h"
#include "FirSplitKernel.h"

#if defined(__AVX2__) && defined(__FMA__)
#include "FirKernelsWide8.h"

void FirCorrelateWide8OnAvx2(const double* reversed, int32_t taps, const double* in, double* out,
                             int32_t count) {
    CorrelateWide8(reversed, taps, in, out, count);
}

void FirSplitMultiplyAddWide8OnAvx2(const double* const* spectra, const double* const* kernels,
                                    int32_t terms, double* acc, int32_t half, int32_t overwrite) {
    SplitMultiplyAddT<8>(spectra, kernels, terms, acc, half, overwrite);
}

#else

// Built without AVX2 code generation (a target other than x86): never selected.
void FirCorrelateWide8OnAvx2(const double* reversed, int32_t taps, const double* in, double* out,
                             int32_t count) {
    FirCorrelateSse2(reversed, taps, in, out, count);
}

void FirSplitMultiplyAddWide8OnAvx2(const double* const* spectra, const double* const* kernels,
                                    int32_t terms, double* acc, int32_t half, int32_t overwrite) {
    FirSplitMultiplyAddSse2(spectra, kernels, terms, acc, half, overwrite);
}

#endif
