// Stateful FIR filter: equality with a plain convolution for any split of the signal into
// calls, both methods, both kernel sets, in place and out of place; history semantics;
// argument checks.
#include "Primitives.h"

#include "AllocationCounter.h"
#include "FirInternal.h"
#include "FirTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

TEST(FirFilter, EqualsConvolutionForAnySplitIntoCalls) {
    const std::vector<double> x = support::Noise(10500, 1);
    const std::vector<std::vector<int32_t>> patterns = {
        {1}, {100}, {511}, {512}, {5000}, {10500}, {3, 700, 511, 1, 2048, 512, 64, 4100}};
    for (int32_t taps : {1, 5, 31, 32, 33, 1023, 1024, 4096}) {
        const std::vector<double> h = support::Noise(taps, 100 + taps);
        const std::vector<double> expect = Convolve(h, x);
        const double tol = Tolerance(h);
        for (int32_t level : AvailableLevels()) {
            KernelLevel use(level);
            for (const std::vector<int32_t>& pattern : patterns) {
                if (pattern[0] == 1 && taps > 1024) continue; // the 1-sample split is slow
                for (bool inPlace : {false, true}) {
                    SCOPED_TRACE("L " + std::to_string(taps) + " level " + std::to_string(level) +
                                 " calls " + Describe(pattern) +
                                 (inPlace ? "in place" : "out of place"));
                    StateHolder s(h);
                    ASSERT_EQ(FirStateKernelLevel(s.state), level);
                    const std::vector<double> y = FilterInCalls(s.state, x, pattern, inPlace);
                    for (std::size_t i = 0; i < x.size(); ++i)
                        ASSERT_NEAR(y[i], expect[i], tol) << "sample " << i;
                }
            }
        }
    }
}

// A first call that one transform frame holds whole, where such frames beat the partitioned
// form, gets the fast part sized to it; so does a state told that length when it is made.
// Later calls of any length still give the convolution: short ones in the direct form, ones of
// several frames, the history given to the state, in place and out of place, every kernel set.
// At 300 taps a frame of 512 would hold a first call of 200 but bring fewer new samples than a
// later frame must look back (frame 0: not sized to the call).
TEST(FirFilter, FramesSizedToTheFirstCallEqualConvolution) {
    const struct {
        int32_t taps, first, frame;
    } cases[] = {{256, 256, 512}, {257, 200, 512}, {512, 512, 1024}, {1024, 1024, 2048},
                 {1024, 900, 2048}, {300, 200, 0}};
    const std::vector<double> x = support::Noise(9000, 11);
    for (const auto& c : cases) {
        const std::vector<double> h = support::Noise(c.taps, 600 + c.taps);
        const std::vector<double> delay = support::Noise(c.taps, 700 + c.taps);
        const std::vector<double> expect = Convolve(h, x, delay);
        const std::vector<int32_t> pattern = {c.first, 1, 7, 150, 151, c.first, 3 * c.first + 5,
                                              c.first - 1, 2 * c.first};
        for (int32_t level : AvailableLevels()) {
            KernelLevel use(level);
            for (bool told : {false, true})
                for (bool inPlace : {false, true}) {
                    SCOPED_TRACE("L " + std::to_string(c.taps) + " level " + std::to_string(level) +
                                 (told ? " told the call length" : "") +
                                 (inPlace ? " in place" : " out of place"));
                    FirState* state = nullptr;
                    ASSERT_EQ(FirInitForCalls(&state, h.data(), c.taps, delay.data(),
                                              told ? c.first : 0),
                              STATUS_OK);
                    const std::vector<double> y = FilterInCalls(state, x, pattern, inPlace);
                    if (c.frame > 0) {
                        EXPECT_EQ(FirStateFftLength(state), c.frame);
                        EXPECT_EQ(FirStatePartitionPlan(state, nullptr, nullptr, nullptr),
                                  FIR_PARTITIONED_UNUSED);
                    } else {
                        EXPECT_NE(FirStateFftLength(state), 512);
                    }
                    EXPECT_EQ(FirFree(state), STATUS_OK);
                    for (std::size_t i = 0; i < x.size(); ++i)
                        ASSERT_NEAR(y[i], expect[i], Tolerance(h)) << "sample " << i;
                }
        }
    }
}

