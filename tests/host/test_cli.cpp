// The filterhost command run as a user runs it: files in, files out, exit codes
// and messages.
#include "WavCodec.h"
#include "Primitives.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// y[n] = sum of h[k] x[n + delay - k] over the input (silence after it): the causal
// convolution with `delay` samples of its start dropped, as long as the input.
std::vector<double> Convolve(const std::vector<double>& x, const std::vector<double>& h,
                             size_t delay = 0) {
    std::vector<double> y(x.size(), 0.0);
    for (size_t n = 0; n < x.size(); ++n) {
        const size_t t = n + delay;
        double s = 0;
        for (size_t k = 0; k < h.size() && k <= t; ++k)
            if (t - k < x.size()) s += h[k] * x[t - k];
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
        std::string options;
        size_t delay; // output[n] = convolution[n + delay]
        double tolerance;
    };
    const Case cases[] = {
        {WavEncoding::Pcm16, "--block 512", 511, 0.5 / 32768 + 1e-9},
        {WavEncoding::Float32, "--block 100 --no-compensate", 0, 1e-6},
        {WavEncoding::Float64, "--block 4096", 511, 1e-12},
        {WavEncoding::Float64, "", 511, 1e-12},
        {WavEncoding::Float64, "--delay 7", 7, 1e-12},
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

        CommandResult r = filterhost("process " + Quoted(path("in.wav")) + " " +
                                     Quoted(path("out.wav")) + " " + c.options);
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
            std::vector<double> want = Convolve(x, taps, c.delay);
            for (size_t i = 0; i < frames; ++i)
                ASSERT_NEAR(y[i], want[i], c.tolerance)
                    << c.options << " ch " << ch << " i " << i;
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
        {"--set 'Filter Type=High-Pass' --set 'High Freq [Hz]=1000' --no-compensate",
         Convolve(in.interleaved, highpass)},
        {"--set 'Filter Type=2' --set 'High Freq [Hz]=1000' --set 'Filtering=Frequency'",
         Convolve(in.interleaved, highpass, 511)},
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
    for (const char* c : {"", "process ", "params ", "response ", "demo ", "editor "}) {
        CommandResult r = filterhost(std::string(c) + "--help", false);
        EXPECT_EQ(r.status, 0) << c;
        EXPECT_EQ(r.out.rfind("usage: filterhost", 0), 0u) << c << r.out;
    }
}

namespace {

// A .flt file: the taps as little-endian doubles, then `extra` stray bytes.
void WriteFlt(const std::string& path, const std::vector<double>& taps, int extra) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(taps.data()),
            static_cast<std::streamsize>(taps.size() * sizeof(double)));
    for (int i = 0; i < extra; ++i)
        f.put('\x7f');
}

std::vector<double> CustomTaps() {
    std::vector<double> taps(1000);
    for (size_t i = 0; i < taps.size(); ++i)
        taps[i] = std::cos(0.37 * double(i)) * std::exp(-double(i) / 150.0) / 20.0;
    return taps;
}

// The part of the editor picture drawn for one control.
std::string ControlGroup(const std::string& svg, int id) {
    const std::string open = "<g id=\"control-" + std::to_string(id) + "\">";
    size_t at = svg.find(open);
    if (at == std::string::npos) return "";
    return svg.substr(at, svg.find("</g>", at) - at);
}

} // namespace

// --custom-filter: 8003 bytes give 1000 taps; the output is the convolution with them
// in both domains.
TEST_F(FilterhostCli, ProcessWithCustomFilterConvolvesWithTheFilesTaps) {
    const std::vector<double> taps = CustomTaps();
    WriteFlt(path("taps.flt"), taps, 3);
    WavData in;
    in.sampleRate = 44100;
    in.channels = 1;
    in.encoding = WavEncoding::Float64;
    for (int i = 0; i < 2500; ++i)
        in.interleaved.push_back(std::sin(0.05 * i) * 0.5 + (i % 900 == 3 ? 0.4 : 0.0));
    std::string error;
    ASSERT_TRUE(WriteWav(path("in.wav"), in, &error)) << error;
    const std::vector<double> want = Convolve(in.interleaved, taps);
    for (const char* domain : {"Time", "Frequency"}) {
        CommandResult r = filterhost("process " + Quoted(path("in.wav")) + " " +
                                     Quoted(path("out.wav")) + " --set 'Filtering=" + domain +
                                     "' --custom-filter " + Quoted(path("taps.flt")));
        ASSERT_EQ(r.status, 0) << domain << ": " << r.err;
        WavData out;
        ASSERT_TRUE(ReadWav(path("out.wav"), &out, &error)) << error;
        ASSERT_EQ(out.interleaved.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i)
            ASSERT_NEAR(out.interleaved[i], want[i], 1e-9) << domain << " " << i;
    }
    CommandResult r = filterhost("params --custom-filter " + Quoted(path("taps.flt")));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("3 (Custom Filter)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1000"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("taps.flt\""), std::string::npos) << r.out;
}

