// Real FFT and spectrum product: accuracy against long-double references for every
// kernel set of this processor, the packed and internal layouts, scaling, the argument
// tests (outputs untouched on failure), work memory and allocations.
#include "AllocationCounter.h"
#include "FftInternal.h"
#include "Primitives.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <thread>
#include <vector>

namespace {

// The step from 1 to the next double, about 2.2e-16. The relative tolerances below are small
// multiples of it, so they state how many roundings a result may have collected.
const double kEps = std::numeric_limits<double>::epsilon();
const long double kTwoPi = 6.283185307179586476925286766559005768L;

typedef std::vector<long double> LongVector;

// cos and sin of 2 pi i / n for i < n (n >= 8): an octant evaluated, the rest by symmetry.
void RootTable(size_t n, LongVector& c, LongVector& s) {
    c.assign(n, 0.0L);
    s.assign(n, 0.0L);
    // Only angles up to an eighth of a turn go through cosl and sinl, which saves most of the
    // calls for long tables. The rest is filled from these values without further rounding.
    for (size_t i = 0; 8 * i <= n; ++i) {
        c[i] = cosl(kTwoPi * (long double)i / (long double)n);
        s[i] = sinl(kTwoPi * (long double)i / (long double)n);
    }
    // Mirrors the first eighth about 45 degrees, where cosine and sine change places. For n = 16,
    // entry 3 takes its cosine from s[1] and its sine from c[1].
    for (size_t i = n / 8 + 1; i <= n / 4; ++i)
        c[i] = s[n / 4 - i], s[i] = c[n / 4 - i];
    // Turns the finished first quarter by one, two or three quarter turns. For n = 16, i = 6 is
    // quarter 1 with r = 2, so c = -s[2] and s = c[2]. This needs n/4 to be whole and not zero.
    for (size_t i = n / 4 + 1; i < n; ++i) {
        const size_t r = i % (n / 4);
        const long double cr = c[r], sr = s[r];
        switch (i / (n / 4)) {
        case 1:
            c[i] = -sr, s[i] = cr;
            break;
        case 2:
            c[i] = -cr, s[i] = -sr;
            break;
        default:
            c[i] = sr, s[i] = -cr;
            break;
        }
    }
}

// Spectrum bins 0..N/2 of a real sequence in long double: direct sums for short
// lengths, a radix-2 transform with directly evaluated twiddles otherwise.
void ReferenceSpectrum(const std::vector<double>& x, LongVector& re, LongVector& im) {
    const size_t n = x.size();
    re.assign(n / 2 + 1, 0.0L);
    im.assign(n / 2 + 1, 0.0L);
    // The direct sums cost about n * n / 2 steps but have no structure that could hide an error,
    // so they are kept for the lengths where that is affordable.
    if (n <= 1024) {
        LongVector c(n), s(n);
        for (size_t i = 0; i < n; ++i) {
            c[i] = cosl(kTwoPi * (long double)i / (long double)n);
            s[i] = sinl(kTwoPi * (long double)i / (long double)n);
        }
        for (size_t k = 0; k <= n / 2; ++k)
            for (size_t i = 0; i < n; ++i) {
                // The mask reduces the angle index modulo n, which holds only because n is a power
                // of two. For n = 8, i = k = 3 gives 9 & 7 = 1.
                re[k] += x[i] * c[(i * k) & (n - 1)];
                im[k] -= x[i] * s[(i * k) & (n - 1)];
            }
        return;
    }
    LongVector ar(n), ai(n, 0.0L);
    int bits = 0;
    while ((size_t(1) << bits) < n)
        ++bits;
    // Puts the input in bit-reversed order, which lets the stages below work in place and leave
    // the bins in natural order. For n = 8, sample 1 (001) goes to place 4 (100).
    for (size_t i = 0; i < n; ++i) {
        size_t r = 0;
        for (int b = 0; b < bits; ++b)
            r |= ((i >> b) & 1) << (bits - 1 - b);
        ar[r] = x[i];
    }
    LongVector wr, wi;
    RootTable(n, wr, wi);
    // RootTable gives the sine of positive angles, while the forward transform turns the other
    // way, so the imaginary parts change sign.
    for (long double& v : wi)
        v = -v;
    LongVector sr(n / 2), si(n / 2);
    for (size_t len = 2; len <= n; len *= 2) {
        // A stage of length len uses each (n / len)-th root. Copying them out first lets the inner
        // loop read them side by side instead of striding through the whole table.
        for (size_t j = 0; j < len / 2; ++j)
            sr[j] = wr[j * (n / len)], si[j] = wi[j * (n / len)];
        for (size_t start = 0; start < n; start += len)
            for (size_t j = 0; j < len / 2; ++j) {
                const size_t a = start + j, b = a + len / 2;
                const long double tr = ar[b] * sr[j] - ai[b] * si[j];
                const long double ti = ar[b] * si[j] + ai[b] * sr[j];
                // The difference goes to b while a still holds its old value. Updating a first
                // would make b wrong.
                ar[b] = ar[a] - tr;
                ai[b] = ai[a] - ti;
                ar[a] += tr;
                ai[a] += ti;
            }
    }
    // The bins above n/2 are the conjugates of those below for a real signal, so they are not
    // returned.
    for (size_t k = 0; k <= n / 2; ++k) {
        re[k] = ar[k];
        im[k] = ai[k];
    }
}

// Bin k of a packed spectrum of length n.
void PackedBin(const std::vector<double>& packed, size_t k, double* re, double* im) {
    // Packed order is X0, then real and imaginary parts of bins 1, 2 and so on, then X(n/2). For n
    // = 8, bin 3 is at 5 and 6 and bin 4 at 7. The first and last bins of a real signal have no
    // imaginary part, so none is stored.
    const size_t n = packed.size();
    if (k == 0) {
        *re = packed[0], *im = 0.0;
    } else if (k == n / 2) {
        *re = packed[n - 1], *im = 0.0;
    } else {
        *re = packed[2 * k - 1], *im = packed[2 * k];
    }
}

// Packed spectrum -> internal layout (X0, X(N/2), then the complex bins).
std::vector<double> PackedToInternal(const std::vector<double>& packed) {
    const size_t n = packed.size();
    // With one or two values there are no complex bins and the two layouts are the same.
    if (n <= 2) return packed;
    std::vector<double> internal(n);
    internal[0] = packed[0];
    internal[1] = packed[n - 1];
    // Moves the complex bins up by one place to make room for X(n/2) beside X0. For n = 8, packed
    // entries 1 to 6 become internal entries 2 to 7.
    for (size_t i = 1; i + 1 < n; ++i)
        internal[i + 1] = packed[i];
    return internal;
}

// The seed alone fixes the signal, so a failing case can be repeated, and results for equal seeds
// can be compared.
std::vector<double> RandomSignal(size_t n, unsigned seed) {
    std::mt19937_64 engine(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<double> x(n);
    for (double& v : x)
        v = uniform(engine);
    return x;
}

// The root of the error energy divided by the energy of the wanted values: {3, 4.1} against {3, 4}
// gives 0.1 / 5 = 0.02. When the wanted values are all zero it returns the absolute error, which
// avoids a division by zero. The second vector must be at least as long as the first.
double RmsRelative(const std::vector<double>& got, const std::vector<double>& want) {
    long double num = 0, den = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        const long double d = (long double)got[i] - want[i];
        num += d * d;
        den += (long double)want[i] * want[i];
    }
    return den == 0 ? (double)sqrtl(num) : (double)sqrtl(num / den);
}

// Owns a spec made by FftInit, optionally with a forced kernel level.
class Spec {
  public:
    // The level is forced only around FftInit and then put back, even when the call fails. The
    // spec keeps the level it was built with, and later specs are not affected. The default of -1
    // names no level, so the best one is used.
    Spec(int32_t order, int32_t flag, int32_t level = -1) {
        const int32_t previous = FftForceKernelLevel(level);
        status_ = FftInit(&spec_, order, flag, 0);
        FftForceKernelLevel(previous);
    }
    // A failed FftInit leaves nothing to release, so the status decides whether the pointer is
    // owned.
    ~Spec() {
        if (status_ == STATUS_OK) FftFree(spec_);
    }
    // A copy would hold the same pointer and free it a second time.
    Spec(const Spec&) = delete;
    Spec& operator=(const Spec&) = delete;
    FftSpec* get() const { return spec_; }
    // A constructor cannot return a status, so tests that depend on the spec check it here first.
    int32_t status() const { return status_; }

