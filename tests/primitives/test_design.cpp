// Window-method FIR designs: reference taps from scipy, argument checks, symmetry,
// windows and normalisation.
#include "Primitives.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Written with more digits than a long double holds, so the constant is rounded only once. A
// double value of pi would limit the references below to double accuracy, which is what they are
// meant to judge.
constexpr long double kPiL = 3.141592653589793238462643383279502884L;

using Designer =
    std::function<int32_t(double*, int32_t tapCount, int32_t window, int32_t normalize)>;

// Binds the cutoff and puts the array arguments in one common order, so a test can loop over
// low-pass, high-pass and band-pass designs through the single Designer signature.
Designer Lowpass(double f) {
    return [f](double* t, int32_t n, int32_t w, int32_t z) { return DesignLowpass(f, t, n, w, z); };
}
Designer Highpass(double f) {
    return
        [f](double* t, int32_t n, int32_t w, int32_t z) { return DesignHighpass(f, t, n, w, z); };
}
Designer Bandpass(double lo, double hi) {
    return [lo, hi](double* t, int32_t n, int32_t w, int32_t z) {
        return DesignBandpass(lo, hi, t, n, w, z);
    };
}

// A refused design is recorded as a failure but the vector is still returned, because the ASSERT
// macros need a function that returns void. Callers therefore go on with whatever the array holds.
std::vector<double> MakeTaps(const Designer& d, int32_t n, int32_t window, int32_t normalize) {
    std::vector<double> taps(n, 0.0);
    EXPECT_EQ(d(taps.data(), n, window, normalize), STATUS_OK);
    return taps;
}

// Compares the stored bytes. Unlike ==, this tells 0.0 from -0.0 and accepts two NaNs with the
// same bits, which the symmetry tests rely on.
bool SameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// An empty vector gives 0. A NaN element is passed over, because std::max keeps its first argument
// when the comparison is false.
double MaxAbs(const std::vector<double>& v) {
    double m = 0.0;
    for (double x : v)
        m = std::max(m, std::fabs(x));
    return m;
}

// Amplitude of the response at frequency f (fraction of the sampling rate), long double sums.
long double Amplitude(const std::vector<double>& h, long double f) {
    long double re = 0.0L, im = 0.0L;
    for (std::size_t k = 0; k < h.size(); ++k) {
        // The phase is counted from tap 0 and not from the centre of the filter. That shift only
        // rotates the complex sum, so the amplitude is the same and one formula serves even and
        // odd lengths.
        long double ph = 2.0L * kPiL * f * static_cast<long double>(k);
        re += h[k] * std::cos(ph);
        im -= h[k] * std::sin(ph);
    }
    return std::sqrt(re * re + im * im);
}

// One record of the reference file. Both frequencies are present for each kind, but f2 is used
// only when a band-pass is designed.
struct ReferenceCase {
    std::string kind;
    int32_t window = 0;
    int32_t tapCount = 0;
    double f1 = 0.0, f2 = 0.0;
    std::vector<double> taps;
};

// Reads whitespace-separated records, a header of five fields followed by tapCount values, until a
// header can no longer be read. A file that cannot be opened gives an empty vector, not an error,
// so the caller has to check the size.
std::vector<ReferenceCase> LoadReference() {
    std::vector<ReferenceCase> cases;
    std::ifstream in(std::string(FILTER_TEST_DATA_DIR) + "/design_reference.txt");
    ReferenceCase c;
    while (in >> c.kind >> c.window >> c.tapCount >> c.f1 >> c.f2) {
        // The resize sets how many numbers the next loop reads, which lets one record object be
        // reused for cases of different lengths.
        c.taps.resize(c.tapCount);
        for (double& v : c.taps)
            in >> v;
        cases.push_back(c);
    }
    return cases;
}

