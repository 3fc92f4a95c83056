// Blocks of every shape a host may send, against a direct convolution of the
// stream they make: longer than the build's length, a null input, outputs longer
// or shorter than the input, a build that saw no input count. A block carries
// max(n, m) samples of the stream (the input's n, then silence); the time domain
// writes its first m, the frequency domain its last m.
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "ScriptedHost.h"
#include "Noise.h"
#include "SampleFormat.h"

using namespace support;

namespace {

struct Shape {
    int32_t n, m;
    bool nullInput;
};

struct Case {
    const char* name;
    int32_t taps;
    int32_t buildCount; // the input pin's count at the build
    int32_t hostLength; // the host's block length at the build and while processing
    int32_t flags;      // both pins
    std::vector<Shape> blocks;
};

// Runs the blocks and returns, for each, the output the effect wrote and the one
// a direct convolution of the whole stream gives.
void RunCase(const Case& c, int32_t mode, std::vector<double>& got, std::vector<double>& want) {
    ScriptedHost host{EffectTestOptions()};
    host.blockLength = c.hostLength;
    host.inputFormat.count = host.inputFormat.secondCount = c.buildCount;
    EffectPtr e = MakeEffect();
    e->firLength = c.taps;
    e->filterType = FILTER_BANDPASS;
    e->bandLowFreq = 300.0;
    e->bandHighFreq = 9000.0;
    e->filteringMode = mode;
    e->BuildFilter();
    ASSERT_TRUE(e->IsBuilt());
    const std::vector<double> h(e->taps, e->taps + c.taps);

    std::vector<double> stream; // every block's samples, silence included
    std::vector<size_t> outAt;  // stream position of each block's first output
    unsigned seed = 1;
    for (const Shape& s : c.blocks) {
        const std::vector<double> x = support::FloatValuedNoise(size_t(s.n), seed++);
        const int32_t total = s.n > s.m ? s.n : s.m;
        const size_t start = stream.size();
        for (int32_t i = 0; i < total; ++i)
            stream.push_back(i < s.n && !s.nullInput ? x[size_t(i)] : 0.0);
        outAt.push_back(start + size_t(mode == FILTERING_TIME ? 0 : total - s.m));

        const int32_t size = SampleSizeOf(c.flags);
        std::vector<uint8_t> in(size_t(s.n) * size_t(size)), out(size_t(s.m + 4) * size_t(size));
        StreamFormat inPin = Pin(in.data(), c.flags, s.n);
        ConvertOut(x.data(), &inPin, s.n);
        if (s.nullInput) inPin.data = nullptr;
        StreamFormat outPin = Pin(out.data(), c.flags, s.m + 4);
        const std::vector<double> guard(size_t(s.m + 4), 7.0);
        ConvertOut(guard.data(), &outPin, s.m + 4);
        outPin.count = s.m;
        ASSERT_EQ(RunBlock(e.get(), inPin, outPin), 1);
        std::vector<double> y(size_t(s.m + 4));
        StreamFormat readBack = Pin(out.data(), c.flags, s.m + 4);
        ConvertIn(&readBack, y.data(), s.m + 4);
        for (int32_t i = s.m; i < s.m + 4; ++i)
            ASSERT_EQ(y[size_t(i)], 7.0) << "written past the output's count";
        got.insert(got.end(), y.begin(), y.begin() + s.m);
    }
    for (size_t b = 0; b < c.blocks.size(); ++b) {
        for (int32_t i = 0; i < c.blocks[b].m; ++i) {
            const size_t j = outAt[b] + size_t(i);
            double sum = 0;
            for (size_t k = 0; k < h.size() && k <= j; ++k)
                sum += h[k] * stream[j - k];
            want.push_back(sum);
        }
    }
}

TEST(BlockShapes, EveryOutputSampleIsTheConvolutionOfTheStream) {
    const int32_t D = FORMAT_PLAY_BUFFER;
    const int32_t F = FORMAT_VECTOR | FORMAT_FLOAT32;
    // clang-format off
    const Case cases[] = {
        // Longer than the build's B, after slot 20 raised the block length.
        {"1024 on a build for 512", 1024, 512, 1024, D, {{1024, 1024, false}, {1024, 1024, false},
                                                         {1024, 1024, false}}},
        {"many times B, then B", 16, 64, 4096, D, {{200, 200, false}, {64, 64, false},
                                                   {4000, 4000, false}, {63, 63, false}}},
        {"longer than B, float pins", 33, 50, 300, F, {{300, 300, false}, {170, 170, false}}},
        // A null input: silence, the filter goes on from its history.
        {"null input", 31, 64, 64, D, {{64, 64, false}, {64, 64, true}, {64, 64, true},
                                       {64, 64, false}}},
        {"null input longer than B", 40, 32, 100, D, {{32, 32, false}, {100, 100, true}}},
        // Outputs longer than the input: the response to silence.
        {"output longer than input", 31, 64, 64, D, {{40, 64, false}, {1, 64, false},
                                                     {0, 64, false}, {64, 64, false}}},
        {"output longer, past B", 20, 32, 90, F, {{10, 90, false}, {32, 32, false}}},
        // Outputs shorter than the input: the history still moves by the input.
        {"output shorter than input", 31, 64, 64, D, {{64, 20, false}, {64, 64, false},
                                                      {150, 70, false}}},
        // A build while the input count is 0: sized from the host's block length.
        {"build with count 0", 100, 0, 128, D, {{128, 128, false}, {128, 128, false},
                                                {128, 128, false}}},
        {"build with count -5", 7, -5, 16, F, {{16, 16, false}, {16, 16, false}}},
    };
    // clang-format on
    for (const Case& c : cases) {
        for (int32_t mode : {FILTERING_TIME, FILTERING_FREQUENCY}) {
            std::vector<double> got, want;
            RunCase(c, mode, got, want);
            ASSERT_EQ(got.size(), want.size()) << c.name;
            const double tolerance = c.flags == D ? 1e-12 : 1e-6; // float pins round
            double energy = 0;
            for (size_t i = 0; i < got.size(); ++i) {
                energy += std::fabs(want[i]);
                ASSERT_NEAR(got[i], want[i], tolerance)
                    << c.name << ", mode " << mode << ", output sample " << i;
            }
            EXPECT_GT(energy, 0.1) << c.name << ": the case filters something";
        }
    }
}

// Only a build that saw neither an input count nor a block length is silent.
TEST(BlockShapes, BuildWithoutAnyLengthIsSilent) {
    for (int32_t mode : {FILTERING_TIME, FILTERING_FREQUENCY}) {
        ScriptedHost host{EffectTestOptions()};
        host.SetBlock(0);
        EffectPtr e = MakeEffect();
        e->filteringMode = mode;
        e->BuildFilter();
        ASSERT_TRUE(e->IsBuilt());
        EXPECT_EQ(e->builtBlockLength, 0);
        host.blockLength = 256;
        const std::vector<double> x = support::FloatValuedNoise(256, 3);
        std::vector<double> y(256, 9.0);
        StreamFormat in = Pin(const_cast<double*>(x.data()), FORMAT_PLAY_BUFFER, 256);
        StreamFormat out = Pin(y.data(), FORMAT_PLAY_BUFFER, 256);
        EXPECT_EQ(RunBlock(e.get(), in, out), 1);
        for (double v : y)
            ASSERT_EQ(v, 0.0) << mode;
    }
}

// None of the shapes above obtains memory while processing.
TEST(BlockShapes, NoShapeObtainsMemory) {
    if (!probe::kAvailable) GTEST_SKIP() << probe::kUnavailableReason;
    ScriptedHost host{EffectTestOptions()};
    host.logging = false;
    host.SetBlock(64);
    EffectPtr e = MakeEffect();
    e->firLength = 40;
    e->BuildFilter();
    ASSERT_TRUE(e->IsBuilt());
    host.blockLength = 1000;
    const std::vector<double> x = support::FloatValuedNoise(1000, 5);
    std::vector<double> y(1000);
    std::vector<float> y32(1000);
    struct {
        int32_t n, m;
        bool nullInput;
    } shapes[] = {{1000, 1000, false}, {64, 64, true}, {10, 500, false}, {700, 20, false}};
    long allocations;
    {
        probe::Window w;
        for (int block = 0; block < 40; ++block) {
            const auto& s = shapes[block % 4];
            e->filteringMode = block < 20 ? FILTERING_TIME : FILTERING_FREQUENCY;
            StreamFormat in =
                Pin(s.nullInput ? nullptr : const_cast<double*>(x.data()), FORMAT_PLAY_BUFFER, s.n);
            StreamFormat out = block % 3 ? Pin(y.data(), FORMAT_PLAY_BUFFER, s.m)
                                         : Pin(y32.data(), FORMAT_VECTOR | FORMAT_FLOAT32, s.m);
            RunBlock(e.get(), in, out);
        }
        allocations = w.Allocations();
    }
    EXPECT_EQ(allocations, 0);
}

} // namespace
