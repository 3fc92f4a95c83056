// The FIR state's partitioned fast convolution: equality with a long-double direct convolution
// for every call pattern, at and around the tap counts where its levels begin, for designed and
// for custom taps, in place and out of place, from silence and from a given history; when it is
// chosen; and that it obtains no memory while filtering.
#include "Primitives.h"

#include "AllocationCounter.h"
#include "FirInternal.h"
#include "FirTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Forces the partition layout of the states made in a scope (q0 -1: none, 0: automatic).
class PartitionLayout {
  public:
    PartitionLayout(int32_t q0, int32_t ratio) { FirForcePartitionPlan(q0, ratio, &q0_, &ratio_); }
    ~PartitionLayout() { FirForcePartitionPlan(q0_, ratio_, nullptr, nullptr); }

  private:
    int32_t q0_ = 0, ratio_ = 0;
};

double Scale(const std::vector<double>& y) {
    double m = 0.0;
    for (double v : y)
        m = std::max(m, std::fabs(v));
    return m;
}

std::vector<double> Lowpass(int32_t taps) {
    std::vector<double> h(taps);
    EXPECT_EQ(DesignLowpass(0.05, h.data(), taps, FIR_WINDOW_HAMMING, 0), STATUS_OK);
    return h;
}

const std::vector<std::vector<int32_t>> kCallPatterns = {
    {1}, {7}, {64}, {256}, {513}, {3, 700, 511, 1, 2048, 512, 64, 4100}, {31, 1, 64, 200, 5}};

struct LayoutCase {
    int32_t taps;
    int32_t q0, ratio; // 0, 0: the automatic choice
    int32_t levels;    // levels of the forced layout (the automatic choice: not checked)
    bool allLevels;    // every kernel level (otherwise the best only)
};

// With q0 32 and ratio 2 the levels begin at taps 32, 128, 256, 512 and 1024; with 64 and 4 at
// 64, 512 and 2048; with 32 and 8 at 32, 512 and 4096; with 512 and 2 at 512 and 2048. Tap counts sit on, just before and just
// after those boundaries; the automatic cases take what the first call chooses for its length.
// Calls of a multiple of q0 take the head as a partition, the others the direct head, mixed
// patterns both.
const LayoutCase kLayouts[] = {
    {33, 32, 2, 1, false},   {64, 32, 2, 1, true},    {127, 32, 2, 1, false},
    {128, 32, 2, 1, false},  {129, 32, 2, 2, false},  {256, 32, 2, 2, false},
    {257, 32, 2, 3, true},   {1024, 32, 2, 4, false}, {1025, 32, 2, 5, false},
    {2000, 32, 2, 5, false}, {65, 64, 4, 1, false},   {512, 64, 4, 1, false},
    {513, 64, 4, 2, false},  {2048, 64, 4, 2, false}, {2049, 64, 4, 3, true},
    {4200, 32, 8, 3, true},  {300, 0, 0, 0, false},   {1024, 0, 0, 0, true},
    {4096, 0, 0, 0, false},
    // Heads long enough that the pieces calls cut from their blocks go through the head's
    // spectrum instead of the direct form.
    {1500, 512, 4, 1, true}, {3000, 512, 2, 2, false},
};