  private:
    FftSpec* spec_ = nullptr;
    int32_t status_;
};

// Every kernel level this processor runs, the AVX-512 source built for AVX2 included.
std::vector<int32_t> Levels() {
    std::vector<int32_t> levels;
    for (int32_t level = 0; level < KERNEL_LEVEL_COUNT; ++level)
        if (KernelLevelAvailable(level)) levels.push_back(level);
    return levels;
}

// Chooses the kernel level of the spectrum products (and of the specs built) in a scope.
class ForcedLevel {
  public:
    // FftForceKernelLevel returns the setting it replaces, and the destructor puts that back.
    // Nested scopes therefore unwind in the right order, also when an ASSERT leaves the test
    // early. SpectrumMultiply takes no spec, so this setting is the way to choose its kernels.
    explicit ForcedLevel(int32_t level) : previous_(FftForceKernelLevel(level)) {}
    ~ForcedLevel() { FftForceKernelLevel(previous_); }
    ForcedLevel(const ForcedLevel&) = delete;
    ForcedLevel& operator=(const ForcedLevel&) = delete;

  private:
    int32_t previous_;
};

// The signal is taken by value, so the in-place transform works on a copy and the caller's data
// stays intact. The null work pointer leaves it to the transform to obtain any work memory it
// needs.
std::vector<double> Forward(const Spec& spec, std::vector<double> x) {
    EXPECT_EQ(FftForwardInPlace(x.data(), spec.get(), nullptr), STATUS_OK);
    return x;
}

std::vector<double> Inverse(const Spec& spec, std::vector<double> x) {
    EXPECT_EQ(FftInverse(x.data(), spec.get(), nullptr), STATUS_OK);
    return x;
}

// ---- Accuracy -------------------------------------------------------------

// Full spectra up to kFullOrders, above a sample of bins by direct long-double sums.
TEST(FftAccuracy, MatchesLongDoubleReferenceForEveryOrderAndKernelSet) {
    // Under valgrind the long double sums round like doubles and the reference is
    // no better than the transform it judges.
    if (UnderValgrind()) GTEST_SKIP() << "valgrind computes long double in double precision";
    const int32_t kFullOrders = 17;
    for (int32_t order = 0; order <= 20; ++order) {
        const size_t n = size_t(1) << order;
        const std::vector<double> x = RandomSignal(n, 100 + order);
        std::vector<size_t> bins;
        LongVector re, im;
        if (order <= kFullOrders) {
            ReferenceSpectrum(x, re, im);
            for (size_t k = 0; k <= n / 2; ++k)
                bins.push_back(k);
        } else {
            // Bins whose angles walk the root table in a few sequential runs.
            bins = {0,         1,    2, 3, 7, n / 8 + 3, n / 4 - 1, n / 4 + 1, 3 * n / 8 - 5,
                    n / 2 - 1, n / 2};
            re.assign(n / 2 + 1, 0.0L);
            im.assign(n / 2 + 1, 0.0L);
            LongVector c, si;
            RootTable(n, c, si);
            for (size_t k : bins) {
                long double sumRe = 0, sumIm = 0;
                for (size_t i = 0; i < n; ++i) {
                    sumRe += x[i] * c[(i * k) & (n - 1)];
                    sumIm -= x[i] * si[(i * k) & (n - 1)];
                }
                re[k] = sumRe, im[k] = sumIm;
            }
        }
        // The reference spectrum rounded to doubles in the packed layout.
        std::vector<double> refPacked(n);
        // The loop does not run above kFullOrders, where only a few bins of the reference are
        // known. Bin 0 is tested first because for n = 1 it is also bin n/2.
        for (size_t k = 0; k <= n / 2 && order <= kFullOrders; ++k) {
            if (k == 0)
                refPacked[0] = (double)re[0];
            else if (k == n / 2)
                refPacked[n - 1] = (double)re[k];
            else
                refPacked[2 * k - 1] = (double)re[k], refPacked[2 * k] = (double)im[k];
        }
        // The allowed error grows with the number of radix-2 stages. Order 10 may reach 2 *
        // 2.2e-16 * 10, about 4.4e-15, and order 0 counts as one stage so that the bound is not
        // zero.
        const double bound = 2.0 * kEps * (order > 0 ? order : 1);
        for (int32_t level : Levels()) {
            SCOPED_TRACE(testing::Message() << "order " << order << " level " << level);
            Spec spec(order, FFT_SCALE_INVERSE, level);
            ASSERT_EQ(spec.status(), STATUS_OK);
            // An unavailable level is silently replaced by another, so without this check the loop
            // could measure the same kernels twice.
            ASSERT_EQ(FftSpecKernelLevel(spec.get()), level);
            const std::vector<double> got = Forward(spec, x);
            long double num = 0, den = 0;
            for (size_t k : bins) {
                double gr, gi;
                PackedBin(got, k, &gr, &gi);
                if (n == 1) gr = got[0], gi = 0;
                const long double dr = gr - re[k], di = gi - im[k];
                num += dr * dr + di * di;
                den += re[k] * re[k] + im[k] * im[k];
                if (n == 1) break;
            }
            EXPECT_LE((double)sqrtl(num / den), bound);
            if (order <= kFullOrders) {
                // The inverse of the reference spectrum returns the signal (gain 1/N).
                EXPECT_LE(RmsRelative(Inverse(spec, refPacked), x), bound);
            } else {
                // Without a full reference spectrum the inverse is fed the forward result. The
                // errors of both transforms add up in the signal, hence twice the bound.
                EXPECT_LE(RmsRelative(Inverse(spec, got), x), 2 * bound);
            }
        }
    }
}

// The roots in the tables are cos and sin evaluated in long double and rounded once, the
// same doubles at every order and for both kinds of tables (every kernel level).
TEST(FftAccuracy, TableRootsAreTheRoundedLongDoubleValues) {
    const int32_t maxOrder = UnderValgrind() ? 16 : 22;
    for (int32_t order : {2, 3, 4, 7, 8, 9, 10, 13, 16, 19, 20, 21, 22}) {
        if (order > maxOrder) continue;
        const size_t n = size_t(1) << order;
        // The expected values are evaluated for the first eighth of a turn only. The comparison
        // below takes the second eighth from the same arrays.
        std::vector<double> c(n / 8 + 1), s(n / 8 + 1);
        for (size_t k = 0; 8 * k <= n; ++k) {
            c[k] = (double)cosl(kTwoPi * (long double)k / (long double)n);
            s[k] = (double)sinl(kTwoPi * (long double)k / (long double)n);
        }
        for (int32_t level : Levels()) {
            SCOPED_TRACE(testing::Message() << "order " << order << " level " << level);
            Spec spec(order, FFT_SCALE_INVERSE, level);
            ASSERT_EQ(spec.status(), STATUS_OK);
            // Mismatches are counted and the first index kept, which gives one message per table
            // instead of one per root.
            size_t wrong = 0, first = 0;
            for (size_t k = 0; 4 * k <= n; ++k) {
                // Past an eighth of a turn the roles of cosine and sine swap. For n = 16, k = 3
                // expects s[1] and -c[1]. The imaginary part is negative because the tables hold
                // the roots of the forward transform.
                const bool low = 8 * k <= n;
                const double re = low ? c[k] : s[n / 4 - k];
                const double im = low ? -s[k] : -c[n / 4 - k];
                double w[2];
                FftSpecRoot(spec.get(), k, w);
                if (w[0] != re || w[1] != im) {
                    if (wrong++ == 0) first = k;
                }
            }
            EXPECT_EQ(wrong, 0u) << "first at k = " << first;
        }
    }
}

// Every level against the SSE2 kernels; the AVX-512 kernels, where they run, also against
// their own source built for AVX2, which must round exactly alike.
TEST(FftAccuracy, KernelSetsAgreeToRoundingInBothLayouts) {
    const std::vector<int32_t> levels = Levels();
    if (levels.size() < 2) GTEST_SKIP() << "only the SSE2 kernels run on this processor";
    for (int32_t order = 2; order <= 16; ++order) {
        const size_t n = size_t(1) << order;
        const std::vector<double> x = RandomSignal(n, order);
        std::vector<uint8_t> work(FftWorkFootprint(order) + 64);
        // Moves 1 to 64 bytes forward to a 64-byte boundary. A pointer that is already aligned
        // moves the full 64, which the extra bytes in the vector allow for. The raw calls are
        // handed this pointer directly, with no size or status to report a problem.
        uint8_t* aligned = work.data() + (64 - reinterpret_cast<uintptr_t>(work.data()) % 64);
        // Packed forward, packed inverse, internal forward, internal inverse.
        auto results = [&](int32_t level) {
            Spec spec(order, FFT_SCALE_SQRT, level);
            // Entry 2 starts as an empty output for the raw forward transform. Entry 3 holds the
            // input of the raw inverse, which replaces it in place.
            std::vector<std::vector<double>> r = {Forward(spec, x), Inverse(spec, x),
                                                  std::vector<double>(n), PackedToInternal(x)};
            FftForwardRaw(spec.get(), x.data(), r[2].data(), aligned);
            FftInverseRaw(spec.get(), r[3].data(), aligned);
            return r;
        };
        const std::vector<std::vector<double>> base = results(KERNELS_SSE2);
        // The raw forward result must be the packed one in another order. The raw inverse reads
        // the same random numbers as a spectrum, only rearranged, so it must give the same signal
        // as the packed inverse.
        const std::vector<std::vector<double>> want = {base[0], base[1], PackedToInternal(base[0]),
                                                       base[1]};
        std::vector<std::vector<double>> wide8;
        // The loop starts at 1 because the first level in the list is taken to be SSE2, which
        // supplied the base results.
        for (size_t i = 1; i < levels.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "order " << order << " level " << levels[i]);
            const std::vector<std::vector<double>> got = results(levels[i]);
            for (size_t k = 0; k < got.size(); ++k)
                EXPECT_LE(RmsRelative(got[k], want[k]), 4 * kEps) << "result " << k;
            if (levels[i] == KERNELS_WIDE8_ON_AVX2) wide8 = got;
        }
        if (KernelLevelAvailable(KERNELS_AVX512)) {
            ASSERT_FALSE(wide8.empty());
            // Here the comparison is exact: the same source built for two instruction sets must do
            // the same roundings in the same order, while the other levels only have to agree
            // within the tolerance above.
            EXPECT_EQ(results(KERNELS_AVX512), wide8) << "order " << order;
        }
    }
}