// Every output count and tap count remainder of the kernels, every kernel set: counts up to
// 19, and around the 32 and 64 outputs of the widest passes. The AVX-512 kernel, where it
// runs, gives exactly what its source built for AVX2 gives.
TEST(FirFilter, KernelSetsAgreeForEveryRemainder) {
    const std::vector<double> x = support::Noise(600, 2);
    std::vector<int32_t> counts;
    for (int32_t count = 1; count <= 19; ++count)
        counts.push_back(count);
    for (int32_t count : {31, 32, 33, 63, 64, 65, 71, 127, 128, 135})
        counts.push_back(count);
    for (int32_t taps = 1; taps <= 19; ++taps) {
        const std::vector<double> h = support::Noise(taps, 200 + taps);
        for (int32_t count : counts) {
            std::vector<double> past(x.begin(), x.begin() + 40);
            std::vector<double> input(x.begin() + 40, x.begin() + 40 + count);
            // The history is the 40 samples before the input, newest first.
            std::vector<double> delay(taps);
            for (int32_t j = 0; j < taps; ++j)
                delay[j] = past[39 - j];
            std::vector<double> newestFirst(past.rbegin(), past.rend());
            const std::vector<double> expect = Convolve(h, input, newestFirst);
            for (int32_t level : AvailableLevels()) {
                KernelLevel use(level);
                StateHolder s(h, delay.data());
                std::vector<double> y(count);
                ASSERT_EQ(FirFilter(input.data(), y.data(), count, s.state), STATUS_OK);
                for (int32_t i = 0; i < count; ++i)
                    ASSERT_NEAR(y[i], expect[i], Tolerance(h))
                        << "L " << taps << " count " << count << " level " << level;
                if (level == KERNELS_AVX512 && KernelLevelAvailable(KERNELS_WIDE8_ON_AVX2)) {
                    KernelLevel useWide8(KERNELS_WIDE8_ON_AVX2);
                    StateHolder w(h, delay.data());
                    std::vector<double> z(count);
                    ASSERT_EQ(FirFilter(input.data(), z.data(), count, w.state), STATUS_OK);
                    EXPECT_EQ(y, z) << "L " << taps << " count " << count;
                }
            }
        }
    }
}

// A forced level is used when the processor runs it and replaced by the best otherwise, for
// states with and without a fast part.
TEST(FirFilter, StatesReportTheLevelTheyRun) {
    const int32_t best = BestKernelLevel();
    EXPECT_TRUE(KernelLevelAvailable(best));
    EXPECT_NE(best, KERNELS_WIDE8_ON_AVX2);
    for (int32_t level = -1; level <= KERNEL_LEVEL_COUNT; ++level) {
        KernelLevel use(level);
        for (int32_t taps : {7, 100}) {
            StateHolder s(std::vector<double>(taps, 0.25));
            EXPECT_EQ(FirStateKernelLevel(s.state), KernelLevelAvailable(level) ? level : best)
                << "forced " << level << " L " << taps;
        }
    }
}

TEST(FirFilter, ImpulseReturnsTheTaps) {
    for (int32_t taps : {33, 1024}) {
        const std::vector<double> h = support::Noise(taps, 300 + taps);
        std::vector<double> x(taps + 700, 0.0);
        x[0] = 1.0;
        for (int32_t block : {1, 100, 511, 512, 5000}) {
            StateHolder s(h);
            const std::vector<double> y = FilterInCalls(s.state, x, {block}, false);
            for (int32_t k = 0; k < taps; ++k)
                ASSERT_NEAR(y[k], h[k], 1e-15) << "L " << taps << " block " << block;
            for (std::size_t k = taps; k < y.size(); ++k)
                ASSERT_NEAR(y[k], 0.0, 1e-15);
        }
    }
}

