// Real FFTs of N = 64 and 128 held in registers from the first load to the last store: the
// complex transform of n = N/2 values (a radix-4 step with the plan's first-stage twiddles, a
// transpose of C x C blocks, n/4-point DFTs) and the split step, with no pass over memory in
// between; and for longer transforms the split step in one pass with the last butterflies
// (forward) or the first stage (inverse): FftSplitLast. Written over the vector operations of FftButterflies.h (C = Ops::kComplex complex
// values per vector, 2 or 4) and these:
// - Times(a, b), MulAdd(a, b, c): a b, a b + c (fused);
// - Low(v), LowImag(v): the real and imaginary parts of value 0;
// - Conj(v); RealImag(a, b): the real parts of a with the imaginary parts of b;
// - SetFirst(v, re, im): v with value 0 replaced; StoreTail(p, v), LoadTail(p): values 1 .. C - 1
//   stored from p on, or loaded with a value 0 of zero;
// - Mirror(hi, lo): value 0 of hi, then values C - 1 .. 1 of lo (the bins n - k of a vector of
//   bins k, from the two vectors that hold them);
// - Transpose(rows): C vectors as a C x C matrix of complex values, transposed in place;
// - LoadSplitTwiddles(tw, k, wr, wi): the parts of the split twiddles of bins k .. k + C - 1;
// and for FftSplitLast: Negate(v), Reverse(v) (the values in reverse order), StoreFirst(p, v)
// (value 0 alone).
// Internal linkage, as the butterflies.
#ifndef FILTER_FFT_SHORT_H
#define FILTER_FFT_SHORT_H

#include "FftButterflies.h"
#include "FftPlan.h"

#include <cstddef>