// The processor test agrees with libgcc's (which the kernels' dispatch no longer links):
// AVX2 with FMA, and AVX-512F on top, each where the OS saves the registers it needs.
TEST(FftLevels, ProcessorTestAgreesWithTheCompilers) {
    __builtin_cpu_init();
    const bool avx2Fma = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    EXPECT_EQ(KernelLevelAvailable(KERNELS_AVX2), avx2Fma);
    EXPECT_EQ(KernelLevelAvailable(KERNELS_AVX512), avx2Fma && __builtin_cpu_supports("avx512f"));
}

// A forced level is used when the processor runs it and replaced by the best otherwise; the
// best is a shipped level (never the AVX2 build of the AVX-512 source).
TEST(FftLevels, SpecsReportTheLevelTheyRun) {
    const int32_t best = BestKernelLevel();
    EXPECT_TRUE(KernelLevelAvailable(best));
    EXPECT_NE(best, KERNELS_WIDE8_ON_AVX2);
    // Compares two truth values, so it fails both when AVX-512 is present but not chosen and when
    // it is chosen but not present.
    EXPECT_EQ(best == KERNELS_AVX512, KernelLevelAvailable(KERNELS_AVX512));
    EXPECT_EQ(KernelLevelAvailable(KERNELS_AVX2), KernelLevelAvailable(KERNELS_WIDE8_ON_AVX2));
    // Runs from one below the first level to one past the last, so numbers that name no level are
    // covered and must also fall back to the best one.
    for (int32_t level = -1; level <= KERNEL_LEVEL_COUNT; ++level) {
        const int32_t want = KernelLevelAvailable(level) ? level : best;
        Spec spec(10, FFT_SCALE_INVERSE, level);
        EXPECT_EQ(FftSpecKernelLevel(spec.get()), want) << "forced " << level;
        alignas(64) static uint8_t memory[65536];
        // FftSpecBuildAtLevel is not told how large the memory is, so the footprint has to be
        // checked before it writes there.
        ASSERT_LE(FftSpecFootprint(10), sizeof(memory));
        FftSpec* embedded = nullptr;
        ASSERT_EQ(FftSpecBuildAtLevel(memory, 10, FFT_SCALE_INVERSE, 0, level, &embedded),
                  STATUS_OK);
        EXPECT_EQ(FftSpecKernelLevel(embedded), want) << "built at " << level;
        // For a spec in caller memory this only marks it dead, so the next pass can build a new
        // one in the same array.
        FftFree(embedded);
    }
}