TEST(FirDesign, MatchesScipyReference) {
    const std::vector<ReferenceCase> cases = LoadReference();
    // Without this check a missing data file would make the loop below run zero times and the test
    // pass.
    ASSERT_GE(cases.size(), 10u) << "reference data missing or unreadable";
    for (const ReferenceCase& c : cases) {
        SCOPED_TRACE(c.kind + " window " + std::to_string(c.window) + " N " +
                     std::to_string(c.tapCount));
        // A kind other than the two names tested here is designed as a band-pass.
        Designer d = c.kind == "lowpass"    ? Lowpass(c.f1)
                     : c.kind == "highpass" ? Highpass(c.f1)
                                            : Bandpass(c.f1, c.f2);
        std::vector<double> taps = MakeTaps(d, c.tapCount, c.window, 0);
        // The tolerance has a part that follows the largest tap and a part that follows the tap
        // itself. With a peak of 0.2, a tap of 0.2 may be off by 2.2e-15, while a tap that should
        // be 0 may still be off by 2e-16.
        const double scale = MaxAbs(c.taps);
        for (int32_t k = 0; k < c.tapCount; ++k)
            ASSERT_NEAR(taps[k], c.taps[k], 1e-15 * scale + 1e-14 * std::fabs(c.taps[k]))
                << "tap " << k;
    }
}

TEST(FirDesign, RefusesBadArgumentsAndLeavesTapsUntouched) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::function<int32_t(double*)> call;
        int32_t expected;
    };
    // The statuses are written as numbers, so a changed constant would show here. The null cases
    // ignore the array they are handed, and the one with 2 taps breaks two rules at once to fix
    // which is reported.
    const Case cases[] = {
        {"lowpass null taps", [](double*) { return DesignLowpass(0.1, nullptr, 64, 2, 0); }, -8},
        {"bandpass null taps", [](double*) { return DesignBandpass(0.1, 0.2, nullptr, 64, 2, 0); },
         -8},
        {"highpass null taps", [](double*) { return DesignHighpass(0.1, nullptr, 64, 2, 0); }, -8},
        {"null taps tested before length",
         [](double*) { return DesignLowpass(0.1, nullptr, 2, 2, 0); }, -8},
        {"lowpass 4 taps", [](double* t) { return DesignLowpass(0.1, t, 4, 2, 0); }, -6},
        {"bandpass 4 taps", [](double* t) { return DesignBandpass(0.1, 0.2, t, 4, 2, 0); }, -6},
        {"highpass 4 taps", [](double* t) { return DesignHighpass(0.1, t, 4, 2, 0); }, -6},
        {"negative count", [](double* t) { return DesignLowpass(0.1, t, -5, 2, 0); }, -6},
        {"cutoff 0", [](double* t) { return DesignLowpass(0.0, t, 64, 2, 0); }, -6},
        {"cutoff 0.5", [](double* t) { return DesignLowpass(0.5, t, 64, 2, 0); }, -6},
        {"cutoff negative", [](double* t) { return DesignHighpass(-0.1, t, 64, 2, 0); }, -6},
        {"highpass cutoff 0.5", [](double* t) { return DesignHighpass(0.5, t, 63, 2, 0); }, -6},
        {"cutoff NaN", [nan](double* t) { return DesignLowpass(nan, t, 64, 2, 0); }, -6},
        {"highpass NaN", [nan](double* t) { return DesignHighpass(nan, t, 65, 2, 0); }, -6},
        {"cutoff +inf", [inf](double* t) { return DesignLowpass(inf, t, 64, 2, 0); }, -6},
        {"cutoff -inf", [inf](double* t) { return DesignHighpass(-inf, t, 64, 2, 0); }, -6},
        {"equal band edges", [](double* t) { return DesignBandpass(0.2, 0.2, t, 64, 2, 0); }, -6},
        {"falling band edges", [](double* t) { return DesignBandpass(0.3, 0.2, t, 64, 2, 0); }, -6},
        {"low edge 0", [](double* t) { return DesignBandpass(0.0, 0.2, t, 64, 2, 0); }, -6},
        {"high edge 0.5", [](double* t) { return DesignBandpass(0.1, 0.5, t, 64, 2, 0); }, -6},
        {"low edge NaN", [nan](double* t) { return DesignBandpass(nan, 0.2, t, 64, 2, 0); }, -6},
        {"high edge NaN", [nan](double* t) { return DesignBandpass(0.1, nan, t, 64, 2, 0); }, -6},
        {"high edge inf", [inf](double* t) { return DesignBandpass(0.1, inf, t, 64, 2, 0); }, -6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 123.25 is exactly representable in binary, so the comparison below can be exact and one
        // overwritten tap is enough to fail.
        std::vector<double> taps(64, 123.25);
        EXPECT_EQ(c.call(taps.data()), c.expected);
        for (double v : taps)
            ASSERT_EQ(v, 123.25);
    }
}

