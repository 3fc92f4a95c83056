// The butterflies of the real FFT's complex stages, written once over a small set of vector
// operations per kernel level and compiled by each level's kernel file with its own flags.
// Internal linkage: the copies built with different instruction-set flags never meet.
//
// Ops, for vectors V of Ops::kComplex interleaved complex values (re, im):
// - Load(p), Store(p, v) at any double address; Splat(x): x in every lane;
// - Add(a, b), Sub(a, b);
// - Mul<inverse>(v, wr, wi): v (wr + i wi), or v conj(w) for the inverse, with the real and
//   imaginary parts of each twiddle in both lanes of its value in wr and wi;
// - MulJ<inverse>(v): i v, or -i v for the inverse; AddJ<inverse>(a, b), SubJ<inverse>(a, b):
//   a + MulJ<inverse>(b) and a - MulJ<inverse>(b), rounded as those;
// - LoadTwiddles(w, pairStride): a part of a first stage's twiddles of kComplex consecutive
//   indices p from w (their pair layout, FftPlan.h; the next pair pairStride doubles on), and
//   StoreOutputs(y, laneStride, y0, y1, y2, y3): the four values of lane i (index p + i) of the
//   vectors, written to y + laneStride i .. y + laneStride i + 7;
// - RealParts(v), ImagParts(v): the real or the imaginary part of each value in both its lanes;
// - Narrower: the Ops of a smaller vector, for streams of s complex values that are not whole
//   vectors of this one (s a multiple of kComplex fits).
#ifndef FILTER_FFT_BUTTERFLIES_H
#define FILTER_FFT_BUTTERFLIES_H

#include <cstddef>

// Dft4 and Butterfly4 are always inlined: the width-8 vectors built for AVX2 are never passed
// through a call.
#define FFT_BUTTERFLY_INLINE inline __attribute__((always_inline))

namespace {

// e^(-2 pi i j / 16) for the products j = p k (p, k < 4) of the radix-16 butterflies.
const double kRoots16[10][2] = {
    {1.0, 0.0},
    {0.923879532511286756128183189396788933, -0.382683432365089771728459984030398866},
    {0.707106781186547524400844362104849039, -0.707106781186547524400844362104849039},
    {0.382683432365089771728459984030398866, -0.923879532511286756128183189396788933},
    {0.0, -1.0},
    {-0.382683432365089771728459984030398866, -0.923879532511286756128183189396788933},
    {-0.707106781186547524400844362104849039, -0.707106781186547524400844362104849039},
    {-0.923879532511286756128183189396788933, -0.382683432365089771728459984030398866},
    {-1.0, 0.0},
    {-0.923879532511286756128183189396788933, 0.382683432365089771728459984030398866},
};

template <class Ops_> struct FftButterflies {
    typedef Ops_ Ops;
    typedef typename Ops::V V;
    typedef FftButterflies<typename Ops::Narrower> Narrower;
    static constexpr size_t kStep = 2 * Ops::kComplex; // doubles per vector

    // Doubles per pair of indices p in the twiddle table of a first radix-4 stage (FftPlan.h).
    static constexpr size_t kPair4 = 24;

    static bool Fits(size_t s) { return s % Ops::kComplex == 0; }

    // Whether the kernel set's split steps run in place (FftDriver); a kernel set whose steps
    // do says so in its own constant.
    static constexpr bool kSplitInPlace = false;

    template <bool inverse> static FFT_BUTTERFLY_INLINE void Dft4(V a, V b, V c, V d, V* out) {
        const V apc = Ops::Add(a, c), amc = Ops::Sub(a, c);
        const V bpd = Ops::Add(b, d), bmd = Ops::Sub(b, d);
        out[0] = Ops::Add(apc, bpd);
        out[1] = Ops::template SubJ<inverse>(amc, bmd);
        out[2] = Ops::Sub(apc, bpd);
        out[3] = Ops::template AddJ<inverse>(amc, bmd);
    }

    // Dft4 of (a, b, MulJ<!inverse>(c), d): the rotation of c folded into its sum and
    // difference with a.
    template <bool inverse>
    static FFT_BUTTERFLY_INLINE void Dft4RotatedC(V a, V b, V c, V d, V* out) {
        const V apc = Ops::template SubJ<inverse>(a, c), amc = Ops::template AddJ<inverse>(a, c);
        const V bpd = Ops::Add(b, d), bmd = Ops::Sub(b, d);
        out[0] = Ops::Add(apc, bpd);
        out[1] = Ops::template SubJ<inverse>(amc, bmd);
        out[2] = Ops::Sub(apc, bpd);
        out[3] = Ops::template AddJ<inverse>(amc, bmd);
    }

    // Radix-4 butterfly of a..d stored at out, out + stride, ... (stride in doubles).
    template <bool inverse>
    static FFT_BUTTERFLY_INLINE void Butterfly4(V a, V b, V c, V d, double* out, size_t stride) {
        V t[4];
        Dft4<inverse>(a, b, c, d, t);
        Ops::Store(out, t[0]);
        Ops::Store(out + stride, t[1]);
        Ops::Store(out + 2 * stride, t[2]);
        Ops::Store(out + 3 * stride, t[3]);
    }

    // 8-point DFT of v into out, both in natural order: a radix-2 step with the eighth roots,
    // then two radix-4 ones.
    template <bool inverse> static FFT_BUTTERFLY_INLINE void Dft8(const V* v, V* out) {
        const double r = 0.707106781186547524400844362104849039;
        const V rp = Ops::Splat(r), rn = Ops::Splat(-r);
        const V a0 = Ops::Add(v[0], v[4]), a1 = Ops::Add(v[1], v[5]);
        const V a2 = Ops::Add(v[2], v[6]), a3 = Ops::Add(v[3], v[7]);
        const V b0 = Ops::Sub(v[0], v[4]);
        const V b1 = Ops::template Mul<inverse>(Ops::Sub(v[1], v[5]), rp, rn);
        const V b3 = Ops::template Mul<inverse>(Ops::Sub(v[3], v[7]), rn, rn);
        V e[4], o[4];
        Dft4<inverse>(a0, a1, a2, a3, e);
        Dft4RotatedC<inverse>(b0, b1, Ops::Sub(v[2], v[6]), b3, o);
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k)
            out[2 * k] = e[k], out[2 * k + 1] = o[k];
    }

