// Filter build and release, and block processing in both domains.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "EffectMemory.h"
#include "ScriptedHost.h"
#include "Convolution.h"
#include "Noise.h"

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

using namespace support;

namespace {

// Streams x (a whole number of blocks) through slot 3 as Play Buffer doubles.
std::vector<double> Stream(PlugIn* e, const std::vector<double>& x, int32_t block) {
    std::vector<double> y(x.size());
    for (size_t at = 0; at < x.size(); at += size_t(block)) {
        StreamFormat in = Pin(const_cast<double*>(&x[at]), FORMAT_PLAY_BUFFER, block);
        StreamFormat out = Pin(&y[at], FORMAT_PLAY_BUFFER, block);
        EXPECT_EQ(RunBlock(e, in, out), 1);
    }
    return y;
}

double MaxDifference(const std::vector<double>& a, const std::vector<double>& b) {
    double d = 0;
    for (size_t i = 0; i < a.size(); ++i)
        d = std::fmax(d, std::fabs(a[i] - b[i]));
    return d;
}

// The host must be the current one: construction and build ask it.
EffectPtr Built(ScriptedHost& /*host*/, int32_t mode, int32_t tapCount = 1024) {
    EffectPtr e = MakeEffect();
    e->firLength = tapCount;
    e->filteringMode = mode;
    e->slots->buildFilter(e.get());
    return e;
}

TEST(FilterBuild, DefaultsSizeTheFilterAndDesignTheTaps) {
    ScriptedHost host{EffectTestOptions()}; // block 512, 48 kHz
    EffectPtr e = MakeEffect();
    host.calls.clear();
    e->slots->buildFilter(e.get());
    ASSERT_TRUE(e->IsBuilt());
    EXPECT_EQ(e->convLength, 1535);
    EXPECT_EQ(e->fftSize, 2048);
    EXPECT_EQ(e->builtTapCount, 1024);
    EXPECT_EQ(e->builtBlockLength, 512);
    ASSERT_EQ(host.calls.size(), 2u);
    EXPECT_EQ(host.calls[0].request, HOST_GET_INPUT_FORMAT);
    EXPECT_EQ(host.calls[0].a, 0);
    EXPECT_EQ(host.calls[1].request, HOST_GET_STREAM_VALUE);
    EXPECT_EQ(host.calls[1].a, 1);
    EXPECT_EQ(host.calls[1].b, 1);

    std::vector<double> design(1024, 0.0);
    ASSERT_EQ(DesignLowpass(100.0 / 48000, design.data(), 1024, FIR_WINDOW_HAMMING, 0), STATUS_OK);
    EXPECT_EQ(std::memcmp(e->taps, design.data(), 1024 * sizeof(double)), 0);
    for (int32_t i = 0; i < e->fftSize; ++i) {
        ASSERT_EQ(e->timeBuffer[i], 0.0);
        ASSERT_EQ(e->resultBuffer[i], 0.0);
    }
    EXPECT_NE(e->fftSpec, nullptr);
    EXPECT_NE(e->fftWork, nullptr);
    EXPECT_NE(e->firState, nullptr);
}

TEST(FilterBuild, SizesFollowTheInputCount) {
    struct Case {
        int32_t taps, block, conv, fft;
    } cases[] = {{1024, 1025, 2048, 2048},
                 {1024, 1, 1024, 1024},
                 {5, 3, 7, 8},
                 {1024, 0, 1023, 1024},
                 {64, -7, 63, 64}};
    for (const Case& c : cases) {
        ScriptedHost host{EffectTestOptions()};
        host.SetBlock(c.block);
        EffectPtr e = Built(host, FILTERING_TIME, c.taps);
        ASSERT_TRUE(e->IsBuilt()) << c.block;
        EXPECT_EQ(e->convLength, c.conv) << c.block;
        EXPECT_EQ(e->fftSize, c.fft) << c.block;
        EXPECT_GE(e->fftSize, e->firLength);
    }
}

TEST(FilterBuild, ReleaseIsIdempotentAndRebuildable) {
    ScriptedHost host{EffectTestOptions()};
    EffectPtr e = MakeEffect();
    e->slots->releaseFilter(e.get());
    e->slots->buildFilter(e.get());
    e->slots->releaseFilter(e.get());
    e->slots->releaseFilter(e.get());
    EXPECT_FALSE(e->IsBuilt());
    EXPECT_EQ(e->firState, nullptr);
    EXPECT_EQ(e->fftSpec, nullptr);
    EXPECT_EQ(e->fftWork, nullptr);
    EXPECT_EQ(e->timeBuffer, nullptr);
    EXPECT_EQ(e->resultBuffer, nullptr);
    EXPECT_EQ(e->kernelSpectrum, nullptr);
    e->slots->buildFilter(e.get());
    EXPECT_TRUE(e->IsBuilt());
}

// An impulse gives the taps, in both domains, spread over three blocks.
TEST(BlockProcessing, ImpulseGivesTheTapsInBothDomains) {
    ScriptedHost host{EffectTestOptions()};
    std::vector<double> x(1536, 0.0);
    x[0] = 1.0;
    EffectPtr time = Built(host, FILTERING_TIME);
    EffectPtr freq = Built(host, FILTERING_FREQUENCY);
    const std::vector<double> yt = Stream(time.get(), x, 512);
    const std::vector<double> yf = Stream(freq.get(), x, 512);

    std::vector<double> design(1024, 0.0);
    DesignLowpass(100.0 / 48000, design.data(), 1024, FIR_WINDOW_HAMMING, 0);
    for (size_t i = 0; i < x.size(); ++i) {
        const double want = i < 1024 ? design[i] : 0.0;
        ASSERT_NEAR(yt[i], want, 1e-12) << i;
        ASSERT_NEAR(yf[i], want, 1e-12) << i;
        ASSERT_NEAR(yt[i], yf[i], 1e-12) << i;
    }
}

// A long random signal equals the plain convolution, for several shapes.
TEST(BlockProcessing, LongSignalEqualsConvolution) {
    struct Case {
        int32_t type, taps, block;
    } cases[] = {{FILTER_LOWPASS, 1024, 512},
                 {FILTER_BANDPASS, 37, 100},
                 {FILTER_HIGHPASS, 129, 64},
                 {FILTER_BANDPASS, 301, 1000},
                 // Long filters, whose FIR state is made for the block: partitions, and one
                 // transform of 2L values per block.
                 {FILTER_LOWPASS, 3000, 513},
                 {FILTER_LOWPASS, 2048, 2049}};
    for (const Case& c : cases) {
        for (int32_t mode : {FILTERING_TIME, FILTERING_FREQUENCY}) {
            ScriptedHost host{EffectTestOptions()};
            host.SetBlock(c.block);
            EffectPtr e = MakeEffect();
            e->filterType = c.type;
            e->highPassFreq = 5000.0;
            e->firLength = c.taps;
            e->filteringMode = mode;
            e->slots->buildFilter(e.get());
            ASSERT_TRUE(e->IsBuilt());
            const std::vector<double> x = support::Noise(size_t(c.block) * 12, 7);
            const std::vector<double> y = Stream(e.get(), x, c.block);
            const std::vector<double> ref = Convolve(x, e->taps, size_t(c.taps));
            double energy = 0;
            for (int32_t k = 0; k < c.taps; ++k)
                energy += std::fabs(e->taps[k]);
            ASSERT_GT(energy, 0.01) << "the design produced taps";
            EXPECT_LT(MaxDifference(y, ref), 1e-12) << c.taps << "/" << c.block << " mode " << mode;
        }
    }
}

// The mode changed without a clear (as a loaded state changes it, while blocks
// run): each domain's history advances only in that domain's own blocks, so every
// block is the convolution of the blocks of its domain so far, and nothing else.
TEST(BlockProcessing, EachDomainKeepsItsOwnHistoryAcrossModeChanges) {
    struct Case {
        const char* modes; // T time, F frequency, one letter per block
        int32_t taps, block;
    } cases[] = {{"TTTF", 16, 64}, {"FTF", 16, 64}, {"TFTF", 300, 256}, {"FFTTFT", 129, 100}};
    for (const Case& c : cases) {
        ScriptedHost host{EffectTestOptions()};
        host.SetBlock(c.block);
        EffectPtr e = Built(host, FILTERING_TIME, c.taps);
        ASSERT_TRUE(e->IsBuilt());
        std::vector<double> seen[2]; // inputs of the time blocks, of the frequency blocks
        unsigned seed = 11;
        for (const char* m = c.modes; *m != '\0'; ++m) {
            const int domain = *m == 'T' ? 0 : 1;
            e->filteringMode = domain == 0 ? FILTERING_TIME : FILTERING_FREQUENCY;
            const std::vector<double> x = support::Noise(size_t(c.block), seed++);
            const std::vector<double> y = Stream(e.get(), x, c.block);
            seen[domain].insert(seen[domain].end(), x.begin(), x.end());
            const std::vector<double> ref = Convolve(seen[domain], e->taps, size_t(c.taps));
            const std::vector<double> last(ref.end() - c.block, ref.end());
            EXPECT_LT(MaxDifference(y, last), 1e-12)
                << c.modes << " block " << (m - c.modes) << " (" << *m << ")";
        }
    }
}

// Blocks run the filter as built: a FIR length stored after the build (a setter, a
// loaded state) takes effect at the next build only.
TEST(BlockProcessing, LengthStoredAfterTheBuildWaitsForTheNextBuild) {
    for (int32_t mode : {FILTERING_TIME, FILTERING_FREQUENCY}) {
        ScriptedHost host{EffectTestOptions()};
        host.SetBlock(64);
        EffectPtr e = Built(host, mode, 16);
        ASSERT_TRUE(e->IsBuilt());
        e->firLength = 4000;
        const std::vector<double> x = support::Noise(64 * 3, 21);
        const std::vector<double> y = Stream(e.get(), x, 64);
        EXPECT_LT(MaxDifference(y, Convolve(x, e->taps, 16u)), 1e-12) << "mode " << mode;
    }
}

// Integer pins: conversions on both sides of the filter, no clipping.
TEST(BlockProcessing, IntegerPinsAreConvertedNotClipped) {
    ScriptedHost host{EffectTestOptions()};
    host.SetBlock(4);
    EffectPtr e = MakeEffect();
    // A custom two-tap filter: y = 2 x[n] (second tap zero).
    const std::string path = ::testing::TempDir() + "effect_gain.flt";
    const double h[2] = {2.0, 0.0};
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(h, sizeof h, 1, f);
    std::fclose(f);
    std::strncpy(e->customPath, path.c_str(), sizeof e->customPath - 1);
    e->filterType = FILTER_CUSTOM;
    e->firLength = 2;
    for (int32_t mode : {FILTERING_TIME, FILTERING_FREQUENCY}) {
        e->filteringMode = mode;
        e->slots->buildFilter(e.get());
        int32_t in[4] = {20000, -20000, 3, 0};
        int16_t out[5] = {9, 9, 9, 9, 9};
        StreamFormat pi = Pin(in, FORMAT_VECTOR | FORMAT_INT32, 4);
        StreamFormat po = Pin(out, FORMAT_VECTOR | FORMAT_INT16, 4);
        RunBlock(e.get(), pi, po);
        EXPECT_EQ(out[0], -25536) << mode; // 40000 wraps
        EXPECT_EQ(out[1], 25536) << mode;
        EXPECT_EQ(out[2], 6) << mode;
        EXPECT_EQ(out[3], 0) << mode;
        EXPECT_EQ(out[4], 9) << mode;
    }
    std::remove(path.c_str());
}

// A rebuild while running restarts both histories from silence.
TEST(BlockProcessing, RebuildRestartsFromSilence) {
    for (int32_t mode : {FILTERING_TIME, FILTERING_FREQUENCY}) {
        ScriptedHost host{EffectTestOptions()};
        host.SetBlock(256);
        EffectPtr e = Built(host, mode, 200);
        const std::vector<double> warm = support::Noise(256 * 3, 1);
        Stream(e.get(), warm, 256);

        host.running = 1;
        host.calls.clear();
        e->RebuildIfRunning();
        const std::vector<int32_t> expected = {HOST_IS_RUNNING, HOST_SUSPEND, HOST_GET_INPUT_FORMAT,
                                               HOST_GET_STREAM_VALUE, HOST_RESUME};
        EXPECT_EQ(host.Requests(), expected);

        const std::vector<double> x = support::Noise(256 * 2, 2);
        const std::vector<double> after = Stream(e.get(), x, 256);
        EffectPtr fresh = Built(host, mode, 200);
        const std::vector<double> first = Stream(fresh.get(), x, 256);
        EXPECT_LT(MaxDifference(after, first), 1e-13) << mode;
    }
}

TEST(BlockProcessing, RebuildIfRunningDoesNothingWhenStopped) {
    ScriptedHost host{EffectTestOptions()};
    EffectPtr e = Built(host, FILTERING_TIME);
    const double* taps = e->taps;
    e->firLength = 64;
    host.running = 0;
    host.calls.clear();
    e->RebuildIfRunning();
    EXPECT_EQ(host.Requests(), std::vector<int32_t>{HOST_IS_RUNNING});
    EXPECT_EQ(e->taps, taps);
    EXPECT_EQ(e->builtTapCount, 1024);
}

// Bypass copies bytes without asking the host and leaves both histories alone.
TEST(BlockProcessing, BypassCopiesBytesAndKeepsHistories) {
    for (int32_t mode : {FILTERING_TIME, FILTERING_FREQUENCY}) {
        ScriptedHost host{EffectTestOptions()};
        host.SetBlock(256);
        EffectPtr e = Built(host, mode, 300);
        EffectPtr reference = Built(host, mode, 300);
        const std::vector<double> a = support::Noise(512, 3), b = support::Noise(512, 4);
        const std::vector<double> ya = Stream(e.get(), a, 256);
        Stream(reference.get(), a, 256);

        e->bypass = 1;
        host.blockLength = 0; // the copy does not depend on it
        host.calls.clear();
        std::vector<double> payload = support::Noise(256, 5), copied(256, 0.0);
        payload[3] = std::nan("7"); // bytes, not values
        StreamFormat in = Pin(payload.data(), FORMAT_PLAY_BUFFER, 256);
        StreamFormat out = Pin(copied.data(), FORMAT_PLAY_BUFFER, 256);
        EXPECT_EQ(RunBlock(e.get(), in, out), 1);
        EXPECT_EQ(std::memcmp(copied.data(), payload.data(), 2048), 0);
        EXPECT_TRUE(host.calls.empty());
        StreamFormat nullOut = Pin(nullptr, FORMAT_PLAY_BUFFER, 256);
        EXPECT_EQ(RunBlock(e.get(), in, nullOut), 1);

        e->bypass = 0;
        host.blockLength = 256;
        const std::vector<double> yb = Stream(e.get(), b, 256);
        const std::vector<double> rb = Stream(reference.get(), b, 256);
        EXPECT_EQ(MaxDifference(yb, rb), 0.0) << mode;
        (void)ya;
    }
}

// Bypass between pins of different sample sizes copies only what both hold.
TEST(BlockProcessing, BypassNeverOverrunsEitherPin) {
    ScriptedHost host{EffectTestOptions()};
    EffectPtr e = MakeEffect();
    e->bypass = 1;
    struct Case {
        int32_t inFlags, inCount, outFlags, outCount;
        size_t copied; // bytes
    } cases[] = {
        {FORMAT_PLAY_BUFFER, 8, FORMAT_VECTOR | FORMAT_INT16, 8, 16},
        {FORMAT_VECTOR | FORMAT_INT16, 8, FORMAT_PLAY_BUFFER, 8, 16},
        {FORMAT_PLAY_BUFFER, 4, FORMAT_PLAY_BUFFER, 8, 32},
        {FORMAT_PLAY_BUFFER, 8, FORMAT_PLAY_BUFFER, 8, 64},
        {FORMAT_PLAY_BUFFER, 8, FORMAT_SCALAR, 8, 0},
        {FORMAT_SCALAR, 8, FORMAT_PLAY_BUFFER, 8, 0},
    };
    for (const Case& c : cases) {
        uint8_t src[128], dst[128];
        for (int i = 0; i < 128; ++i)
            src[i] = uint8_t(i + 1);
        std::memset(dst, 0xEE, sizeof dst);
        StreamFormat in = Pin(src, c.inFlags, c.inCount);
        StreamFormat out = Pin(dst, c.outFlags, c.outCount);
        RunBlock(e.get(), in, out);
        EXPECT_EQ(std::memcmp(dst, src, c.copied), 0);
        for (size_t i = c.copied; i < sizeof dst; ++i)
            ASSERT_EQ(dst[i], 0xEE) << i;
    }
}

// A build that saw no input count is sized for no samples: every block is silent.
TEST(BlockProcessing, BuildWithoutInputCountGivesSilence) {
    for (int32_t mode : {FILTERING_TIME, FILTERING_FREQUENCY}) {
        ScriptedHost host{EffectTestOptions()};
        host.SetBlock(0);
        EffectPtr e = Built(host, mode, 1024);
        ASSERT_TRUE(e->IsBuilt());
        host.blockLength = 2048; // the host now streams long blocks
        const std::vector<double> x = support::Noise(2048, 12);
        std::vector<double> y(2056, 4.0);
        StreamFormat in = Pin(const_cast<double*>(x.data()), FORMAT_PLAY_BUFFER, 2048);
        StreamFormat out = Pin(y.data(), FORMAT_PLAY_BUFFER, 2048);
        EXPECT_EQ(RunBlock(e.get(), in, out), 1);
        for (int i = 0; i < 2048; ++i)
            ASSERT_EQ(y[i], 0.0) << mode << " " << i;
        for (int i = 2048; i < 2056; ++i)
            ASSERT_EQ(y[i], 4.0) << mode << " " << i;
    }
}

TEST(BlockProcessing, NothingWrittenWithoutOutputOrBlockLength) {
    ScriptedHost host{EffectTestOptions()};
    EffectPtr e = Built(host, FILTERING_TIME);
    std::vector<double> x(512, 1.0), y(512, 3.0);
    StreamFormat in = Pin(x.data(), FORMAT_PLAY_BUFFER, 512);
    StreamFormat out = Pin(y.data(), FORMAT_PLAY_BUFFER, 512);
    host.blockLength = 0;
    EXPECT_EQ(RunBlock(e.get(), in, out), 1);
    for (double v : y)
        ASSERT_EQ(v, 3.0);
    StreamFormat none = Pin(nullptr, FORMAT_PLAY_BUFFER, 512);
    host.blockLength = 512;
    EXPECT_EQ(RunBlock(e.get(), in, none), 1);
    // Neither call advanced the history: the stream starts now.
    EffectPtr fresh = Built(host, FILTERING_TIME);
    const std::vector<double> ramp = support::Noise(512, 11);
    EXPECT_EQ(MaxDifference(Stream(e.get(), ramp, 512), Stream(fresh.get(), ramp, 512)), 0.0);
}

// Taps that cannot be designed or read are zero: the filter outputs silence.
TEST(FilterBuild, TapsThatCannotBeMadeAreZero) {
    const std::string path = ::testing::TempDir() + "effect_short.flt";
    {
        // Five whole values and three trailing bytes.
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        const double v[5] = {0.5, -0.25, 0.125, 1.0, 2.0};
        std::fwrite(v, sizeof v, 1, f);
        const uint8_t tail[3] = {0xFF, 0xFF, 0xFF};
        std::fwrite(tail, 1, 3, f);
        std::fclose(f);
    }
    struct Case {
        int32_t type;
        const char* path; // custom path
        int32_t rate;
        int32_t nonZero; // taps expected non-zero at the start (custom file)
    } cases[] = {
        {FILTER_CUSTOM, "", 48000, 0},
        {FILTER_CUSTOM, "/nonexistent/effect.flt", 48000, 0},
        {FILTER_CUSTOM, path.c_str(), 48000, 5},
        {4, "", 48000, 0},
        {-1, "", 48000, 0},
        {FILTER_LOWPASS, "", 0, 0},
        {FILTER_BANDPASS, "", 48000, 0}, // edges set equal below
    };
    for (const Case& c : cases) {
        ScriptedHost host{EffectTestOptions()};
        host.sampleRate = c.rate;
        EffectPtr e = MakeEffect();
        e->filterType = c.type;
        e->firLength = 8;
        e->bandLowFreq = e->bandHighFreq = 500.0;
        std::strncpy(e->customPath, c.path, sizeof e->customPath - 1);
        e->slots->buildFilter(e.get());
        ASSERT_TRUE(e->IsBuilt());
        for (int32_t k = 0; k < 8; ++k) {
            if (k < c.nonZero)
                EXPECT_NE(e->taps[k], 0.0) << c.type << " " << k;
            else
                EXPECT_EQ(e->taps[k], 0.0) << c.type << " " << k;
        }
    }
    std::remove(path.c_str());
}

// ---- Mended faults -------------------------------------------------------------------

TEST(FilterBuild, RefusedSizesLeaveTheEffectUnbuilt) {
    struct Case {
        int32_t taps, block;
    } cases[] = {{0, 512},       {-3, 512},        {INT32_MIN, 512},
                 {1 << 27, 512}, {INT32_MAX, 512}, {(1 << 27) + 1, 0}};
    for (const Case& c : cases) {
        ScriptedHost host{EffectTestOptions()};
        host.SetBlock(c.block);
        EffectPtr e = MakeEffect();
        e->slots->buildFilter(e.get()); // a filter built first is released
        ASSERT_TRUE(e->IsBuilt());
        e->firLength = c.taps;
        e->slots->buildFilter(e.get());
        EXPECT_FALSE(e->IsBuilt()) << c.taps;
        EXPECT_EQ(e->firState, nullptr);
        EXPECT_EQ(e->fftSpec, nullptr);
        EXPECT_EQ(e->kernelSpectrum, nullptr);

        // An unbuilt effect writes silence sized by the output's own type.
        host.blockLength = 512;
        int16_t in[8] = {1, 2, 3, 4, 5, 6, 7, 8}, out[10];
        std::fill(out, out + 10, int16_t(-1));
        StreamFormat pi = Pin(in, FORMAT_INT16, 8);
        StreamFormat po = Pin(out, FORMAT_SCALAR | FORMAT_INT16, 8);
        EXPECT_EQ(RunBlock(e.get(), pi, po), 1);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(out[i], 0);
        EXPECT_EQ(out[8], -1);
        EXPECT_EQ(out[9], -1);
    }
}

TEST(FilterBuild, ArraySizesThatOverflowFail) {
    EXPECT_EQ(AllocateArray(int64_t(1) << 29, sizeof(double)), nullptr); // 2^32 bytes
    EXPECT_EQ(AllocateArray(INT64_MAX, 1), nullptr);
    EXPECT_EQ(AllocateArray(-1, sizeof(double)), nullptr);
    EXPECT_EQ(AllocateArray(INT32_MAX, sizeof(double)), nullptr);
    void* p = AllocateArray(3, sizeof(double));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
    FreeArray(p);
    void* z = AllocateArray(0, 1);
    EXPECT_NE(z, nullptr);
    FreeArray(z);
}

// Every allocation of a build failing in turn, for a designed filter and for a custom
// file (whose stream the build opens): the build is whole (its taps designed or read) or
// absent, an absent one processes to silence and is reported to the host once, and
// nothing leaks.
TEST(FilterBuild, FailedAllocationsLeaveNothingHalfBuilt) {
    if (!probe::kAvailable) GTEST_SKIP() << probe::kUnavailableReason;
    const std::string path = ::testing::TempDir() + "effect_failed_allocations.flt";
    {
        const std::vector<double> flat(64, 1.0 / 64);
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(flat.data(), sizeof(double), flat.size(), f);
        std::fclose(f);
    }
    ScriptedHost host{EffectTestOptions()};
    host.calls.reserve(256); // the log grows into this inside the window, obtaining nothing
    for (const bool custom : {false, true}) {
        SCOPED_TRACE(custom ? "custom file" : "designed low-pass");
        long failAt = 0;
        for (; failAt < 200; ++failAt) {
            EffectPtr e = MakeEffect();
            if (custom) {
                std::strncpy(e->customPath, path.c_str(), sizeof e->customPath - 1);
                e->filterType = FILTER_CUSTOM;
                e->firLength = 64;
            }
            host.Clear();
            e->filteringMode = failAt % 2 ? FILTERING_FREQUENCY : FILTERING_TIME;
            bool failed, built, allSet, allNull;
            long live;
            std::vector<double> x(512, 1.0), y(512, 7.0);
            {
                probe::Window w(failAt);
                e->BuildFilter();
                failed = w.Failed();
                built = e->IsBuilt();
                allSet = e->taps && e->firState && e->fftSpec && e->fftWork && e->timeBuffer &&
                         e->resultBuffer && e->kernelSpectrum;
                allNull = !e->taps && !e->firState && !e->fftSpec && !e->fftWork &&
                          !e->timeBuffer && !e->resultBuffer && !e->kernelSpectrum;
                StreamFormat in = Pin(x.data(), FORMAT_PLAY_BUFFER, 512);
                StreamFormat out = Pin(y.data(), FORMAT_PLAY_BUFFER, 512);
                RunBlock(e.get(), in, out);
                e->ReleaseFilter();
                live = w.Live();
            }
            ASSERT_TRUE(allSet || allNull) << failAt;
            EXPECT_EQ(live, 0) << "leak with allocation " << failAt << " failing";
            EXPECT_EQ(host.Of(HOST_OUT_OF_MEMORY).size(), built ? 0u : 1u) << failAt;
            if (!built) {
                for (double v : y)
                    ASSERT_EQ(v, 0.0) << failAt;
            } else {
                // A build is whole: its taps are there (both pass the constant input).
                EXPECT_NE(y[511], 0.0) << failAt;
            }
            if (!failed) break; // every allocation of the build has been failed once
            ASSERT_LT(failAt, 199) << "build makes too many allocations";
        }
        // Four arrays, the transform, its work area and the FIR state at least.
        EXPECT_GE(failAt, 7);
    }
    std::remove(path.c_str());
}

TEST(FilterBuild, BuildOverABuiltFilterDoesNotLeak) {
    if (!probe::kAvailable) GTEST_SKIP() << probe::kUnavailableReason;
    ScriptedHost host{EffectTestOptions()};
    host.logging = false;
    EffectPtr e = MakeEffect();
    e->BuildFilter(); // warm up any one-time state of the primitives
    e->ReleaseFilter();
    long live;
    {
        probe::Window w;
        e->BuildFilter();
        e->BuildFilter();
        e->ReleaseFilter();
        live = w.Live();
    }
    EXPECT_EQ(live, 0);
}

TEST(BlockProcessing, ProcessingObtainsNoMemory) {
    if (!probe::kAvailable) GTEST_SKIP() << probe::kUnavailableReason;
    ScriptedHost host{EffectTestOptions()};
    host.logging = false;
    EffectPtr e = MakeEffect();
    e->BuildFilter();
    const std::vector<double> x = support::Noise(512, 3);
    std::vector<double> y(512);
    std::vector<int16_t> y16(512);
    StreamFormat in = Pin(const_cast<double*>(x.data()), FORMAT_PLAY_BUFFER, 512);
    StreamFormat out = Pin(y.data(), FORMAT_PLAY_BUFFER, 512);
    StreamFormat out16 = Pin(y16.data(), FORMAT_VECTOR | FORMAT_INT16, 512);
    long allocations;
    {
        probe::Window w;
        for (int block = 0; block < 300; ++block) {
            e->filteringMode = block < 150 ? FILTERING_TIME : FILTERING_FREQUENCY;
            e->bypass = block % 50 == 49;
            RunBlock(e.get(), in, block % 3 ? out : out16);
        }
        allocations = w.Allocations();
    }
    EXPECT_EQ(allocations, 0);
}

} // namespace

