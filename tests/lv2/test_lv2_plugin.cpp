// The LV2 plug-ins in a lilv host of our own: blocks of any length, settings
// changed while the stream runs, the audio thread's allocations, latency, bypass
// and state saved and restored (also from a moved folder).
#include "AllocationCounter.h"
#include "LilvHost.h"
#include "Noise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using lv2test::Instance;
using lv2test::World;

namespace {

constexpr const char* kMono = "urn:firfilter:lv2:mono";
constexpr const char* kStereo = "urn:firfilter:lv2:stereo";
constexpr double kRate = 44100;

World& TheWorld() {
    static World world(FILTER_LV2_BUNDLE "/");
    return world;
}

using Setup = std::function<void(Instance&)>;

// Streams the channels through the instance in blocks whose lengths come from
// `lengths` (cycled); the worker runs after every block.
std::vector<std::vector<float>> Stream(Instance& plugin, const std::vector<std::vector<float>>& in,
                                       const std::vector<uint32_t>& lengths,
                                       const std::function<void(size_t)>& beforeBlock = {},
                                       size_t workEvery = 1) {
    const size_t total = in[0].size();
    std::vector<std::vector<float>> out(in.size(), std::vector<float>(total));
    size_t at = 0, block = 0;
    while (at < total) {
        if (beforeBlock) beforeBlock(at);
        const uint32_t n =
            static_cast<uint32_t>(std::min<size_t>(lengths[block++ % lengths.size()], total - at));
        std::vector<const float*> ins;
        std::vector<float*> outs;
        for (size_t c = 0; c < in.size(); ++c) {
            ins.push_back(in[c].data() + at);
            outs.push_back(out[c].data() + at);
        }
        plugin.run(ins.data(), outs.data(), n);
        if (block % workEvery == 0) plugin.work();
        at += n;
    }
    return out;
}

double MaxDifference(const std::vector<float>& a, const std::vector<float>& b, size_t from = 0) {
    double d = 0;
    for (size_t i = from; i < a.size() && i < b.size(); ++i)
        d = std::max(d, std::fabs(double(a[i]) - double(b[i])));
    return d;
}

double Peak(const std::vector<float>& a) {
    double p = 0;
    for (float v : a)
        p = std::max(p, std::fabs(double(v)));
    return p;
}

// An instance with the settings applied before its first block (activated again so
// that they are built at once, as a host that sets the controls before activating).
std::unique_ptr<Instance> Configured(const char* uri, const Setup& setup) {
    auto p = std::make_unique<Instance>(TheWorld(), uri, kRate);
    EXPECT_TRUE(p->ok());
    p->deactivate();
    setup(*p);
    p->activate();
    return p;
}

struct Settings {
    const char* name;
    float filtering, filterType, firLength, lowFreq, highFreq;
    void Apply(Instance& p) const {
        p.setControl("filtering", filtering);
        p.setControl("filter_type", filterType);
        p.setControl("fir_length", firLength);
        p.setControl("low_freq", lowFreq);
        p.setControl("high_freq", highFreq);
    }
};

// ---- Blocks of any length ---------------------------------------------------------------------

void PrintTo(const Settings& s, std::ostream* os) {
    *os << s.name;
}

class AnyBlockLength : public ::testing::TestWithParam<Settings> {};

// Blocks from 1 sample up, in an irregular order, give the output of equal blocks:
// no delay is added and the frequency-domain history stays exact.
TEST_P(AnyBlockLength, MatchesEqualBlocks) {
    const Settings s = GetParam();
    const std::vector<std::vector<float>> in = {support::Noise<float>(12000, 7, 0.5f)};
    auto equal = Configured(kMono, [&](Instance& p) { s.Apply(p); });
    auto irregular = Configured(kMono, [&](Instance& p) { s.Apply(p); });
    const auto reference = Stream(*equal, in, {512});
    const auto out = Stream(*irregular, in, {1, 700, 3, 64, 1025, 2, 255, 4096, 17});
    EXPECT_GT(Peak(reference[0]), 0.01);
    EXPECT_LE(MaxDifference(out[0], reference[0]), 2e-6);
}

INSTANTIATE_TEST_SUITE_P(Lv2Plugin, AnyBlockLength,
                         ::testing::Values(Settings{"TimeLowPass", 0, 0, 1024, 2000, 1000},
                                           Settings{"FrequencyLowPass", 1, 0, 1024, 2000, 1000},
                                           Settings{"FrequencyBandShort", 1, 1, 31, 500, 5000},
                                           Settings{"FrequencyHighLong", 1, 2, 3000, 100, 800}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Settings changed while the stream runs --------------------------------------------------

struct Change {
    const char* name;
    Settings before, after;
    bool filterChanges; // false: the domains give the same output to rounding
};

void PrintTo(const Change& c, std::ostream* os) {
    *os << c.name;
}

class ControlChange : public ::testing::TestWithParam<Change> {};

// The instance the worker builds continues the stream: once the crossfade is over,
// the output is that of an instance that had the new settings from the start.
TEST_P(ControlChange, NewInstanceContinuesTheStream) {
    const Change c = GetParam();
    const std::vector<std::vector<float>> in = {support::Noise<float>(30000, 11, 0.5f)};
    const size_t changeAt = 10240;
    auto changed = Configured(kMono, [&](Instance& p) { c.before.Apply(p); });
    auto reference = Configured(kMono, [&](Instance& p) { c.after.Apply(p); });
    const auto expected = Stream(*reference, in, {256});
    size_t latencySeen = 0;
    const auto out = Stream(*changed, in, {256}, [&](size_t at) {
        if (at == changeAt) c.after.Apply(*changed);
        if (at > changeAt && latencySeen == 0 &&
            changed->control("latency") == float((int(c.after.firLength) - 1) / 2))
            latencySeen = at;
    });
    // The build is asked at the change, answered after that block, faded in over 512.
    ASSERT_GT(latencySeen, 0u) << "the new settings never took effect";
    EXPECT_LE(latencySeen, changeAt + 3 * 256);
    EXPECT_LE(MaxDifference(out[0], expected[0], changeAt + 256 + 512 + 256), 2e-6);
    if (c.filterChanges) {
        EXPECT_GT(MaxDifference(out[0], expected[0]), 1e-3);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lv2Plugin, ControlChange,
    ::testing::Values(
        Change{"Cutoff", {"", 0, 0, 1024, 200, 1000}, {"", 0, 0, 1024, 3000, 1000}, true},
        Change{"TimeToFrequency", {"", 0, 0, 1024, 200, 1000}, {"", 1, 0, 1025, 200, 1000}, false},
        Change{"FrequencyLength", {"", 1, 1, 255, 300, 3000}, {"", 1, 1, 2049, 300, 3000}, true},
        Change{"TypeAndDomain", {"", 1, 0, 511, 200, 1000}, {"", 0, 2, 511, 200, 4000}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A worker that answers late (here 10 blocks of 256 after the change) is handed the
// input that came meanwhile, so that the audio thread feeds the new time-domain
// instance little; its second answer is taken whatever it lags.
TEST(Lv2Plugin, LateWorkerStillContinuesTheStream) {
    const std::vector<std::vector<float>> in = {support::Noise<float>(40000, 13, 0.5f)};
    const Settings after{"", 0, 0, 2001, 700, 1000};
    auto changed = Configured(kMono, [](Instance& p) { p.setControl("low_freq", 200); });
    auto reference = Configured(kMono, [&](Instance& p) { after.Apply(p); });
    const auto expected = Stream(*reference, in, {256});
    size_t swappedAt = 0;
    const auto out = Stream(
        *changed, in, {256},
        [&](size_t at) {
            if (at == 2560) after.Apply(*changed);
            if (!swappedAt && changed->control("latency") == 1000.0f) swappedAt = at;
        },
        20);
    ASSERT_GT(swappedAt, 2560u + 20 * 256); // after the second answer
    EXPECT_LE(swappedAt, 2560u + 40 * 256);
    EXPECT_LE(MaxDifference(out[0], expected[0], swappedAt + 512), 2e-6);
}

// Without a worker from the host (lv2apply and ecasound offer none) the plug-in's
// own worker thread builds the new instance, which continues the stream as well.
TEST(Lv2Plugin, ControlChangeWithoutTheHostsWorker) {
    Instance plugin(TheWorld(), kMono, kRate, false);
    Instance reference(TheWorld(), kMono, kRate, false);
    ASSERT_TRUE(plugin.ok() && reference.ok());
    reference.deactivate();
    reference.setControl("fir_length", 1501);
    reference.setControl("low_freq", 2500);
    reference.activate();

    const std::vector<float> x = support::Noise<float>(1 << 20, 21, 0.5f);
    std::vector<float> out(64), expected(64);
    size_t swappedAt = 0;
    double largest = 0;
    plugin.setControl("fir_length", 1501);
    plugin.setControl("low_freq", 2500);
    for (size_t at = 0; at + 64 <= x.size(); at += 64) {
        const float* in[] = {x.data() + at};
        float* o[] = {out.data()};
        float* e[] = {expected.data()};
        plugin.run(in, o, 64);
        reference.run(in, e, 64);
        if (!swappedAt && plugin.control("latency") == 750.0f) swappedAt = at;
        if (swappedAt && at >= swappedAt + 1024) {
            for (size_t i = 0; i < 64; ++i)
                largest = std::max(largest, std::fabs(double(out[i]) - double(expected[i])));
            if (at >= swappedAt + 8192) break;
        }
        std::this_thread::yield(); // the worker's turn
    }
    ASSERT_GT(swappedAt, 0u) << "the worker thread never delivered the new instance";
    EXPECT_LE(largest, 2e-6);
}

// ---- The audio thread's allocations
// --------------------------------------------------------------

TEST(Lv2Plugin, RunAllocatesNothingWhileControlsChange) {
    if (!probe::kAvailable) GTEST_SKIP() << probe::kUnavailableReason;
    Instance plugin(TheWorld(), kStereo, kRate);
    ASSERT_TRUE(plugin.ok());
    const std::vector<float> x = support::Noise<float>(512, 3, 0.5f);
    std::vector<float> l(512), r(512);
    const float* ins[] = {x.data(), x.data()};
    float* outs[] = {l.data(), r.data()};
    plugin.run(ins, outs, 256); // a first block outside the count

    const float lengths[] = {255, 1024, 63, 4001};
    long allocations = 0;
    int swaps = 0;
    float latency = plugin.control("latency");
    for (int round = 0; round < 16; ++round) {
        plugin.setControl("fir_length", lengths[round % 4]);
        plugin.setControl("filtering", float(round % 2));
        plugin.setControl("bypass", round % 5 == 4 ? 1.0f : 0.0f);
        for (int block = 0; block < 4; ++block) {
            {
                probe::Window window;
                plugin.run(ins, outs, block == 2 ? 1 : 500); // run, then the responses
                allocations += window.Allocations();
            }
            plugin.work(); // builds and releases, outside the count
        }
        if (plugin.control("latency") != latency) ++swaps, latency = plugin.control("latency");
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_GE(swaps, 8); // instances really were swapped in during the count
}

// ---- Latency and bypass
// --------------------------------------------------------------------------------

TEST(Lv2Plugin, LatencyFollowsLengthAndBypass) {
    auto plugin = Configured(kMono, [](Instance& p) { p.setControl("fir_length", 1001); });
    const std::vector<std::vector<float>> in = {support::Noise<float>(1024, 5, 0.5f)};
    Stream(*plugin, in, {256});
    EXPECT_EQ(plugin->control("latency"), 500.0f);
    plugin->setControl("bypass", 1);
    Stream(*plugin, in, {256});
    EXPECT_EQ(plugin->control("latency"), 0.0f);
}

// Bypass fades to the input and then passes it bit for bit; leaving it fades back
// to the filter, whose history kept running.
TEST(Lv2Plugin, BypassPassesTheInputAndReturnsToTheFilter) {
    const std::vector<std::vector<float>> in = {support::Noise<float>(20000, 9, 0.5f)};
    auto plugin = Configured(kMono, [](Instance& p) { p.setControl("low_freq", 500); });
    auto reference = Configured(kMono, [](Instance& p) { p.setControl("low_freq", 500); });
    const auto filtered = Stream(*reference, in, {256});
    const auto out = Stream(*plugin, in, {256}, [&](size_t at) {
        plugin->setControl("bypass", at >= 4096 && at < 12288 ? 1.0f : 0.0f);
    });
    for (size_t i = 4096 + 512; i < 12288; ++i)
        ASSERT_EQ(out[0][i], in[0][i]) << "sample " << i;
    EXPECT_LE(MaxDifference(out[0], filtered[0], 12288 + 512), 2e-6);
    EXPECT_LE(MaxDifference(std::vector<float>(out[0].begin(), out[0].begin() + 4096),
                            std::vector<float>(filtered[0].begin(), filtered[0].begin() + 4096)),
              2e-6);
}

// Values outside the ports' ranges reach the effect's setters, which bound them;
// one that is not a number counts as the port's default.
TEST(Lv2Plugin, OutOfRangeControlsAreBounded) {
    auto plugin = Configured(kMono, [](Instance& p) { p.setControl("filtering", 1); });
    auto reference = Configured(kMono, [](Instance& p) {
        p.setControl("filtering", 1);
        p.setControl("fir_length", 131072);
    });
    const std::vector<std::vector<float>> in = {support::Noise<float>(4096, 8, 0.5f)};
    plugin->setControl("fir_length", 1e9f);
    plugin->setControl("low_freq", NAN);
    const auto out = Stream(*plugin, in, {256});
    const auto expected = Stream(*reference, in, {256});
    EXPECT_EQ(plugin->control("latency"), 65535.0f);
    EXPECT_LE(MaxDifference(out[0], expected[0], 1024), 2e-6);
}

// ---- Custom filter and state
// ------------------------------------------------------------------------------

class SessionFolder : public ::testing::Test {
  protected:
    fs::path base;
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        base = fs::temp_directory_path() /
               (std::string("filter-lv2-") + info->name() + "-" + std::to_string(getpid()));
        fs::remove_all(base);
        fs::create_directories(base);
    }
    void TearDown() override { fs::remove_all(base); }

    static void WriteTaps(const fs::path& file, const std::vector<double>& taps) {
        FILE* f = std::fopen(file.c_str(), "wb");
        ASSERT_TRUE(f);
        if (!taps.empty()) std::fwrite(taps.data(), sizeof(double), taps.size(), f);
        std::fclose(f);
    }

    // The first n samples of the instance's answer to a unit impulse.
    static std::vector<float> Impulse(Instance& p, size_t n) {
        std::vector<std::vector<float>> in(static_cast<size_t>(p.channels()),
                                           std::vector<float>(n));
        for (auto& c : in)
            c[0] = 1.0f;
        return Stream(p, in, {128})[0];
    }
};

// A custom filter chosen through patch:Set filters with the file's taps, and a
// state saved beside the file and moved with it to another folder finds it there.
TEST_F(SessionFolder, MovedSessionFindsItsCustomFilter) {
    const std::vector<double> taps = {0.5, -0.25, 0.125, 0.75, -0.5, 0.0625, 0.03125};
    const fs::path session = base / "session";
    fs::create_directories(session);
    WriteTaps(session / "taps.flt", taps);

    Instance plugin(TheWorld(), kMono, kRate);
    ASSERT_TRUE(plugin.ok());
    plugin.setControl("filter_type", 3);
    plugin.setControl("filtering", 1);
    plugin.setCustomFilter((session / "taps.flt").string());
    Impulse(plugin, 2048); // the build and the crossfade
    std::vector<float> h = Impulse(plugin, 16);
    for (size_t i = 0; i < taps.size(); ++i)
        EXPECT_FLOAT_EQ(h[i], float(taps[i])) << "tap " << i;
    EXPECT_EQ(plugin.control("latency"), 0.0f); // these taps are not linear-phase
    ASSERT_TRUE(plugin.save(session.string()));

    const fs::path moved = base / "moved";
    fs::rename(session, moved);
    Instance restored(TheWorld(), kMono, kRate);
    ASSERT_TRUE(restored.ok());
    ASSERT_TRUE(restored.restore(moved.string()));
    EXPECT_EQ(restored.control("filter_type"), 3.0f);
    EXPECT_EQ(restored.control("filtering"), 1.0f);
    h = Impulse(restored, 16);
    for (size_t i = 0; i < taps.size(); ++i)
        EXPECT_FLOAT_EQ(h[i], float(taps[i])) << "tap " << i;
}

// A custom filter's latency: (L - 1) / 2 for symmetric and antisymmetric taps (they
// delay every frequency alike), 0 for others.
TEST_F(SessionFolder, CustomFilterLatencyFollowsItsSymmetry) {
    struct Taps {
        std::vector<double> taps;
        float latency;
    };
    const Taps cases[] = {{{0.1, 0.2, 0.4, 0.2, 0.1}, 2},
                          {{0.5, 0.25, 0.0, -0.25, -0.5}, 2},
                          {{0.3, 0.3, 0.2, 0.2}, 0},
                          {{0.25, 0.5, 0.5, 0.25, 0.125, 0.0625, 0.0625}, 0}};
    int n = 0;
    for (const Taps& c : cases) {
        const fs::path file = base / ("taps" + std::to_string(n++) + ".flt");
        WriteTaps(file, c.taps);
        Instance plugin(TheWorld(), kMono, kRate);
        ASSERT_TRUE(plugin.ok());
        plugin.setControl("filter_type", 3);
        plugin.setCustomFilter(file.string());
        Impulse(plugin, 1024);
        EXPECT_EQ(plugin.control("latency"), c.latency) << file;
    }
}

// A state restored into a fresh instance gives the same settings and the same output.
TEST_F(SessionFolder, StateRestoresSettingsAndOutput) {
    const Settings s{"", 1, 1, 777, 250.5f, 4321};
    auto original = Configured(kStereo, [&](Instance& p) { s.Apply(p); });
    ASSERT_TRUE(original->save(base.string()));

    Instance restored(TheWorld(), kStereo, kRate);
    ASSERT_TRUE(restored.ok());
    ASSERT_TRUE(restored.restore(base.string()));
    for (const char* symbol : {"filtering", "filter_type", "fir_length", "low_freq", "high_freq"})
        EXPECT_EQ(restored.control(symbol), original->control(symbol)) << symbol;

    const std::vector<std::vector<float>> in = {support::Noise<float>(8000, 1, 0.5f),
                                                support::Noise<float>(8000, 2, 0.5f)};
    original->deactivate();
    original->activate();
    const auto expected = Stream(*original, in, {512});
    const auto out = Stream(restored, in, {512});
    for (size_t c = 0; c < 2; ++c) {
        EXPECT_GT(Peak(expected[c]), 0.01);
        EXPECT_EQ(MaxDifference(out[c], expected[c]), 0.0) << "channel " << c;
    }
    EXPECT_EQ(restored.control("latency"), 388.0f);
}

// A file that cannot be used keeps the filter that runs.
TEST_F(SessionFolder, UnusableCustomFilterKeepsTheRunningFilter) {
    auto plugin = Configured(kMono, [](Instance& p) { p.setControl("low_freq", 800); });
    auto reference = Configured(kMono, [](Instance& p) { p.setControl("low_freq", 800); });
    WriteTaps(base / "empty.flt", {});
    const std::vector<std::vector<float>> in = {support::Noise<float>(6000, 4, 0.5f)};
    const auto expected = Stream(*reference, in, {256});
    const auto out = Stream(*plugin, in, {256}, [&](size_t at) {
        if (at == 1024) {
            plugin->setControl("filter_type", 3);
            plugin->setCustomFilter((base / "empty.flt").string());
        }
        if (at == 3072) plugin->setCustomFilter((base / "missing.flt").string());
    });
    EXPECT_LE(MaxDifference(out[0], expected[0]), 2e-6);
}

} // namespace