// ---- Worked values and scaling --------------------------------------------

TEST(FftValues, ShortTransformsGiveTheWorkedValues) {
    struct Case {
        int32_t order;
        std::vector<double> input;
        std::vector<double> spectrum;
    };
    // The spectra are in packed order. For {1, 2, 3, 4}, X0 is the sum 10, X1 is (1 - 3) + i(4 -
    // 2) = -2 + 2i, and X2 is 1 - 2 + 3 - 4 = -2.
    const Case cases[] = {
        {0, {2.5}, {2.5}},
        {1, {3, 5}, {8, -2}},
        {2, {1, 2, 3, 4}, {10, -2, 2, -2}},
        {3, {1, 2, 3, 4, 5, 6, 7, 8}, {36, -4, 9.65685424949238, -4, 4, -4, 1.65685424949238, -4}},
    };
    for (const Case& c : cases) {
        for (int32_t level : Levels()) {
            SCOPED_TRACE(testing::Message() << "order " << c.order << " level " << level);
            Spec spec(c.order, FFT_SCALE_INVERSE, level);
            // Filled with -1, which occurs in none of the expected spectra, so an entry the
            // transform did not write is noticed.
            std::vector<double> out(c.input.size(), -1.0);
            ASSERT_EQ(FftForward(c.input.data(), out.data(), spec.get(), nullptr), STATUS_OK);
            for (size_t i = 0; i < out.size(); ++i)
                EXPECT_NEAR(out[i], c.spectrum[i], 1e-13);
            ASSERT_EQ(FftInverse(out.data(), spec.get(), nullptr), STATUS_OK);
            for (size_t i = 0; i < out.size(); ++i)
                EXPECT_NEAR(out[i], c.input[i], 1e-14);
        }
    }
}

