// Sum of spectrum products in the split layout of the partitioned convolution, written once over
// a GCC vector of Lanes doubles and compiled by each kernel file for its instruction set.
//
// Split layout of a real transform of 2h points: h real parts, then h imaginary parts; element 0
// of the real half is bin 0 and element 0 of the imaginary half is bin h (both purely real).
// Each term is a product of two such spectra; the sum goes into acc, added to it or replacing
// it. Internal linkage: every kernel file gets its own copy.
#ifndef FILTER_FIR_SPLIT_KERNEL_H
#define FILTER_FIR_SPLIT_KERNEL_H

#include <cstdint>

namespace {

// One or two terms added into the accumulator (or replacing it when overwrite is set), two
// vectors of Lanes bins per step.
template <int Lanes>
inline void SplitTermsT(const double* xa, const double* ha, const double* xb, const double* hb,
                        double* acc, int32_t half, bool overwrite) {
    typedef double V __attribute__((vector_size(Lanes * sizeof(double))));
    for (int32_t j = 0; j < half; j += 2 * Lanes) {
        V r0{}, i0{}, r1{}, i1{};
        if (!overwrite) {
            r0 = *reinterpret_cast<const V*>(acc + j);
            r1 = *reinterpret_cast<const V*>(acc + j + Lanes);
            i0 = *reinterpret_cast<const V*>(acc + half + j);
            i1 = *reinterpret_cast<const V*>(acc + half + j + Lanes);
        }
        for (int32_t k = 0; k < (xb ? 2 : 1); ++k) {
            const double* x = k ? xb : xa;
            const double* h = k ? hb : ha;
            const V xr0 = *reinterpret_cast<const V*>(x + j);
            const V xr1 = *reinterpret_cast<const V*>(x + j + Lanes);
            const V xi0 = *reinterpret_cast<const V*>(x + half + j);
            const V xi1 = *reinterpret_cast<const V*>(x + half + j + Lanes);
            const V hr0 = *reinterpret_cast<const V*>(h + j);
            const V hr1 = *reinterpret_cast<const V*>(h + j + Lanes);
            const V hi0 = *reinterpret_cast<const V*>(h + half + j);
            const V hi1 = *reinterpret_cast<const V*>(h + half + j + Lanes);
            r0 = r0 + xr0 * hr0 - xi0 * hi0;
            i0 = i0 + xr0 * hi0 + xi0 * hr0;
            r1 = r1 + xr1 * hr1 - xi1 * hi1;
            i1 = i1 + xr1 * hi1 + xi1 * hr1;
        }
        *reinterpret_cast<V*>(acc + j) = r0;
        *reinterpret_cast<V*>(acc + j + Lanes) = r1;
        *reinterpret_cast<V*>(acc + half + j) = i0;
        *reinterpret_cast<V*>(acc + half + j + Lanes) = i1;
    }
}

// acc (+)= sum over t < terms of spectra[t] x kernels[t]. terms >= 1; all arrays 64-byte
// aligned; half a multiple of 2 Lanes.
template <int Lanes>
inline void SplitMultiplyAddT(const double* const* spectra, const double* const* kernels,
                              int32_t terms, double* acc, int32_t half, int32_t overwrite) {
    double dc = overwrite ? 0.0 : acc[0];
    double nyquist = overwrite ? 0.0 : acc[half];
    for (int32_t t = 0; t < terms; ++t) {
        dc += spectra[t][0] * kernels[t][0];
        nyquist += spectra[t][half] * kernels[t][half];
    }
    // Pairs of terms share one pass over the accumulator; the two real bins are put right after.
    int32_t t = 0;
    for (; t + 2 <= terms; t += 2)
        SplitTermsT<Lanes>(spectra[t], kernels[t], spectra[t + 1], kernels[t + 1], acc, half,
                           overwrite && t == 0);
    if (t < terms)
        SplitTermsT<Lanes>(spectra[t], kernels[t], nullptr, nullptr, acc, half,
                           overwrite && t == 0);
    acc[0] = dc;
    acc[half] = nyquist;
}

} // namespace

#endif // FILTER_FIR_SPLIT_KERNEL_H
