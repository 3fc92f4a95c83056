// The LV2 plug-ins in a lilv host of our own: blocks of any length, settings
// changed while the stream runs, the audio thread's allocations, latency, bypass
// and state saved and restored (also from a moved folder).
#include "AllocationCounter.h"
#include "LilvHost.h"
#include "Noise.h"
#include "WavCodec.h"

#include <gtest/gtest.h>
#include <lv2/presets/presets.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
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

// Whatever the host does between activation and its first run(), the output follows
// the controls it set before that run from the first sample: with a worker and
// without one (ffmpeg connects its controls only after activate()).
TEST(Lv2Plugin, ControlsSetAfterActivationRunFromTheFirstSample) {
    const Settings s{"", 0, 2, 511, 100, 2000};
    const std::vector<std::vector<float>> in = {support::Noise<float>(4096, 17, 0.5f)};
    auto reference = Configured(kMono, [&](Instance& p) { s.Apply(p); });
    const auto expected = Stream(*reference, in, {256});
    for (bool worker : {true, false}) {
        Instance late(TheWorld(), kMono, kRate, worker); // activated with the defaults
        ASSERT_TRUE(late.ok());
        s.Apply(late);
        const auto out = Stream(late, in, {256});
        EXPECT_LE(MaxDifference(out[0], expected[0]), 2e-6) << (worker ? "worker" : "no worker");
        EXPECT_EQ(late.control("latency"), 255.0f);
    }
}

// A host that activates again while a build is still with the worker starts the new
// stream with the settings asked for, from its first sample.
TEST(Lv2Plugin, ActivationDuringABuildStartsWithTheRequestedSettings) {
    const Settings s{"", 0, 2, 701, 100, 3000};
    const std::vector<std::vector<float>> in = {support::Noise<float>(4096, 61, 0.5f)};
    auto reference = Configured(kMono, [&](Instance& p) { s.Apply(p); });
    const auto expected = Stream(*reference, in, {256});
    auto plugin = Configured(kMono, [](Instance&) {});
    Stream(*plugin, in, {256});
    s.Apply(*plugin);
    const std::vector<std::vector<float>> block = {std::vector<float>(in[0].begin(), in[0].begin() + 256)};
    Stream(*plugin, block, {256}, {}, 1000); // the build is asked for, the worker does not run
    plugin->deactivate();
    plugin->activate();
    const auto out = Stream(*plugin, in, {256});
    EXPECT_LE(MaxDifference(out[0], expected[0]), 2e-6);
    EXPECT_EQ(plugin->control("latency"), 350.0f);
}

// Settings changed block after block, faster than the worker answers: the last one
// asked for is the one that runs in the end.
TEST(Lv2Plugin, TheLastRequestedChangeLands) {
    const std::vector<std::vector<float>> in = {support::Noise<float>(20000, 23, 0.5f)};
    const float lengths[] = {301, 777, 1501, 95, 2049};
    auto reference = Configured(kMono, [](Instance& p) { p.setControl("fir_length", 2049); });
    const auto expected = Stream(*reference, in, {256});
    auto plugin = Configured(kMono, [](Instance&) {});
    size_t block = 0;
    const auto out = Stream(
        *plugin, in, {256},
        [&](size_t) {
            if (block < 5) plugin->setControl("fir_length", lengths[block]);
            ++block;
        },
        3);
    EXPECT_EQ(plugin->control("latency"), 1024.0f);
    EXPECT_LE(MaxDifference(out[0], expected[0], 12000), 2e-6);
}

// ---- The 512-sample ramps -------------------------------------------------------------------------

struct Fade {
    const char* name;
    Setup before, after;
};

void PrintTo(const Fade& f, std::ostream* os) {
    *os << f.name;
}

class Fades : public ::testing::TestWithParam<Fade> {};