TEST(FftValues, ScalingFlagsScaleTheRightDirection) {
    const int32_t order = 6;
    const size_t n = size_t(1) << order;
    const std::vector<double> x = RandomSignal(n, 7);
    Spec none(order, FFT_SCALE_NONE);
    // The unscaled transform is the common base. Each flag is judged by its factor against it and
    // not against a separate reference.
    const std::vector<double> unscaled = Forward(none, x);
    struct Case {
        int32_t flag;
        double forward, inverse; // factors relative to the unscaled transforms
    };
    // With n = 64 the one-sided factors are 1/64, and the square-root flag puts 1/8 on each
    // direction.
    const Case cases[] = {
        {FFT_SCALE_FORWARD, 1.0 / n, 1.0},
        {FFT_SCALE_INVERSE, 1.0, 1.0 / n},
        {FFT_SCALE_SQRT, 1.0 / std::sqrt((double)n), 1.0 / std::sqrt((double)n)},
        {FFT_SCALE_NONE, 1.0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flag " << c.flag);
        Spec spec(order, c.flag);
        const std::vector<double> spectrum = Forward(spec, x);
        std::vector<double> want(n);
        for (size_t i = 0; i < n; ++i)
            want[i] = unscaled[i] * c.forward;
        EXPECT_LE(RmsRelative(spectrum, want), 4 * kEps);
        // Inverse of the forward: the signal times N * forward * inverse factors.
        const std::vector<double> back = Inverse(spec, spectrum);
        // An unscaled forward and inverse together multiply by N, so FFT_SCALE_NONE returns 64
        // times the signal and the other three flags return the signal itself.
        for (size_t i = 0; i < n; ++i)
            want[i] = x[i] * (double)n * c.forward * c.inverse;
        EXPECT_LE(RmsRelative(back, want), 4 * kEps);
    }
}

TEST(FftValues, ForwardScaledConstantHasOnlyTheDcBin) {
    for (int32_t order : {0, 1, 2, 5, 12}) {
        SCOPED_TRACE(testing::Message() << "order " << order);
        const size_t n = size_t(1) << order;
        Spec spec(order, FFT_SCALE_FORWARD);
        // The N equal samples add up to 0.75 N in bin 0, and the forward factor 1/N brings that
        // back to 0.75 at each order. In the other bins the roots cancel.
        const std::vector<double> out = Forward(spec, std::vector<double>(n, 0.75));
        EXPECT_NEAR(out[0], 0.75, 1e-15);
        for (size_t i = 1; i < n; ++i)
            EXPECT_NEAR(out[i], 0.0, 1e-15);
    }
}

TEST(FftValues, SqrtScalingRoundTripReturnsTheInput) {
    // All these orders are odd, so the square root of N is irrational and the factor itself is
    // rounded. The two directions must still multiply to 1/N within the tolerance.
    for (int32_t order : {1, 3, 7, 13}) {
        const std::vector<double> x = RandomSignal(size_t(1) << order, 3);
        Spec spec(order, FFT_SCALE_SQRT);
        EXPECT_LE(RmsRelative(Inverse(spec, Forward(spec, x)), x), 4 * kEps) << order;
    }
}

// Circular convolution through the spectrum product equals the direct sum, in the packed
// layout and in the internal one.
TEST(FftValues, SpectrumProductGivesCircularConvolution) {
    for (int32_t order : {1, 2, 5, 12}) {
        SCOPED_TRACE(testing::Message() << "order " << order);
        const size_t n = size_t(1) << order;
        const std::vector<double> h = RandomSignal(n, 11), x = RandomSignal(n, 12);
        std::vector<double> want(n, 0.0);
        for (size_t i = 0; i < n; ++i) {
            long double sum = 0;
            // Adding n before subtracting m keeps the unsigned index from wrapping below zero. For
            // n = 4, i = 1 and m = 3 it picks x[2].
            for (size_t m = 0; m < n; ++m)
                sum += (long double)h[m] * x[(i + n - m) % n];
            want[i] = (double)sum;
        }
        for (int32_t level : Levels()) {
            SCOPED_TRACE(testing::Message() << "level " << level);
            ForcedLevel use(level); // for SpectrumMultiply(Raw)
            Spec spec(order, FFT_SCALE_INVERSE, level);
            ASSERT_EQ(FftSpecKernelLevel(spec.get()), level);
            std::vector<double> hs = Forward(spec, h), y = Forward(spec, x);
            ASSERT_EQ(SpectrumMultiply(hs.data(), y.data(), (int32_t)n), STATUS_OK);
            // Two forward transforms, a product and an inverse each add rounding error, so the
            // bound is wider than for a single transform and still grows with the order.
            EXPECT_LE(RmsRelative(Inverse(spec, y), want), 8 * kEps * (order + 1));

            std::vector<uint8_t> work(FftWorkFootprint(order) + 64);
            uint8_t* aligned = work.data() + (64 - reinterpret_cast<uintptr_t>(work.data()) % 64);
            std::vector<double> hr(n), yr(n), ys(n);
            FftForwardRaw(spec.get(), h.data(), hr.data(), aligned);
            FftForwardRaw(spec.get(), x.data(), yr.data(), aligned);
            // The product overwrites its second argument, so the spectrum is copied before the two
            // variants are run on it.
            ys = yr;
            SpectrumMultiplyRaw(hr.data(), yr.data(), (int32_t)n);
            FftSpecSpectrumMultiplyRaw(spec.get(), hr.data(), ys.data(), (int32_t)n);
            // The product chosen through the spec and the one chosen through the forced level must
            // be the same kernel, hence the exact comparison.
            EXPECT_EQ(ys, yr);
            FftInverseRaw(spec.get(), yr.data(), aligned);
            // The raw path never leaves the internal layout. Forward, product and inverse have to
            // agree on where X0 and X(N/2) are stored, and a mismatch would show here as a wrong
            // convolution.
            EXPECT_LE(RmsRelative(yr, want), 8 * kEps * (order + 1));
        }
    }
}

// ---- Spectrum product rules ------------------------------------------------

TEST(SpectrumMultiplyRules, RealBinsAndComplexPairsByLength) {
    const std::vector<double> a = {2, 3, 5, 7, 11, 13}, b = {-1, 0.5, 4, -3, 2, 6};
    struct Case {
        int32_t length;
        std::vector<double> want; // then the untouched tail of a
    };
    // Length 1 has only the DC product, 2 * -1 = -2. Length 2 adds the Nyquist product 3 * 0.5 =
    // 1.5. An odd length has no Nyquist value, so its last two entries form a complex pair.
    const Case cases[] = {
        {1, {-2, 3, 5, 7, 11, 13}},
        {2, {-2, 1.5, 5, 7, 11, 13}},
        // odd: real DC, pairs (3,5)x(0.5,4), (7,11)x(-3,2)
        {5, {-2, 3 * 0.5 - 5 * 4, 4 * 3 + 5 * 0.5, 7 * -3 - 11 * 2, 2 * 7 + 11 * -3, 13}},
        // even: real DC and Nyquist, pairs (3,5)x(0.5,4), (7,11)x(-3,2)
        {6, {-2, 3 * 0.5 - 5 * 4, 4 * 3 + 5 * 0.5, 7 * -3 - 11 * 2, 2 * 7 + 11 * -3, 13 * 6}},
    };
    for (int32_t level : Levels()) {
        ForcedLevel use(level);
        for (const Case& c : cases) {
            // The product is written over the buffer, so each case starts from a fresh copy, which
            // also supplies the values expected beyond the length.
            std::vector<double> buffer = a;
            ASSERT_EQ(SpectrumMultiply(b.data(), buffer.data(), c.length), STATUS_OK);
            EXPECT_EQ(buffer, c.want) << "length " << c.length << " level " << level;
        }
    }
}

// Products of every length up to 41 (the vector loops and each tail) against the exact
// products of small integers, for every level.
TEST(SpectrumMultiplyRules, EveryLengthAndLevelGivesTheExactProducts) {
    std::vector<double> a(41), b(41);
    // The patterns repeat after 7 and 5 entries, so a product taken from a neighbouring place is
    // unlikely to match. The cast to int comes before the subtraction because an unsigned value
    // would wrap. The small integers keep the products and sums exact.
    for (size_t i = 0; i < a.size(); ++i)
        a[i] = double(int(i % 7) - 3), b[i] = double(int(i % 5) * 2 - 5);
    for (int32_t level : Levels()) {
        ForcedLevel use(level);
        for (int32_t length = 1; length <= 41; ++length) {
            // Starting from a copy of a makes the entries past the length part of the check: a
            // vector loop that writes beyond its end fails here.
            std::vector<double> want = a;
            want[0] = a[0] * b[0];
            if (length % 2 == 0) want[length - 1] = a[length - 1] * b[length - 1];
            // There are (length - 1) / 2 complex pairs. Lengths 5 and 6 both have pairs at 1 and
            // 3, and in length 6 entry 5 is left for the real Nyquist value set above.
            for (int32_t i = 1; i < 1 + 2 * ((length - 1) / 2); i += 2) { // the complex pairs
                want[i] = a[i] * b[i] - a[i + 1] * b[i + 1];
                want[i + 1] = a[i] * b[i + 1] + a[i + 1] * b[i];
            }
            std::vector<double> buffer = a;
            ASSERT_EQ(SpectrumMultiply(b.data(), buffer.data(), length), STATUS_OK);
            EXPECT_EQ(buffer, want) << "length " << length << " level " << level;
            // factor and buffer one array: each bin squared.
            std::vector<double> squared = a, self = a;
            squared[0] = a[0] * a[0];
            if (length % 2 == 0) squared[length - 1] = a[length - 1] * a[length - 1];
            for (int32_t i = 1; i < 1 + 2 * ((length - 1) / 2); i += 2) {
                squared[i] = a[i] * a[i] - a[i + 1] * a[i + 1];
                squared[i + 1] = 2 * a[i] * a[i + 1];
            }
            // With both arguments the same array, a kernel has to load both parts of a pair before
            // it stores either. Otherwise the second part would be computed from an already
            // squared value.
            ASSERT_EQ(SpectrumMultiply(self.data(), self.data(), length), STATUS_OK);
            EXPECT_EQ(self, squared) << "aliased, length " << length << " level " << level;
        }
    }
}

TEST(SpectrumMultiplyRules, FactorEqualToBufferSquaresEachBin) {
    std::vector<double> buffer = {3, 1, 2, -1, 4, 5};
    ASSERT_EQ(SpectrumMultiply(buffer.data(), buffer.data(), 6), STATUS_OK);
    // Bins 0 and 3 are real, 3 and 5 squared. The pairs are (1 + 2i) squared = -3 + 4i and (-1 +
    // 4i) squared = -15 - 8i.
    EXPECT_EQ(buffer, (std::vector<double>{9, 1 - 4, 4, 1 - 16, -8, 25}));
}

TEST(SpectrumMultiplyRules, BadArgumentsLeaveTheBufferUntouched) {
    std::vector<double> factor(4, 2.0), buffer(4, 7.0);
    EXPECT_EQ(SpectrumMultiply(nullptr, buffer.data(), 4), STATUS_NULL_POINTER);
    EXPECT_EQ(SpectrumMultiply(factor.data(), nullptr, 4), STATUS_NULL_POINTER);
    // A length of zero is an error here and not an empty product that succeeds.
    EXPECT_EQ(SpectrumMultiply(factor.data(), buffer.data(), 0), STATUS_BAD_SIZE);
    EXPECT_EQ(SpectrumMultiply(factor.data(), buffer.data(), -3), STATUS_BAD_SIZE);
    EXPECT_EQ(buffer, std::vector<double>(4, 7.0));
}

// ---- Arguments and objects --------------------------------------------------

TEST(FftArguments, InitTestsOrderThenFlagThenLength) {
    struct Case {
        int32_t order, flag, status;
    };
    // An order outside the general range is reported before a bad flag, as {-1, 3} and {31, 3}
    // show. Orders 28 and 30 pass that first test, so a bad flag is reported for them, and only
    // with a good flag are they refused for their length, with the same STATUS_BAD_ORDER.
    const Case cases[] = {
        {-1, 2, STATUS_BAD_ORDER}, {-1, 3, STATUS_BAD_ORDER}, {31, 3, STATUS_BAD_ORDER},
        {28, 2, STATUS_BAD_ORDER}, {30, 8, STATUS_BAD_ORDER}, {28, 3, STATUS_BAD_FLAG},
        {30, 0, STATUS_BAD_FLAG},  {0, 3, STATUS_BAD_FLAG},   {5, 16, STATUS_BAD_FLAG},
        {5, -1, STATUS_BAD_FLAG},
    };
    // A marker address that is never dereferenced. Null would not do, because a call that cleared
    // the caller's pointer on failure would then go unnoticed.
    FftSpec* const sentinel = reinterpret_cast<FftSpec*>(uintptr_t(0x1234));
    for (const Case& c : cases) {
        FftSpec* spec = sentinel;
        EXPECT_EQ(FftInit(&spec, c.order, c.flag, 0), c.status)
            << "order " << c.order << " flag " << c.flag;
        EXPECT_EQ(spec, sentinel);
        alignas(64) static uint8_t memory[4096];
        spec = sentinel;
        EXPECT_EQ(FftSpecBuildAt(memory, c.order, c.flag, 0, &spec), c.status);
        EXPECT_EQ(spec, sentinel);
    }
    EXPECT_EQ(FftInit(nullptr, 3, 2, 0), STATUS_NULL_POINTER);
}

TEST(FftArguments, SpecIsAlignedAndReportsWorkOnlyAboveOrderEleven) {
    for (int32_t order = 0; order <= 16; ++order) {
        Spec spec(order, FFT_SCALE_INVERSE);
        ASSERT_EQ(spec.status(), STATUS_OK);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(spec.get()) % 64, 0u);
        // The tag is the first 32-bit value of a spec. The other calls recognise a live spec by
        // it, and FftFree clears it.
        EXPECT_EQ(*reinterpret_cast<const int32_t*>(spec.get()), FFT_SPEC_TAG);
        int32_t size = -1;
        ASSERT_EQ(FftGetBufferSize(spec.get(), &size), STATUS_OK);
        if (order <= 11) {
            // A size of 0 tells the caller that no work memory is needed and a null pointer may be
            // passed.
            EXPECT_EQ(size, 0) << order;
        } else {
            // The 64 bytes on top of the footprint let the transform align any pointer the caller
            // supplies.
            EXPECT_EQ((size_t)size, FftWorkFootprint(order) + 64) << order;
        }
    }
}