    // One radix-8 Stockham stage x -> y of length L with stride s: output j of index p is
    // multiplied by wj(p) = e^(-2 pi i j p / L), j = 1..7, at tw + 2 ((j - 1) L/8 + p).
    template <bool inverse>
    static void Radix8(const double* x, double* y, size_t L, size_t s, const double* tw) {
        const size_t n1 = L / 8;
        if (s == 1) {
            FirstStage8<inverse>(x, y, n1, tw);
            return;
        }
        if (!Fits(s)) {
            Narrower::template Radix8<inverse>(x, y, L, s, tw);
            return;
        }
        for (size_t p = 0; p < n1; ++p) {
            V wr[8], wi[8];
#pragma GCC unroll 7
            for (int j = 1; j < 8; ++j) {
                const double* w = tw + 2 * ((j - 1) * n1 + p);
                wr[j] = Ops::Splat(w[0]), wi[j] = Ops::Splat(w[1]);
            }
            const double* x0 = x + 2 * s * p;
            double* y0 = y + 16 * s * p;
            for (size_t q = 0; q < 2 * s; q += kStep) {
                V v[8], o[8];
#pragma GCC unroll 8
                for (int j = 0; j < 8; ++j)
                    v[j] = Ops::Load(x0 + 2 * s * n1 * j + q);
                Dft8<inverse>(v, o);
                Ops::Store(y0 + q, o[0]);
#pragma GCC unroll 7
                for (int j = 1; j < 8; ++j)
                    Ops::Store(y0 + 2 * s * j + q, Ops::template Mul<inverse>(o[j], wr[j], wi[j]));
            }
        }
    }

    // The radix-8 stage with s = 1: kComplex consecutive indices p per vector.
    template <bool inverse>
    static void FirstStage8(const double* x, double* y, size_t n1, const double* tw) {
        if (n1 % Ops::kComplex != 0) {
            Narrower::template FirstStage8<inverse>(x, y, n1, tw);
            return;
        }
        for (size_t p = 0; p < n1; p += Ops::kComplex) {
            V v[8], o[8];
#pragma GCC unroll 8
            for (int j = 0; j < 8; ++j)
                v[j] = Ops::Load(x + 2 * (p + n1 * j));
            Dft8<inverse>(v, o);
#pragma GCC unroll 7
            for (int j = 1; j < 8; ++j) {
                const V w = Ops::Load(tw + 2 * ((j - 1) * n1 + p));
                o[j] = Ops::template Mul<inverse>(o[j], Ops::RealParts(w), Ops::ImagParts(w));
            }
            Ops::StoreOutputs(y + 16 * p, 16, o[0], o[1], o[2], o[3]);
            Ops::StoreOutputs(y + 16 * p + 8, 16, o[4], o[5], o[6], o[7]);
        }
    }