// A constant input makes each fade visible on its own: every filter's output is a
// constant, so the output moves only while the fade runs. It must move one way, in
// 512 equal steps, and stay where it ends.
TEST_P(Fades, RiseMonotonicallyOverTheirWholeLength) {
    const Fade f = GetParam();
    const std::vector<std::vector<float>> in = {std::vector<float>(8192, 0.5f)};
    auto plugin = Configured(kMono, f.before);
    const size_t changeAt = 3072;
    const auto out = Stream(*plugin, in, {256}, [&](size_t at) {
        if (at == changeAt) f.after(*plugin);
    })[0];
    size_t start = changeAt;
    while (start < out.size() && std::fabs(out[start] - out[changeAt - 1]) < 1e-6f)
        ++start;
    ASSERT_LT(start + 600, out.size()) << "nothing changed";
    const double from = out[start - 1], to = out[start + 600];
    ASSERT_GT(std::fabs(to - from), 0.2);
    const double sign = to > from ? 1 : -1;
    for (size_t k = 0; k < 512; ++k) {
        const double v = out[start + k];
        ASSERT_GE(sign * (v - (k ? out[start + k - 1] : from)), -1e-6) << "sample " << k;
        ASSERT_NEAR(v, from + (to - from) * double(k + 1) / 512.0, 0.01 * std::fabs(to - from))
            << "sample " << k;
    }
    for (size_t i = start + 512; i < out.size(); ++i)
        ASSERT_NEAR(out[i], to, 1e-5) << "sample " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Lv2Plugin, Fades,
    ::testing::Values(
        Fade{"SwapToANewFilter",
             [](Instance& p) {
                 p.setControl("filter_type", 2);
                 p.setControl("high_freq", 2000);
             },
             [](Instance& p) {
                 p.setControl("filter_type", 0);
                 p.setControl("low_freq", 300);
             }},
        Fade{"Bypass", [](Instance& p) { p.setControl("filter_type", 2); },
             [](Instance& p) { p.setControl("bypass", 1); }},
        Fade{"Disabled", [](Instance& p) { p.setControl("filter_type", 2); },
             [](Instance& p) { p.setControl("enabled", 0); }},
        Fade{"EnabledAgain",
             [](Instance& p) {
                 p.setControl("filter_type", 2);
                 p.setControl("enabled", 0);
             },
             [](Instance& p) { p.setControl("enabled", 1); }},
        Fade{"DryWet", [](Instance& p) { p.setControl("filter_type", 2); },
             [](Instance& p) { p.setControl("dry_wet", 1); }},
        Fade{"OutputGain", [](Instance&) {}, [](Instance& p) { p.setControl("output_gain", -12); }}),
    [](const auto& info) { return std::string(info.param.name); });

// dry_wet mixes the input into the filtered signal (0: the filter alone, 1: the
// input alone) and output_gain scales that mix; bypass still passes the input.
TEST(Lv2Plugin, DryWetAndOutputGainScaleTheMix) {
    const std::vector<std::vector<float>> in = {support::Noise<float>(6000, 31, 0.5f)};
    auto reference = Configured(kMono, [](Instance&) {});
    const auto wet = Stream(*reference, in, {256})[0];
    struct Mix {
        float dryWet, gainDb;
        bool bypass;
    };
    for (const Mix m : {Mix{1, 0, false}, Mix{0, 6, false}, Mix{0.25f, -6, false}, Mix{0.5f, 12, true}}) {
        auto plugin = Configured(kMono, [&](Instance& p) {
            p.setControl("dry_wet", m.dryWet);
            p.setControl("output_gain", m.gainDb);
            p.setControl("bypass", m.bypass ? 1.0f : 0.0f);
        });
        const auto out = Stream(*plugin, in, {256})[0];
        const double g = std::pow(10.0, m.gainDb / 20.0);
        double largest = 0;
        for (size_t i = 0; i < out.size(); ++i) {
            const double e = m.bypass ? in[0][i] : (m.dryWet * in[0][i] + (1 - m.dryWet) * wet[i]) * g;
            largest = std::max(largest, std::fabs(out[i] - e));
        }
        EXPECT_LE(largest, 4e-6) << m.dryWet << " " << m.gainDb << " " << m.bypass;
    }
}

// The bundle's presets are found by lilv for both plug-ins, and applying one sets the
// designed filter it names.
TEST(Lv2Plugin, PresetsSetTheirDesignedFilters) {
    struct Expected {
        const char* id;
        const char* label;
        Settings settings;
    };
    const Expected presets[] = {
        {"rumble", "Rumble Filter", {"", 0, 2, 8191, 100, 30}},
        {"telephone", "Telephone Band", {"", 0, 1, 1023, 300, 3400}},
        {"hiss", "Hiss Cut (8 kHz low-pass)", {"", 0, 0, 511, 8000, 1000}},
        {"subwoofer", "Subwoofer (120 Hz low-pass)", {"", 0, 0, 4095, 120, 1000}},
        {"voice", "Voice Band (100 Hz to 8 kHz)", {"", 0, 1, 2047, 100, 8000}},
    };
    LilvWorld* world = TheWorld().world();
    LilvNode* presetClass = lilv_new_uri(world, LV2_PRESETS__Preset);
    LilvNode* label = lilv_new_uri(world, LILV_NS_RDFS "label");
    for (const char* uri : {kMono, kStereo}) {
        LilvNodes* related = lilv_plugin_get_related(TheWorld().plugin(uri), presetClass);
        std::vector<std::string> labels;
        LILV_FOREACH (nodes, i, related) {
            const LilvNode* preset = lilv_nodes_get(related, i);
            lilv_world_load_resource(world, preset);
            LilvNodes* names = lilv_world_find_nodes(world, preset, label, nullptr);
            if (names) labels.emplace_back(lilv_node_as_string(lilv_nodes_get_first(names)));
            lilv_nodes_free(names);
        }
        lilv_nodes_free(related);
        for (const Expected& e : presets)
            EXPECT_NE(std::find(labels.begin(), labels.end(), e.label), labels.end())
                << uri << ": " << e.label;
    }
    lilv_node_free(label);
    lilv_node_free(presetClass);

    const std::vector<std::vector<float>> in = {support::Noise<float>(20000, 53, 0.5f)};
    for (const Expected& e : presets) {
        Instance plugin(TheWorld(), kMono, kRate);
        ASSERT_TRUE(plugin.ok());
        ASSERT_TRUE(plugin.applyPreset(std::string(kMono) + "#" + e.id)) << e.id;
        auto reference = Configured(kMono, [&](Instance& p) { e.settings.Apply(p); });
        const auto out = Stream(plugin, in, {256});
        EXPECT_LE(MaxDifference(out[0], Stream(*reference, in, {256})[0]), 2e-6) << e.id;
        EXPECT_EQ(plugin.control("latency"), float((e.settings.firLength - 1) / 2)) << e.id;
    }
}

