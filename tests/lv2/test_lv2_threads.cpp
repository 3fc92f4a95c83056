// The LV2 plug-in with threads as real hosts run it: the audio thread runs blocks
// and changes controls and custom filter files, the host's worker thread builds the
// filters those changes ask for as soon as they are scheduled, and a third thread
// saves the state meanwhile. Built with ThreadSanitizer (linux-tsan preset) a data
// race fails the run; in every build the output must stay finite, the last change
// must land and the stream must then be that of an instance that had the last
// settings from the start.
#include "LilvHost.h"
#include "Noise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using lv2test::Instance;
using lv2test::World;

namespace {

constexpr const char* kStereo = "urn:firfilter:lv2:stereo";
constexpr double kRate = 48000;

World& TheWorld() {
    static World world(FILTER_LV2_BUNDLE "/");
    return world;
}

struct Step {
    float filtering, filterType, firLength, lowFreq, highFreq, bypass, enabled;
    float latency; // what the latency port shows once the step runs
    bool reactivate; // the host activates the plug-in again while the step's build is out
};

void Apply(Instance& p, const Step& s) {
    p.setControl("filtering", s.filtering);
    p.setControl("filter_type", s.filterType);
    p.setControl("fir_length", s.firLength);
    p.setControl("low_freq", s.lowFreq);
    p.setControl("high_freq", s.highFreq);
    p.setControl("bypass", s.bypass);
    p.setControl("enabled", s.enabled);
}

TEST(ConcurrentLv2, WorkerThreadBuildsWhileAudioRunsAndStateIsSaved) {
    const fs::path folder = fs::temp_directory_path() / ("filter-lv2-threads-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const fs::path custom = folder / "custom.flt";
    {
        const std::vector<double> taps = support::Noise<double>(3001, 5, 0.05); // not linear-phase
        FILE* f = std::fopen(custom.c_str(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(taps.data(), sizeof(double), taps.size(), f);
        std::fclose(f);
    }
    // Designed filters in both domains, the custom file, bypass and enabled; the last
    // step is what must run in the end.
    const Step steps[] = {
        {0, 0, 4001, 900, 1000, 0, 1, 2000, false},  {1, 2, 255, 100, 3000, 0, 1, 127, false},
        {0, 3, 0, 100, 1000, 0, 1, 0, false},        {0, 1, 131071, 300, 4000, 0, 1, 65535, true},
        {0, 2, 63, 100, 500, 1, 1, 0, false},        {1, 0, 1024, 2000, 1000, 0, 0, 0, true},
        {0, 1, 2047, 200, 8000, 0, 1, 1023, false},
    };
    const Step last = steps[std::size(steps) - 1];

    Instance plugin(TheWorld(), kStereo, kRate, Instance::Options{true, true, true});
    Instance reference(TheWorld(), kStereo, kRate, Instance::Options{false, true, false});
    ASSERT_TRUE(plugin.ok() && reference.ok());
    reference.deactivate();
    Apply(reference, last);
    reference.activate();

    std::atomic<bool> audioDone{false};
    std::atomic<int> saves{0}, badSaves{0};
    std::thread saver([&] {
        std::vector<uint8_t> state;
        while (!audioDone.load()) {
            if (!plugin.saveEffectState(&state) || state.size() != 306) badSaves.fetch_add(1);
            saves.fetch_add(1);
            std::this_thread::yield();
        }
    });

    long nonFinite = 0;
    double largest = 0;
    std::vector<std::string> missed; // steps whose settings never showed
    std::thread audio([&] {
        const std::vector<float> left = support::Noise<float>(1 << 16, 41, 0.5f);
        const std::vector<float> right = support::Noise<float>(1 << 16, 42, 0.5f);
        std::vector<float> outL(Instance::kMaxBlock), outR(Instance::kMaxBlock);
        std::vector<float> refL(Instance::kMaxBlock), refR(Instance::kMaxBlock);
        const uint32_t lengths[] = {256, 64, 1000, 17, 256, 4096};
        size_t at = 0, blocks = 0;
        const auto block = [&] {
            const uint32_t n = lengths[blocks++ % std::size(lengths)];
            const size_t from = at % (left.size() - Instance::kMaxBlock);
            const float* ins[] = {left.data() + from, right.data() + from};
            float* outs[] = {outL.data(), outR.data()};
            float* refs[] = {refL.data(), refR.data()};
            plugin.run(ins, outs, n);
            reference.run(ins, refs, n);
            at += n;
            for (uint32_t i = 0; i < n; ++i)
                nonFinite += !std::isfinite(outL[i]) + !std::isfinite(outR[i]);
            return n;
        };
        for (int i = 0; i < 8; ++i) // after the first output, builds go to the worker
            block();
        plugin.setCustomFilter(custom.string());
        // Each step runs until the latency shows it (the worker builds meanwhile) and a
        // little longer; a host that activates again does so while the build is out.
        for (const Step& s : steps) {
            Apply(plugin, s);
            block(); // the build is asked for
            if (s.reactivate) {
                plugin.deactivate();
                plugin.activate();
                reference.deactivate();
                reference.activate();
            }
            int left = 20000;
            while (plugin.control("latency") != s.latency && --left > 0) {
                block();
                std::this_thread::yield(); // the worker's turn
            }
            if (left == 0) missed.push_back(std::to_string(&s - steps));
            for (int i = 0; i < 8; ++i)
                block();
        }
        // The fade is over: from here on the stream of an instance with the last
        // settings from the start (the reference, activated along with it).
        for (size_t done = 0; done < 16384;) {
            const uint32_t n = block();
            for (uint32_t i = 0; i < n; ++i)
                largest = std::max({largest, std::fabs(double(outL[i]) - refL[i]),
                                    std::fabs(double(outR[i]) - refR[i])});
            done += n;
        }
        audioDone.store(true);
    });
    audio.join();
    saver.join();
    fs::remove_all(folder);

    EXPECT_EQ(nonFinite, 0);
    EXPECT_GT(saves.load(), 0);
    EXPECT_EQ(badSaves.load(), 0);
    EXPECT_TRUE(missed.empty()) << "steps that never ran: " << ::testing::PrintToString(missed);
    EXPECT_LE(largest, 2e-6);
    EXPECT_EQ(plugin.control("latency"), last.latency);
    for (const std::string& line : plugin.log())
        ADD_FAILURE() << "logged: " << line;
}

} // namespace