TEST(FirDesign, WorkStorageNotObtainedLeavesTapsUntouched) {
    if (const char* why = AllocationCountingUnavailable()) GTEST_SKIP() << why;
    std::vector<double> taps(64, 5.5);
    // The statuses are stored inside the failure scope and judged after it, because a reported
    // test failure needs memory for its message.
    int32_t status[3];
    {
        ScopedAllocationFailure fail;
        status[0] = DesignLowpass(0.1, taps.data(), 64, 2, 0);
        status[1] = DesignBandpass(0.1, 0.2, taps.data(), 64, 2, 0);
        status[2] = DesignHighpass(0.1, taps.data(), 64, 2, 0);
    }
    // The designs report work storage they could not obtain as STATUS_NULL_POINTER, not as a
    // separate memory status.
    for (int32_t s : status)
        EXPECT_EQ(s, STATUS_NULL_POINTER);
    for (double v : taps)
        ASSERT_EQ(v, 5.5);
}

TEST(FirDesign, FiveTapsIsTheShortestAcceptedLength) {
    std::vector<double> taps(5, 0.0);
    EXPECT_EQ(DesignLowpass(0.1, taps.data(), 5, 2, 0), STATUS_OK);
    EXPECT_EQ(DesignBandpass(0.1, 0.2, taps.data(), 5, 2, 0), STATUS_OK);
    EXPECT_EQ(DesignHighpass(0.1, taps.data(), 5, 2, 0), STATUS_OK);
    // The array now holds the last design, the high-pass. Tap 2 is the centre of five, where the
    // window must be exactly 1, leaving the ideal value 1 - 2f = 0.8.
    EXPECT_EQ(taps[2], 1.0 - 2.0 * 0.1);
}

// Every design but the even-length high-pass is mirror symmetric to the last bit; that one
// is antisymmetric to the last bit. Earlier contents of the array never show through.
TEST(FirDesign, MirrorSymmetryIsExactAndOldContentsDoNotMatter) {
    struct Kind {
        const char* name;
        Designer design;
        bool highpass;
    };
    const Kind kinds[] = {{"lowpass", Lowpass(0.1234), false},
                          {"bandpass", Bandpass(0.0321, 0.2987), false},
                          {"highpass", Highpass(0.3456), true}};
    for (const Kind& kind : kinds)
        for (int32_t n : {5, 6, 63, 64, 1023, 1024})
            for (int32_t window : {0, 1, 2, 3, 9})
                for (int32_t normalize : {0, 1}) {
                    SCOPED_TRACE(std::string(kind.name) + " N " + std::to_string(n) + " window " +
                                 std::to_string(window) + " normalize " +
                                 std::to_string(normalize));
                    std::vector<double> taps = MakeTaps(kind.design, n, window, normalize);
                    const bool anti = kind.highpass && n % 2 == 0;
                    // Tap k is paired with tap n-1-k, so n = 5 compares (0,4) and (1,3), and an
                    // odd length's centre tap, its own mirror, is left out. Because bits are
                    // compared, an antisymmetric pair of zeros must also have opposite signs.
                    for (int32_t k = 0; k < n / 2; ++k)
                        ASSERT_TRUE(SameBits(taps[n - 1 - k], anti ? -taps[k] : taps[k]))
                            << "tap " << k;
                    // NaN survives addition and multiplication, so a design that read or
                    // accumulated onto the old contents would carry it into the result.
                    std::vector<double> dirty(n, std::numeric_limits<double>::quiet_NaN());
                    ASSERT_EQ(kind.design(dirty.data(), n, window, normalize), STATUS_OK);
                    for (int32_t k = 0; k < n; ++k)
                        ASSERT_TRUE(SameBits(dirty[k], taps[k]));
                }
}

// Tap 50 is the centre of 101 taps, where the Hamming window is 0.54 + 0.46 = 1 and the ideal
// responses are 2f and 1 - 2f. For f = 0.1 that is 0.2 and 0.8, compared without tolerance, so the
// window must not come out one rounding step below 1.
TEST(FirDesign, OddHammingCentreTapIsExact) {
    for (double f : {0.01, 0.1, 0.123456789, 0.4999}) {
        std::vector<double> lp = MakeTaps(Lowpass(f), 101, FIR_WINDOW_HAMMING, 0);
        std::vector<double> hp = MakeTaps(Highpass(f), 101, FIR_WINDOW_HAMMING, 0);
        EXPECT_EQ(lp[50], 2.0 * f);
        EXPECT_EQ(hp[50], 1.0 - 2.0 * f);
    }
}