// The controls added after the first ones follow the audio ports, so that hosts
// that pass the control values by position keep the first ones' meaning; port names
// carry no trailing space; ranges, defaults and named values are as hosts read them.
TEST(Lv2Plugin, LaterControlsFollowTheAudioPorts) {
    struct Port {
        const char* uri;
        const char* symbol;
        uint32_t index;
    };
    struct Name {
        const char* uri;
        uint32_t index;
        const char* name;
    };
    for (const Name n : {Name{kMono, 9, "Input"}, Name{kMono, 10, "Output"}, Name{kStereo, 9, "Input Left"},
                         Name{kStereo, 12, "Output Right"}, Name{kMono, 2, "Fir Length"}}) {
        const LilvPlugin* plugin = TheWorld().plugin(n.uri);
        ASSERT_TRUE(plugin);
        LilvNode* name = lilv_port_get_name(plugin, lilv_plugin_get_port_by_index(plugin, n.index));
        EXPECT_STREQ(lilv_node_as_string(name), n.name) << n.uri << " port " << n.index;
        lilv_node_free(name);
    }
    // Ranges and named values as a host reads them.
    struct Range {
        const char* symbol;
        float minimum, maximum, defaultValue;
        std::vector<std::string> points; // labels by value
    };
    const LilvPlugin* mono = TheWorld().plugin(kMono);
    for (const Range& r : {Range{"fir_length", 5, 131072, 1024, {}}, Range{"low_freq", 0.1f, 96000, 100, {}},
                           Range{"high_freq", 0.1f, 96000, 1000, {}}, Range{"latency", 0, 1048575, 0, {}},
                           Range{"dry_wet", 0, 1, 0, {}}, Range{"output_gain", -60, 24, 0, {}},
                           Range{"normalize", 0, 2, 0, {"Off", "Peak", "Unity gain at DC"}}, Range{"enabled", 0, 1, 1, {}},
                           Range{"filter_type", 0, 3, 0, {"Low-Pass", "Band-Pass", "High-Pass", "Custom Filter"}}}) {
        LilvNode* symbol = lilv_new_string(TheWorld().world(), r.symbol);
        const LilvPort* port = lilv_plugin_get_port_by_symbol(mono, symbol);
        lilv_node_free(symbol);
        ASSERT_TRUE(port) << r.symbol;
        LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
        lilv_port_get_range(mono, port, &def, &min, &max);
        EXPECT_FLOAT_EQ(lilv_node_as_float(min), r.minimum) << r.symbol;
        EXPECT_FLOAT_EQ(lilv_node_as_float(max), r.maximum) << r.symbol;
        EXPECT_FLOAT_EQ(lilv_node_as_float(def), r.defaultValue) << r.symbol;
        lilv_node_free(def);
        lilv_node_free(min);
        lilv_node_free(max);
        std::vector<std::string> labels(r.points.size());
        LilvScalePoints* points = lilv_port_get_scale_points(mono, port);
        size_t count = 0;
        LILV_FOREACH (scale_points, i, points) {
            const LilvScalePoint* point = lilv_scale_points_get(points, i);
            const size_t v = static_cast<size_t>(lilv_node_as_float(lilv_scale_point_get_value(point)));
            ++count;
            if (v < labels.size()) labels[v] = lilv_node_as_string(lilv_scale_point_get_label(point));
        }
        lilv_scale_points_free(points);
        EXPECT_EQ(count, r.points.size()) << r.symbol;
        EXPECT_EQ(labels, r.points) << r.symbol;
    }
    for (const Port p : {Port{kMono, "bypass", 5}, Port{kMono, "out", 10}, Port{kMono, "dry_wet", 11},
                         Port{kMono, "output_gain", 12}, Port{kMono, "normalize", 13},
                         Port{kStereo, "out_r", 12}, Port{kStereo, "dry_wet", 13},
                         Port{kStereo, "normalize", 15}, Port{kMono, "enabled", 14},
                         Port{kStereo, "enabled", 16}}) {
        const LilvPlugin* plugin = TheWorld().plugin(p.uri);
        ASSERT_TRUE(plugin);
        LilvNode* symbol = lilv_new_string(TheWorld().world(), p.symbol);
        const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin, symbol);
        lilv_node_free(symbol);
        ASSERT_TRUE(port) << p.symbol;
        EXPECT_EQ(lilv_port_get_index(plugin, port), p.index) << p.uri << " " << p.symbol;
    }
    // Hosts find the port for their own bypass by its designation.
    LilvNode* input = lilv_new_uri(TheWorld().world(), LV2_CORE__InputPort);
    LilvNode* enabled = lilv_new_uri(TheWorld().world(), LV2_CORE__enabled);
    for (const char* uri : {kMono, kStereo}) {
        const LilvPlugin* plugin = TheWorld().plugin(uri);
        const LilvPort* port = lilv_plugin_get_port_by_designation(plugin, input, enabled);
        ASSERT_TRUE(port) << uri;
        EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(plugin, port)), "enabled") << uri;
    }
    lilv_node_free(enabled);
    lilv_node_free(input);
}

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