// A dead spec, a FIR state's tag and null pointers: statuses, and outputs untouched.
TEST(FftArguments, TransformsRefuseBadObjectsAndPointersWithoutWriting) {
    const int32_t order = 4;
    alignas(64) static uint8_t memory[8192];
    ASSERT_LE(FftSpecFootprint(order), sizeof(memory));
    FftSpec* dead = nullptr;
    // The spec is built in static memory so that its tag can still be read after FftFree. Memory
    // that belonged to FftInit would be gone by then.
    ASSERT_EQ(FftSpecBuildAt(memory, order, FFT_SCALE_INVERSE, 0, &dead), STATUS_OK);
    ASSERT_EQ(FftFree(dead), STATUS_OK);
    EXPECT_EQ(*reinterpret_cast<const int32_t*>(dead), 0);
    EXPECT_EQ(FftFree(dead), STATUS_BAD_OBJECT);
    // An aligned array that starts with another object's tag stands for a FIR state. The tag test
    // must refuse it before anything behind the tag is used.
    alignas(64) int32_t firLike[64] = {FIR_STATE_TAG};
    const FftSpec* firState = reinterpret_cast<const FftSpec*>(firLike);
    Spec live(order, FFT_SCALE_INVERSE);

    const std::vector<double> src(16, 1.0);
    std::vector<double> dst(16, -7.0);
    int32_t size = -5;
    for (const FftSpec* bad : {static_cast<const FftSpec*>(dead), firState}) {
        EXPECT_EQ(FftForward(src.data(), dst.data(), bad, nullptr), STATUS_BAD_OBJECT);
        EXPECT_EQ(FftForwardInPlace(dst.data(), bad, nullptr), STATUS_BAD_OBJECT);
        EXPECT_EQ(FftInverse(dst.data(), bad, nullptr), STATUS_BAD_OBJECT);
        EXPECT_EQ(FftGetBufferSize(bad, &size), STATUS_BAD_OBJECT);
    }
    EXPECT_EQ(FftFree(reinterpret_cast<FftSpec*>(firLike)), STATUS_BAD_OBJECT);
    // The refused FftFree must not clear a tag that is not its own, or it would disable the other
    // object.
    EXPECT_EQ(firLike[0], FIR_STATE_TAG);
    EXPECT_EQ(FftForward(src.data(), dst.data(), nullptr, nullptr), STATUS_NULL_POINTER);
    EXPECT_EQ(FftForward(nullptr, dst.data(), live.get(), nullptr), STATUS_NULL_POINTER);
    EXPECT_EQ(FftForward(src.data(), nullptr, live.get(), nullptr), STATUS_NULL_POINTER);
    EXPECT_EQ(FftForwardInPlace(nullptr, live.get(), nullptr), STATUS_NULL_POINTER);
    EXPECT_EQ(FftInverse(nullptr, live.get(), nullptr), STATUS_NULL_POINTER);
    EXPECT_EQ(FftInverse(dst.data(), nullptr, nullptr), STATUS_NULL_POINTER);
    EXPECT_EQ(FftGetBufferSize(nullptr, &size), STATUS_NULL_POINTER);
    EXPECT_EQ(FftGetBufferSize(live.get(), nullptr), STATUS_NULL_POINTER);
    EXPECT_EQ(FftFree(nullptr), STATUS_NULL_POINTER);
    // One check after all the refused calls is enough, because none of them may have written to
    // the output.
    EXPECT_EQ(dst, std::vector<double>(16, -7.0));
    EXPECT_EQ(size, -5);
}

