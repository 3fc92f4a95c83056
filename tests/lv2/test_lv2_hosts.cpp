// The LV2 bundle in hosts we did not write: lv2apply (lilv-utils) and ecasound
// filter a file through it, and their output is compared with filterhost's run
// of the same effect with the same settings.
#include "AudioFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

using namespace filterhost;
namespace fs = std::filesystem;

namespace {

// Wraps s in single quotes for the shell. A quote inside closes the string, adds an escaped quote
// and opens it again: it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs a shell command with the build tree's bundle on LV2_PATH; its output goes to log.
int RunShell(const std::string& command, const fs::path& log) {
    // LV2_PATH names the folders that hold bundles, hence the parent. FILTER_LV2_BUNDLE must not
    // end in '/', or parent_path() would give the bundle itself.
    const std::string lv2Path = fs::path(FILTER_LV2_BUNDLE).parent_path().string();
    const std::string line =
        "LV2_PATH=" + Quote(lv2Path) + " " + command + " >" + Quote(log.string()) + " 2>&1";
    // The result is the wait status from system(), not a plain exit code, so callers may only
    // compare it with 0. The variable and the redirections apply to one simple command: a pipeline
    // or list in command would not get them throughout.
    return std::system(line.c_str());
}

// Gives an empty string when the file cannot be opened, so a failure message can still be printed
// when the command left no log.
std::string ReadText(const fs::path& p) {
    std::string text;
    if (FILE* f = std::fopen(p.c_str(), "rb")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

// ecasound sets every control it is not given to 0 and counts the latency output
// among the positions: after bypass come latency, dry_wet, output_gain, normalize
// and enabled (the 11th value), which must be 1 for the filter to run.
#define EcasoundRest "0,0,0,0,0,1"
// Position counted from 1, as ecasound's -kl takes it: the five values a test writes itself plus
// the six in EcasoundRest make 11.
constexpr int kEcasoundEnabled = 11;

// One comparison: filtering is 0 for the time domain and 1 for the frequency domain, filterType 0
// for low-pass, 1 for band-pass and 2 for high-pass. The tested host gets both frequencies, while
// Reference() passes on only those the type uses.
struct Case {
    const char* name;
    const char* host; // "lv2apply" or "ecasound"
    int filtering, filterType;
    double lowFreq, highFreq;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// struct's raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// Gives each test a folder of its own and the steps of a comparison: WriteInput() makes the
// source, a host and Reference() each filter it, and ExpectSame() compares the two results.
class Lv2Hosts : public ::testing::Test {
  protected:
    fs::path dir;

    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = info->name();
        // Parameterised tests have names such as OutputEqualsFilterhost/EcasoundTimeLowPass, and
        // the slash would make a nested folder.
        std::replace(name.begin(), name.end(), '/', '-');
        dir = fs::temp_directory_path() /
              ("filter-lv2-hosts-" + name + "-" + std::to_string(getpid()));
        // A failed test leaves its folder behind, and a later process may get the same id.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        // After a failure the audio files and the hosts' logs stay for inspection.
        if (!HasFailure()) fs::remove_all(dir);
    }

    // A float WAV of noise and two tones, one or two channels.
    fs::path WriteInput(int channels) {
        Audio a;
        a.sampleRate = 44100;
        a.format.encoding = WavEncoding::Float32;
        // The fixed seed gives the same noise in every run. It carries on from one channel to the
        // next, so the channels differ.
        uint32_t seed = 99;
        for (int c = 0; c < channels; ++c) {
            std::vector<double> x(30000);
            for (size_t i = 0; i < x.size(); ++i) {
                // Unsigned arithmetic wraps modulo 2^32, which the generator relies on.
                seed = seed * 1664525u + 1013904223u;
                const double t = double(i) / a.sampleRate;
                // The upper 24 bits scale to [0, 1), so the noise stays within 0.1 either way.
                // With tones of 0.3 and 0.2 the sum cannot pass 0.6 and never clips.
                x[i] = 0.2 * (double(seed >> 8) / double(1 << 24) - 0.5) +
                       0.3 * std::sin(2 * M_PI * (c ? 220 : 60) * t) +
                       0.2 * std::sin(2 * M_PI * (c ? 9000 : 5000) * t);
                // Rounded to the precision of the file's 32-bit samples.
                x[i] = static_cast<float>(x[i]);
            }
            a.channels.push_back(x);
        }
        const fs::path p = dir / "in.wav";
        std::string error;
        EXPECT_TRUE(WriteAudio(p.string(), a, &error)) << error;
        return p;
    }

    static Audio Read(const fs::path& p) {
        Audio a;
        std::string error;
        EXPECT_TRUE(ReadAudio(p.string(), &a, &error)) << error;
        return a;
    }

    // filterhost's output for the settings, without delay compensation. Only the
    // frequencies the filter type uses are set: filterhost refuses the others.
    fs::path Reference(const fs::path& in, int filtering, int type, double low, double high) {
        const fs::path out = dir / "reference.wav";
        char sets[512];
        int n = std::snprintf(sets, sizeof sets,
                              "--set 'Filtering=%d' --set 'Filter Type=%d' --set 'Fir Length=511'",
                              filtering, type);
        // n is where the next option is appended: type 0 gets only Low Freq, type 2 only High
        // Freq, and type 1 both.
        if (type != 2) // low-pass cutoff, or band-pass lower edge
            n += std::snprintf(sets + n, sizeof sets - size_t(n), " --set 'Low Freq [Hz]=%g'", low);
        if (type != 0) // high-pass cutoff, or band-pass upper edge
            std::snprintf(sets + n, sizeof sets - size_t(n), " --set 'High Freq [Hz]=%g'", high);
        // Compensation would shift the reference against the host's output, and the two are
        // compared sample by sample.
        const std::string cmd = Quote(FILTERHOST_EXE) + " --plugin " + Quote(FILTER_PLUGIN_PATH) +
                                " process " + Quote(in.string()) + " " + Quote(out.string()) +
                                " --no-compensate " + sets;
        EXPECT_EQ(RunShell(cmd, dir / "filterhost.txt"), 0) << ReadText(dir / "filterhost.txt");
        return out;
    }

    // The ASSERT checks come before the indexing they protect, and they leave only this function,
    // not the test that calls it.
    static void ExpectSame(const Audio& out, const Audio& expected, double tolerance) {
        ASSERT_EQ(out.channels.size(), expected.channels.size());
        for (size_t c = 0; c < out.channels.size(); ++c) {
            ASSERT_EQ(out.channels[c].size(), expected.channels[c].size());
            double largest = 0, peak = 0;
            for (size_t i = 0; i < out.channels[c].size(); ++i) {
                largest =
                    std::max(largest, std::fabs(out.channels[c][i] - expected.channels[c][i]));
                peak = std::max(peak, std::fabs(expected.channels[c][i]));
            }
            // Two silent outputs would agree perfectly, so the reference must carry a signal.
            EXPECT_GT(peak, 0.01) << "channel " << c << " is silent";
            EXPECT_LE(largest, tolerance) << "channel " << c;
        }
    }
};

class Lv2HostCases : public Lv2Hosts, public ::testing::WithParamInterface<Case> {};

TEST_P(Lv2HostCases, OutputEqualsFilterhost) {
    const Case c = GetParam();
    const bool ecasound = std::string(c.host) == "ecasound";
    const std::string tool = ecasound ? FILTER_ECASOUND : FILTER_LV2APPLY;
    if (tool.empty()) GTEST_SKIP() << c.host << " is not installed";
    const fs::path in = WriteInput(1);
    const fs::path out = dir / "out.wav";
    char command[1024];
    // ecasound takes the control values by position, so their order must follow the plug-in's
    // ports; lv2apply takes them by port symbol.
    if (ecasound)
        std::snprintf(command, sizeof command,
                      "%s -q -b:256 -f:f32,1,44100 -i %s -o %s "
                      "-elv2:urn:firfilter:lv2:mono,%d,%d,511,%g,%g," EcasoundRest,
                      tool.c_str(), Quote(in.string()).c_str(), Quote(out.string()).c_str(),
                      c.filtering, c.filterType, c.lowFreq, c.highFreq);
    else
        std::snprintf(command, sizeof command,
                      "%s -i %s -o %s -c filtering %d -c filter_type %d -c fir_length 511 "
                      "-c low_freq %g -c high_freq %g urn:firfilter:lv2:mono",
                      tool.c_str(), Quote(in.string()).c_str(), Quote(out.string()).c_str(),
                      c.filtering, c.filterType, c.lowFreq, c.highFreq);
    ASSERT_EQ(RunShell(command, dir / "host.txt"), 0) << ReadText(dir / "host.txt");
    const fs::path expected = Reference(in, c.filtering, c.filterType, c.lowFreq, c.highFreq);
    ExpectSame(Read(out), Read(expected), 2e-6);
}

// Two hosts, two domains and three filter types make twelve cases. The name becomes the test's
// suffix, so it must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Hosts, Lv2HostCases,
    ::testing::Values(Case{"Lv2applyTimeLowPass", "lv2apply", 0, 0, 1500, 3000},
                      Case{"Lv2applyTimeBandPass", "lv2apply", 0, 1, 300, 3000},
                      Case{"Lv2applyTimeHighPass", "lv2apply", 0, 2, 300, 2500},
                      Case{"Lv2applyFrequencyLowPass", "lv2apply", 1, 0, 1500, 3000},
                      Case{"Lv2applyFrequencyBandPass", "lv2apply", 1, 1, 300, 3000},
                      Case{"Lv2applyFrequencyHighPass", "lv2apply", 1, 2, 300, 2500},
                      Case{"EcasoundTimeLowPass", "ecasound", 0, 0, 1500, 3000},
                      Case{"EcasoundTimeBandPass", "ecasound", 0, 1, 300, 3000},
                      Case{"EcasoundTimeHighPass", "ecasound", 0, 2, 300, 2500},
                      Case{"EcasoundFrequencyLowPass", "ecasound", 1, 0, 1500, 3000},
                      Case{"EcasoundFrequencyBandPass", "ecasound", 1, 1, 300, 3000},
                      Case{"EcasoundFrequencyHighPass", "ecasound", 1, 2, 300, 2500}),
    [](const auto& info) { return std::string(info.param.name); });

// An ecasound command line of the time before enabled (six values) leaves it at 0:
// the input passes bit for bit. Switching enabled off while the file plays (an
// ecasound envelope) crossfades from the filter to the input over 512 samples.
TEST_F(Lv2Hosts, EcasoundEnabledOffPassesTheInputAfterAClickFreeFade) {
    if (std::string(FILTER_ECASOUND).empty()) GTEST_SKIP() << "ecasound is not installed";
    const fs::path in = WriteInput(1);
    int runs = 0;
    // Runs ecasound with the given control values and extra options and returns its only channel.
    // Each call numbers its own output file, while host.txt is overwritten.
    const auto ecasound = [&](const std::string& values, const std::string& extra) {
        const fs::path out = dir / ("out-" + std::to_string(++runs) + ".wav");
        const std::string command = std::string(FILTER_ECASOUND) + " -q -b:256 -f:f32,1,44100 -i " +
                                    Quote(in.string()) + " -o " + Quote(out.string()) +
                                    " -elv2:urn:firfilter:lv2:mono," + values + " " + extra;
        EXPECT_EQ(RunShell(command, dir / "host.txt"), 0) << ReadText(dir / "host.txt");
        return Read(out).channels.at(0);
    };
    const std::vector<double> x = Read(in).channels[0];
    // The six values are filtering, type, length, the two frequencies and bypass. Bypass is 0, so
    // only enabled can make the input pass.
    const std::vector<double> six = ecasound("0,2,511,300,2500,0", "");
    EXPECT_TRUE(six == x) << "enabled left at 0 must pass the input";

    const std::string on = std::string("0,2,511,300,2500,") + EcasoundRest;
    // The same settings with enabled held at 1 give the filtered signal that the fade starts from.
    const std::vector<double> wet = ecasound(on, "");
    // enabled from 1 down to 0 over the first second: it crosses 0.5 half way.
    const std::vector<double> out =
        ecasound(on, "-kl:" + std::to_string(kEcasoundEnabled) + ",1,0,1");
    ASSERT_EQ(out.size(), x.size());
    ASSERT_EQ(wet.size(), x.size());
    // The fade begins at the first sample that differs from the steady filtered run.
    size_t start = 0;
    while (start < out.size() && out[start] == wet[start])
        ++start;
    // The envelope reaches 0.5 at about sample 22050 of 30000, which leaves room for the
    // 512-sample fade before the end. The bound of 10000 only rules out a filter that was off
    // early.
    ASSERT_GT(start, 10000u) << "the filter never ran";
    ASSERT_LT(start + 512, out.size()) << "enabled 0 never took effect";
    double largest = 0;
    for (size_t i = start; i < out.size(); ++i) {
        // The input's share is 1/512 at start, reaches 1 at start + 511 and is held there.
        const double k = std::min(double(i - start + 1) / 512.0, 1.0);
        largest = std::max(largest, std::fabs(out[i] - (wet[i] * (1 - k) + x[i] * k)));
    }
    EXPECT_LE(largest, 1e-6) << "not a 512-sample crossfade from the filter to the input";
    // Past the fade the input must come through exactly, without the tolerance allowed above.
    for (size_t i = start + 512; i < out.size(); ++i)
        ASSERT_EQ(out[i], x[i]) << "sample " << i;
}

// lv2apply with the given controls and plug-in: in.wav into out.wav.
class Lv2apply : public Lv2Hosts {
  protected:
    // The base class runs first so that dir is set when TearDown() removes it, also for a skipped
    // test. A skip here keeps the test body from running.
    void SetUp() override {
        Lv2Hosts::SetUp();
        if (std::string(FILTER_LV2APPLY).empty()) GTEST_SKIP() << "lv2apply is not installed";
    }
    // controlsAndUri goes in unquoted so that the shell splits it into arguments. The output name
    // is fixed: a second call in one test replaces the first result.
    fs::path Apply(const fs::path& in, const std::string& controlsAndUri) {
        const fs::path out = dir / "out.wav";
        const int status = RunShell(std::string(FILTER_LV2APPLY) + " -i " + Quote(in.string()) +
                                        " -o " + Quote(out.string()) + " " + controlsAndUri,
                                    dir / "host.txt");
        EXPECT_EQ(status, 0) << ReadText(dir / "host.txt");
        return out;
    }
};

// A low-pass at 200 Hz would remove the 5000 Hz tone, so a bypass that did not work would show.
// Equality from the first sample also rules out a fade at the start.
TEST_F(Lv2apply, BypassPassesTheInputBitForBit) {
    const fs::path in = WriteInput(1);
    const Audio a = Read(Apply(in, "-c bypass 1 -c low_freq 200 urn:firfilter:lv2:mono"));
    const Audio b = Read(in);
    ASSERT_EQ(a.channels.size(), 1u);
    EXPECT_TRUE(a.channels[0] == b.channels[0]);
}

// The channels hold different tones and noise, so swapped or duplicated channels would fail the
// comparison.
TEST_F(Lv2apply, StereoFiltersBothChannels) {
    const fs::path in = WriteInput(2);
    const fs::path out = Apply(in, "-c filtering 1 -c filter_type 1 -c fir_length 511 "
                                   "-c low_freq 300 -c high_freq 3000 urn:firfilter:lv2:stereo");
    ExpectSame(Read(out), Read(Reference(in, 1, 1, 300, 3000)), 2e-6);
}

} // namespace
