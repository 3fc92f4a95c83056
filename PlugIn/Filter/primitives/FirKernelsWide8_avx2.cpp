// The AVX-512 direct-form kernel's source (FirKernelsWide8.h) compiled for AVX2+FMA: a test
// level, reached only through FirForceKernelLevel, that runs the width-8 code on processors
// without AVX-512.
#include "FirInternal.h"

#if defined(__AVX2__) && defined(__FMA__)
#include "FirKernelsWide8.h"

void FirCorrelateWide8OnAvx2(const double* reversed, int32_t taps, const double* in, double* out,
                             int32_t count) {
    CorrelateWide8(reversed, taps, in, out, count);
}

#else

// Built without AVX2 code generation (a target other than x86): never selected.
void FirCorrelateWide8OnAvx2(const double* reversed, int32_t taps, const double* in, double* out,
                             int32_t count) {
    FirCorrelateSse2(reversed, taps, in, out, count);
}

#endif