TEST(FftArguments, MemoryFailuresReportNoMemoryAndWriteNothing) {
    if (const char* why = AllocationCountingUnavailable()) GTEST_SKIP() << why;
    {
        FftSpec* spec = nullptr;
        ScopedAllocationFailure failure;
        EXPECT_EQ(FftInit(&spec, 10, FFT_SCALE_INVERSE, 0), STATUS_NO_MEMORY);
        // The pointer must stay null, so a caller that ignores the status does not pick up a
        // half-built spec.
        EXPECT_EQ(spec, nullptr);
    }
    // Order 12 is the smallest that needs work memory. With a null work pointer the transforms
    // have to obtain it themselves, which is what makes them fail here.
    const int32_t order = 12;
    Spec spec(order, FFT_SCALE_INVERSE);
    const std::vector<double> src = RandomSignal(size_t(1) << order, 5);
    std::vector<double> dst(src.size(), 3.0);
    // The statuses are kept in variables and compared after the scope, so that a failure message
    // can still be allocated.
    int32_t forward, inPlace, inverse;
    {
        ScopedAllocationFailure failure;
        forward = FftForward(src.data(), dst.data(), spec.get(), nullptr);
        inPlace = FftForwardInPlace(dst.data(), spec.get(), nullptr);
        inverse = FftInverse(dst.data(), spec.get(), nullptr);
    }
    EXPECT_EQ(forward, STATUS_NO_MEMORY);
    EXPECT_EQ(inPlace, STATUS_NO_MEMORY);
    EXPECT_EQ(inverse, STATUS_NO_MEMORY);
    // The in-place calls must find out about the missing memory before they touch the data, since
    // their input would otherwise be lost.
    EXPECT_EQ(dst, std::vector<double>(src.size(), 3.0));
}

// A spec built in caller memory works like one from FftInit; FftFree only invalidates it.
TEST(FftArguments, SpecBuiltInCallerMemoryMatchesFftInit) {
    const int32_t order = 13;
    const size_t bytes = FftSpecFootprint(order);
    ASSERT_GT(bytes, 0u);
    void* memory = PrimitiveAlloc(bytes);
    ASSERT_NE(memory, nullptr);
    FftSpec* embedded = nullptr;
    ASSERT_EQ(FftSpecBuildAt(memory, order, FFT_SCALE_INVERSE, 0, &embedded), STATUS_OK);
    Spec owned(order, FFT_SCALE_INVERSE);
    const std::vector<double> x = RandomSignal(size_t(1) << order, 9);
    std::vector<double> a(x.size()), b(x.size());
    ASSERT_EQ(FftForward(x.data(), a.data(), embedded, nullptr), STATUS_OK);
    ASSERT_EQ(FftForward(x.data(), b.data(), owned.get(), nullptr), STATUS_OK);
    EXPECT_EQ(a, b);
    EXPECT_EQ(FftFree(embedded), STATUS_OK);
    // The memory can still be read after FftFree and holds a cleared tag, which is the only trace
    // the call has to leave there.
    EXPECT_EQ(*static_cast<int32_t*>(memory), 0);
    PrimitiveFree(memory); // still the caller's: a release by FftFree would fail here
}

// ---- Buffers and work memory --------------------------------------------------

TEST(FftBuffers, InPlaceNullWorkAndMisalignedWorkGiveIdenticalResults) {
    for (int32_t order : {0, 1, 2, 3, 4, 5, 6, 7, 10, 11, 12, 13, 15}) {
        for (int32_t level : Levels()) {
            // Supplied work 1, 8 and 63 bytes past a 64-byte boundary (63 uses all but
            // one byte of the slack), with guard bytes on both sides.
            for (size_t offset : {size_t(1), size_t(8), size_t(63)}) {
                SCOPED_TRACE(testing::Message()
                             << "order " << order << " level " << level << " offset " << offset);
                const size_t n = size_t(1) << order;
                Spec spec(order, FFT_SCALE_INVERSE, level);
                int32_t size = 0;
                ASSERT_EQ(FftGetBufferSize(spec.get(), &size), STATUS_OK);
                const size_t guard = 64;
                // From the aligned base the block holds 64 guard bytes, the offset, the work area
                // and then the remaining bytes as a second guard. In the worst case, with 64 bytes
                // lost to alignment and an offset of 63, 192 - 64 - 127 = 1 guard byte remains
                // behind the work area.
                std::vector<uint8_t> block((size_t)size + 2 * guard + 64, 0xA5);
                uint8_t* base =
                    block.data() + (64 - reinterpret_cast<uintptr_t>(block.data()) % 64);
                uint8_t* work = base + guard + offset;
                const std::vector<double> x = RandomSignal(n, order + 50);

                std::vector<double> outOfPlace(n), inPlace = x, supplied(n);
                ASSERT_EQ(FftForward(x.data(), outOfPlace.data(), spec.get(), nullptr), STATUS_OK);
                ASSERT_EQ(FftForwardInPlace(inPlace.data(), spec.get(), nullptr), STATUS_OK);
                // When no work is needed the call gets a null pointer, so the guard checks below
                // then show only that the block is left alone.
                ASSERT_EQ(FftForward(x.data(), supplied.data(), spec.get(), size ? work : nullptr),
                          STATUS_OK);
                // These are exact comparisons. Neither the place of the output nor the alignment
                // of the work memory may select a path that rounds differently.
                EXPECT_EQ(inPlace, outOfPlace);
                EXPECT_EQ(supplied, outOfPlace);
                std::vector<double> back = outOfPlace;
                ASSERT_EQ(FftInverse(back.data(), spec.get(), size ? work : nullptr), STATUS_OK);
                EXPECT_EQ(back, Inverse(spec, outOfPlace));
                for (size_t i = 0; i < guard + offset; ++i)
                    ASSERT_EQ(base[i], 0xA5) << i;
                // The second guard runs to the end of the block. Its length is counted from base,
                // so the bytes skipped for alignment are subtracted from the block size.
                for (size_t i = guard + offset + (size_t)size;
                     i < block.size() - size_t(base - block.data()); ++i)
                    ASSERT_EQ(base[i], 0xA5) << i;
            }
        }
    }
}

