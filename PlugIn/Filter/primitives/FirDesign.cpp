// Linear-phase FIR design by the window method: low-pass, band-pass and high-pass.
//
// Every design computes the left half (and the centre tap of an odd length) from the
// truncated ideal response, clears the right half, applies the window to the left half,
// optionally rescales to unit gain at the reference frequency, and finally writes the
// right half as the mirror image of the left half (negated for the antisymmetric
// even-length high-pass), so the symmetry is exact to the last bit.
//
// The sines and cosines are evaluated directly, with the phase f*d reduced modulo 1 by an
// exact product before the library call: the taps keep full accuracy even for lengths of
// millions, where the product 2*pi*f*d itself would already carry an absolute error.
#include "Primitives.h"

#include "FftInternal.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 6.28318530717958647692;

// Exact product a*b = hi + lo (Dekker/Veltkamp, no fused multiply-add needed).
void TwoProduct(double a, double b, double& hi, double& lo) {
    const double split = 134217729.0; // 2^27 + 1
    hi = a * b;
    double ca = split * a;
    double ah = ca - (ca - a);
    double al = a - ah;
    double cb = split * b;
    double bh = cb - (cb - b);
    double bl = b - bh;
    lo = ((ah * bh - hi) + ah * bl + al * bh) + al * bl;
}

// Phase f * (twiceDistance / 2) reduced to [-1/2, 1/2] turns, accurate to rounding of the
// result whatever the size of the distance. twiceDistance is an integer (2d for a distance d
// that is a whole or a half number).
double ReducedTurns(double f, double twiceDistance) {
    double hi, lo;
    TwoProduct(f, twiceDistance, hi, lo);
    double q = 0.5 * hi; // exact
    double r = q - std::nearbyint(q);
    return r + 0.5 * lo;
}

double SinTurns(double f, double twiceDistance) {
    return std::sin(kTwoPi * ReducedTurns(f, twiceDistance));
}

double CosTurns(double f, double twiceDistance) {
    return std::cos(kTwoPi * ReducedTurns(f, twiceDistance));
}

// Compensated (Neumaier) running sum.
struct Accumulator {
    double sum = 0.0;
    double carry = 0.0;
    void Add(double v) {
        double t = sum + v;
        if (std::fabs(sum) >= std::fabs(v))
            carry += (sum - t) + v;
        else
            carry += (v - t) + sum;
        sum = t;
    }
    double Value() const { return sum + carry; }
};

bool InOpenHalfBand(double f) {
    // Written so that NaN fails the test as well.
    return f > 0.0 && f < 0.5;
}

// Work storage of count doubles, aligned to 64 bytes, released at scope exit.
class WorkArray {
  public:
    explicit WorkArray(std::size_t count)
        : data_(count && count <= SIZE_MAX / sizeof(double)
                    ? static_cast<double*>(PrimitiveAlloc(count * sizeof(double)))
                    : nullptr) {}
    ~WorkArray() { PrimitiveFree(data_); }
    WorkArray(const WorkArray&) = delete;
    WorkArray& operator=(const WorkArray&) = delete;
    double* get() const { return data_; }

  private:
    double* data_;
};

enum class Kind { Lowpass, Bandpass, Highpass };

// Twice the distance from the centre of the n-th numerator term: n+1 (odd N) or n+1/2 (even N).
double TwiceDistance(int32_t n, bool odd) {
    return odd ? 2.0 * (n + 1.0) : 2.0 * n + 1.0;
}

// Window weight w[k] for a left-half tap k of an N-tap design.
double WindowWeight(int32_t window, int32_t k, int32_t tapCount, double blackmanAlpha) {
    const double span = static_cast<double>(tapCount - 1);
    switch (window) {
    case FIR_WINDOW_BARTLETT:
        return 1.0 - std::fabs(2.0 * k / span - 1.0);
    case FIR_WINDOW_BLACKMAN: {
        double x = k / span;
        return (blackmanAlpha + 1.0) / 2.0 - 0.5 * std::cos(kTwoPi * x) -
               (blackmanAlpha / 2.0) * std::cos(2.0 * kTwoPi * x);
    }
    case FIR_WINDOW_HAMMING:
        return 0.54 - 0.46 * std::cos(kTwoPi * (k / span));
    case FIR_WINDOW_HANN:
        return 0.5 - 0.5 * std::cos(kTwoPi * (k / span));
    default:
        return 1.0;
    }
}

