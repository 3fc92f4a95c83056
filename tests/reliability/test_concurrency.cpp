// A processing thread of the substitute host runs slot 3 without pause while the
// editor thread drives the effect the way a user and a host do: numeric edits
// committed through the headless layer's user actions, filter types, filtering
// modes, bypass, pin formats through the editor and through slot 22, parameter
// setters, state loads, and the host's own sample-rate and block-length changes.
// Everything that frees or resizes the filter runs under the host's suspension.
// Built with ThreadSanitizer (linux-tsan preset) a data race fails the run; in
// every build the output must stay finite and the blocks must keep flowing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "EffectHost.h"
#include "Headless.h"
#include "PlugIn.h"

#if defined(__has_include)
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define FILTER_HAVE_VALGRIND_H 1
#endif
#endif

FILTER_EXPORT ZelEffect* FILTER_CDECL LoadEffect(HostCallback, int32_t, int32_t);
FILTER_EXPORT void FILTER_CDECL GetInfoEffect(char*, int32_t*, int32_t*);

namespace {

using namespace ui;
namespace user = ui::headless::user;

constexpr int32_t kMaxBlock = 96;
constexpr uint64_t kBlocks = 100000;

// Blocks the processing thread must run. valgrind runs one thread at a time some
// fifty times slower: there a few thousand blocks still cross every editor action
// many times over, and the run ends in minutes rather than half an hour.
uint64_t BlockGoal() {
#ifdef FILTER_HAVE_VALGRIND_H
    if (RUNNING_ON_VALGRIND) return 3000;
#endif
    return kBlocks;
}

struct Stream {
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> nonFinite{0};
    std::atomic<uint64_t> blocks{0};
    std::atomic<uint64_t> checkedBlocks{0};
    // Odd while the editor thread is changing pin formats.
    std::atomic<uint64_t> formatEpoch{0};
};

// The processing thread: blocks of the host's current length, output checked
// for finite samples. The input buffer holds doubles, but while the editor has
// an integer or float pin type the effect reads those bytes as that type: the
// values are whole numbers below 2^20, whose 64-bit patterns read as finite
// values of every sample type (the low word is zero), so the filter's history
// never meets a NaN that the stream did not contain.
void Process(filterhost::EffectHost& host, Stream& s) {
    std::vector<double> in(kMaxBlock), out(kMaxBlock);
    uint64_t t = 0;
    while (!s.stop.load()) {
        int32_t n = host.blockLength();
        if (n > kMaxBlock) n = kMaxBlock;
        for (int32_t i = 0; i < n; ++i, ++t)
            in[size_t(i)] = std::round(std::sin(0.01 * double(t)) * 1000.0);
        // The buffers hold doubles; only blocks that ran while both pins carried
        // doubles, with no format change under way, are read as such (an integer
        // pin packs its samples into them).
        const uint64_t epoch = s.formatEpoch.load();
        const bool wide = (host.outputFormat(0).flags & FORMAT_WIDE_MASK) &&
                          (host.inputFormat(0).flags & FORMAT_WIDE_MASK);
        host.process(in.data(), out.data(), n);
        if (wide && epoch % 2 == 0 && s.formatEpoch.load() == epoch) {
            s.checkedBlocks.fetch_add(1);
            for (int32_t i = 0; i < n; ++i)
                if (!std::isfinite(out[size_t(i)])) s.nonFinite.fetch_add(1);
        }
        s.blocks.fetch_add(1);
    }
}

// Marks a pin format change for the processing thread's checks.
struct Changing {
    explicit Changing(std::atomic<uint64_t>& e) : epoch(e) { epoch.fetch_add(1); }
    ~Changing() { epoch.fetch_add(1); }
    std::atomic<uint64_t>& epoch;
};

bool Commit(Hwnd edit, const char* text) {
    return user::TypeText(edit, text) && user::PressEnterIn(edit);
}

TEST(ConcurrentProcessing, EditorAndHostChangesWhileBlocksRun) {
    auto library = filterhost::PluginLibrary::FromFunctions(&LoadEffect, &GetInfoEffect);
    filterhost::EffectHost host(*library);
    host.setRecording(false);
    host.setBlockLength(64);
    host.setSampleRate(44100);
    ASSERT_TRUE(host.create());
    PlugIn* effect = PlugIn::From(host.effect());
    DialogPlug& editor = effect->editor;
    ShowWindow(editor.GetSafeHwnd(), SW_SHOW);
    host.registerParameters();
    int32_t length = 48;
    host.setParameter(PARAM_FIRLEN, &length);
    host.buildFilter();
    host.setRunning(true);
    host.saveState();
    const std::vector<uint8_t> savedState = host.stateBytes();

    Stream s;
    std::thread processing(Process, std::ref(host), std::ref(s));
    const char* firLengths[] = {"32", "7", "63", "40"};
    const char* cutoffs[] = {"250.5", "3000", "12.5", "800"};
    const int types[] = {IDC_LOWPASS, IDC_BANDPASS, IDC_HIGHPASS};
    const int32_t blockLengths[] = {64, 48, 96, 17, 64};
    const int32_t rates[] = {44100, 48000, 22050, 96000};
    int round = 0;
    bool actionsWorked = true;
    // Both threads do their share whatever the scheduler favours: the editor keeps
    // going until the processing thread has run its blocks and it has itself run
    // every action a number of times.
    constexpr int kMinEditorRounds = 240;
    const uint64_t goal = BlockGoal();
    while ((s.blocks.load() < goal || round < kMinEditorRounds) && round < 200000) {
        const int r = round++;
        switch (r % 12) {
        case 0:
            actionsWorked &= Commit(editor.GetDlgItem(IDC_FIR_LENGTH), firLengths[(r / 12) % 4]);
            break;
        case 1:
            actionsWorked &= user::Click(editor.GetDlgItem(types[(r / 12) % 3]));
            break;
        case 2:
            actionsWorked &= Commit(editor.GetDlgItem(IDC_LOWPASS_FREQ), cutoffs[(r / 12) % 4]);
            actionsWorked &= Commit(editor.GetDlgItem(IDC_BAND_HIGH_FREQ), "5000");
            break;
        case 3:
            actionsWorked &= user::Click(
                editor.GetDlgItem((r / 12) % 2 ? IDC_FREQUENCY_FILTERING : IDC_TIME_FILTERING));
            break;
        case 4:
            actionsWorked &= user::Click(editor.GetDlgItem(IDC_BYPASS));
            break;
        case 5: {
            // The host changes the stream: under suspension, then a new build.
            host.suspend();
            host.changeBlockLength(blockLengths[(r / 12) % 5]);
            host.changeSampleRate(rates[(r / 12) % 4]);
            host.buildFilter();
            host.resume();
            break;
        }
        case 6: {
            // Pin format from the editor (data type, then back to Play Buffer).
            Changing changing(s.formatEpoch);
            actionsWorked &= user::PickComboItem(editor.GetDlgItem(IDC_PIN_KIND), 0);
            actionsWorked &= user::PickComboItem(editor.GetDlgItem(IDC_DATA_TYPE), (r / 12) % 4);
            actionsWorked &= user::PickComboItem(editor.GetDlgItem(IDC_PIN_KIND), 2);
            break;
        }
        case 7: {
            // Pin format from the host (slot 22), as vector doubles and back.
            Changing changing(s.formatEpoch);
            StreamFormat f = filterhost::EffectHost::PlayBufferFormat(host.blockLength());
            if ((r / 12) % 2) {
                f.flags = FORMAT_VECTOR | FORMAT_DOUBLE64;
                f.count = f.secondCount = 32;
            }
            host.changeInputFormat(f);
            break;
        }
        case 8: {
            int32_t mode = (r / 12) % 2;
            host.setParameter(PARAM_FILTERING, &mode);
            double f = 100.0 + (r % 977);
            host.setParameter(PARAM_LOW_FREQ, &f);
            break;
        }
        case 9: {
            int32_t b = (r / 12) % 2;
            host.setParameter(PARAM_BYPASS, &b);
            int32_t n = 20 + (r % 50);
            host.setParameter(PARAM_FIRLEN, &n);
            break;
        }
        case 10:
            // A preset loaded while playing: settings only, built at the next rebuild.
            host.setStateBytes(savedState);
            host.loadState();
            break;
        default:
            actionsWorked &= user::TurnWheel(editor.GetDlgItem(IDC_LOWPASS_FREQ), 120);
            break;
        }
        EXPECT_EQ(host.suspendDepth(), 0) << "round " << r;
        // One block at least between two actions, outside any format change: the
        // editor never outruns the stream, however the threads are scheduled.
        const uint64_t seen = s.blocks.load();
        while (s.blocks.load() == seen)
            std::this_thread::yield();
    }
    s.stop.store(true);
    processing.join();
    host.setRunning(false);

    EXPECT_GE(s.blocks.load(), goal);
    EXPECT_EQ(s.nonFinite.load(), 0u);
    EXPECT_GT(s.checkedBlocks.load(), goal / 4);
    EXPECT_TRUE(actionsWorked) << "a user action was refused (hidden or disabled control)";
    host.releaseFilter();
    host.destroy();
}

} // namespace

