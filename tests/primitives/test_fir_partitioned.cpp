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
    bool allLevels;    // every kernel level (otherwise the best only)
};

// With q0 32 and ratio 2 the levels begin at taps 32, 128, 256, 512 and 1024; with 64 and 4 at
// 64, 512 and 2048; with 32 and 8 at 32, 512 and 4096. Tap counts sit on, just before and just
// after those boundaries; the automatic cases take what the first call chooses for its length.
// Calls of a multiple of q0 take the head as a partition, the others the direct head, mixed
// patterns both.
const LayoutCase kLayouts[] = {
    {33, 32, 2, false},   {64, 32, 2, true},    {127, 32, 2, false}, {128, 32, 2, false},
    {129, 32, 2, false},  {256, 32, 2, false},  {257, 32, 2, true},  {1024, 32, 2, false},
    {1025, 32, 2, false}, {2000, 32, 2, false}, {65, 64, 4, false},  {512, 64, 4, false},
    {513, 64, 4, false},  {2048, 64, 4, false}, {2049, 64, 4, true}, {4200, 32, 8, true},
    {300, 0, 0, false},   {1024, 0, 0, true},   {4096, 0, 0, false},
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

// The automatic choice: short filters keep the direct form (and calls of 512 or more their
// single-transform overlap-save), long filters at block sizes of hosts take the partitioned part.
TEST(FirPartitioned, ChosenWhereItPays) {
    const struct {
        int32_t taps, firstCall, used;
    } cases[] = {{16, 64, -1},      {64, 64, -1},    {64, 4096, -1}, {1024, 64, 1},
                 {4096, 32, 1},     {4096, 256, 1},  {65536, 64, 1}, {65536, 512, 1},
                 {131072, 4096, 1}, {1024, 8192, -1}};
    for (const auto& c : cases) {
        StateHolder s(std::vector<double>(c.taps, 0.001));
        std::vector<double> x(c.firstCall, 1.0), y(c.firstCall);
        EXPECT_EQ(FirStatePartitionPlan(s.state, nullptr, nullptr, nullptr), c.taps >= 128 ? 0 : -1)
            << "L " << c.taps;
        ASSERT_EQ(FirFilter(x.data(), y.data(), c.firstCall, s.state), STATUS_OK);
        EXPECT_EQ(FirStatePartitionPlan(s.state, nullptr, nullptr, nullptr), c.used)
            << "L " << c.taps << " first call " << c.firstCall;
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