int32_t Design(Kind kind, double f1, double f2, double* taps, int32_t tapCount, int32_t window,
               int32_t normalize) {
    if (!taps) return STATUS_NULL_POINTER;
    if (tapCount < 5) return STATUS_BAD_SIZE;
    if (kind == Kind::Bandpass) {
        if (!InOpenHalfBand(f1) || !InOpenHalfBand(f2) || !(f1 < f2)) return STATUS_BAD_SIZE;
    } else if (!InOpenHalfBand(f1)) {
        return STATUS_BAD_SIZE;
    }

    const int32_t n = tapCount;
    const int32_t c = n / 2;
    const bool odd = (n & 1) != 0;
    const bool antisymmetric = kind == Kind::Highpass && !odd;

    // Numerator sequences: term m belongs to the tap at distance m+1 (odd N) or m+1/2 (even N)
    // from the centre, i.e. to left-half tap c-1-m.
    const std::size_t terms = static_cast<std::size_t>(c) + 1;
    WorkArray work(terms);
    if (!work.get()) return STATUS_NULL_POINTER;

    // The band-pass numerator is the upper edge's sine less the lower edge's.
    double* num = work.get();
    for (int32_t m = 0; m <= c; ++m) {
        double d2 = TwiceDistance(m, odd);
        num[m] = antisymmetric ? CosTurns(f1, d2) : SinTurns(f1, d2);
    }
    if (kind == Kind::Bandpass) {
        for (int32_t m = 0; m <= c; ++m)
            num[m] = SinTurns(f2, TwiceDistance(m, odd)) - num[m];
    }

    // Ideal response, left half: sin(2 pi f t)/(pi t) is even in t, so the left-half tap at
    // distance d equals the numerator over pi*d; the high-pass negates it. The even-length
    // high-pass numerator cos(2 pi f t) is even, its quotient odd: +cos/(pi d) on the left.
    const double sign = (kind == Kind::Highpass && odd) ? -1.0 : 1.0;
    for (int32_t k = 0; k < c; ++k) {
        int32_t m = c - 1 - k;
        double distance = 0.5 * TwiceDistance(m, odd);
        taps[k] = sign * num[m] / (kPi * distance);
    }
    if (odd) {
        switch (kind) {
        case Kind::Lowpass:
            taps[c] = 2.0 * f1;
            break;
        case Kind::Bandpass:
            taps[c] = 2.0 * (f2 - f1);
            break;
        case Kind::Highpass:
            taps[c] = 1.0 - 2.0 * f1;
            break;
        }
    }

    // Clear the right half so that earlier contents of the array never matter.
    for (int32_t k = n - n / 2; k < n; ++k) // (n + 1) / 2 without overflow at INT32_MAX
        taps[k] = 0.0;

    // Window the left half; the odd centre keeps weight 1, the right half is still zero.
    if (window >= FIR_WINDOW_BARTLETT && window <= FIR_WINDOW_HANN) {
        double alpha = 0.0;
        if (window == FIR_WINDOW_BLACKMAN) {
            double cs = std::cos(kPi / (n - 1));
            alpha = -0.25 / (cs * cs);
        }
        for (int32_t k = 0; k < c; ++k)
            taps[k] *= WindowWeight(window, k, n, alpha);
    }

    if (normalize != 0) {
        Accumulator acc;
        switch (kind) {
        case Kind::Lowpass:
            for (int32_t k = 0; k < c; ++k)
                acc.Add(2.0 * taps[k]);
            if (odd) acc.Add(taps[c]);
            break;
        case Kind::Highpass:
            for (int32_t k = 0; k < c; ++k)
                acc.Add((k & 1) ? 2.0 * taps[k] : -2.0 * taps[k]);
            if (odd) acc.Add((c & 1) ? taps[c] : -taps[c]);
            break;
        case Kind::Bandpass: {
            const double fm = 0.5 * (f1 + f2);
            if (odd) acc.Add(taps[c]);
            // Tap c-1-m sits at distance m+1 (odd) or m+1/2 (even) from the centre.
            for (int32_t m = 0; m < c; ++m)
                acc.Add(2.0 * taps[c - 1 - m] * CosTurns(fm, TwiceDistance(m, odd)));
            break;
        }
        }
        const double g = 1.0 / std::fabs(acc.Value());
        for (int32_t k = 0; k < c; ++k)
            taps[k] *= g;
        if (odd) taps[c] *= g;
    }

    for (int32_t k = 0; k < c; ++k)
        taps[n - 1 - k] = antisymmetric ? -taps[k] : taps[k];
    return STATUS_OK;
}

} // namespace

extern "C" int32_t DesignLowpass(double cutoff, double* taps, int32_t tapCount, int32_t window,
                                 int32_t normalize) {
    return Design(Kind::Lowpass, cutoff, 0.0, taps, tapCount, window, normalize);
}

extern "C" int32_t DesignBandpass(double lowEdge, double highEdge, double* taps, int32_t tapCount,
                                  int32_t window, int32_t normalize) {
    return Design(Kind::Bandpass, lowEdge, highEdge, taps, tapCount, window, normalize);
}

extern "C" int32_t DesignHighpass(double cutoff, double* taps, int32_t tapCount, int32_t window,
                                  int32_t normalize) {
    return Design(Kind::Highpass, cutoff, 0.0, taps, tapCount, window, normalize);
}
