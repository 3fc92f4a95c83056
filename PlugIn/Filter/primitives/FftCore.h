// Stage sequence of the real FFT over a kernel type K, instantiated once per
// kernel level. Everything here has internal linkage, so the copies compiled
// with different instruction-set flags never meet at link time.
//
// K provides, for complex arrays of interleaved (re, im) doubles:
// - Radix4<inverse>(x, y, L, s, twiddles), Radix8<inverse>(x, y, L, s, twiddles): one
//   Stockham stage x -> y;
// - Last16<inverse>, Last8<inverse>, Last4<inverse>(x, y, s) and Last2(x, y, s): the last
//   butterflies, without twiddles (x may equal y);
// - SplitForward(z, out, n, twiddles, factor, packed) and
//   SplitInverse(in, z, n, twiddles, factor, packed): the split step into the real spectrum and
//   back.
#ifndef FILTER_FFT_CORE_H
#define FILTER_FFT_CORE_H

#include "FftPlan.h"
#include "FftShort.h"

namespace {

#define FFT_FLATTEN __attribute__((flatten))

template <class K> struct FftDriver {
    // The stages of n complex values and the last butterflies, for n = N/2 at least 2: the
    // plan's stageCount stages (of radix 4 only unless radix8, which is set for every plan with
    // radix-8 stages and for the others whose first radix-4 stage has compact twiddles) and a
    // last one of the radix they leave (the plan's lastRadix). Stage i writes evenOut when i is
    // even and oddOut when it is odd, the last butterflies write last.
    template <bool inverse, bool radix8>
    static void Stages(const FftPlan* plan, int32_t stageCount, const double* x, size_t n,
                       double* evenOut, double* oddOut, double* last) {
        x = TwiddleStages<inverse, radix8>(plan, stageCount, x, n, evenOut, oddOut);
        Last<inverse>(plan, x, last, n);
    }

    // The stages with twiddles alone, stage i writing evenOut when i is even and oddOut when
    // it is odd; returns where the last of them wrote (x when there is none).
    template <bool inverse, bool radix8>
    static const double* TwiddleStages(const FftPlan* plan, int32_t stageCount, const double* x,
                                       size_t n, double* evenOut, double* oddOut,
                                       int32_t first = 0) {
        size_t L = n, s = 1;
        for (int32_t i = 0; i < first; ++i) {
            L /= (size_t)plan->stageRadix[i];
            s *= (size_t)plan->stageRadix[i];
        }
        for (int32_t i = first; i < stageCount; ++i) {
            double* out = (i % 2 == 0) ? evenOut : oddOut;
            const size_t r = radix8 ? (size_t)plan->stageRadix[i] : 4;
            if (r == 8)
                K::template Radix8<inverse>(x, out, L, s, plan->stageTwiddles[i]);
            else
                K::template Radix4<inverse, radix8>(x, out, L, s, plan->stageTwiddles[i]);
            x = out;
            L /= r;
            s *= r;
        }
        return x;
    }

    // The forward transform of N = 16384 and more at the width-8 levels with the last
    // butterflies and the split step in one pass (FftSplitLast), which saves a pass over memory
    // that no longer fits the L1 and L2 caches; false for the others. (With fewer values, or
    // two complex values to a vector, the forward pass was not faster than the two it replaces.)
    static constexpr bool kSplitLast = K::Ops::kComplex >= 4;
    static constexpr size_t kSplitLastMinValues = 8192; // n = N/2

    template <bool radix8>
    static bool ForwardSplitLast(const FftPlan* plan, const double* src, double* dst, double* work,
                                 int packed) {
        if constexpr (!kSplitLast) {
            return false;
        } else {
            typedef FftSplitLast<typename K::Ops> Fused;
            const size_t n = size_t(1) << (plan->order - 1);
            const size_t s = n / (size_t)plan->lastRadix;
            const int32_t count = plan->stageCount;
            if (n < kSplitLastMinValues || plan->lastRadix != 8 || s % (2 * Fused::C) != 0 ||
                count == 0)
                return false;
            // With an odd number of stages the stages alternate the other way round (src apart
            // from dst), so that the last one writes dst and the fused pass runs in place there.
            const bool inPlace = count % 2 == 1 && src != dst;
            const double* x = TwiddleStages<false, radix8>(
                plan, count, src, n, inPlace ? dst : work, inPlace ? work : dst);
            Fused::template Forward<8>(x, dst, s, plan->splitTwiddles, plan->forwardFactor, packed);
            return true;
        }
    }

    // The inverse of the same lengths with the split step and the first stage in one pass (it
    // writes work, so the later stages alternate the other way round); false for the others.
    static bool InverseSplitFirst(const FftPlan* plan, double* buffer, double* work, int packed) {
        if constexpr (!kSplitLast) {
            return false;
        } else {
            typedef FftSplitLast<typename K::Ops> Fused;
            const size_t n = size_t(1) << (plan->order - 1);
            const int32_t count = plan->stageCount;
            if (n < kSplitLastMinValues || !plan->radix8 || count == 0) return false;
            const size_t r = (size_t)plan->stageRadix[0], n1 = n / r;
            if (n1 % (2 * Fused::C) != 0) return false;
            const double g = plan->inverseFactor;
            if (r == 8)
                Fused::template Inverse<8>(buffer, work, n1, plan->stageTwiddles[0],
                                           plan->splitTwiddles, g, packed);
            else
                Fused::template Inverse<4>(buffer, work, n1, plan->stageTwiddles[0],
                                           plan->splitTwiddles, g, packed);
            const double* x = TwiddleStages<true, true>(plan, count, work, n, work, buffer, 1);
            Last<true>(plan, x, buffer, n);
            return true;
        }
    }

    // The last butterflies of the plan from x into last (x may equal last).
    template <bool inverse>
    static void Last(const FftPlan* plan, const double* x, double* last, size_t n) {
        const size_t L = (size_t)plan->lastRadix, s = n / L;
        if (L == 16)
            K::template Last16<inverse>(x, last, s);
        else if (L == 8)
            K::template Last8<inverse>(x, last, s);
        else if (L == 4)
            K::template Last4<inverse>(x, last, s);
        else
            K::Last2(x, last, s);
    }

    // The same for a length and a count of radix-4 stages known when compiling (Forward and
    // Inverse check the plan has that count): every size and count below is a constant and
    // every call is inlined, so the short transforms run without a loop over the stages and
    // their loops are unrolled where the compiler sees fit.
    template <size_t n, int32_t stageCount>
    static FFT_FLATTEN void ForwardShort(const FftPlan* plan, const double* src, double* dst,
                                         double* work, int packed) {
        if (LastInPlace(stageCount, src, dst))
            Stages<false, false>(plan, stageCount, src, n, dst, work, work);
        else
            Stages<false, false>(plan, stageCount, src, n, work, dst, work);
        K::SplitForward(work, dst, n, plan->splitTwiddles, plan->forwardFactor, packed);
    }

    // The inverse split step in place in buffer, for kernel sets whose split step runs in place:
    // with an even number of stages with twiddles these then alternate the other way round, and
    // the last butterflies run in place in buffer (as LastInPlace).
    static void SplitInverseInPlace(const FftPlan* plan, double* buffer, size_t n, int packed) {
        if constexpr (K::kSplitInPlace) {
            if (packed)
                K::SplitInversePackedInPlace(buffer, n, plan->splitTwiddles, plan->inverseFactor);
            else
                K::SplitInverse(buffer, buffer, n, plan->splitTwiddles, plan->inverseFactor, 0);
        }
    }

    template <size_t n, int32_t stageCount>
    static FFT_FLATTEN void InverseShort(const FftPlan* plan, double* buffer, double* work,
                                         int packed) {
        if constexpr (K::kSplitInPlace && stageCount % 2 == 0) {
            SplitInverseInPlace(plan, buffer, n, packed);
            Stages<true, false>(plan, stageCount, buffer, n, work, buffer, buffer);
            return;
        }
        K::SplitInverse(buffer, work, n, plan->splitTwiddles, plan->inverseFactor, packed);
        Stages<true, false>(plan, stageCount, work, n, buffer, work, buffer);
    }

    // N = 64 and 128 (one radix-4 stage and a last one of radix 8 or 16): held in registers
    // where a vector has room for two complex values or more, through the stages otherwise.
    static constexpr bool kInRegisters = K::Ops::kComplex >= 2;

    template <size_t n>
    static FFT_FLATTEN void ForwardOneStage(const FftPlan* plan, const double* src, double* dst,
                                            double* work, int packed) {
        if constexpr (kInRegisters)
            FftShort<typename K::Ops>::template Forward<n>(plan, src, dst, packed);
        else
            ForwardShort<n, 1>(plan, src, dst, work, packed);
    }

    template <size_t n>
    static FFT_FLATTEN void InverseOneStage(const FftPlan* plan, double* buffer, double* work,
                                            int packed) {
        if constexpr (kInRegisters)
            FftShort<typename K::Ops>::template Inverse<n>(plan, buffer, packed);
        else
            InverseShort<n, 1>(plan, buffer, work, packed);
    }

    // Whether the forward stages can alternate the other way round (stage i writing dst when i
    // is even) so that the last stage with twiddles writes work and the last butterflies run
    // in place there: with an even number of such stages, and src apart from dst (the first
    // stage must not write its own input). The butterflies in place read and write the same
    // lines, about twice as fast as from one buffer into another once their streams share L1
    // sets.
    static bool LastInPlace(int32_t stageCount, const double* src, const double* dst) {
        return stageCount % 2 == 0 && src != dst;
    }

    // Buffers: stage i writes work when i is even and dst when it is odd (or the other way
    // round, LastInPlace), so the first stage never overwrites src (which may be dst) and the
    // last butterflies (which may run in place) leave the complex spectrum in work for the
    // split step.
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
        switch (plan->order) {
        case 6:
            if (plan->stageCount == 1) return ForwardOneStage<32>(plan, src, dst, work, packed);
            break;
        case 7:
            if (plan->stageCount == 1) return ForwardOneStage<64>(plan, src, dst, work, packed);
            break;
        case 8:
            if (plan->stageCount == 2) return ForwardShort<128, 2>(plan, src, dst, work, packed);
            break;
        default:
            break;
        }
        if (plan->compactFirst ? ForwardSplitLast<true>(plan, src, dst, work, packed)
                               : ForwardSplitLast<false>(plan, src, dst, work, packed))
            return;
        const size_t n = N / 2;
        if constexpr (K::kSplitInPlace) {
            if (!packed && src == dst && plan->stageCount % 2 == 0 && n >= 8) {
                // In place in the internal layout: the last stage with twiddles writes dst, the
                // last butterflies and the split step run in place there.
                if (plan->compactFirst)
                    Stages<false, true>(plan, plan->stageCount, src, n, work, dst, dst);
                else
                    Stages<false, false>(plan, plan->stageCount, src, n, work, dst, dst);
                K::SplitForward(dst, dst, n, plan->splitTwiddles, f, 0);
                return;
            }
        }
        const bool inPlace = LastInPlace(plan->stageCount, src, dst);
        double* evenOut = inPlace ? dst : work;
        double* oddOut = inPlace ? work : dst;
        if (plan->compactFirst)
            Stages<false, true>(plan, plan->stageCount, src, n, evenOut, oddOut, work);
        else
            Stages<false, false>(plan, plan->stageCount, src, n, evenOut, oddOut, work);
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
        switch (plan->order) {
        case 6:
            if (plan->stageCount == 1) return InverseOneStage<32>(plan, buffer, work, packed);
            break;
        case 7:
            if (plan->stageCount == 1) return InverseOneStage<64>(plan, buffer, work, packed);
            break;
        case 8:
            if (plan->stageCount == 2) return InverseShort<128, 2>(plan, buffer, work, packed);
            break;
        default:
            break;
        }
        if (InverseSplitFirst(plan, buffer, work, packed)) return;
        const size_t n = N / 2;
        if constexpr (K::kSplitInPlace) {
            if (plan->stageCount % 2 == 0 && n >= 8) {
                SplitInverseInPlace(plan, buffer, n, packed);
                if (plan->compactFirst)
                    Stages<true, true>(plan, plan->stageCount, buffer, n, work, buffer, buffer);
                else
                    Stages<true, false>(plan, plan->stageCount, buffer, n, work, buffer, buffer);
                return;
            }
        }
        K::SplitInverse(buffer, work, n, plan->splitTwiddles, g, packed);
        if (plan->compactFirst)
            Stages<true, true>(plan, plan->stageCount, work, n, buffer, work, buffer);
        else
            Stages<true, false>(plan, plan->stageCount, work, n, buffer, work, buffer);
    }
};

} // namespace

#endif // FILTER_FFT_CORE_H
