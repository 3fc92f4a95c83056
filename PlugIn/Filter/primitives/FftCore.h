// Stage sequence of the real FFT over a kernel type K, instantiated once per
// kernel level. Everything here has internal linkage, so the copies compiled
// with different instruction-set flags never meet at link time.
//
// K provides, for complex arrays of interleaved (re, im) doubles:
// - Radix4<inverse>(x, y, L, s, twiddles): one radix-4 Stockham stage x -> y;
// - Last16<inverse>, Last8<inverse>, Last4<inverse>(x, y, s) and Last2(x, y, s): the last
//   butterflies, without twiddles (x may equal y);
// - SplitForward(z, out, n, twiddles, factor, packed) and
//   SplitInverse(in, z, n, twiddles, factor, packed): the split step into the real spectrum and
//   back.
#ifndef FILTER_FFT_CORE_H
#define FILTER_FFT_CORE_H

#include "FftPlan.h"

namespace {

template <class K> struct FftDriver {
    // Buffers: stage i writes work when i is even and dst when it is odd, so the
    // first stage never overwrites src (which may be dst) and the last stage (which
    // may run in place) leaves the complex spectrum in work for the split step.
    static void Forward(const FftPlan* plan, const double* src, double* dst, double* work,
                        int packed) {
        const size_t N = size_t(1) << plan->order;
        const double f = plan->forwardFactor;
        if (N == 1) {
            dst[0] = src[0] * f;
            return;
        }
        if (N == 2) {
            const double x0 = src[0], x1 = src[1];
            dst[0] = (x0 + x1) * f;
            dst[1] = (x0 - x1) * f;
            return;
        }
        const size_t n = N / 2;
        const double* cur = src;
        size_t L = n, s = 1;
        for (int32_t i = 0; i < plan->stageCount; ++i) {
            double* out = (i % 2 == 0) ? work : dst;
            K::template Radix4<false>(cur, out, L, s, plan->stageTwiddles[i]);
            cur = out;
            L /= 4;
            s *= 4;
        }
        if (plan->lastRadix == 16)
            K::template Last16<false>(cur, work, s);
        else if (plan->lastRadix == 8)
            K::template Last8<false>(cur, work, s);
        else if (plan->lastRadix == 4)
            K::template Last4<false>(cur, work, s);
        else
            K::Last2(cur, work, s);
        K::SplitForward(work, dst, n, plan->splitTwiddles, f, packed);
    }

    // The mirror image: split into work, stages alternate buffer/work, the last stage
    // ends in buffer.
    static void Inverse(const FftPlan* plan, double* buffer, double* work, int packed) {
        const size_t N = size_t(1) << plan->order;
        const double g = plan->inverseFactor;
        if (N == 1) {
            buffer[0] *= g;
            return;
        }
        if (N == 2) {
            const double y0 = buffer[0], y1 = buffer[1];
            buffer[0] = (y0 + y1) * g;
            buffer[1] = (y0 - y1) * g;
            return;
        }
        const size_t n = N / 2;
        K::SplitInverse(buffer, work, n, plan->splitTwiddles, g, packed);
        double* cur = work;
        size_t L = n, s = 1;
        for (int32_t i = 0; i < plan->stageCount; ++i) {
            double* out = (i % 2 == 0) ? buffer : work;
            K::template Radix4<true>(cur, out, L, s, plan->stageTwiddles[i]);
            cur = out;
            L /= 4;
            s *= 4;
        }
        if (plan->lastRadix == 16)
            K::template Last16<true>(cur, buffer, s);
        else if (plan->lastRadix == 8)
            K::template Last8<true>(cur, buffer, s);
        else if (plan->lastRadix == 4)
            K::template Last4<true>(cur, buffer, s);
        else
            K::Last2(cur, buffer, s);
    }
};

} // namespace

#endif // FILTER_FFT_CORE_H
