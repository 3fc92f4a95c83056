// The filterhost command run as a user runs it: files in, files out, exit codes
// and messages.
#include "WavCodec.h"
#include "Primitives.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

using namespace filterhost;
namespace fs = std::filesystem;

namespace {

struct CommandResult {
    int status = -1;
    std::string out, err;
};

std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string ReadText(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class FilterhostCli : public ::testing::Test {
  protected:
    fs::path dir;

    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() /
              (std::string("filterhost-cli-") + info->name() + "-" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs filterhost with the test plug-in and the given arguments (already quoted).
    CommandResult filterhost(const std::string& args, bool withPlugin = true) {
        std::string cmd = Quote(FILTERHOST_EXE) + " " +
                          (withPlugin ? "--plugin " + Quote(FILTER_PLUGIN_PATH) + " " : "") + args +
                          " >" + Quote((dir / "stdout.txt").string()) + " 2>" +
                          Quote((dir / "stderr.txt").string());
        CommandResult r;
        int raw = std::system(cmd.c_str());
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = ReadText(dir / "stdout.txt");
        r.err = ReadText(dir / "stderr.txt");
        return r;
    }

    std::string path(const std::string& name) const { return (dir / name).string(); }

    // Files in the test folder other than the command's own stdout and stderr.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) {
            std::string n = e.path().filename().string();
            if (n != "stdout.txt" && n != "stderr.txt") names.push_back(n);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

std::vector<double> LowpassTaps() {
    std::vector<double> taps(1024);
    EXPECT_EQ(DesignLowpass(100.0 / 44100.0, taps.data(), 1024, FIR_WINDOW_HAMMING, 0), STATUS_OK);
    return taps;
}

std::vector<double> Convolve(const std::vector<double>& x, const std::vector<double>& h) {
    std::vector<double> y(x.size(), 0.0);
    for (size_t n = 0; n < x.size(); ++n) {
        double s = 0;
        for (size_t k = 0; k < h.size() && k <= n; ++k)
            s += h[k] * x[n - k];
        y[n] = s;
    }
    return y;
}

std::string Quoted(const std::string& s) {
    return Quote(s);
}

} // namespace

// Output equals the convolution of each channel with the default design taps, for
// block lengths that do and do not divide the file, in the input's encoding.
TEST_F(FilterhostCli, ProcessFiltersEveryChannelLikeTheDesignTaps) {
    struct Case {
        WavEncoding encoding;
        int block;
        double tolerance;
    };
    const Case cases[] = {
        {WavEncoding::Pcm16, 512, 0.5 / 32768 + 1e-9},
        {WavEncoding::Float32, 100, 1e-6},
        {WavEncoding::Float64, 4096, 1e-12},
    };
    const std::vector<double> taps = LowpassTaps();
    for (const Case& c : cases) {
        WavData in;
        in.sampleRate = 44100;
        in.channels = 2;
        in.encoding = c.encoding;
        const size_t frames = 3000; // not a multiple of any block length above
        for (size_t i = 0; i < frames; ++i) {
            in.interleaved.push_back(0.5 * std::sin(2 * M_PI * 60 * double(i) / 44100) +
                                     0.2 * std::sin(2 * M_PI * 3000 * double(i) / 44100));
            in.interleaved.push_back(i % 700 == 0 ? 0.9 : 0.0); // impulses
        }
        std::string error;
        ASSERT_TRUE(WriteWav(path("in.wav"), in, &error)) << error;
        // Quantise the reference input as the file holds it.
        WavData stored;
        ASSERT_TRUE(ReadWav(path("in.wav"), &stored, &error));

        CommandResult r =
            filterhost("process " + Quoted(path("in.wav")) + " " + Quoted(path("out.wav")) +
                       " --block " + std::to_string(c.block));
        ASSERT_EQ(r.status, 0) << r.err;
        WavData out;
        ASSERT_TRUE(ReadWav(path("out.wav"), &out, &error)) << error;
        EXPECT_EQ(out.encoding, c.encoding);
        EXPECT_EQ(out.sampleRate, 44100);
        ASSERT_EQ(out.channels, 2);
        ASSERT_EQ(out.frames(), int64_t(frames));
        for (int ch = 0; ch < 2; ++ch) {
            std::vector<double> x(frames), y(frames);
            for (size_t i = 0; i < frames; ++i) {
                x[i] = stored.interleaved[i * 2 + ch];
                y[i] = out.interleaved[i * 2 + ch];
            }
            std::vector<double> want = Convolve(x, taps);
            for (size_t i = 0; i < frames; ++i)
                ASSERT_NEAR(y[i], want[i], c.tolerance)
                    << "block " << c.block << " ch " << ch << " i " << i;
        }
        EXPECT_EQ(files(), (std::vector<std::string>{"in.wav", "out.wav"}));
        fs::remove(path("out.wav"));
    }
}

// Assignments reach the effect through SetParameter before the build.
TEST_F(FilterhostCli, ProcessAppliesSetAssignments) {
    WavData in;
    in.sampleRate = 48000;
    in.channels = 1;
    in.encoding = WavEncoding::Float64;
    for (int i = 0; i < 2000; ++i)
        in.interleaved.push_back(std::sin(0.3 * i) + (i == 10 ? 1.0 : 0.0));
    std::string error;
    ASSERT_TRUE(WriteWav(path("in.wav"), in, &error));
    std::vector<double> highpass(1024);
    ASSERT_EQ(DesignHighpass(1000.0 / 48000, highpass.data(), 1024, FIR_WINDOW_HAMMING, 0),
              STATUS_OK);
    struct Case {
        const char* sets;
        std::vector<double> want;
    };
    const Case cases[] = {
        {"--set 'Filter Type=High-Pass' --set 'High Freq [Hz]=1000'",
         Convolve(in.interleaved, highpass)},
        {"--set 'Filter Type=2' --set 'High Freq [Hz]=1000' --set 'Filtering=Frequency'",
         Convolve(in.interleaved, highpass)},
        {"--set 'Bypass=ON'", in.interleaved},
    };
    for (const Case& c : cases) {
        CommandResult r = filterhost("process " + Quoted(path("in.wav")) + " " +
                                     Quoted(path("out.wav")) + " " + c.sets);
        ASSERT_EQ(r.status, 0) << c.sets << ": " << r.err;
        EXPECT_EQ(r.err, "") << c.sets;
        WavData out;
        ASSERT_TRUE(ReadWav(path("out.wav"), &out, &error));
        ASSERT_EQ(out.interleaved.size(), c.want.size());
        for (size_t i = 0; i < c.want.size(); ++i)
            ASSERT_NEAR(out.interleaved[i], c.want[i], 1e-9) << c.sets << " " << i;
    }
}

// Every failure: nonzero exit, exactly one line on stderr naming the problem, no OUT.
TEST_F(FilterhostCli, ErrorsAreOneLineAndLeaveNoOutput) {
    WavData in;
    in.sampleRate = 8000;
    in.channels = 1;
    in.encoding = WavEncoding::Pcm16;
    in.interleaved.assign(100, 0.1);
    std::string error;
    ASSERT_TRUE(WriteWav(path("in.wav"), in, &error));
    std::ofstream(path("text.wav")) << "this is not audio\n";
    const std::string io = Quoted(path("in.wav")) + " " + Quoted(path("out.wav"));
    struct Case {
        const char* what;
        std::string args;
        const char* mentions;
        bool withPlugin;
    };
    const Case cases[] = {
        {"missing input", "process " + Quoted(path("nope.wav")) + " " + Quoted(path("out.wav")),
         "nope.wav", true},
        {"unreadable input", "process " + Quoted(path("text.wav")) + " " + Quoted(path("out.wav")),
         "text.wav", true},
        {"unknown parameter", "process " + io + " --set 'Cutoff=3'", "Cutoff", true},
        {"bad number", "process " + io + " --set 'Low Freq [Hz]=fast'", "fast", true},
        {"bad choice", "process " + io + " --set 'Filter Type=Notch'", "Notch", true},
        {"bad switch", "process " + io + " --set 'Bypass=maybe'", "maybe", true},
        {"no equals sign", "process " + io + " --set Bypass", "Bypass", true},
        {"bad option", "process " + io + " --speed 3", "--speed", true},
        {"bad block", "process " + io + " --block 0", "--block", true},
        {"missing value", "process " + io + " --block", "--block", true},
        {"missing OUT", "process " + Quoted(path("in.wav")), "OUT", true},
        {"unknown command", "transmogrify", "transmogrify", true},
        {"missing plug-in", "--plugin " + Quoted(path("libNothing.so")) + " process " + io,
         "libNothing.so", false},
        {"unwritable OUT",
         "process " + Quoted(path("in.wav")) + " " + Quoted(path("no/dir/out.wav")), "out.wav",
         true},
    };
    for (const Case& c : cases) {
        CommandResult r = filterhost(c.args, c.withPlugin);
        EXPECT_NE(r.status, 0) << c.what;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": " << r.err;
        EXPECT_EQ(r.err.rfind("filterhost: ", 0), 0u) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(c.mentions), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(files(), (std::vector<std::string>{"in.wav", "text.wav"})) << c.what;
    }
}

TEST_F(FilterhostCli, ParamsListsTheEightParameters) {
    CommandResult r = filterhost("params");
    ASSERT_EQ(r.status, 0) << r.err;
    const char* rows[] = {"0  Pin Type",           "1  Filtering",     "2  Filter Type",
                          "3  Fir Length",         "4  Low Freq [Hz]", "5  High Freq [Hz]",
                          "6  Custom Filter Path", "7  Bypass"};
    for (const char* row : rows)
        EXPECT_NE(r.out.find(row), std::string::npos) << row << "\n" << r.out;
    EXPECT_NE(r.out.find("1024"), std::string::npos);
    EXPECT_NE(r.out.find("100.0"), std::string::npos);
    EXPECT_NE(r.out.find("Band-Pass=1"), std::string::npos);
    EXPECT_NE(r.out.find("-- Custom Filter Not Loaded --"), std::string::npos);
}

TEST_F(FilterhostCli, ResponseWritesAnSvgAndASummary) {
    CommandResult r = filterhost("response --svg " + Quoted(path("r.svg")));
    ASSERT_EQ(r.status, 0) << r.err;
    std::string svg = ReadText(path("r.svg"));
    EXPECT_EQ(svg.rfind("<svg", 0), 0u);
    EXPECT_NE(svg.find("<polyline"), std::string::npos);
    EXPECT_NE(svg.find("100.0 Hz"), std::string::npos); // the cutoff marker
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
    EXPECT_NE(r.out.find("1024 taps"), std::string::npos) << r.out;
    // The -6 dB point of the 100 Hz low-pass lies at its cutoff.
    size_t at = r.out.find("-6 dB points");
    ASSERT_NE(at, std::string::npos) << r.out;
    double f = std::atof(r.out.c_str() + at + 13);
    EXPECT_NEAR(f, 100.0, 2.0) << r.out;
}

TEST_F(FilterhostCli, DemoWritesItsFilesAndSummary) {
    CommandResult r = filterhost("demo --out " + Quoted(path("demo")));
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* name :
         {"input.wav", "output-time.wav", "output-frequency.wav", "response.svg"})
        EXPECT_TRUE(fs::exists(dir / "demo" / name)) << name;
    EXPECT_NE(r.out.find("5 kHz attenuation"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("largest difference"), std::string::npos) << r.out;
    WavData in, out;
    std::string error;
    ASSERT_TRUE(ReadWav(path("demo/input.wav"), &in, &error));
    ASSERT_TRUE(ReadWav(path("demo/output-time.wav"), &out, &error));
    EXPECT_EQ(in.sampleRate, 44100);
    EXPECT_EQ(in.frames(), out.frames());
    EXPECT_GE(in.frames(), 2 * 44100);
}

TEST_F(FilterhostCli, HelpForEveryCommand) {
    for (const char* c : {"", "process ", "params ", "response ", "demo "}) {
        CommandResult r = filterhost(std::string(c) + "--help", false);
        EXPECT_EQ(r.status, 0) << c;
        EXPECT_EQ(r.out.rfind("usage: filterhost", 0), 0u) << c << r.out;
    }
}