// delayLine[j] is x[-1-j]: the first output is h0 x0 + h1 a + h2 b + ..., and both methods
// continue from it as if those samples had been filtered before.
TEST(FirFilter, DelayLineIsTheHistoryNewestFirst) {
    const std::vector<double> h5 = {1.0, 10.0, 100.0, 1000.0, 10000.0};
    const std::vector<double> delay5 = {1.0, 2.0, 3.0, 4.0, 5.0};
    StateHolder small(h5, delay5.data());
    double x0 = 7.0, y0 = 0.0;
    ASSERT_EQ(FirFilter(&x0, &y0, 1, small.state), STATUS_OK);
    EXPECT_EQ(y0, 7.0 + 10.0 * 1 + 100.0 * 2 + 1000.0 * 3 + 10000.0 * 4);

    for (int32_t taps : {5, 64}) {
        const std::vector<double> h = support::Noise(taps, 400 + taps);
        const std::vector<double> delay = support::Noise(taps, 500 + taps);
        const std::vector<double> x = support::Noise(1500, 3);
        const std::vector<double> expect = Convolve(h, x, delay);
        for (int32_t block : {100, 600}) {
            StateHolder s(h, delay.data());
            const std::vector<double> y = FilterInCalls(s.state, x, {block}, false);
            for (std::size_t i = 0; i < x.size(); ++i)
                ASSERT_NEAR(y[i], expect[i], Tolerance(h)) << "L " << taps << " block " << block;
        }
    }
}

TEST(FirFilter, FastConvolutionLength) {
    const struct {
        int32_t taps, length;
    } cases[] = {{1, -1}, {31, -1}, {32, 128}, {33, 128}, {1023, 2048}, {1024, 4096}};
    for (const auto& c : cases) {
        StateHolder s(std::vector<double>(c.taps, 0.5));
        EXPECT_EQ(FirStateFftLength(s.state), c.length) << "L " << c.taps;
    }
}

// A failing call writes nothing and leaves the history as it was: afterwards the state goes
// on exactly like a twin that never saw the failing calls.
TEST(FirFilter, FailingCallsChangeNothing) {
    const std::vector<double> h = support::Noise(40, 6);
    const std::vector<double> x = support::Noise(1200, 7);
    StateHolder s(h), twin(h);
    std::vector<double> warm(300), warmTwin(300);
    ASSERT_EQ(FirFilter(x.data(), warm.data(), 300, s.state), STATUS_OK);
    ASSERT_EQ(FirFilter(x.data(), warmTwin.data(), 300, twin.state), STATUS_OK);

    FftSpec* spec = nullptr;
    ASSERT_EQ(FftInit(&spec, 5, FFT_SCALE_INVERSE, 0), STATUS_OK);
    FirState* notFir = reinterpret_cast<FirState*>(spec);
    std::vector<double> dst(600, 42.0);
    const struct {
        const char* name;
        const double* src;
        double* dst;
        int32_t count;
        FirState* state;
        int32_t expected;
    } cases[] = {
        {"null src", nullptr, dst.data(), 10, s.state, STATUS_NULL_POINTER},
        {"null dst", x.data(), nullptr, 10, s.state, STATUS_NULL_POINTER},
        {"null state", x.data(), dst.data(), 10, nullptr, STATUS_NULL_POINTER},
        {"null state before count", x.data(), dst.data(), 0, nullptr, STATUS_NULL_POINTER},
        {"count 0", x.data(), dst.data(), 0, s.state, STATUS_BAD_SIZE},
        {"count negative", x.data(), dst.data(), -5, s.state, STATUS_BAD_SIZE},
        {"in place count 0", dst.data(), dst.data(), 0, s.state, STATUS_BAD_SIZE},
        {"count before kind", x.data(), dst.data(), 0, notFir, STATUS_BAD_SIZE},
        {"FFT spec handle", x.data(), dst.data(), 600, notFir, STATUS_BAD_OBJECT},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FirFilter(c.src, c.dst, c.count, c.state), c.expected) << c.name;
        for (double v : dst)
            ASSERT_EQ(v, 42.0) << c.name;
    }
    // The spec is intact and the transforms refuse the FIR state in turn.
    std::vector<double> buffer(32, 1.0);
    EXPECT_EQ(FftForwardInPlace(buffer.data(), reinterpret_cast<FftSpec*>(s.state), nullptr),
              STATUS_BAD_OBJECT);
    EXPECT_EQ(FirFree(notFir), STATUS_BAD_OBJECT);
    EXPECT_EQ(FftFree(spec), STATUS_OK);

    for (int32_t count : {100, 800}) {
        std::vector<double> a(count), b(count);
        ASSERT_EQ(FirFilter(x.data() + 300, a.data(), count, s.state), STATUS_OK);
        ASSERT_EQ(FirFilter(x.data() + 300, b.data(), count, twin.state), STATUS_OK);
        for (int32_t i = 0; i < count; ++i)
            ASSERT_EQ(a[i], b[i]);
    }
}