TEST(FirDesign, BartlettEndTapsAreZero) {
    for (int32_t n : {5, 64, 65}) {
        std::vector<double> taps = MakeTaps(Bandpass(0.1, 0.3), n, FIR_WINDOW_BARTLETT, 0);
        EXPECT_EQ(taps[0], 0.0);
        EXPECT_EQ(taps[n - 1], 0.0);
        // The neighbour of the end tap must not vanish, which shows that the zeros above belong to
        // the ends of the triangle. For n = 5 the window runs 0, 0.5, 1, 0.5, 0.
        EXPECT_NE(taps[1], 0.0);
    }
}

// Any window number outside 0..3 means the plain truncated ideal response.
TEST(FirDesign, UnknownWindowIsRectangular) {
    const double f = 0.17;
    for (int32_t n : {31, 32}) {
        // The numbers 7 and -3 lie on the two sides of the known range and must give the same
        // bits.
        std::vector<double> seven = MakeTaps(Lowpass(f), n, 7, 0);
        std::vector<double> other = MakeTaps(Lowpass(f), n, -3, 0);
        for (int32_t k = 0; k < n; ++k)
            EXPECT_TRUE(SameBits(seven[k], other[k])) << "tap " << k;
    }
    // The long double reference is only as good as double under valgrind.
    if (UnderValgrind()) GTEST_SKIP() << "valgrind computes long double in double precision";
    for (int32_t n : {31, 32}) {
        std::vector<double> seven = MakeTaps(Lowpass(f), n, 7, 0);
        for (int32_t k = 0; k < n; ++k) {
            // The distance from the centre of the filter. For n = 31 it is 0 at k = 15, where the
            // quotient below would be 0/0 and its limit 2f is used. For n = 32 it runs from -15.5
            // to 15.5 and is never 0.
            long double t = k - (n - 1) / 2.0L;
            long double ideal = t == 0 ? 2.0L * f : std::sin(2.0L * kPiL * f * t) / (kPiL * t);
            EXPECT_NEAR(seven[k], static_cast<double>(ideal), 1e-15 * std::fabs(seven[k]) + 1e-17)
                << "tap " << k;
        }
    }
}

// The even-length high-pass is the antisymmetric design -cos(2 pi f t)/(pi t) times the window:
// zero gain at DC and a high-pass amplitude response.
TEST(FirDesign, EvenHighpassIsAntisymmetricCosineDesign) {
    const double f = 0.21;
    const int32_t n = 64;
    std::vector<double> taps = MakeTaps(Highpass(f), n, FIR_WINDOW_HAMMING, 0);
    long double dc = 0.0L;
    for (double v : taps)
        dc += v;
    EXPECT_NEAR(static_cast<double>(dc), 0.0, 1e-15);
    // The sample takes both ends and the two taps beside the centre. At k = 31 and 32, t is -0.5
    // and 0.5 and the taps are about 0.503 and -0.503. An even length has no t = 0, so the
    // division is defined.
    for (int32_t k : {0, 1, 17, 31, 32, 50, 63}) {
        long double t = k - (n - 1) / 2.0L;
        long double w = 0.54L - 0.46L * std::cos(2.0L * kPiL * k / (n - 1));
        long double expect = -std::cos(2.0L * kPiL * f * t) / (kPiL * t) * w;
        EXPECT_NEAR(taps[k], static_cast<double>(expect), 1e-15 * std::fabs(taps[k]) + 1e-17)
            << "tap " << k;
    }
    // With the cutoff at 0.21, 0.05 lies in the stop band and 0.4 in the pass band.
    EXPECT_LT(Amplitude(taps, 0.05L), 0.01L);
    EXPECT_NEAR(static_cast<double>(Amplitude(taps, 0.4L)), 1.0, 0.01);
}