// Instances of one filter, built, run and released each on a thread of its own at once: they
// share the taps' spectra (found, made or waited for by whichever build comes first) and every
// instance's output is the same, in both domains.
TEST(ConcurrentProcessing, InstancesOfOneFilterBuildRunAndReleaseTogether) {
    auto library = filterhost::PluginLibrary::FromFunctions(&LoadEffect, &GetInfoEffect);
    constexpr int kInstances = 6;
    constexpr int32_t kBlock = 256;
    std::vector<std::unique_ptr<filterhost::EffectHost>> hosts;
    for (int i = 0; i < kInstances; ++i) {
        hosts.push_back(std::make_unique<filterhost::EffectHost>(*library));
        filterhost::EffectHost& host = *hosts.back();
        host.setRecording(false);
        host.setBlockLength(kBlock);
        host.setSampleRate(44100);
        ASSERT_TRUE(host.create());
        host.registerParameters();
        int32_t length = 3000;
        host.setParameter(PARAM_FIRLEN, &length);
        PlugIn::From(host.effect())->filteringMode = i % 2 ? FILTERING_FREQUENCY : FILTERING_TIME;
    }
    std::vector<std::vector<double>> outputs(kInstances);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kInstances; ++i)
        threads.emplace_back([&, i] {
            filterhost::EffectHost& host = *hosts[size_t(i)];
            ++ready;
            while (ready.load() < kInstances) {
            }
            host.buildFilter();
            std::vector<double> in(kBlock), out(kBlock);
            for (int b = 0; b < 24; ++b) {
                for (int32_t k = 0; k < kBlock; ++k)
                    in[size_t(k)] = std::sin(0.003 * double(b * kBlock + k)) * 1000.0;
                host.process(in.data(), out.data(), kBlock);
                outputs[size_t(i)].insert(outputs[size_t(i)].end(), out.begin(), out.end());
            }
            host.releaseFilter();
        });
    for (auto& t : threads)
        t.join();
    double peak = 0;
    for (double v : outputs[0])
        peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 1.0);
    for (int i = 1; i < kInstances; ++i) {
        ASSERT_EQ(outputs[size_t(i)].size(), outputs[0].size());
        if (i % 2 == 0) {
            EXPECT_EQ(outputs[size_t(i)], outputs[0]) << "instance " << i;
        } else {
            for (size_t k = 0; k < outputs[0].size(); ++k)
                ASSERT_NEAR(outputs[size_t(i)][k], outputs[0][k], 1e-9 * peak) << i << " " << k;
        }
    }
}