// --state-out writes the 306 bytes of the settings; --state-in restores them in a
// later run, before any --set.
TEST_F(FilterhostCli, StateOutThenStateInRestoresTheSettings) {
    CommandResult r = filterhost(
        "params --set 'Filter Type=High-Pass' --set 'High Freq [Hz]=2500' --set 'Fir Length=333' "
        "--set 'Filtering=Frequency' --state-out " +
        Quoted(path("s.state")));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string state = ReadText(path("s.state"));
    ASSERT_EQ(state.size(), 306u);
    double highPass;
    int32_t ints[3];
    std::memcpy(&highPass, state.data() + 24, sizeof(highPass));
    std::memcpy(ints, state.data() + 32, sizeof(ints));
    EXPECT_EQ(highPass, 2500.0);
    EXPECT_EQ(ints[0], 333);
    EXPECT_EQ(ints[1], 2);
    EXPECT_EQ(ints[2], 1);

    r = filterhost("params --state-in " + Quoted(path("s.state")));
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* shown : {"2 (High-Pass)", "2500.0", "333", "1 (Frequency)"})
        EXPECT_NE(r.out.find(shown), std::string::npos) << shown << "\n" << r.out;
    // Loaded, saved again: the same bytes; a --set after the load wins.
    r = filterhost("params --state-in " + Quoted(path("s.state")) + " --state-out " +
                   Quoted(path("again.state")));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadText(path("again.state")), state);
    r = filterhost("response --state-in " + Quoted(path("s.state")) + " --set 'Fir Length=64'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("High-Pass, 64 taps"), std::string::npos) << r.out;
}

// editor --svg draws the dialog as the settings leave it.
TEST_F(FilterhostCli, EditorSvgShowsTheSettings) {
    WriteFlt(path("taps.flt"), CustomTaps(), 0);
    struct Case {
        std::string args;
        int control;
        const char* contains; // inside that control's drawing
        bool checked;         // radio or check box: drawn checked
    };
    const Case cases[] = {
        {"", 13007, ">100.0</text>", false},
        {"--set 'Low Freq [Hz]=250'", 13007, ">250.0</text>", false},
        {"--set 'Low Freq [Hz]=250'", 13004, ">LowPass:</text>", true},
        {"--set 'Filter Type=Band-Pass' --set 'High Freq [Hz]=3000'", 13010, ">3000.0</text>",
         false},
        {"--set 'Filter Type=Band-Pass'", 13005, ">BandPass:</text>", true},
        {"--set 'Filtering=Frequency'", 13015, ">Frequency Filtering</text>", true},
        {"--set 'Bypass=ON'", 13021, ">Bypass</text>", true},
        {"--set 'Fir Length=77'", 13016, "#000000\" stroke=\"none\">77</text>", false},
        // The parameter selects the custom type without touching the FIR length edit;
        // the Load button disables it.
        {"--set 'Filter Type=Custom Filter'", 13018, ">Custom Filter</text>", true},
        {"--set 'Filter Type=Custom Filter'", 13016, "#000000\" stroke=\"none\">1024</text>",
         false},
        {"--custom-filter " + Quoted(path("taps.flt")), 13016,
         "#808080\" stroke=\"none\">1000</text>", false},
        {"--rate 8000 --set 'Low Freq [Hz]=3999.5'", 13007, ">3999.5</text>", false},
    };
    for (const Case& c : cases) {
        CommandResult r = filterhost("editor --svg " + Quoted(path("e.svg")) + " " + c.args);
        ASSERT_EQ(r.status, 0) << c.args << ": " << r.err;
        const std::string svg = ReadText(path("e.svg"));
        EXPECT_EQ(svg.rfind("<svg", 0), 0u) << c.args;
        EXPECT_NE(svg.find("</svg>"), std::string::npos) << c.args;
        EXPECT_NE(svg.find(">Finestra di dialogo</text>"), std::string::npos) << c.args;
        const std::string group = ControlGroup(svg, c.control);
        EXPECT_NE(group.find(c.contains), std::string::npos) << c.args << "\n" << group;
        EXPECT_EQ(group.find("class=\"check\"") != std::string::npos, c.checked) << c.args << "\n"
                                                                                 << group;
        fs::remove(path("e.svg"));
    }
}

// The new options' failures: nonzero exit, one line, no file written.
TEST_F(FilterhostCli, EditorAndStateErrorsAreOneLineAndLeaveNoOutput) {
    WriteFlt(path("short.flt"), {}, 5);
    std::ofstream(path("bad.state"), std::ios::binary) << std::string(305, '\0');
    const std::string out = " --state-out " + Quoted(path("s.state"));
    struct Case {
        const char* what;
        std::string args;
        const char* mentions;
    };
    const Case cases[] = {
        {"missing custom filter", "params --custom-filter " + Quoted(path("no.flt")) + out,
         "no.flt"},
        {"custom filter without taps", "params --custom-filter " + Quoted(path("short.flt")) + out,
         "short.flt"},
        {"custom filter is a folder", "response --custom-filter " + Quoted(dir.string()) + out,
         "not a file"},
        {"missing state", "params --state-in " + Quoted(path("no.state")) + out, "no.state"},
        {"state of the wrong size", "params --state-in " + Quoted(path("bad.state")) + out,
         "306 bytes"},
        {"state to no folder", "params --state-out " + Quoted(path("no/dir/s.state")), "s.state"},
        {"editor without --svg", "editor --set 'Bypass=ON'", "--svg"},
        {"editor with a bad --set", "editor --svg " + Quoted(path("e.svg")) + " --set 'Nope=1'",
         "Nope"},
        {"editor to no folder", "editor --svg " + Quoted(path("no/dir/e.svg")), "e.svg"},
        {"editor takes no --state-out", "editor --svg " + Quoted(path("e.svg")) + out,
         "--state-out"},
        {"demo takes no --custom-filter", "demo --custom-filter " + Quoted(path("short.flt")),
         "--custom-filter"},
        {"missing value", "params --state-in", "--state-in"},
    };
    for (const Case& c : cases) {
        CommandResult r = filterhost(c.args);
        EXPECT_NE(r.status, 0) << c.what;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": " << r.err;
        EXPECT_EQ(r.err.rfind("filterhost: ", 0), 0u) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(c.mentions), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(files(), (std::vector<std::string>{"bad.state", "short.flt"})) << c.what;
    }
}