// Far from the centre of a long design the phase 2 pi f t is large; the taps must keep full
// accuracy there. With a dyadic cutoff the exact phase is known, so the reference is exact
// up to the long double evaluation of one sine.
TEST(FirDesign, LongDesignsKeepFullAccuracy) {
    const double f = 0.125 + 1.0 / 1024.0;
    for (int32_t n : {200001, 200000}) {
        std::vector<double> taps = MakeTaps(Lowpass(f), n, 7, 0);
        // The indices all lie left of the centre, at 100000 or 99999.5, so t is never 0. They run
        // from the far end, where the phase is largest, to within ten taps of the centre.
        for (int32_t k : {0, 1, 2, 3, 1000, 54321, 99990}) {
            long double t = k - (n - 1) / 2.0L;
            long double turns = f * t; // exact: f has 11 significant bits, t is a half-integer
            // Whole turns do not change the sine, and dropping them keeps the rounding of pi from
            // being multiplied by thousands. With f = 129/1024 and t = -100000 the product is
            // -12597.65625, which leaves 0.34375 turns.
            turns -= std::floor(turns);
            long double ideal = std::sin(2.0L * kPiL * turns) / (kPiL * t);
            // The envelope 1/(pi |t|) sets the tolerance instead of the tap, which may be close to
            // a zero of the sine. At t = -100000 it is about 3.2e-6, so the allowed error is about
            // 1.3e-21.
            long double bound = 1.0L / (kPiL * std::fabs(t));
            EXPECT_NEAR(taps[k], static_cast<double>(ideal), static_cast<double>(4e-16L * bound))
                << "N " << n << " tap " << k;
        }
    }
}

TEST(FirDesign, NormalizeGivesUnitGainAtTheReferenceFrequency) {
    struct Case {
        const char* name;
        Designer design;
        long double frequency;
        int32_t tapCount;
    };
    // The reference frequency is 0 for the low-pass, half the sampling rate for the high-pass and
    // the middle of the band for the band-pass, for example (0.02 + 0.07) / 2 = 0.045.
    const Case cases[] = {
        {"lowpass odd", Lowpass(0.05), 0.0L, 101},
        {"lowpass even", Lowpass(0.3), 0.0L, 64},
        {"highpass odd", Highpass(0.2), 0.5L, 101},
        {"highpass even", Highpass(0.45), 0.5L, 64},
        {"bandpass odd", Bandpass(0.1, 0.2), 0.15L, 129},
        {"bandpass even", Bandpass(0.02, 0.07), 0.045L, 256},
    };
    for (const Case& c : cases)
        for (int32_t window : {0, 1, 2, 3, 7}) {
            SCOPED_TRACE(std::string(c.name) + " window " + std::to_string(window));
            std::vector<double> plain = MakeTaps(c.design, c.tapCount, window, 0);
            std::vector<double> unit = MakeTaps(c.design, c.tapCount, window, 1);
            EXPECT_NEAR(static_cast<double>(Amplitude(unit, c.frequency)), 1.0, 1e-13);
            // One positive common factor relates the two designs.
            const double factor = unit[c.tapCount / 2 - 1] / plain[c.tapCount / 2 - 1];
            // The factor comes from a tap next to the centre, since an end tap can be 0, as with
            // the Bartlett window, and would give no ratio.
            EXPECT_GT(factor, 0.0);
            for (int32_t k = 0; k < c.tapCount; ++k)
                ASSERT_NEAR(unit[k], plain[k] * factor, 1e-15 * std::fabs(unit[k]) + 1e-300)
                    << "tap " << k;
        }
    // The low-pass sum and the high-pass alternating sum themselves.
    std::vector<double> lp = MakeTaps(Lowpass(0.1), 255, 2, 1);
    long double sum = 0.0L;
    for (double v : lp)
        sum += v;
    EXPECT_NEAR(static_cast<double>(sum), 1.0, 1e-14);
    std::vector<double> hp = MakeTaps(Highpass(0.1), 256, 2, 1);
    long double alternating = 0.0L;
    // At half the sampling rate the phase advances by pi per tap, so the response is the sum with
    // alternating signs. Its sign is not fixed by the normalisation, hence the absolute value
    // below.
    for (std::size_t k = 0; k < hp.size(); ++k)
        alternating += (k % 2 ? -hp[k] : hp[k]);
    EXPECT_NEAR(static_cast<double>(std::fabs(alternating)), 1.0, 1e-14);
}

} // namespace