TEST(FirPartitioned, EqualsDirectConvolutionForEveryLayoutAndCallPattern) {
    for (const LayoutCase& c : kLayouts) {
        const std::vector<double> x = support::Noise(std::max(3000, c.taps + 1500), 11);
        for (bool designed : {false, true}) {
            const std::vector<double> h = designed ? Lowpass(c.taps) : support::Noise(c.taps, 12);
            const std::vector<double> expect = Convolve(h, x);
            const double tol = 1e-12 * Scale(expect);
            std::vector<int32_t> levels = AvailableLevels();
            if (!c.allLevels) levels = {BestKernelLevel()};
            for (int32_t level : levels) {
                KernelLevel useLevel(level);
                PartitionLayout useLayout(c.q0, c.ratio);
                for (const std::vector<int32_t>& pattern : kCallPatterns) {
                    // Calls of 1 and 7 samples through the longest filters only add run time.
                    if (pattern.size() == 1 && pattern[0] < 64 && c.taps > 2100) continue;
                    for (bool inPlace : {false, true}) {
                        SCOPED_TRACE("L " + std::to_string(c.taps) + " layout " +
                                     std::to_string(c.q0) + "/" + std::to_string(c.ratio) +
                                     (designed ? " designed" : " custom") + " level " +
                                     std::to_string(level) + " calls " + Describe(pattern) +
                                     (inPlace ? "in place" : "out of place"));
                        StateHolder s(h);
                        const std::vector<double> y = FilterInCalls(s.state, x, pattern, inPlace);
                        if (c.q0 > 0) {
                            int32_t q0 = 0, ratio = 0, count = 0;
                            ASSERT_EQ(FirStatePartitionPlan(s.state, &q0, &ratio, &count), 1);
                            ASSERT_EQ(q0, c.q0);
                            ASSERT_EQ(ratio, c.ratio);
                            ASSERT_EQ(count, c.levels);
                        }
                        for (std::size_t i = 0; i < x.size(); ++i)
                            ASSERT_NEAR(y[i], expect[i], tol) << "sample " << i;
                    }
                }
            }
        }
    }
}

// A history given to FirInit reaches the partitioned part: the outputs continue the signal that
// history ended, in every layout depth.
TEST(FirPartitioned, ContinuesFromTheGivenHistory) {
    const struct {
        int32_t taps, q0, ratio;
    } cases[] = {{100, 32, 2}, {1300, 32, 2}, {3000, 64, 4}, {2500, 0, 0}};
    for (const auto& c : cases) {
        const std::vector<double> h = support::Noise(c.taps, 13);
        const std::vector<double> delay = support::Noise(c.taps, 14); // newest first
        const std::vector<double> x = support::Noise(c.taps + 1500, 15);
        const std::vector<double> expect = Convolve(h, x, delay);
        PartitionLayout useLayout(c.q0, c.ratio);
        for (const std::vector<int32_t>& pattern :
             std::vector<std::vector<int32_t>>{{64}, {7, 300, 1}}) {
            StateHolder s(h, delay.data());
            const std::vector<double> y = FilterInCalls(s.state, x, pattern, false);
            ASSERT_EQ(FirStatePartitionPlan(s.state, nullptr, nullptr, nullptr), 1)
                << "L " << c.taps;
            for (std::size_t i = 0; i < x.size(); ++i)
                ASSERT_NEAR(y[i], expect[i], 1e-12 * Scale(expect))
                    << "L " << c.taps << " calls " << Describe(pattern) << " sample " << i;
        }
    }
}

// The automatic choice, as properties rather than the cost model's own figures: filters too
// short to have a tail never take the partitioned part, long filters at the small blocks of
// real-time hosts always do, and for any first call the choice never goes back to the other
// methods as the filter grows longer.
TEST(FirPartitioned, ChosenForLongerFiltersOnly) {
    for (int32_t call : {1, 32, 64, 256, 512, 1000, 4096, 8192}) {
        bool used = false;
        for (int32_t taps = 16; taps <= 131072; taps += taps / 2) {
            StateHolder s(support::Noise(taps, 20));
            std::vector<double> x(call, 1.0), y(call);
            ASSERT_EQ(FirFilter(x.data(), y.data(), call, s.state), STATUS_OK);
            const int32_t use = FirStatePartitionPlan(s.state, nullptr, nullptr, nullptr);
            ASSERT_NE(use, FIR_PARTITIONED_UNDECIDED) << "L " << taps << " first call " << call;
            const bool tooShort = taps < 32, hostBlocks = taps >= 16384 && call <= 256;
            EXPECT_FALSE(tooShort && use != FIR_PARTITIONED_UNUSED) << "L " << taps;
            EXPECT_FALSE((hostBlocks || used) && use != FIR_PARTITIONED_IN_USE)
                << "L " << taps << " first call " << call;
            used = use == FIR_PARTITIONED_IN_USE;
        }
    }
}