// Effects built from the same taps share the taps and the kernel spectrum (each keeps its own
// buffers and FIR state); other taps of the same length do not. Whichever instance goes first,
// the one left filters bit for bit as an effect built alone, in both domains, and a rebuild
// with changed settings filters with the new taps while the other keeps its own.
TEST(FilterBuild, InstancesOfTheSameTapsShareTheirSpectrum) {
    ScriptedHost host{EffectTestOptions()};
    host.logging = false;
    const std::vector<double> x = Noise(512 * 8, 41);
    for (int32_t mode : {FILTERING_TIME, FILTERING_FREQUENCY}) {
        SCOPED_TRACE(mode);
        std::vector<double> alone, alone2k;
        {
            EffectPtr e = Built(host, mode);
            alone = Stream(e.get(), x, 512);
            e->lowPassFreq = 2000;
            e->slots->buildFilter(e.get());
            alone2k = Stream(e.get(), x, 512);
        }
        EffectPtr first = Built(host, mode);
        EffectPtr second = Built(host, mode);
        EffectPtr other = MakeEffect();
        other->filteringMode = mode;
        other->lowPassFreq = 2000;
        other->slots->buildFilter(other.get());
        EXPECT_EQ(first->kernelSpectrum, second->kernelSpectrum);
        EXPECT_EQ(first->taps, second->taps);
        EXPECT_NE(first->timeBuffer, second->timeBuffer);
        EXPECT_NE(first->firState, second->firState);
        EXPECT_NE(other->kernelSpectrum, first->kernelSpectrum);
        EXPECT_NE(other->taps, first->taps);

        first->slots->releaseFilter(first.get()); // the one that made the shared parts
        EXPECT_EQ(Stream(second.get(), x, 512), alone);
        EXPECT_EQ(Stream(other.get(), x, 512), alone2k);

        // A rebuild of the first with the other's settings takes the other's taps.
        first->lowPassFreq = 2000;
        first->slots->buildFilter(first.get());
        EXPECT_EQ(first->kernelSpectrum, other->kernelSpectrum);
        EXPECT_EQ(Stream(first.get(), x, 512), alone2k);
        second->slots->releaseFilter(second.get());
        second->slots->buildFilter(second.get());
        EXPECT_EQ(Stream(second.get(), x, 512), alone);
    }
}

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
// Zeroed buffers are fresh pages: a time-domain filter never writes the transform's work area
// or the frequency domain's history, so those pages take no memory.
TEST(FilterBuild, TimeDomainLeavesTheTransformsBuffersUntouched) {
    ScriptedHost host{EffectTestOptions()};
    host.logging = false;
    EffectPtr e = Built(host, FILTERING_TIME, 65536);
    ASSERT_TRUE(e->IsBuilt());
    const std::vector<double> x = Noise(512 * 4, 42);
    Stream(e.get(), x, 512);
    const long page = sysconf(_SC_PAGESIZE);
    // Resident pages of [p, p + bytes), whole pages inside it only.
    auto resident = [page](const void* p, size_t bytes) {
        const uintptr_t from = (reinterpret_cast<uintptr_t>(p) + page - 1) / page * page;
        const uintptr_t to = (reinterpret_cast<uintptr_t>(p) + bytes) / page * page;
        std::vector<unsigned char> in((to - from) / page);
        EXPECT_EQ(mincore(reinterpret_cast<void*>(from), to - from, in.data()), 0);
        return std::count_if(in.begin(), in.end(), [](unsigned char c) { return c & 1; });
    };
    int32_t workBytes = 0;
    FftGetBufferSize(e->fftSpec, &workBytes);
    const size_t n = size_t(e->builtFftSize);
    EXPECT_EQ(resident(e->fftWork, size_t(workBytes)), 0);
    // The history part of timeBuffer (its first L - 1 values) and resultBuffer beyond a block,
    // unless huge pages are always on: a write then faults in the 2 MB around it.
    std::FILE* thp = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "r");
    char mode[128] = "";
    if (thp) {
        if (!std::fgets(mode, sizeof(mode), thp)) mode[0] = '\0';
        std::fclose(thp);
    }
    if (std::strstr(mode, "[always]")) return;
    EXPECT_EQ(resident(e->timeBuffer, 65535 * sizeof(double)), 0);
    EXPECT_EQ(resident(e->resultBuffer + 1024, (n - 1024) * sizeof(double)), 0);
}
#endif