    // One radix-4 Stockham stage x -> y of length L with stride s and the stage's twiddles
    // (a first stage's in the compact layout when compact is set, FftPlan.h).
    template <bool inverse, bool compact = false>
    static void Radix4(const double* x, double* y, size_t L, size_t s, const double* tw) {
        const size_t n1 = L / 4;
        if (s == 1) {
            FirstStage<inverse, compact>(x, y, n1, tw);
            return;
        }
        if (!Fits(s)) {
            Narrower::template Radix4<inverse, compact>(x, y, L, s, tw);
            return;
        }
        for (size_t p = 0; p < n1; ++p) {
            const double* w = tw + 2 * ((p >> 1) * 6 + (p & 1));
            const V w1r = Ops::Splat(w[0]), w1i = Ops::Splat(w[1]);
            const V w2r = Ops::Splat(w[4]), w2i = Ops::Splat(w[5]);
            const V w3r = Ops::Splat(w[8]), w3i = Ops::Splat(w[9]);
            const double* x0 = x + 2 * s * p;
            const double* x1 = x0 + 2 * s * n1;
            const double* x2 = x1 + 2 * s * n1;
            const double* x3 = x2 + 2 * s * n1;
            double* y0 = y + 8 * s * p;
            for (size_t q = 0; q < 2 * s; q += kStep) {
                V t[4];
                Dft4<inverse>(Ops::Load(x0 + q), Ops::Load(x1 + q), Ops::Load(x2 + q),
                              Ops::Load(x3 + q), t);
                Ops::Store(y0 + q, t[0]);
                Ops::Store(y0 + 2 * s + q, Ops::template Mul<inverse>(t[1], w1r, w1i));
                Ops::Store(y0 + 4 * s + q, Ops::template Mul<inverse>(t[2], w2r, w2i));
                Ops::Store(y0 + 6 * s + q, Ops::template Mul<inverse>(t[3], w3r, w3i));
            }
        }
    }

    // The first stage (s = 1): kComplex consecutive indices p per vector, with the twiddles
    // kept with their parts in both lanes, pair by pair, or compact: for each j the (re, im)
    // pairs of the indices p in a row (FftPlan.h).
    template <bool inverse, bool compact>
    static void FirstStage(const double* x, double* y, size_t n1, const double* tw) {
        if (n1 % Ops::kComplex != 0) {
            Narrower::template FirstStage<inverse, compact>(x, y, n1, tw);
            return;
        }
        const double* x1 = x + 2 * n1;
        const double* x2 = x1 + 2 * n1;
        const double* x3 = x2 + 2 * n1;
        for (size_t p = 0; p < n1; p += Ops::kComplex) {
            V t[4];
            Dft4<inverse>(Ops::Load(x + 2 * p), Ops::Load(x1 + 2 * p), Ops::Load(x2 + 2 * p),
                          Ops::Load(x3 + 2 * p), t);
            if (compact) {
                V u[4];
#pragma GCC unroll 3
                for (int j = 1; j < 4; ++j) {
                    const V w = Ops::Load(tw + 2 * ((j - 1) * n1 + p));
                    u[j] = Ops::template Mul<inverse>(t[j], Ops::RealParts(w), Ops::ImagParts(w));
                }
                Ops::StoreOutputs(y + 8 * p, 8, t[0], u[1], u[2], u[3]);
                continue;
            }
            const double* w = tw + kPair4 * (p >> 1) + 2 * (p & 1);
            const V y1 = Ops::template Mul<inverse>(t[1], Ops::LoadTwiddles(w, kPair4),
                                                    Ops::LoadTwiddles(w + 4, kPair4));
            const V y2 = Ops::template Mul<inverse>(t[2], Ops::LoadTwiddles(w + 8, kPair4),
                                                    Ops::LoadTwiddles(w + 12, kPair4));
            const V y3 = Ops::template Mul<inverse>(t[3], Ops::LoadTwiddles(w + 16, kPair4),
                                                    Ops::LoadTwiddles(w + 20, kPair4));
            Ops::StoreOutputs(y + 8 * p, 8, t[0], y1, y2, y3);
        }
    }