namespace {

// One vector of bins k .. k + C - 1 of the split step with the vector m of their mirrors
// n - k .. n - k - C + 1 (the order of Mirror) and the twiddles e^(-2 pi i k / N) (wr, wi).
template <class Ops> struct FftSplitPair {
    typedef typename Ops::V V;
    // Forward, from the complex spectrum (a at the bins, m at the mirrors) to the real
    // spectrum: *r at the bins and *q at the mirrors; h = s_f / 2.
    static FFT_BUTTERFLY_INLINE void Forward(V a, V m, V wr, V wi, V h, V* r, V* q) {
        const V s = Ops::Times(Ops::Add(a, m), h), d = Ops::Times(Ops::Sub(a, m), h);
        const V e = Ops::RealImag(s, d), p = Ops::RealImag(d, s);
        const V o = Ops::template MulJ<true>(p);
        const V t = Ops::MulAdd(wr, o, Ops::Times(wi, p));
        *r = Ops::Add(e, t);
        *q = Ops::Conj(Ops::Sub(e, t));
    }
    // Inverse, from the real spectrum to the complex one; g = s_i.
    static FFT_BUTTERFLY_INLINE void Inverse(V a, V m, V wr, V wi, V g, V* r, V* q) {
        const V s = Ops::Times(Ops::Add(a, m), g), d = Ops::Times(Ops::Sub(a, m), g);
        const V e = Ops::RealImag(s, d), t = Ops::RealImag(d, s);
        const V u = Ops::template MulJ<false>(t);
        const V io = Ops::MulAdd(wr, u, Ops::Times(wi, t));
        *r = Ops::Add(e, io);
        *q = Ops::Conj(Ops::Sub(e, io));
    }
};

template <class Ops> struct FftShort {
    typedef typename Ops::V V;
    typedef FftButterflies<Ops> B;
    static constexpr size_t C = Ops::kComplex;

    // The n-point complex DFT of z (n / C vectors, natural order) into out (natural order):
    // with m = p + (n/4) j, a 4-point DFT over j, the twiddles e^(-2 pi i j p / n), then for each
    // output j of it an (n/4)-point DFT over p. tw: the first-stage twiddles of the plan in their
    // pair layout (FftPlan.h).
    template <size_t n, bool inverse>
    static FFT_BUTTERFLY_INLINE void Complex(const V* z, V* out, const double* tw) {
        constexpr size_t M = n / 4;      // points of the second DFTs
        constexpr size_t rowV = M / C;   // vectors per row j
        constexpr size_t groups = 4 / C; // groups of C outputs j
        static_assert(M == 8 || M == 16, "8- or 16-point second DFTs");
        V t[4][rowV];
#pragma GCC unroll 8
        for (size_t b = 0; b < rowV; ++b) {
            V d[4];
            B::template Dft4<inverse>(z[b], z[rowV + b], z[2 * rowV + b], z[3 * rowV + b], d);
            const double* w = tw + B::kPair4 * (C * b / 2);
            t[0][b] = d[0];
#pragma GCC unroll 3
            for (size_t j = 1; j < 4; ++j)
                t[j][b] = Ops::template Mul<inverse>(
                    d[j], Ops::LoadTwiddles(w + 8 * (j - 1), B::kPair4),
                    Ops::LoadTwiddles(w + 8 * (j - 1) + 4, B::kPair4));
        }
#pragma GCC unroll 4
        for (size_t g = 0; g < groups; ++g) {
            // u[p], value i: the value of index p of row C g + i.
            V u[M], r[M];
#pragma GCC unroll 8
            for (size_t b = 0; b < rowV; ++b) {
                V rows[C];
#pragma GCC unroll 4
                for (size_t i = 0; i < C; ++i)
                    rows[i] = t[C * g + i][b];
                Ops::Transpose(rows);
#pragma GCC unroll 4
                for (size_t l = 0; l < C; ++l)
                    u[C * b + l] = rows[l];
            }
            if constexpr (M == 8)
                B::template Dft8<inverse>(u, r);
            else
                B::template Dft16<inverse>(u, r);
            // r[q], value i: bin C g + i + 4 q.
#pragma GCC unroll 16
            for (size_t q = 0; q < M; ++q)
                out[groups * q + g] = r[q];
        }
    }

    // Forward: src (N reals as n complex values) to the real spectrum at dst, packed (the
    // public layout) or internal (FftInternal.h). src may equal dst.
    template <size_t n>
    static FFT_BUTTERFLY_INLINE void Forward(const FftPlan* plan, const double* src, double* dst,
                                             int packed) {
        constexpr size_t nv = n / C;
        V x[nv], z[nv];
#pragma GCC unroll 32
        for (size_t v = 0; v < nv; ++v)
            x[v] = Ops::Load(src + 2 * C * v);
        Complex<n, false>(x, z, plan->stageTwiddles[0]);
        const double f = plan->forwardFactor;
        const V h = Ops::Splat(0.5 * f);
        // Bins k = C v + i below n/2 (r) and their mirrors n - k (q, in the order of Mirror).
        V r[nv / 2], q[nv / 2];
#pragma GCC unroll 16
        for (size_t v = 0; v < nv / 2; ++v) {
            V wr, wi;
            Ops::LoadSplitTwiddles(plan->splitTwiddles, C * v, &wr, &wi);
            FftSplitPair<Ops>::Forward(z[v], Ops::Mirror(z[(nv - v) % nv], z[nv - 1 - v]), wr, wi, h,
                                       r + v, q + v);
        }
        // Bin 0 and the Nyquist bin from z0; bin n/2 is conj(z[n/2]) f.
        const double z0r = Ops::Low(z[0]), z0i = Ops::LowImag(z[0]);
        const V middle = Ops::Times(Ops::Conj(z[nv / 2]), Ops::Splat(f));
        const ptrdiff_t shift = packed ? -1 : 0; // bin k at dst + 2 k + shift
        V upper[nv / 2];
        upper[0] = Ops::Mirror(middle, q[nv / 2 - 1]);
#pragma GCC unroll 16
        for (size_t w = 1; w < nv / 2; ++w)
            upper[w] = Ops::Mirror(q[nv / 2 - w], q[nv / 2 - w - 1]);
        // Bins 1 .. C - 1 of the first vector alone (its bin 0 has no place of its own in the
        // packed layout).
        Ops::StoreTail(dst + 2 + shift, r[0]);
#pragma GCC unroll 16
        for (size_t v = 1; v < nv / 2; ++v)
            Ops::Store(dst + 2 * C * v + shift, r[v]);
#pragma GCC unroll 16
        for (size_t w = 0; w < nv / 2; ++w)
            Ops::Store(dst + n + 2 * C * w + shift, upper[w]);
        dst[0] = (z0r + z0i) * f;
        dst[packed ? 2 * n - 1 : 1] = (z0r - z0i) * f;
    }

    // Inverse: the real spectrum in buffer (packed or internal) to the N reals, in place.
    template <size_t n>
    static FFT_BUTTERFLY_INLINE void Inverse(const FftPlan* plan, double* buffer, int packed) {
        constexpr size_t nv = n / C;
        const ptrdiff_t shift = packed ? -1 : 0;
        const double g = plan->inverseFactor;
        const double x0 = buffer[0], xn = buffer[packed ? 2 * n - 1 : 1];
        // Bins C v .. C v + C - 1; the first vector's bin 0 (zero here) is set apart.
        V y[nv];
        y[0] = Ops::LoadTail(buffer + 2 + shift);
#pragma GCC unroll 32
        for (size_t v = 1; v < nv; ++v)
            y[v] = Ops::Load(buffer + 2 * C * v + shift);
        const V gv = Ops::Splat(g);
        V r[nv / 2], q[nv / 2];
#pragma GCC unroll 16
        for (size_t v = 0; v < nv / 2; ++v) {
            V wr, wi;
            Ops::LoadSplitTwiddles(plan->splitTwiddles, C * v, &wr, &wi);
            FftSplitPair<Ops>::Inverse(y[v], Ops::Mirror(y[(nv - v) % nv], y[nv - 1 - v]), wr, wi,
                                       gv, r + v, q + v);
        }
        V z[nv], x[nv];
        z[0] = Ops::SetFirst(r[0], (x0 + xn) * g, (x0 - xn) * g);
#pragma GCC unroll 16
        for (size_t v = 1; v < nv / 2; ++v)
            z[v] = r[v];
        const V middle = Ops::Times(Ops::Conj(y[nv / 2]), Ops::Splat(2.0 * g));
        z[nv / 2] = Ops::Mirror(middle, q[nv / 2 - 1]);
#pragma GCC unroll 16
        for (size_t w = 1; w < nv / 2; ++w)
            z[nv / 2 + w] = Ops::Mirror(q[nv / 2 - w], q[nv / 2 - w - 1]);
        Complex<n, true>(z, x, plan->stageTwiddles[0]);
#pragma GCC unroll 32
        for (size_t v = 0; v < nv; ++v)
            Ops::Store(buffer + 2 * C * v, x[v]);
    }
};

// The last butterflies of a longer transform (radix R, without twiddles, over R rows of s
// complex values) and the forward split step in one pass: the columns C v .. C v + C - 1 and
// their mirror columns s - C v - C + 1 .. s - C v are transformed in registers and go straight
// to the real spectrum. For s a multiple of 2 C; x may equal out (every column is read before
// a store reaches it: the stores of the packed layout, one double lower, reach the column
// below theirs, and the mirror columns run downwards, so each step reads the next step's mirror
// columns, and the first the middle column, before it stores).
template <class Ops> struct FftSplitLast {
    typedef typename Ops::V V;
    typedef FftButterflies<Ops> B;
    static constexpr size_t C = Ops::kComplex;

    // The R-point DFTs of the C columns from col on (rows s values apart).
    template <size_t R>
    static FFT_BUTTERFLY_INLINE void Columns(const double* x, size_t s, size_t col, V* y) {
        V v[R];
#pragma GCC unroll 16
        for (size_t k = 0; k < R; ++k)
            v[k] = Ops::Load(x + 2 * (s * k + col));
        static_assert(R == 8, "a last radix of 8 (that of the plans with radix-8 stages)");
        B::template Dft8<false>(v, y);
    }

    // The split twiddles of the bins c + s k .. (c even): for rows from R/2 on those of the bins
    // n/2 lower times e^(-i pi / 2) = -i.
    template <size_t R>
    static FFT_BUTTERFLY_INLINE void Twiddles(const double* tw, size_t c, size_t s, size_t k, V* wr,
                                              V* wi) {
        if (k < R / 2) {
            Ops::LoadSplitTwiddles(tw, c + s * k, wr, wi);
        } else {
            V re, im;
            Ops::LoadSplitTwiddles(tw, c + s * (k - R / 2), &re, &im);
            *wr = im;
            *wi = Ops::Negate(re);
        }
    }

    // Bin c + i + s k of the complex spectrum is value i of output k of the DFTs of the columns
    // from c (c < s).
    template <size_t R>
    static void Forward(const double* x, double* out, size_t s, const double* tw, double f,
                        int packed) {
        const size_t n = R * s, half = s / 2;
        const ptrdiff_t shift = packed ? -1 : 0; // bin k at out + 2 k + shift
        const V h = Ops::Splat(0.5 * f);
        // The middle column s/2 (value 0 of these) and the mirrors of the second block (of
        // nothing when there are two blocks).
        V middle[R], m[R];
        Columns<R>(x, s, half, middle);
        Columns<R>(x, s, s - 2 * C + 1, m);
        double z0r, z0i;
        {
            // Columns 0 .. C - 1: the mirrors of column 0 are in column 0, those of 1 .. C - 1 in
            // the last C columns. Value 0 of the mirror results is column s - C's place, written
            // again by the next block or by the middle column.
            V y[R], top[R];
            Columns<R>(x, s, 0, y);
            Columns<R>(x, s, s - C, top);
            z0r = Ops::Low(y[0]), z0i = Ops::LowImag(y[0]);
#pragma GCC unroll 16
            for (size_t k = 0; k < R; ++k) {
                V wr, wi, r, q;
                Twiddles<R>(tw, 0, s, k, &wr, &wi);
                FftSplitPair<Ops>::Forward(y[k], Ops::Mirror(y[(R - k) % R], top[R - 1 - k]), wr,
                                           wi, h, &r, &q);
                if (k > 0)
                    Ops::Store(out + 2 * s * k + shift, r);
                else // bins 1 .. C - 1 (bin 0 has no place of its own in the packed layout)
                    Ops::StoreTail(out + 2 + shift, r);
                Ops::Store(out + 2 * (s - C + s * (R - 1 - k)) + shift, Ops::Mirror(q, q));
            }
        }
        for (size_t c = C; c < half; c += C) {
            V y[R], next[R];
            Columns<R>(x, s, c, y);
            Columns<R>(x, s, s - c - 2 * C + 1, next); // of nothing after the last block
#pragma GCC unroll 16
            for (size_t k = 0; k < R; ++k) {
                V wr, wi, r, q;
                Twiddles<R>(tw, c, s, k, &wr, &wi);
                FftSplitPair<Ops>::Forward(y[k], Ops::Reverse(m[R - 1 - k]), wr, wi, h, &r, &q);
                Ops::Store(out + 2 * (c + s * k) + shift, r);
                Ops::Store(out + 2 * (s - c - C + 1 + s * (R - 1 - k)) + shift, Ops::Reverse(q));
            }
#pragma GCC unroll 16
            for (size_t k = 0; k < R; ++k)
                m[k] = next[k];
        }
#pragma GCC unroll 16
        for (size_t k = 0; k < R; ++k) {
            V wr, wi, r, q;
            Twiddles<R>(tw, half, s, k, &wr, &wi);
            FftSplitPair<Ops>::Forward(middle[k], middle[R - 1 - k], wr, wi, h, &r, &q);
            Ops::StoreFirst(out + 2 * (half + s * k) + shift, r);
        }
        out[0] = (z0r + z0i) * f;
        out[packed ? 2 * n - 1 : 1] = (z0r - z0i) * f;
    }

    // The inverse split step from the real spectrum in (packed or internal layout) and the
    // first stage of the inverse, of radix R with twiddles in the compact layout (tw0, FftPlan.h)
    // and n1 = n / R indices p, in one pass into y (apart from in): the stage takes the complex
    // value of index p + n1 j as row j of column p, whose mirror n - p - n1 j is row R - 1 - j of
    // column n1 - p (row R - j of column 0 for p = 0). For n1 a multiple of 2 C.
    template <size_t R>
    static void Inverse(const double* in, double* y, size_t n1, const double* tw0, const double* tw,
                        double g, int packed) {
        const size_t n = R * n1, half = n1 / 2;
        const ptrdiff_t shift = packed ? -1 : 0;
        const V gv = Ops::Splat(g);
        const auto bins = [in, n1, shift](size_t col, V* v) {
#pragma GCC unroll 16
            for (size_t j = 0; j < R; ++j)
                v[j] = Ops::Load(in + 2 * (col + n1 * j) + shift);
        };
        {
            // Columns 0 .. C - 1 and their mirrors in column 0 and the last C columns. Value 0 of
            // the mirror block (column n1 - C) is left to the next block or the middle column.
            V a[R], top[R], z[R], zm[R];
            const double x0 = in[0], xn = in[packed ? 2 * n - 1 : 1];
            a[0] = Ops::LoadTail(in + 2 + shift);
#pragma GCC unroll 16
            for (size_t j = 1; j < R; ++j)
                a[j] = Ops::Load(in + 2 * n1 * j + shift);
            bins(n1 - C, top);
#pragma GCC unroll 16
            for (size_t j = 0; j < R; ++j) {
                V wr, wi, q;
                Twiddles<R>(tw, 0, n1, j, &wr, &wi);
                FftSplitPair<Ops>::Inverse(a[j], Ops::Mirror(a[(R - j) % R], top[R - 1 - j]), wr,
                                           wi, gv, z + j, &q);
                zm[R - 1 - j] = Ops::Mirror(q, q);
            }
            z[0] = Ops::SetFirst(z[0], (x0 + xn) * g, (x0 - xn) * g);
            FirstStage<R>(z, y, n1, tw0, 0, false);
            FirstStage<R>(zm, y, n1, tw0, n1 - C, false);
        }
        for (size_t c = C; c < half; c += C) {
            V a[R], m[R], z[R], zm[R];
            bins(c, a);
            bins(n1 - c - C + 1, m);
#pragma GCC unroll 16
            for (size_t j = 0; j < R; ++j) {
                V wr, wi, q;
                Twiddles<R>(tw, c, n1, j, &wr, &wi);
                FftSplitPair<Ops>::Inverse(a[j], Ops::Reverse(m[R - 1 - j]), wr, wi, gv, z + j, &q);
                zm[R - 1 - j] = Ops::Reverse(q);
            }
            FirstStage<R>(z, y, n1, tw0, c, false);
            FirstStage<R>(zm, y, n1, tw0, n1 - c - C + 1, false);
        }
        {
            // The middle column n1/2 (value 0 of these) is its own mirror.
            V a[R], z[R];
            bins(half, a);
#pragma GCC unroll 16
            for (size_t j = 0; j < R; ++j) {
                V wr, wi, q;
                Twiddles<R>(tw, half, n1, j, &wr, &wi);
                FftSplitPair<Ops>::Inverse(a[j], a[R - 1 - j], wr, wi, gv, z + j, &q);
            }
            FirstStage<R>(z, y, n1, tw0, half, true);
        }
    }

    // The inverse first-stage butterflies of the columns p .. p + C - 1 (of column p alone when
    // single) from their rows z into y.
    template <size_t R>
    static FFT_BUTTERFLY_INLINE void FirstStage(const V* z, double* y, size_t n1, const double* tw0,
                                                size_t p, bool single) {
        static_assert(C == 4, "four complex values to a vector");
        V o[R];
        if constexpr (R == 4)
            B::template Dft4<true>(z[0], z[1], z[2], z[3], o);
        else
            B::template Dft8<true>(z, o);
#pragma GCC unroll 8
        for (size_t j = 1; j < R; ++j) {
            const V w = Ops::Load(tw0 + 2 * ((j - 1) * n1 + p));
            o[j] = Ops::template Mul<true>(o[j], Ops::RealParts(w), Ops::ImagParts(w));
        }
#pragma GCC unroll 2
        for (size_t part = 0; part < R / 4; ++part) {
            V rows[4] = {o[4 * part], o[4 * part + 1], o[4 * part + 2], o[4 * part + 3]};
            Ops::Transpose(rows);
            double* out = y + 2 * R * p + 8 * part;
            Ops::Store(out, rows[0]);
            if (!single) {
#pragma GCC unroll 3
                for (size_t i = 1; i < 4; ++i)
                    Ops::Store(out + 2 * R * i, rows[i]);
            }
        }
    }
};

} // namespace

#endif // FILTER_FFT_SHORT_H