// Without a worker from the host (lv2apply, ffmpeg and ecasound offer none) a change
// while the stream runs is built inside run(), as offline hosts want it, and the new
// instance continues the stream as well.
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
    for (size_t at = 0; at + 64 <= x.size(); at += 64) {
        if (at == 64 * 16) { // while the stream runs: built inline and faded in at once
            plugin.setControl("fir_length", 1501);
            plugin.setControl("low_freq", 2500);
        }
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
    ASSERT_GT(swappedAt, 0u) << "the new settings never took effect";
    EXPECT_EQ(swappedAt, 64u * 16); // offline: the block of the change starts the fade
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

// Each allocation of the worker's build of new settings failing in turn: a build that runs
// out of memory (in the effect's own build included) is never swapped in, and the filter
// before it goes on filtering; an effect left unbuilt would fade the output to silence.
TEST(Lv2Plugin, ABuildWithoutMemoryLeavesTheFilterBefore) {
    if (!probe::kAvailable) GTEST_SKIP() << probe::kUnavailableReason;
    const std::vector<float> x = support::Noise<float>(512, 5, 0.5f);
    std::vector<float> y(512);
    const float* ins[] = {x.data()};
    float* outs[] = {y.data()};
    long failAt = 0;
    for (; failAt < 400; ++failAt) {
        Instance plugin(TheWorld(), kMono, kRate);
        ASSERT_TRUE(plugin.ok());
        for (int block = 0; block < 4; ++block)
            plugin.run(ins, outs, 512);
        plugin.setControl("fir_length", 255);
        plugin.run(ins, outs, 512); // asks the worker for the new filter
        bool failed;
        {
            probe::Window window(failAt);
            plugin.work();
            failed = window.Failed();
        }
        double energy = 0;
        for (int block = 0; block < 64; ++block) {
            plugin.run(ins, outs, 512);
            if (block >= 32)
                for (float v : y)
                    energy += double(v) * v;
        }
        EXPECT_GT(energy, 0.0) << "silent after allocation " << failAt << " failed";
        if (!failed) break;
    }
    EXPECT_GE(failAt, 5); // the build was reached and failed at several points
}

// The input ring is many seconds long: a fresh instance whose audio thread first touched
// its pages would take a page fault every 1024 samples for the ring's first minute and a half.
TEST(Lv2Plugin, RunTakesNoPageFaultsOnFreshMemory) {
    if (!probe::kAvailable) // valgrind and the sanitizers map memory of their own as it runs
        GTEST_SKIP() << probe::kUnavailableReason;
    Instance plugin(TheWorld(), kStereo, kRate);
    ASSERT_TRUE(plugin.ok());
    const std::vector<float> x = support::Noise<float>(1024, 4, 0.5f);
    std::vector<float> l(1024), r(1024);
    const float* ins[] = {x.data(), x.data()};
    float* outs[] = {l.data(), r.data()};
    plugin.run(ins, outs, 1024); // the first output: builds outside the count
    rusage before{}, after{};
    getrusage(RUSAGE_THREAD, &before);
    for (int block = 0; block < 256; ++block) // 6 s at 44.1 kHz, 1 MB of ring per channel
        plugin.run(ins, outs, 1024);
    getrusage(RUSAGE_THREAD, &after);
    EXPECT_EQ(after.ru_minflt - before.ru_minflt, 0);
    EXPECT_EQ(after.ru_majflt - before.ru_majflt, 0);
}

// Each audio channel holds a ring of many seconds, touched when the instance is made:
// a mono instance must make one, not the stereo plug-in's two (sessions hold dozens).
TEST(Lv2Plugin, InstanceMemoryFollowsItsChannelCount) {
    if (!probe::kAvailable) // valgrind and the sanitizers map memory of their own as it runs
        GTEST_SKIP() << probe::kUnavailableReason;
    const auto resident = [] {
        long pages = 0, rss = 0;
        FILE* f = std::fopen("/proc/self/statm", "r");
        if (f) {
            if (std::fscanf(f, "%ld %ld", &pages, &rss) != 2) rss = 0;
            std::fclose(f);
        }
        return double(rss) * double(sysconf(_SC_PAGESIZE));
    };
    // Every instance stays until the end: memory one frees may be taken again, resident.
    std::vector<std::unique_ptr<Instance>> held;
    const auto growth = [&](const char* uri) {
        const double before = resident();
        for (int i = 0; i < 4; ++i) {
            held.push_back(std::make_unique<Instance>(TheWorld(), uri, kRate));
            EXPECT_TRUE(held.back()->ok()) << uri;
        }
        return (resident() - before) / 4;
    };
    ASSERT_GT(resident(), 0);
    growth(kMono); // the library and the world's first loads, outside the count
    const double mono = growth(kMono), stereo = growth(kStereo);
    std::printf("resident bytes per instance: mono %.0f, stereo %.0f\n", mono, stereo);
    EXPECT_GT(stereo, 0);
    EXPECT_LT(mono, 0.7 * stereo);
}

// ---- Latency and bypass
// --------------------------------------------------------------------------------

// The filter runs only while enabled is 1 and bypass 0; either one alone passes the
// input (bit for bit once the fade is over) and reports no latency.
TEST(Lv2Plugin, LatencyAndOutputFollowBypassAndEnabled) {
    const std::vector<std::vector<float>> in = {support::Noise<float>(4096, 5, 0.5f)};
    auto reference = Configured(kMono, [](Instance& p) { p.setControl("fir_length", 1001); });
    const auto filtered = Stream(*reference, in, {256})[0];
    struct Switches {
        float bypass, enabled;
        bool runs;
    };
    for (const Switches s : {Switches{0, 1, true}, Switches{1, 1, false}, Switches{0, 0, false},
                             Switches{1, 0, false}}) {
        auto plugin = Configured(kMono, [](Instance& p) { p.setControl("fir_length", 1001); });
        Stream(*plugin, in, {256});
        EXPECT_EQ(plugin->control("latency"), 500.0f);
        plugin->setControl("bypass", s.bypass);
        plugin->setControl("enabled", s.enabled);
        const auto out = Stream(*plugin, in, {256})[0];
        EXPECT_EQ(plugin->control("latency"), s.runs ? 500.0f : 0.0f) << s.bypass << " " << s.enabled;
        if (s.runs) {
            // The same input again: past the filter's length, the same output.
            EXPECT_LE(MaxDifference(out, filtered, 1001), 2e-6);
            EXPECT_GT(MaxDifference(out, in[0]), 0.1);
            continue;
        }
        for (size_t i = 512; i < out.size(); ++i)
            ASSERT_EQ(out[i], in[0][i]) << "sample " << i << ", " << s.bypass << " " << s.enabled;
    }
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

    // A 32-bit float WAV, one vector per channel (equal lengths), by the host library's codec.
    static void WriteWav(const fs::path& file, uint32_t rate,
                         const std::vector<std::vector<float>>& channels) {
        filterhost::WavData w;
        w.sampleRate = static_cast<int32_t>(rate);
        w.channels = static_cast<int32_t>(channels.size());
        w.encoding = filterhost::WavEncoding::Float32;
        for (size_t i = 0; i < channels[0].size(); ++i)
            for (const auto& c : channels)
                w.interleaved.push_back(c[i]);
        std::string error;
        ASSERT_TRUE(filterhost::WriteWav(file.string(), w, &error)) << error;
    }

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

// Choosing another file while the custom type runs loads it (a shorter path after a
// longer one too), and the plug-in tells the host the file in use on its notify port,
// also when the host asks with patch:Get.
TEST_F(SessionFolder, AnotherCustomFilterFileIsLoadedAndAnnounced) {
    WriteTaps(base / "a-first-file-with-a-long-name.flt", {0.5, 0.25, 0.125});
    WriteTaps(base / "b.flt", {-0.75, 0.5});
    Instance plugin(TheWorld(), kMono, kRate);
    ASSERT_TRUE(plugin.ok());
    plugin.setControl("filter_type", 3);
    for (const char* name : {"a-first-file-with-a-long-name.flt", "b.flt"}) {
        plugin.setCustomFilter((base / name).string());
        std::string announced;
        const float one = 1.0f;
        float out = 0;
        const float* ins[] = {&one};
        float* outs[] = {&out};
        for (int i = 0; i < 8 && announced.empty(); ++i) {
            plugin.run(ins, outs, 1);
            plugin.work();
            announced = plugin.notifiedPath();
        }
        EXPECT_EQ(announced, (base / name).string());
        Impulse(plugin, 2048);
    }
    const std::vector<float> h = Impulse(plugin, 4);
    EXPECT_FLOAT_EQ(h[0], -0.75f);
    EXPECT_FLOAT_EQ(h[1], 0.5f);
    EXPECT_FLOAT_EQ(h[2], 0.0f);
    EXPECT_EQ(plugin.notifiedPath(), "");
    plugin.askProperties();
    Impulse(plugin, 1);
    EXPECT_EQ(plugin.notifiedPath(), (base / "b.flt").string());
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

// A file that cannot be used keeps the filter that runs, says why through the host's
// log, and the latency stays that of the running filter. A FIFO is refused without
// waiting for a writer.
TEST_F(SessionFolder, UnusableCustomFilterKeepsTheRunningFilter) {
    WriteTaps(base / "empty.flt", {});
    WriteTaps(base / "nan.flt", {0.5, NAN, 0.25});
    WriteTaps(base / "inf.flt", {0.5, 0.25, -INFINITY});
    WriteWav(base / "stereo.wav", 44100, {{1.0f, 0.5f}, {0.25f, 0.125f}});
    ASSERT_EQ(mkfifo((base / "fifo.flt").c_str(), 0600), 0);
    const std::vector<std::vector<float>> in = {support::Noise<float>(6000, 4, 0.5f)};
    auto reference = Configured(kMono, [](Instance& p) { p.setControl("low_freq", 800); });
    const auto expected = Stream(*reference, in, {256});
    for (const char* name : {"empty.flt", "missing.flt", "nan.flt", "inf.flt", "stereo.wav", "fifo.flt"}) {
        auto plugin = Configured(kMono, [](Instance& p) { p.setControl("low_freq", 800); });
        const auto out = Stream(*plugin, in, {256}, [&](size_t at) {
            if (at == 1024) {
                plugin->setControl("filter_type", 3);
                plugin->setCustomFilter((base / name).string());
            }
        });
        EXPECT_LE(MaxDifference(out[0], expected[0]), 2e-6) << name;
        EXPECT_EQ(plugin->control("latency"), 511.0f) << name;
        bool said = false;
        for (const std::string& line : plugin->log())
            said = said || line.find(name) != std::string::npos;
        EXPECT_TRUE(said) << name << ": the log does not name the file";
    }
}

// A state whose custom filter file is gone keeps the filter that runs (not silence),
// with its latency, and the log names the file.
TEST_F(SessionFolder, RestoredStateWithoutItsFileKeepsTheRunningFilter) {
    WriteTaps(base / "taps.flt", {0.5, -0.25, 0.125});
    Instance saved(TheWorld(), kMono, kRate);
    ASSERT_TRUE(saved.ok());
    saved.setControl("filter_type", 3);
    saved.setCustomFilter((base / "taps.flt").string());
    Impulse(saved, 2048);
    ASSERT_TRUE(saved.save(base.string()));
    fs::remove(base / "taps.flt");

    const std::vector<std::vector<float>> in = {support::Noise<float>(4096, 59, 0.5f)};
    auto reference = Configured(kMono, [](Instance& p) { p.setControl("low_freq", 800); });
    auto plugin = Configured(kMono, [](Instance& p) { p.setControl("low_freq", 800); });
    Stream(*plugin, in, {256});
    Stream(*reference, in, {256});
    plugin->restore(base.string());
    const auto out = Stream(*plugin, in, {256});
    EXPECT_LE(MaxDifference(out[0], Stream(*reference, in, {256})[0]), 2e-6);
    EXPECT_EQ(plugin->control("latency"), 511.0f);
    bool said = false;
    for (const std::string& line : plugin->log())
        said = said || line.find("taps.flt") != std::string::npos;
    EXPECT_TRUE(said);
}

// Custom filters: .flt taps and audio files, scaled as normalize asks; a stereo file
// gives each channel of the stereo plug-in its own response, a mono one both.
TEST_F(SessionFolder, CustomFilterFilesAndNormalize) {
    const std::vector<double> taps = {0.5, 1.0, -0.25, 0.75, 0.125};
    WriteTaps(base / "taps.flt", taps);
    WriteWav(base / "mono.wav", 44100, {{0.5f, 0.25f, -0.125f}});
    WriteWav(base / "stereo.wav", 44100, {{0.5f, 0.25f, -0.125f}, {-0.75f, 0.5f, 0.0625f}});
    struct Case {
        const char* file;
        const char* uri;
        float normalize;
        std::vector<std::vector<double>> expected; // per channel
    };
    const double sum = 2.125, peak = 1.0;
    std::vector<double> dc, byPeak;
    for (double t : taps)
        dc.push_back(t / sum), byPeak.push_back(t / peak);
    const Case cases[] = {
        {"taps.flt", kMono, 0, {taps}},
        {"taps.flt", kMono, 1, {byPeak}},
        {"taps.flt", kMono, 2, {dc}},
        {"mono.wav", kMono, 0, {{0.5, 0.25, -0.125}}},
        {"mono.wav", kStereo, 0, {{0.5, 0.25, -0.125}, {0.5, 0.25, -0.125}}},
        {"stereo.wav", kStereo, 0, {{0.5, 0.25, -0.125}, {-0.75, 0.5, 0.0625}}},
    };
    for (const Case& c : cases) {
        Instance plugin(TheWorld(), c.uri, kRate);
        ASSERT_TRUE(plugin.ok());
        plugin.setControl("filter_type", 3);
        plugin.setControl("normalize", c.normalize);
        plugin.setCustomFilter((base / c.file).string());
        Impulse(plugin, 2048); // the build and the crossfade
        std::vector<std::vector<float>> impulse(static_cast<size_t>(plugin.channels()),
                                                std::vector<float>(16));
        for (auto& ch : impulse)
            ch[0] = 1.0f;
        const auto h = Stream(plugin, impulse, {16});
        for (size_t ch = 0; ch < c.expected.size(); ++ch)
            for (size_t i = 0; i < c.expected[ch].size(); ++i)
                EXPECT_NEAR(h[ch][i], c.expected[ch][i], 1e-6)
                    << c.file << " normalize " << c.normalize << " channel " << ch << " tap " << i;
    }
}

// A file at another rate is resampled to the session's: about twice the taps at twice
// the rate, with the same gain at DC.
TEST_F(SessionFolder, CustomFilterAtAnotherRateIsResampled) {
    std::vector<float> ir(200);
    for (size_t i = 0; i < ir.size(); ++i)
        ir[i] = 0.02f * std::exp(-float(i) / 40.0f);
    WriteWav(base / "ir22k.wav", 22050, {ir});
    double fileDc = 0;
    for (float v : ir)
        fileDc += v;
    Instance plugin(TheWorld(), kMono, kRate);
    ASSERT_TRUE(plugin.ok());
    plugin.setControl("filter_type", 3);
    plugin.setCustomFilter((base / "ir22k.wav").string());
    Impulse(plugin, 2048);
    const std::vector<float> h = Impulse(plugin, 1024);
    double dc = 0;
    size_t last = 0;
    for (size_t i = 0; i < h.size(); ++i) {
        dc += h[i];
        if (std::fabs(h[i]) > 1e-6) last = i;
    }
    EXPECT_NEAR(dc, fileDc, 0.01 * fileDc);
    EXPECT_GT(last, 300u); // 200 taps at 22050 Hz last about 400 at 44100 Hz
}

// The longest custom filter, 2^21 taps, is taken.
TEST_F(SessionFolder, CustomFilterOfTheLongestLengthIsTaken) {
    std::vector<double> taps(size_t(1) << 21, 0.0);
    taps[0] = 0.5;
    taps[3] = -0.25;
    taps.back() = 0.125;
    WriteTaps(base / "long.flt", taps);
    Instance plugin(TheWorld(), kMono, kRate);
    ASSERT_TRUE(plugin.ok());
    plugin.setControl("filter_type", 3);
    plugin.setCustomFilter((base / "long.flt").string());
    Impulse(plugin, 2048);
    const std::vector<float> h = Impulse(plugin, 8);
    EXPECT_FLOAT_EQ(h[0], 0.5f);
    EXPECT_FLOAT_EQ(h[1], 0.0f);
    EXPECT_FLOAT_EQ(h[3], -0.25f);
    EXPECT_TRUE(plugin.log().empty()) << plugin.log().front();
}

// ---- Restored states ---------------------------------------------------------------------------------

class RestoredState : public SessionFolder, public ::testing::WithParamInterface<Settings> {};

// A state restored into a fresh instance gives the original's output from its first
// sample, for every filter type: with the control ports connected, as hosts restore
// them too, and unconnected, from the effect's state alone.
TEST_P(RestoredState, GivesTheOriginalOutputFromItsFirstSample) {
    const Settings s = GetParam();
    WriteTaps(base / "taps.flt", {0.25, -0.5, 0.75, 0.125, -0.0625, 0.5});
    auto original = Configured(kMono, [&](Instance& p) { s.Apply(p); });
    if (s.filterType == 3) {
        original->setCustomFilter((base / "taps.flt").string());
        Impulse(*original, 2048);
    }
    ASSERT_TRUE(original->save(base.string()));
    const std::vector<std::vector<float>> in = {support::Noise<float>(5000, 41, 0.5f)};
    original->deactivate();
    original->activate();
    const auto expected = Stream(*original, in, {256});
    EXPECT_GT(Peak(expected[0]), 0.01);

    for (bool connected : {true, false}) {
        Instance restored(TheWorld(), kMono, kRate, Instance::Options{true, connected});
        ASSERT_TRUE(restored.ok());
        ASSERT_TRUE(restored.restore(base.string()));
        const auto out = Stream(restored, in, {256});
        // Equal to rounding: the original's custom filter was built for the impulse's blocks.
        EXPECT_LE(MaxDifference(out[0], expected[0]), 1e-6) << (connected ? "connected" : "unconnected");
        if (connected) {
            EXPECT_EQ(restored.control("latency"), original->control("latency"));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Lv2Plugin, RestoredState,
                         ::testing::Values(Settings{"TimeLowPass", 0, 0, 301, 1200, 5000},
                                           Settings{"FrequencyHighPass", 1, 2, 257, 300, 2500},
                                           Settings{"TimeBandPass", 0, 1, 401, 500, 4000},
                                           Settings{"FrequencyCustom", 1, 3, 1024, 100, 1000}),
                         [](const auto& info) { return std::string(info.param.name); });

// A state restored while the worker still holds a build for earlier settings ends
// with the restored filter running: the late build is dropped.
TEST_F(SessionFolder, StateRestoredDuringABuildEndsWithTheRestoredFilter) {
    const Settings restoredSettings{"", 0, 2, 601, 100, 1500};
    auto saved = Configured(kMono, [&](Instance& p) { restoredSettings.Apply(p); });
    ASSERT_TRUE(saved->save(base.string()));
    auto reference = Configured(kMono, [&](Instance& p) { restoredSettings.Apply(p); });

    const std::vector<std::vector<float>> in = {support::Noise<float>(8000, 43, 0.5f)};
    const auto expected = Stream(*reference, in, {256});
    auto plugin = Configured(kMono, [](Instance& p) { p.setControl("low_freq", 500); });
    bool restored = false;
    const auto out = Stream(*plugin, in, {256}, [&](size_t at) {
        if (at == 1024) plugin->setControl("low_freq", 3000); // a build goes to the worker
        if (at == 1280 && !restored) {
            ASSERT_TRUE(plugin->restore(base.string())); // before the worker ran it
            restored = true;
        }
    }, 8);
    EXPECT_EQ(plugin->control("latency"), 300.0f);
    EXPECT_LE(MaxDifference(out[0], expected[0], 4096), 2e-6);
}

// Frequencies that are not numbers in a restored state count as the defaults, and
// with the control ports unconnected nothing is rebuilt again and again.
TEST_F(SessionFolder, RestoredNanFrequenciesBuildOnce) {
    std::vector<uint8_t> state(306, 0);
    const double nan = NAN;
    for (size_t at : {0, 8, 16, 24})
        std::memcpy(state.data() + at, &nan, 8);
    const int32_t length = 511, type = 0, filtering = 0;
    std::memcpy(state.data() + 32, &length, 4);
    std::memcpy(state.data() + 36, &type, 4);
    std::memcpy(state.data() + 40, &filtering, 4);
    Instance plugin(TheWorld(), kMono, kRate, Instance::Options{true, false});
    ASSERT_TRUE(plugin.ok());
    ASSERT_TRUE(plugin.restoreEffectState(state));
    auto reference = Configured(kMono, [](Instance& p) { p.setControl("fir_length", 511); });
    const std::vector<std::vector<float>> in = {support::Noise<float>(4096, 47, 0.5f)};
    const int before = plugin.scheduled();
    const auto out = Stream(plugin, in, {256});
    EXPECT_EQ(plugin.scheduled(), before) << "builds were scheduled after the restore";
    EXPECT_LE(MaxDifference(out[0], Stream(*reference, in, {256})[0]), 2e-6);
}

} // namespace