// A refused first call does not settle the method; the state filters afterwards as if it had
// never been made.
TEST(FirPartitioned, RefusedFirstCallDecidesNothing) {
    const std::vector<double> h = support::Noise(2000, 16);
    const std::vector<double> x = support::Noise(3000, 17);
    StateHolder s(h);
    std::vector<double> y(x.size(), 5.0);
    EXPECT_EQ(FirFilter(x.data(), y.data(), 0, s.state), STATUS_BAD_SIZE);
    EXPECT_EQ(FirStatePartitionPlan(s.state, nullptr, nullptr, nullptr), 0);
    for (double v : y)
        ASSERT_EQ(v, 5.0);
    const std::vector<double> expect = Convolve(h, x);
    y = FilterInCalls(s.state, x, {128}, false);
    for (std::size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR(y[i], expect[i], 1e-12 * Scale(expect)) << "sample " << i;
}

// A state made for calls of a given length filters those calls, and calls of any other length
// (longer ones included) after them, as the exact convolution does, from silence or from a
// given history.
TEST(FirInitForCalls, EqualsDirectConvolutionForTheCallsItWasMadeFor) {
    const struct {
        int32_t taps, call;
        bool history;
    } cases[] = {{20, 600, false},    {100, 64, false},   {1500, 1501, true},
                 {3000, 513, false},   {5000, 5001, true}, {3000, 9001, false},
                 {1024, 7169, true},   {1025, 7169, true}, {1000, 7193, false},
                 {2048, 6145, false},  {64, 4096, true}};
    for (const auto& c : cases) {
        const std::vector<double> h = support::Noise(c.taps, 21);
        const std::vector<double> delay = support::Noise(c.taps, 22);
        const std::vector<double> x = support::Noise(4 * c.call + 2006, 23);
        const std::vector<double> expect = Convolve(h, x, c.history ? delay : std::vector<double>{});
        FirState* state = nullptr;
        ASSERT_EQ(FirInitForCalls(&state, h.data(), c.taps, c.history ? delay.data() : nullptr,
                                  c.call),
                  STATUS_OK);
        std::vector<double> y(x.size());
        int32_t at = 0;
        for (int32_t count : {c.call, c.call, 2 * c.call + 5, 7, 1000, 1, 993}) {
            ASSERT_EQ(FirFilter(x.data() + at, y.data() + at, count, state), STATUS_OK);
            at += count;
        }
        EXPECT_EQ(FirFree(state), STATUS_OK);
        for (std::size_t i = 0; i < x.size(); ++i)
            ASSERT_NEAR(y[i], expect[i], 1e-12 * Scale(expect))
                << "L " << c.taps << " calls of " << c.call << " sample " << i;
    }
}

// A state made for its calls has no transform longer than 2L: frames of 2L values for a power of
// two of taps (2L - 2 for one more), however long the calls (several frames each); the
// partitioned part for other tap counts, whose transforms (2 q0 r^j at level j) are shorter; the
// direct form where frames of 2L cost more than it (short filters).
TEST(FirInitForCalls, NoTransformLongerThanTwiceTheTaps) {
    const struct {
        int32_t taps, call, fftLength;
        bool partitioned;
    } cases[] = {
        {1024, 7169, 2048, false},     // filterhost's block: seven frames of 2L
        {1024, 1025, 2048, false},     // one frame
        {1024, 40000, 2048, false},
        {512, 7681, 1024, false},
        {2048, 6145, 4096, false},     // 3L + 1: three frames
        {65536, 196609, 131072, false},
        {1025, 7169, 2048, false},     // 2L - 2: frames of L - 1 new samples
        {1000, 7193, -1, true},        // 2048 > 2L: partitions
        {2000, 14385, -1, true},
        {40000, 122881, -1, true},
        {64, 4096, -1, false},         // frames of 128 lose to the direct form
        {1024, 256, -1, true},         // short calls: partitions
        {256, 512, 512, false},        // the overlap-save threshold: two frames a call
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("L " + std::to_string(c.taps) + " calls of " + std::to_string(c.call));
        const std::vector<double> h = support::Noise(c.taps, 25);
        FirState* state = nullptr;
        ASSERT_EQ(FirInitForCalls(&state, h.data(), c.taps, nullptr, c.call), STATUS_OK);
        int32_t q0 = 0, ratio = 0, levels = 0;
        const int32_t use = FirStatePartitionPlan(state, &q0, &ratio, &levels);
        EXPECT_EQ(FirStateFftLength(state), c.fftLength);
        EXPECT_EQ(use == FIR_PARTITIONED_IN_USE, c.partitioned);
        int64_t longest = 0; // the partitioned part's longest transform
        for (int32_t j = 0, q = q0; j < levels; ++j, q *= ratio)
            longest = 2 * int64_t(q);
        EXPECT_LE(longest, 2 * c.taps);
        EXPECT_LE(FirStateFftLength(state), 2 * c.taps);
        EXPECT_EQ(FirFree(state), STATUS_OK);
    }
}

// Long filters keep to a few doubles per tap of their own beside the history, with no transform
// longer than 2L: at real-time hosts' calls the partitions' input spectra (2; the taps, their
// reversed copy and the partitions' kernel spectra are shared with every state of the same
// taps), never more than a state made without the call length; at calls of L + 1 samples one
// frame of 2L values and the transforms' work area.
TEST(FirInitForCalls, LongFiltersHoldAFewDoublesPerTap) {
    const struct {
        int32_t taps, call;
        double most;
    } cases[] = {{65536, 512, 4.5}, {1 << 20, 512, 4.5}, {65536, 65537, 5.5},
                 {1 << 20, (1 << 20) + 1, 5.5}};
    for (const auto& c : cases) {
        SCOPED_TRACE("L " + std::to_string(c.taps) + " calls of " + std::to_string(c.call));
        const std::vector<double> h = support::Noise(c.taps, 24);
        FirState* state = nullptr;
        FirState* unknown = nullptr;
        ASSERT_EQ(FirInitForCalls(&state, h.data(), c.taps, nullptr, c.call), STATUS_OK);
        ASSERT_EQ(FirInit(&unknown, h.data(), c.taps, nullptr), STATUS_OK);
        const double perTap = double(FirStateBytes(state)) / sizeof(double) / c.taps;
        // The history and the input's spectra or the frame are more than two doubles per tap.
        EXPECT_GT(perTap, 2.0);
        EXPECT_LT(perTap, c.most);
        if (c.call == 512) {
            EXPECT_LT(FirStateBytes(state), FirStateBytes(unknown));
        }
        // Made without the call length, the state holds no transform of 4L values either.
        EXPECT_LT(double(FirStateBytes(unknown)) / sizeof(double) / c.taps, 9.0);
        EXPECT_LE(FirStateFftLength(state), 2 * c.taps);
        EXPECT_EQ(FirFree(state), STATUS_OK);
        EXPECT_EQ(FirFree(unknown), STATUS_OK);
    }
}

TEST(FirPartitioned, FilteringObtainsNoMemory) {
    if (const char* why = AllocationCountingUnavailable()) GTEST_SKIP() << why;
    const std::vector<double> x = support::Noise(20000, 18);
    std::vector<double> y(x.size()), z(x);
    const struct { int32_t taps, q0, ratio; } cases[] = {{1500, 32, 2}, {20000, 0, 0}};
    for (int32_t level : AvailableLevels())
        for (const auto& c : cases) {
            KernelLevel useLevel(level);
            PartitionLayout useLayout(c.q0, c.ratio);
            StateHolder s(support::Noise(c.taps, 19));
            const int64_t before = AllocationCount();
            int32_t worst = STATUS_OK;
            int32_t at = 0;
            for (int32_t count : {1, 7, 64, 513, 256, 5000, 3})
                worst = std::min(worst, FirFilter(x.data() + at, y.data() + at, count, s.state)),
                at += count;
            worst = std::min(worst, FirFilter(z.data(), z.data(), 10000, s.state)); // in place
            EXPECT_EQ(AllocationCount(), before) << "L " << c.taps << " level " << level;
            EXPECT_EQ(worst, STATUS_OK);
            EXPECT_EQ(FirStatePartitionPlan(s.state, nullptr, nullptr, nullptr), 1);
        }
}

} // namespace