    // The last butterflies, without twiddles (x may equal y).
    template <bool inverse> static void Last4(const double* x, double* y, size_t s) {
        if (!Fits(s)) {
            Narrower::template Last4<inverse>(x, y, s);
            return;
        }
        for (size_t q = 0; q < 2 * s; q += kStep)
            Butterfly4<inverse>(Ops::Load(x + q), Ops::Load(x + 2 * s + q),
                                Ops::Load(x + 4 * s + q), Ops::Load(x + 6 * s + q), y + q, 2 * s);
    }

    // Radix-8 butterflies: a radix-2 step with the eighth roots, then two radix-4 ones.
    template <bool inverse> static void Last8(const double* x, double* y, size_t s) {
        if (!Fits(s)) {
            Narrower::template Last8<inverse>(x, y, s);
            return;
        }
        const double r = 0.707106781186547524400844362104849039;
        const V rp = Ops::Splat(r), rn = Ops::Splat(-r);
        for (size_t q = 0; q < 2 * s; q += kStep) {
            V v[8];
#pragma GCC unroll 8
            for (int k = 0; k < 8; ++k)
                v[k] = Ops::Load(x + 2 * s * k + q);
            const V a0 = Ops::Add(v[0], v[4]), a1 = Ops::Add(v[1], v[5]);
            const V a2 = Ops::Add(v[2], v[6]), a3 = Ops::Add(v[3], v[7]);
            const V b0 = Ops::Sub(v[0], v[4]);
            const V b1 = Ops::template Mul<inverse>(Ops::Sub(v[1], v[5]), rp, rn);
            const V b3 = Ops::template Mul<inverse>(Ops::Sub(v[3], v[7]), rn, rn);
            Butterfly4<inverse>(a0, a1, a2, a3, y + q, 4 * s);
            V t[4];
            Dft4RotatedC<inverse>(b0, b1, Ops::Sub(v[2], v[6]), b3, t);
#pragma GCC unroll 4
            for (int k = 0; k < 4; ++k)
                Ops::Store(y + 2 * s + 4 * s * k + q, t[k]);
        }
    }

    // 16-point DFT of v into out, both in natural order: two radix-4 layers with the sixteenth
    // roots between them.
    template <bool inverse> static FFT_BUTTERFLY_INLINE void Dft16(const V* v, V* out) {
        V t[16];
#pragma GCC unroll 4
        for (int p = 0; p < 4; ++p) {
            Dft4<inverse>(v[p], v[p + 4], v[p + 8], v[p + 12], t + 4 * p);
        }
        // The products by the sixteenth roots; that of t[10] by e^(-i pi / 2) = -i (or i) is
        // folded into the radix-4 step that takes it.
#pragma GCC unroll 4
        for (int p = 1; p < 4; ++p) {
#pragma GCC unroll 3
            for (int k = 1; k < 4; ++k) {
                if (p * k == 4) continue;
                const double* w = kRoots16[p * k];
                t[4 * p + k] =
                    Ops::template Mul<inverse>(t[4 * p + k], Ops::Splat(w[0]), Ops::Splat(w[1]));
            }
        }
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            V u[4];
            if (k == 2)
                Dft4RotatedC<inverse>(t[k], t[4 + k], t[8 + k], t[12 + k], u);
            else
                Dft4<inverse>(t[k], t[4 + k], t[8 + k], t[12 + k], u);
#pragma GCC unroll 4
            for (int m = 0; m < 4; ++m)
                out[k + 4 * m] = u[m];
        }
    }

    // Radix-16 butterflies (Dft16).
    template <bool inverse> static void Last16(const double* x, double* y, size_t s) {
        if (!Fits(s)) {
            Narrower::template Last16<inverse>(x, y, s);
            return;
        }
        for (size_t q = 0; q < 2 * s; q += kStep) {
            V v[16], o[16];
#pragma GCC unroll 16
            for (int k = 0; k < 16; ++k)
                v[k] = Ops::Load(x + 2 * s * k + q);
            Dft16<inverse>(v, o);
#pragma GCC unroll 16
            for (int k = 0; k < 16; ++k)
                Ops::Store(y + 2 * s * k + q, o[k]);
        }
    }

    static void Last2(const double* x, double* y, size_t s) {
        if (!Fits(s)) {
            Narrower::Last2(x, y, s);
            return;
        }
        for (size_t q = 0; q < 2 * s; q += kStep) {
            const V a = Ops::Load(x + q), b = Ops::Load(x + 2 * s + q);
            Ops::Store(y + q, Ops::Add(a, b));
            Ops::Store(y + 2 * s + q, Ops::Sub(a, b));
        }
    }
};

} // namespace

#endif // FILTER_FFT_BUTTERFLIES_H