TEST(FirFilter, InitAndFreeArguments) {
    const double taps[3] = {1.0, 2.0, 3.0};
    static int sentinelStorage = 0;
    FirState* const sentinel = reinterpret_cast<FirState*>(&sentinelStorage);
    FirState* out = sentinel;
    EXPECT_EQ(FirInit(nullptr, taps, 3, nullptr), STATUS_NULL_POINTER);
    EXPECT_EQ(FirInit(&out, nullptr, 3, nullptr), STATUS_NULL_POINTER);
    EXPECT_EQ(FirInit(&out, nullptr, 0, nullptr), STATUS_NULL_POINTER);
    EXPECT_EQ(FirInit(&out, taps, 0, nullptr), STATUS_BAD_TAP_COUNT);
    EXPECT_EQ(FirInit(&out, taps, -4, taps), STATUS_BAD_TAP_COUNT);
    EXPECT_EQ(out, sentinel);
    EXPECT_EQ(FirFree(nullptr), STATUS_NULL_POINTER);

    // The state keeps its own copy of the taps.
    std::vector<double> h = {0.5, 0.25};
    StateHolder s(h);
    h[0] = 100.0;
    double in[2] = {1.0, 0.0}, y[2];
    ASSERT_EQ(FirFilter(in, y, 2, s.state), STATUS_OK);
    EXPECT_EQ(y[0], 0.5);
    EXPECT_EQ(y[1], 0.25);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(s.state) % 64, 0u);
}

TEST(FirFilter, FilteringObtainsNoMemory) {
    if (const char* why = AllocationCountingUnavailable()) GTEST_SKIP() << why;
    const std::vector<double> x = support::Noise(10000, 8);
    std::vector<double> y(10000), z(x);
    for (int32_t level : AvailableLevels())
        for (int32_t taps : {5, 64, 256, 1024}) { // 256: frames sized to the first call
            KernelLevel use(level);
            StateHolder s(support::Noise(taps, 9));
            ASSERT_EQ(FirStateKernelLevel(s.state), level);
            const int64_t before = AllocationCount();
            int32_t worst = STATUS_OK;
            for (int32_t count : {256, 511, 512, 5000, 10000})
                worst = std::min(worst, FirFilter(x.data(), y.data(), count, s.state));
            worst = std::min(worst, FirFilter(z.data(), z.data(), 10000, s.state)); // in place
            EXPECT_EQ(AllocationCount(), before) << "L " << taps << " level " << level;
            EXPECT_EQ(worst, STATUS_OK);
        }
}

TEST(FirFilter, InitWithoutMemoryReportsIt) {
    if (const char* why = AllocationCountingUnavailable()) GTEST_SKIP() << why;
    const std::vector<double> h = support::Noise(100, 10);
    FirState* out = nullptr;
    int32_t status;
    {
        ScopedAllocationFailure fail;
        status = FirInit(&out, h.data(), 100, nullptr);
    }
    EXPECT_EQ(status, STATUS_NO_MEMORY);
    EXPECT_EQ(out, nullptr);
}

} // namespace