TEST(FftBuffers, TransformsWithWorkObtainNoMemory) {
    if (const char* why = AllocationCountingUnavailable()) GTEST_SKIP() << why;
    for (int32_t level : Levels())
        for (int32_t order : {3, 9, 11, 12, 14}) {
            ForcedLevel use(level); // for SpectrumMultiply(Raw)
            Spec spec(order, FFT_SCALE_INVERSE, level);
            int32_t size = 0;
            ASSERT_EQ(FftGetBufferSize(spec.get(), &size), STATUS_OK);
            // The extra byte keeps the vector from being empty when the size is 0. It also makes
            // room for one byte more than FftGetBufferSize asks for, never less.
            std::vector<uint8_t> work((size_t)size + 1);
            std::vector<double> x = RandomSignal(size_t(1) << order, 2), y(x.size());
            uint8_t* w = size ? work.data() : nullptr;
            // Read after the spec and all vectors exist, so the difference comes from the calls
            // below alone.
            const int64_t before = AllocationCount();
            EXPECT_EQ(FftForward(x.data(), y.data(), spec.get(), w), STATUS_OK);
            EXPECT_EQ(FftForwardInPlace(y.data(), spec.get(), w), STATUS_OK);
            EXPECT_EQ(FftInverse(y.data(), spec.get(), w), STATUS_OK);
            EXPECT_EQ(SpectrumMultiply(x.data(), y.data(), (int32_t)y.size()), STATUS_OK);
            EXPECT_EQ(AllocationCount(), before) << "order " << order << " level " << level;
        }
}

TEST(FftBuffers, ThreadsShareOneSpec) {
    const int32_t order = 12;
    Spec spec(order, FFT_SCALE_INVERSE);
    const std::vector<double> x = RandomSignal(size_t(1) << order, 4);
    const std::vector<double> want = Forward(spec, x);
    // The four results exist before the first thread starts and the vector is not resized
    // afterwards, so the references the threads hold stay valid.
    std::vector<std::vector<double>> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results)
        threads.emplace_back([&spec, &x, &result] {
            // Each pass starts again from x because the transform overwrites its data. Order 12
            // with null work needs scratch memory per call, so a spec that kept scratch of its own
            // would mix the threads' data.
            for (int repeat = 0; repeat < 20; ++repeat) {
                result = x;
                FftForwardInPlace(result.data(), spec.get(), nullptr);
            }
        });
    // The results are read only after all threads have ended.
    for (auto& thread : threads)
        thread.join();
    for (const auto& result : results)
        EXPECT_EQ(result, want);
}

} // namespace

// ---- Tables shared by the specs of one order -------------------------------------

// A spec of an order already in use obtains only its header; the tables stay while any spec
// of the order is live and are made again, the same, after the last one went.
TEST(FftSharedTables, SecondSpecOfAnOrderTakesOnlyItsHeader) {
    if (const char* why = AllocationCountingUnavailable()) GTEST_SKIP() << why;
    const int32_t order = 14; // no other test keeps a spec of this order
    const std::vector<double> x = RandomSignal(size_t(1) << order, 21);
    std::vector<double> want;
    {
        int64_t before = AllocationCount();
        // The optional lets this spec be destroyed before the others. It stores the Spec within
        // itself, so emplace adds no allocation of its own to the count.
        std::optional<Spec> first;
        first.emplace(order, FFT_SCALE_INVERSE);
        EXPECT_EQ(AllocationCount() - before, 2); // header and tables
        want = Forward(*first, x);
        // The count is taken again because the transform above needed work memory.
        before = AllocationCount();
        // Another scaling at the same level: the tables of the order and kind are shared.
        Spec second(order, FFT_SCALE_FORWARD);
        EXPECT_EQ(AllocationCount() - before, 1); // header only
        // A spec of the SSE2 kernels (whose tables may be of another kind) beside them.
        Spec other(order, FFT_SCALE_INVERSE, KERNELS_SSE2);
        // Frees the spec that caused the tables to be made. If the tables belonged to it and not
        // to all the specs that use them, the transform by the second spec below would read
        // released memory.
        first.reset(); // the tables stay for the second
        EXPECT_LE(RmsRelative(Forward(other, x), want), 4 * kEps);
        std::vector<double> scaled = Forward(second, x);
        for (double& v : scaled)
            v *= double(x.size()); // the forward-scaled spec divides by N
        // The second spec divides by N, so its result was multiplied by N again before this
        // comparison. The tolerance follows each value, and the added 1 covers those close to
        // zero.
        for (size_t k = 0; k < x.size(); ++k)
            ASSERT_NEAR(scaled[k], want[k], 1e-9 * (1.0 + std::fabs(want[k]))) << k;
    }
    // All specs of the scope above are gone, so the tables must have been released. The new spec
    // takes two allocations again, and its result must equal the first one exactly.
    const int64_t before = AllocationCount();
    Spec again(order, FFT_SCALE_INVERSE);
    EXPECT_EQ(AllocationCount() - before, 2);
    EXPECT_EQ(Forward(again, x), want);
}

// Specs of one order made, used and freed on several threads at once all transform exactly.
TEST(FftSharedTables, ThreadsMakeAndFreeSpecsOfOneOrder) {
    const int32_t order = 13;
    const std::vector<double> x = RandomSignal(size_t(1) << order, 22);
    // The reference comes from a spec that is freed before the threads start, so they begin
    // without live tables from it and have to make them while competing with each other.
    std::vector<double> want;
    {
        Spec spec(order, FFT_SCALE_INVERSE);
        want = Forward(spec, x);
    }
    std::vector<int> exact(4, 0);
    std::vector<std::thread> threads;
    // Each thread gets its own counter by reference, so the counters need no lock. The vector is
    // not resized while the threads run.
    for (int& count : exact)
        threads.emplace_back([&x, &want, &count, order] {
            for (int repeat = 0; repeat < 30; ++repeat) {
                // The spec lives for one pass only. Depending on timing, its tables are new or
                // shared with another thread, and its end may or may not release them.
                Spec spec(order, FFT_SCALE_INVERSE);
                count += Forward(spec, x) == want ? 1 : 0;
            }
        });
    for (auto& thread : threads)
        thread.join();
    // Each thread must have matched the reference in all 30 passes. A single transform that used
    // tables not yet finished or already released would lower the count.
    for (int count : exact)
        EXPECT_EQ(count, 30);
}
