// The filterhost command run as a user runs it: files in, files out, exit codes
// and messages.
#include "AudioFile.h"
#include "CliFixture.h"
#include "Convolution.h"
#include "Noise.h"
#include "Primitives.h"
#include "WavCodec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

using namespace filterhost;
using namespace clitest;
using support::Convolve;
namespace fs = std::filesystem;

namespace {

std::vector<double> LowpassTaps() {
    std::vector<double> taps(1024);
    EXPECT_EQ(DesignLowpass(100.0 / 44100.0, taps.data(), 1024, FIR_WINDOW_HAMMING, 0), STATUS_OK);
    return taps;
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
                ASSERT_NEAR(y[i], want[i], c.tolerance) << c.options << " ch " << ch << " i " << i;
        }
        EXPECT_EQ(files(), (std::vector<std::string>{"in.wav", "out.wav"}));
        fs::remove(path("out.wav"));
    }
}

// With more workers than channels a stream is cut into segments, each primed with the
// samples before it: the output is what one worker gives and the exact convolution.
TEST_F(FilterhostCli, WorkersOnSegmentsOfOneChannelGiveOneWorkersOutput) {
    WavData in;
    in.sampleRate = 44100;
    in.channels = 1;
    in.encoding = WavEncoding::Float64;
    in.interleaved = support::Noise(300000, 11); // several segments of the chosen block
    std::string error;
    ASSERT_TRUE(WriteWav(path("in.wav"), in, &error)) << error;
    const std::vector<double> want = Convolve(in.interleaved, LowpassTaps(), 511);
    std::vector<double> one;
    // The summary names the workers: as many as the segments, at most the threads asked
    // for; without --threads as with one per processor.
    const std::string processors =
        std::to_string(std::max(1u, std::thread::hardware_concurrency()));
    const std::pair<std::string, std::string> runs[] = {{"--threads 1", "by 1 worker,"},
                                                        {"--threads 3", "by 3 workers,"},
                                                        {"--threads 7", "by 4 workers,"},
                                                        {"", ""},
                                                        {"--threads " + processors, ""}};
    std::string byDefault;
    for (const auto& [threads, workers] : runs) {
        CommandResult r = filterhost("process " + Quoted(path("in.wav")) + " " +
                                     Quoted(path("out.wav")) + " " + threads);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(workers), std::string::npos) << threads << ": " << r.out;
        const size_t at = r.out.find(" by ");
        ASSERT_NE(at, std::string::npos) << r.out;
        const std::string by = r.out.substr(at, r.out.find(',', at) - at);
        if (threads.empty()) {
            byDefault = by;
        } else if (workers.empty()) {
            EXPECT_EQ(by, byDefault) << threads;
        }
        WavData out;
        ASSERT_TRUE(ReadWav(path("out.wav"), &out, &error)) << error;
        ASSERT_EQ(out.interleaved.size(), want.size()) << threads;
        if (one.empty()) one = out.interleaved;
        for (size_t i = 0; i < want.size(); ++i) {
            ASSERT_NEAR(out.interleaved[i], want[i], 1e-12) << threads << ", frame " << i;
            ASSERT_NEAR(out.interleaved[i], one[i], 1e-13) << threads << ", frame " << i;
        }
    }
}

// A run that needs more memory than the machine (or its limits) leaves is refused with one
// line naming the channels, the taps and the estimate, before any audio is read.
TEST_F(FilterhostCli, RunsThatCannotFitAreRefusedBeforeAnyWork) {
    WavData in;
    in.sampleRate = 44100;
    in.channels = 24;
    in.encoding = WavEncoding::Pcm16;
    in.interleaved.assign(24 * 1000, 0.1);
    std::string error;
    ASSERT_TRUE(WriteWav(path("in.wav"), in, &error));
    const std::string io = Quoted(path("in.wav")) + " " + Quoted(path("out.wav"));
    {
        const std::vector<double> flat(262144, 1.0 / 262144);
        std::ofstream f(path("long.flt"), std::ios::binary);
        f.write(reinterpret_cast<const char*>(flat.data()),
                static_cast<std::streamsize>(flat.size() * sizeof(double)));
    }
    struct Case {
        const char* what;
        std::string before, options;
        const char* mentions; // empty: the run fits
    };
    std::vector<Case> cases = {
        {"a limit below the estimate", "FILTERHOST_MEMORY_LIMIT=50000000 ",
         "--set 'Fir Length=65536'", "24 channels at 65536 taps need about"},
        {"a limit above it", "FILTERHOST_MEMORY_LIMIT=4000000000 ", "--set 'Fir Length=1024'", ""},
        // A filter longer than the input reaches is built as far as it reaches; the
        // message names the filter's own length.
        {"a long filter on a short input", "FILTERHOST_MEMORY_LIMIT=60000000 ",
         "--custom-filter " + Quoted(path("long.flt")) + " --threads 2 --no-compensate", ""},
        {"a long filter kept whole for its tail", "FILTERHOST_MEMORY_LIMIT=60000000 ",
         "--custom-filter " + Quoted(path("long.flt")) + " --threads 2 --no-compensate --keep-tail",
         "24 channels at 262144 taps need about"},
        // The instances are as many as the workers, not as the channels.
        {"24 channels on 2 workers", "FILTERHOST_MEMORY_LIMIT=150000000 ",
         "--set 'Fir Length=65536' --threads 2", ""},
        {"24 channels on 24 workers", "FILTERHOST_MEMORY_LIMIT=150000000 ",
         "--set 'Fir Length=65536' --threads 24", "24 channels at 65536 taps need about"},
    };
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The address space limit (sanitizer runtimes reserve more than any such limit).
    cases.push_back({"ulimit -v", "ulimit -v 500000; ", "--set 'Fir Length=131072' --threads 24",
                     "24 channels at 131072 taps need about"});
#endif
    for (const Case& c : cases) {
        CommandResult r = filterhost("process " + io + " " + c.options, true, c.before);
        if (!*c.mentions) {
            EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
            fs::remove(path("out.wav"));
            continue;
        }
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.err.rfind("filterhost: not enough memory: ", 0), 0u) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(c.mentions), std::string::npos) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(" available"), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": " << r.err;
        EXPECT_EQ(files(), (std::vector<std::string>{"in.wav", "long.flt"})) << c.what;
    }
}

// Memory that runs out while an instance builds its filter (one of the plug-in's page
// mappings refused) ends the run with one line and exit 1, whichever instance it was: the
// first, measured on the main thread, or one built on a worker. The effect would
// otherwise stay unbuilt and fill its channel with silence.
TEST_F(FilterhostCli, AFilterBuildWithoutMemoryEndsTheRun) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' builds take the plug-in's buffers from the heap";
#endif
    WavData in;
    in.sampleRate = 44100;
    in.channels = 6;
    in.encoding = WavEncoding::Pcm16;
    in.interleaved.assign(6 * 20000, 0.1);
    std::string error;
    ASSERT_TRUE(WriteWav(path("in.wav"), in, &error));
    const std::string io = Quoted(path("in.wav")) + " " + Quoted(path("out.wav"));
    const struct {
        const char* what;
        const char* environment;
    } cases[] = {{"the first instance", "FILTER_TEST_FAIL_MAPPING=1"},
                 {"a worker's instance", "FILTER_TEST_FAIL_MAPPING=1 FILTER_TEST_FAIL_MAPPING_WORKERS=1"}};
    for (const auto& c : cases) {
        CommandResult r = filterhost("process " + io + " --set 'Fir Length=65536' --threads 6",
                                     true,
                                     std::string("env ") + c.environment +
                                         " LD_PRELOAD=" + Quote(FAIL_PLUGIN_MAPPING_LIBRARY) + " ");
        EXPECT_EQ(r.status, 1) << c.what << ": " << r.err;
        EXPECT_EQ(r.err.rfind("filterhost: not enough memory", 0), 0u) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find("the effect could not build its filter"), std::string::npos)
            << c.what << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": " << r.err;
        EXPECT_EQ(files(), (std::vector<std::string>{"in.wav"})) << c.what;
        fs::remove(path("out.wav"));
    }
}

// A floating-point input with samples that are not numbers: each is filtered as silence
// (one would otherwise turn every output sample it reaches, a whole transform's worth,
// into NaN, or full scale in an integer output), with one warning. The output is that of
// the input with those samples at 0, on one worker and cut into segments alike (in each
// chunk, and far apart, where the workers read their own segments).
TEST_F(FilterhostCli, NonFiniteInputSamplesAreFilteredAsSilence) {
    std::vector<double> x(200000);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = 0.5 * std::sin(0.01 * double(i)) + 0.1 * std::sin(0.7 * double(i));
    std::vector<double> zeroed = x;
    const double bad[] = {std::nan(""), HUGE_VAL, -HUGE_VAL};
    const size_t at[] = {5000, 120000, 199999};
    for (int k = 0; k < 3; ++k) {
        x[at[k]] = bad[k];
        zeroed[at[k]] = 0.0;
    }
    std::string error;
    ASSERT_TRUE(WriteWav(path("bad.wav"), Mono(44100, WavEncoding::Float32, x), &error));
    ASSERT_TRUE(WriteWav(path("zeroed.wav"), Mono(44100, WavEncoding::Float32, zeroed), &error));
    for (const char* options : {"--threads 1 --bits float", "--threads 4 --block 512 --bits 16",
                                "--threads 4 --bits 16"}) {
        CommandResult r = filterhost("process " + Quoted(path("bad.wav")) + " " +
                                     Quoted(path("out.wav")) + " " + options);
        ASSERT_EQ(r.status, 0) << options << ": " << r.err;
        EXPECT_NE(r.err.find("holds samples that are not numbers (NaN or infinity)"),
                  std::string::npos) << options << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << options << ": " << r.err;
        r = filterhost("process " + Quoted(path("zeroed.wav")) + " " + Quoted(path("ref.wav")) +
                       " -q " + options);
        ASSERT_EQ(r.status, 0) << options << ": " << r.err;
        EXPECT_EQ(r.err, "") << options;
        WavData out, ref;
        ASSERT_TRUE(ReadWav(path("out.wav"), &out, &error)) << error;
        ASSERT_TRUE(ReadWav(path("ref.wav"), &ref, &error)) << error;
        ASSERT_EQ(out.interleaved.size(), x.size()) << options;
        EXPECT_TRUE(out.interleaved == ref.interleaved) << options;
    }
}

// A long filter on many channels, each a lane of its own, is filtered in blocks of L + 1
// (transforms of 2L), whose instances and chunks take less than half the memory of the
// fastest block's; one channel keeps the fastest block. The run fits a limit that the
// fastest block's buffers alone would pass.
TEST_F(FilterhostCli, ManyChannelsOfALongFilterTakeTheBlockOfLeastMemory) {
    const struct {
        int channels;
        const char* limit;
        const char* mentions;
    } cases[] = {{12, "FILTERHOST_MEMORY_LIMIT=150000000 ", "in blocks of 65537 (chosen for memory)"},
                 {1, "", "in blocks of 196609 (chosen for speed)"}};
    for (const auto& c : cases) {
        WavData in;
        in.sampleRate = 44100;
        in.channels = c.channels;
        in.encoding = WavEncoding::Pcm16;
        in.interleaved.assign(size_t(c.channels) * 600000, 0.0);
        for (size_t i = 0; i < in.interleaved.size(); i += 997)
            in.interleaved[i] = 0.25;
        std::string error;
        ASSERT_TRUE(WriteWav(path("in.wav"), in, &error));
        CommandResult r = filterhost("process " + Quoted(path("in.wav")) + " " +
                                         Quoted(path("out.wav")) +
                                         " --set 'Fir Length=65536' --threads 15",
                                     true, c.limit);
        EXPECT_EQ(r.status, 0) << c.channels << ": " << r.err;
        EXPECT_NE(r.out.find(c.mentions), std::string::npos) << c.channels << ": " << r.out;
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
    // The block follows the domain: long in the time domain, whose FIR state keeps its
    // transforms to 2L; L + 1 in the frequency domain, whose transform the block sets.
    struct Case {
        const char* sets;
        std::vector<double> want;
        const char* block;
    };
    const Case cases[] = {
        {"--set 'Filter Type=High-Pass' --set 'High Freq [Hz]=1000' --no-compensate",
         Convolve(in.interleaved, highpass), "in blocks of 7169 (chosen for speed)"},
        {"--set 'Filter Type=2' --set 'High Freq [Hz]=1000' --set 'Filtering=Frequency'",
         Convolve(in.interleaved, highpass, 511), "in blocks of 1025 (chosen for speed)"},
        {"--set 'Bypass=ON'", in.interleaved, ""},
    };
    for (const Case& c : cases) {
        CommandResult r = filterhost("process " + Quoted(path("in.wav")) + " " +
                                     Quoted(path("out.wav")) + " " + c.sets);
        ASSERT_EQ(r.status, 0) << c.sets << ": " << r.err;
        EXPECT_EQ(r.err, "") << c.sets;
        EXPECT_NE(r.out.find(c.block), std::string::npos) << c.sets << ": " << r.out;
        WavData out;
        ASSERT_TRUE(ReadWav(path("out.wav"), &out, &error));
        ASSERT_EQ(out.interleaved.size(), c.want.size());
        for (size_t i = 0; i < c.want.size(); ++i)
            ASSERT_NEAR(out.interleaved[i], c.want[i], 1e-9) << c.sets << " " << i;
    }
}

// Every failure: nonzero exit, exactly one line on stderr naming the problem, no OUT.
TEST_F(FilterhostCli, ErrorsAreOneLineAndLeaveNoOutput) {
    std::string error;
    ASSERT_TRUE(WriteWav(path("in.wav"),
                         Mono(8000, WavEncoding::Pcm16, std::vector<double>(100, 0.1)), &error));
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
        {"bad thread count", "process " + io + " --threads 0", "--threads", true},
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
    EXPECT_NE(svg.find("class=\"group-delay\""), std::string::npos);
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


// Outputs are written into: FIFOs and devices are not replaced, symlinks stay symlinks,
// standard input and output work, and an existing file is replaced only when complete.
TEST_F(FilterhostFiles, OutputKinds) {
    auto isLink = [&](const std::string& name) {
        struct stat st;
        return lstat(path(name).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    };
    // Names as long as a folder entry may be (255 bytes): the temporary file beside them
    // must fit too.
    const std::string longName = std::string(251, 'n') + ".wav";
    std::string longUtf8;
    for (int i = 0; i < 125; ++i)
        longUtf8 += "\xc3\xa9";
    longUtf8 += ".wav";
    // A read-only file is refused as sox refuses it; root may write any file, so the run
    // is made as nobody where the test runs as root.
    const bool root = geteuid() == 0;
    const std::string asUser = root ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    // That user must reach filterhost and the test folder (a build tree in a private
    // folder keeps it out: the case is left out there).
    const bool canDrop = !root || shell("chmod 777 . && " + asUser + "FH --version").status == 0;
    std::vector<ShellCase> cases = {
        {"new file", "FH -q process in.wav a.wav", 0, "",
         [&](const std::string& w) { expectFiltered("a.wav", w); }},
        {"existing file keeps its mode",
         "echo old > b.wav && chmod 640 b.wav && FH -q process in.wav b.wav", 0, "",
         [&](const std::string& w) {
             expectFiltered("b.wav", w);
             struct stat st;
             ASSERT_EQ(stat(path("b.wav").c_str(), &st), 0);
             EXPECT_EQ(st.st_mode & 0777, 0640u) << w;
         }},
        {"symlink to a file", "echo old > t.wav && ln -s t.wav l.wav && FH -q process in.wav l.wav",
         0, "",
         [&](const std::string& w) {
             EXPECT_TRUE(isLink("l.wav")) << w;
             expectFiltered("t.wav", w);
         }},
        {"dangling symlink", "ln -s made.wav d.wav && FH -q process in.wav d.wav", 0, "",
         [&](const std::string& w) {
             EXPECT_TRUE(isLink("d.wav")) << w;
             expectFiltered("made.wav", w);
         }},
        {"FIFO", "mkfifo f.wav && { cat f.wav > got.wav & } && FH -q process in.wav f.wav; wait", 0,
         "",
         [&](const std::string& w) {
             struct stat st;
             ASSERT_EQ(lstat(path("f.wav").c_str(), &st), 0);
             EXPECT_TRUE(S_ISFIFO(st.st_mode)) << w;
             expectFiltered("got.wav", w);
         }},
        {"character device", "FH -q process in.wav /dev/null", 0, "",
         [&](const std::string& w) {
             struct stat st;
             ASSERT_EQ(stat("/dev/null", &st), 0);
             EXPECT_TRUE(S_ISCHR(st.st_mode)) << w;
         }},
        {"standard output through a pipe", "FH process in.wav - | cat > piped.wav", 0,
         "standard output: 2000 frames",
         [&](const std::string& w) { expectFiltered("piped.wav", w); }},
        {"standard input", "FH -q process - stdin.wav < in.wav", 0, "",
         [&](const std::string& w) { expectFiltered("stdin.wav", w); }},
        {"standard input from a pipe", "cat in.wav | FH -q process - pipein.wav", 0, "",
         [&](const std::string& w) { expectFiltered("pipein.wav", w); }},
        {"FIFO as the input",
         "mkfifo fin.wav && { cat in.wav > fin.wav & } && FH -q process fin.wav fifoin.wav; wait",
         0, "", [&](const std::string& w) { expectFiltered("fifoin.wav", w); }},
        {"folder", "mkdir sub && FH process in.wav sub", 1, "sub: it is a folder", nullptr},
        {"a new and an existing file of the longest name",
         "FH -q process in.wav " + longName + " && echo old > " + longUtf8 +
             " && FH -q process in.wav " + longUtf8,
         0, "",
         [&](const std::string& w) {
             expectFiltered(longName, w);
             expectFiltered(longUtf8, w);
         }},
    };
    if (canDrop) {
        cases.push_back({"a read-only file",
                         "echo old > ro.wav && chmod 444 ro.wav && chmod 777 . && " + asUser +
                             "FH process in.wav ro.wav",
                         1, "cannot write ro.wav: Permission denied", [&](const std::string& w) {
                             EXPECT_EQ(ReadText(path("ro.wav")), "old\n") << w;
                         }});
    }
    run(cases);
    if (HaveSndfile()) {
        run({{"FLAC to a pipe is refused",
              "FH -q process in.wav in.flac && FH process in.flac - > /dev/null", 1,
              "cannot be written to a pipe or device (name a file, or use --type wav", nullptr}});
        // u-law in WAV: the container streams, its samples do not, so the refusal names
        // the sample types that do; the one chosen then goes through.
        std::string ulaw("RIFF\x36\x02\0\0WAVEfmt \x12\0\0\0\x07\0\x01\0\x40\x1f\0\0"
                         "\x40\x1f\0\0\x01\0\x08\0\0\0data\x00\x02\0\0",
                         46);
        for (int i = 0; i < 512; ++i)
            ulaw += char(0x80 + (i * 37) % 96);
        std::ofstream(path("ulaw.wav"), std::ios::binary) << ulaw;
        run({{"u-law WAV to a pipe", "FH process ulaw.wav - --type wav > /dev/null", 1,
              "use --bits 8, 16, 24, 32, float or double, or --type au", nullptr},
             {"u-law WAV to a pipe as 16-bit PCM",
              "FH -q process ulaw.wav - --bits 16 | cat > u.wav", 0, "", [&](const std::string& w) {
                  WavData out;
                  std::string error;
                  ASSERT_TRUE(ReadWav(path("u.wav"), &out, &error)) << w << ": " << error;
                  EXPECT_EQ(out.frames(), 512) << w;
                  EXPECT_EQ(out.encoding, WavEncoding::Pcm16) << w;
              }}});
    }
    // All-or-nothing: a run that fails leaves the old file as it was.
    std::ofstream(path("keep.wav")) << "old";
    CommandResult r = shell("FH process in.wav keep.wav --set 'Fir Length=3'");
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(ReadText(path("keep.wav")), "old");
}

// Two outputs of one run that are one file, or a side output (state, picture, table)
// that is one of the run's inputs, are refused before anything is written: the input
// stays as it was. OUT may still be IN, and --state-out may be --state-in.
TEST_F(FilterhostFiles, OutputsThatAreAnotherFileOfTheRun) {
    const std::string before = ReadText(path("in.wav"));
    auto inputKept = [&](const std::string& w) {
        EXPECT_EQ(ReadText(path("in.wav")), before) << w;
        EXPECT_FALSE(fs::exists(path("o.wav"))) << w;
    };
    const std::vector<ShellCase> cases = {
        {"OUT and --state-out on standard output", "FH process in.wav - --state-out - > o.wav", 2,
         "OUT and --state-out both write standard output",
         [&](const std::string& w) {
             EXPECT_EQ(ReadText(path("o.wav")), "") << w;
             fs::remove(path("o.wav"));
         }},
        {"OUT and --state-out one file", "FH process in.wav o.wav --state-out ./o.wav", 2,
         "OUT and --state-out name one file", inputKept},
        {"--state-out the input", "FH process in.wav o.wav --state-out in.wav", 2,
         "--state-out in.wav is the input IN", inputKept},
        {"--state-out the input through a link",
         "ln -s in.wav link.wav && FH process in.wav o.wav --state-out link.wav", 2,
         "is the input IN", inputKept},
        {"--svg and --csv one new file",
         "FH response --svg r.txt --csv ../" + dir.filename().string() + "/r.txt", 2,
         "--svg and --csv name one file",
         [&](const std::string& w) { EXPECT_FALSE(fs::exists(path("r.txt"))) << w; }},
        {"--svg the state read",
         "FH -q params --state-out s.state && FH editor --svg s.state "
         "--state-in s.state",
         2, "--svg s.state is the input --state-in",
         [&](const std::string& w) { EXPECT_EQ(fs::file_size(path("s.state")), 306u) << w; }},
        {"a state file updated in place",
         "FH -q params --state-in s.state --state-out s.state --set 'Fir Length=64'", 0, "",
         nullptr},
        {"both to a device", "FH -q response --svg /dev/null --csv /dev/null", 0, "", nullptr},
    };
    run(cases);
}

namespace {

void WriteTaps(const std::string& path, const std::vector<double>& taps) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(taps.data()),
            static_cast<std::streamsize>(taps.size() * sizeof(double)));
}

} // namespace

// A setting the effect refuses or changes, and taps that cannot make a filter: one line,
// the right exit code, no output.
TEST_F(FilterhostFiles, SettingsAndTapsThatDoNotTakeAreErrors) {
    WriteTaps(path("nan.flt"), {0.5, std::nan(""), 0.25});
    WriteTaps(path("ok.flt"), {0.25, 0.5, 0.25});
    WriteTaps(path("zero.flt"), std::vector<double>(64, 0.0));
    std::vector<ShellCase> cases = {
        {"taps that are all zero", "FH process in.wav o.wav --custom-filter zero.flt", 1,
         "built no filter", nullptr},
        {"cutoff at half the rate", "FH process in.wav o.wav --set 'Low Freq [Hz]=22050'", 2,
         "Low Freq [Hz]=22050 did not take: the effect reports 100.0", nullptr},
        {"negative cutoff", "FH process in.wav o.wav --set 'Low Freq [Hz]=-5'", 2,
         "Low Freq [Hz]=-5 did not take", nullptr},
        {"length above the limit", "FH process in.wav o.wav --set 'Fir Length=1000000000'", 2,
         "Fir Length=1000000000 did not take: the effect reports 131072", nullptr},
        {"cutoff the filter type does not use",
         "FH process in.wav o.wav --set 'High Freq [Hz]=500'", 2, "no such parameter", nullptr},
        {"band edges the wrong way round",
         "FH process in.wav o.wav --set 'Filter Type=Band-Pass' --set 'Low Freq [Hz]=5000' "
         "--set 'High Freq [Hz]=3000'",
         2, "did not take", nullptr},
        {"an assignment without =", "FH process in.wav o.wav --set 'Low Freq [Hz]'", 2,
         "expected NAME=VALUE", nullptr},
        {"an empty length", "FH process in.wav o.wav --set 'Fir Length='", 2,
         "bad value \"\" for Fir Length: expected an integer", nullptr},
        {"an argument too many", "FH params extra", 2, "unexpected argument \"extra\" for params",
         nullptr},
        {"help for no such command", "FH help nosuch", 2, "unknown command \"nosuch\"", nullptr},
        {"a sample rate of 0", "FH params --rate 0", 2, "bad value \"0\" for --rate", nullptr},
        {"custom type without a file", "FH process in.wav o.wav --set 'Filter Type=Custom Filter'",
         1, "needs a taps file", nullptr},
        {"taps that are not finite", "FH process in.wav o.wav --custom-filter nan.flt", 1,
         "1 of 3 taps that are not finite", nullptr},
        {"a WAV file named as taps", "cp in.wav wav.flt && FH process in.wav o.wav --custom-filter wav.flt",
         1, "is a WAV audio file, not raw 64-bit taps", nullptr},
        {"bad output folder before any work", "FH process in.wav no/dir/o.wav", 1,
         "cannot write no/dir/o.wav", nullptr},
        {"bad --state-out folder before any work",
         "FH process in.wav o.wav --state-out no/dir/s.state", 1, "no/dir/s.state", nullptr},
        {"bad --svg folder before any work", "FH response --svg no/dir/r.svg", 1, "no/dir/r.svg",
         nullptr},
    };
    run(cases);
    EXPECT_EQ(files(),
              (std::vector<std::string>{"in.wav", "nan.flt", "ok.flt", "wav.flt", "zero.flt"}));
    // The frequency domain reports at most block - 1 taps: not a refusal.
    run({{"length in the frequency domain",
          "FH -q params --block 512 --set Filtering=Frequency --set 'Fir Length=2000'", 0, "",
          nullptr},
         {"short custom filter in the frequency domain",
          "FH -q process in.wav o.wav --set Filtering=Frequency --custom-filter ok.flt", 0, "",
          nullptr}});
}

// The band-pass edges give the same band in either order of the --sets, also where the
// new lower edge is the old upper one (1000 Hz) or the new upper edge the old lower one
// (100 Hz), so that sending them in the given order would refuse one.
TEST_F(FilterhostFiles, OrderOfSetsDoesNotMatter) {
    const std::string band = "--set 'Filter Type=Band-Pass' ";
    const struct {
        std::string sets;
        const char* low;
        const char* high;
    } cases[] = {
        {band + "--set 'Low Freq [Hz]=3000' --set 'High Freq [Hz]=5000'", "3000.0", "5000.0"},
        {band + "--set 'High Freq [Hz]=5000' --set 'Low Freq [Hz]=3000'", "3000.0", "5000.0"},
        {"--set 'High Freq [Hz]=5000' --set 'Low Freq [Hz]=3000' " + band, "3000.0", "5000.0"},
        {band + "--set 'Low Freq [Hz]=200' --set 'High Freq [Hz]=400'", "200.0", "400.0"},
        {band + "--set 'Low Freq [Hz]=1000' --set 'High Freq [Hz]=2000'", "1000.0", "2000.0"},
        {band + "--set 'High Freq [Hz]=2000' --set 'Low Freq [Hz]=1000'", "1000.0", "2000.0"},
        {band + "--set 'Low Freq [Hz]=50' --set 'High Freq [Hz]=100'", "50.0", "100.0"},
        {band + "--set 'High Freq [Hz]=100' --set 'Low Freq [Hz]=50'", "50.0", "100.0"},
    };
    // The value shown on the parameter's own line of the listing.
    auto shown = [](const std::string& listing, const std::string& name) {
        const size_t at = listing.find(name);
        if (at == std::string::npos) return std::string();
        const std::string line = listing.substr(at, listing.find('\n', at) - at);
        std::istringstream words(line.substr(name.size()));
        std::string type, value;
        words >> type >> value;
        return value;
    };
    for (const auto& c : cases) {
        CommandResult r = shell("FH params " + c.sets);
        ASSERT_EQ(r.status, 0) << c.sets << ": " << r.err;
        EXPECT_EQ(shown(r.out, "Low Freq [Hz]"), c.low) << c.sets << "\n" << r.out;
        EXPECT_EQ(shown(r.out, "High Freq [Hz]"), c.high) << c.sets << "\n" << r.out;
    }
}

// Aligned output against a direct convolution: linear-phase custom taps of odd and even
// length, a burst at the very end that the causal stream would cut, and taps that are
// not linear-phase (no delay unless --delay says).
TEST_F(FilterhostFiles, AlignedOutputEqualsTheShiftedConvolution) {
    WavData burst;
    burst.sampleRate = 8000;
    burst.channels = 1;
    burst.encoding = WavEncoding::Float64;
    for (int i = 0; i < 900; ++i)
        burst.interleaved.push_back(i >= 860 ? std::sin(0.9 * i) : 0.0);
    std::string error;
    ASSERT_TRUE(WriteWav(path("burst.wav"), burst, &error));
    std::vector<double> odd(201), even(200), skew(150);
    for (size_t i = 0; i < odd.size(); ++i)
        odd[i] = std::exp(-std::pow((double(i) - 100) / 30, 2)) / 50;
    for (size_t i = 0; i < even.size(); ++i)
        even[i] = (double(i) < 100 ? 1.0 : -1.0) * std::exp(-std::abs(double(i) - 99.5) / 20) / 20;
    for (size_t i = 0; i < skew.size(); ++i)
        skew[i] = std::exp(-double(i) / 25) / 25;
    // Longer than the input reaches (its 900 frames and the delay): the effect is given
    // only the taps the output meets, the delay still decided on the whole filter.
    std::vector<double> longOdd(2201), longSkew(1500);
    for (size_t i = 0; i < longOdd.size(); ++i)
        longOdd[i] = std::exp(-std::pow((double(i) - 1100) / 300, 2)) / 500;
    for (size_t i = 0; i < longSkew.size(); ++i)
        longSkew[i] = std::exp(-double(i) / 250) / 250;
    WriteTaps(path("odd.flt"), odd);
    WriteTaps(path("even.flt"), even);
    WriteTaps(path("skew.flt"), skew);
    WriteTaps(path("long-odd.flt"), longOdd);
    WriteTaps(path("long-skew.flt"), longSkew);
    struct Case {
        const char* taps;
        const std::vector<double>* h;
        std::string options;
        size_t delay;
        const char* note; // in stderr
        bool keepsBurst;  // the end's burst comes out, where the causal stream cuts it
    };
    const Case cases[] = {
        {"odd.flt", &odd, "", 100, "", true},
        {"odd.flt", &odd, "--set Filtering=Frequency --block 64", 100, "", true},
        {"even.flt", &even, "", 99, "", true}, // antisymmetric
        {"skew.flt", &skew, "", 0, "not symmetric", false},
        {"skew.flt", &skew, "--delay=20", 20, "", false},
        {"odd.flt", &odd, "--no-compensate", 0, "", false},
        {"long-odd.flt", &longOdd, "", 1100, "", true},
        {"long-odd.flt", &longOdd, "--set Filtering=Frequency --threads 3", 1100, "", true},
        {"long-skew.flt", &longSkew, "", 0, "not symmetric", false},
        {"long-skew.flt", &longSkew, "--delay=700", 700, "", false},
        // A delay past the input's end: the taps before D - 900 meet no output either.
        {"long-skew.flt", &longSkew, "--delay=1200", 1200, "", false},
        {"long-odd.flt", &longOdd, "--delay=1999 --threads 2", 1999, "", false},
        // So far past the end that no tap meets the output: silence, as without the cut.
        {"long-skew.flt", &longSkew, "--delay=2399", 2399, "", false},
    };
    for (const Case& c : cases) {
        CommandResult r = shell(std::string("FH process burst.wav o.wav --custom-filter ") +
                                c.taps + " " + c.options);
        ASSERT_EQ(r.status, 0) << c.taps << " " << c.options << ": " << r.err;
        EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
        WavData out;
        ASSERT_TRUE(ReadWav(path("o.wav"), &out, &error)) << error;
        ASSERT_EQ(out.frames(), 900);
        const std::vector<double> want = Convolve(burst.interleaved, *c.h, c.delay);
        const std::vector<double> causal = Convolve(burst.interleaved, *c.h);
        double energy = 0, causalEnergy = 0;
        for (size_t i = 0; i < want.size(); ++i) {
            ASSERT_NEAR(out.interleaved[i], want[i], 1e-12)
                << c.taps << " " << c.options << " " << i;
            energy += out.interleaved[i] * out.interleaved[i];
            causalEnergy += causal[i] * causal[i];
        }
        if (c.keepsBurst) {
            EXPECT_GT(energy, 10 * causalEnergy) << c.taps << " " << c.options;
        }
    }
}

// An impulse response with a channel for each input channel, longer than the input reaches:
// each channel is given its own span of taps, the delay decided on the first channel, and
// each output channel is its input convolved with its whole response.
TEST_F(FilterhostFiles, ShortenedResponsesKeepEachChannelsOwnTaps) {
    WavData in;
    in.sampleRate = 8000;
    in.channels = 2;
    in.encoding = WavEncoding::Float64;
    for (int i = 0; i < 700; ++i) {
        in.interleaved.push_back(std::sin(0.3 * i) * (i % 97 < 40 ? 1.0 : 0.2));
        in.interleaved.push_back(i > 600 ? std::cos(0.7 * i) : 0.0);
    }
    WavData ir;
    ir.sampleRate = 8000;
    ir.channels = 2;
    ir.encoding = WavEncoding::Float64;
    const int taps = 3001;
    std::vector<double> h0(taps), h1(taps);
    for (int i = 0; i < taps; ++i) {
        const double t = (double(i) - 1500) / 400;
        h0[i] = std::exp(-t * t) * std::cos(0.05 * (i - 1500)) / 400; // symmetric
        h1[i] = std::exp(-double(i) / 900) * std::sin(0.11 * i) / 300;
        ir.interleaved.push_back(h0[i]);
        ir.interleaved.push_back(h1[i]);
    }
    std::string error;
    ASSERT_TRUE(WriteWav(path("in.wav"), in, &error)) << error;
    ASSERT_TRUE(WriteWav(path("ir.wav"), ir, &error)) << error;
    CommandResult r = shell("FH process in.wav o.wav --custom-filter ir.wav --threads 3");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("delay of 1500 samples removed"), std::string::npos) << r.out;
    WavData out;
    ASSERT_TRUE(ReadWav(path("o.wav"), &out, &error)) << error;
    ASSERT_EQ(out.frames(), 700);
    for (int ch = 0; ch < 2; ++ch) {
        std::vector<double> x;
        for (int i = 0; i < 700; ++i)
            x.push_back(in.interleaved[2 * i + ch]);
        const std::vector<double> want = Convolve(x, ch == 0 ? h0 : h1, 1500);
        for (int i = 0; i < 700; ++i)
            ASSERT_NEAR(out.interleaved[2 * i + ch], want[i], 1e-12) << "channel " << ch << " frame " << i;
    }
}

// A stream no longer than the (shortened) filter takes a block for memory: the run fits a
// limit that the fastest block's run passes, and its output is the exact convolution.
TEST_F(FilterhostFiles, ShortStreamsOfLongFiltersTakeALeanBlock) {
    WavData in;
    in.sampleRate = 44100;
    in.channels = 2;
    in.encoding = WavEncoding::Float64;
    for (int i = 0; i < 20000; ++i) {
        in.interleaved.push_back(std::sin(0.01 * i) * 0.3);
        in.interleaved.push_back(std::cos(0.3 * i) * 0.2);
    }
    std::vector<double> h(300000);
    for (size_t i = 0; i < h.size(); ++i)
        h[i] = std::exp(-double(i) / 3000) * std::sin(0.2 * double(i) + 1) / 200;
    std::string error;
    ASSERT_TRUE(WriteWav(path("short.wav"), in, &error)) << error;
    WriteTaps(path("long.flt"), h);
    const std::string run = "FILTERHOST_MEMORY_LIMIT=9500000 FH process short.wav o.wav "
                            "--custom-filter long.flt";
    CommandResult r = shell(run);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("(chosen for memory)"), std::string::npos) << r.out;
    WavData out;
    ASSERT_TRUE(ReadWav(path("o.wav"), &out, &error)) << error;
    ASSERT_EQ(out.frames(), 20000);
    for (int ch = 0; ch < 2; ++ch) {
        std::vector<double> x;
        for (int i = 0; i < 20000; ++i)
            x.push_back(in.interleaved[2 * i + ch]);
        const std::vector<double> want = Convolve(x, h);
        for (int i = 0; i < 20000; ++i)
            ASSERT_NEAR(out.interleaved[2 * i + ch], want[i], 1e-12) << "channel " << ch << " frame " << i;
    }
    // The blocks of the other choices need more: the fastest (the whole stream in one
    // transform) and L + 1 (transforms of 2L).
    for (const char* block : {" --block 45537", " --block 20001"}) {
        r = shell(run + block);
        EXPECT_EQ(r.status, 1) << block << ": " << r.out;
        EXPECT_NE(r.err.find("not enough memory"), std::string::npos) << block << ": " << r.err;
    }
}

// Inputs without frames are errors; a short input is filtered as far as it goes, with a
// warning, or refused under --strict.
TEST_F(FilterhostFiles, ShortInputs) {
    auto le32 = [](uint32_t v) {
        std::string s(4, '\0');
        for (int i = 0; i < 4; ++i)
            s[i] = char(v >> (8 * i));
        return s;
    };
    const std::string fmt("fmt \x10\0\0\0\x01\0\x01\0\x40\x1f\0\0\x80\x3e\0\0\x02\0\x10\0", 24);
    const std::string head = "RIFF" + le32(1000) + "WAVE" + fmt;
    std::ofstream(path("empty.wav"), std::ios::binary) << head + "data" + le32(0);
    std::ofstream(path("short.wav"), std::ios::binary)
        << head + "data" + le32(200) + std::string(80, '\x01');
    const std::vector<ShellCase> cases = {
        {"no frames", "FH process empty.wav o.wav", 1, "empty.wav holds no audio frames",
         [&](const std::string& w) { EXPECT_FALSE(fs::exists(path("o.wav"))) << w; }},
        {"no frames on standard input", "FH process - o.wav < empty.wav", 1,
         "holds no audio frames",
         [&](const std::string& w) { EXPECT_FALSE(fs::exists(path("o.wav"))) << w; }},
        {"fewer frames than declared", "FH -q process short.wav o.wav 2>&1 >/dev/null | cat >&2", 0,
         "",
         [&](const std::string& w) {
             WavData out;
             std::string error;
             ASSERT_TRUE(ReadWav(path("o.wav"), &out, &error)) << w << error;
             EXPECT_EQ(out.frames(), 40) << w;
             fs::remove(path("o.wav"));
         }},
        {"fewer frames than declared, warned", "FH process short.wav o.wav", 0,
         "short.wav: 40 of 100 frames",
         [&](const std::string& w) {
             EXPECT_TRUE(fs::exists(path("o.wav"))) << w;
             fs::remove(path("o.wav"));
         }},
        {"fewer frames than declared, --strict", "FH process short.wav o.wav --strict", 1,
         "40 of 100 frames",
         [&](const std::string& w) { EXPECT_FALSE(fs::exists(path("o.wav"))) << w; }},
    };
    run(cases);
}

// The output's format follows its name, --bits sets the sample type, clipping is counted,
// tags go from input to output.
TEST_F(FilterhostFiles, FormatsBitsClippingAndTags) {
    WavData loud;
    loud.sampleRate = 8000;
    loud.channels = 1;
    loud.encoding = WavEncoding::Float32;
    loud.interleaved = {0.5, 1.5, -2.0, 0.25};
    std::string error;
    ASSERT_TRUE(WriteWav(path("loud.wav"), loud, &error));
    WavData quiet = loud;
    quiet.interleaved = support::Noise(2000, 5, 0.3);
    ASSERT_TRUE(WriteWav(path("quiet.wav"), quiet, &error));
    auto encodingOf = [&](const std::string& name, WavEncoding want) {
        return [=](const std::string& w) {
            WavData out;
            std::string e;
            ASSERT_TRUE(ReadWav(path(name), &out, &e)) << w << ": " << e;
            EXPECT_EQ(out.encoding, want) << w;
        };
    };
    std::vector<ShellCase> cases = {
        {"--bits 24", "FH -q process in.wav b24.wav --bits 24", 0, "",
         encodingOf("b24.wav", WavEncoding::Pcm24)},
        {"--bits=float", "FH -q process in.wav bf.wav --bits=float", 0, "",
         encodingOf("bf.wav", WavEncoding::Float32)},
        {"--bits 32", "FH -q process in.wav b32.wav --bits 32", 0, "",
         encodingOf("b32.wav", WavEncoding::Pcm32)},
        {"--bits double", "FH -q process in.wav bd.wav --bits double", 0, "",
         encodingOf("bd.wav", WavEncoding::Float64)},
        {"--bits 32 to a pipe", "FH -q process in.wav - --bits 32 | cat > p32.wav", 0, "",
         encodingOf("p32.wav", WavEncoding::Pcm32)},
        {"clipped samples counted", "FH process loud.wav c.wav --bits 16 --set Bypass=ON", 0,
         "c.wav: 2 samples clipped", encodingOf("c.wav", WavEncoding::Pcm16)},
        {"dither when bits drop",
         "FH -q process quiet.wav dz.wav --bits 16 --dither && FH -q process quiet.wav d0.wav "
         "--bits 16",
         0, "",
         [&](const std::string& w) {
             // The same samples less the dither: whole LSBs apart, at most one, not all equal.
             WavData dithered, plain;
             std::string e;
             ASSERT_TRUE(ReadWav(path("dz.wav"), &dithered, &e)) << w << ": " << e;
             ASSERT_TRUE(ReadWav(path("d0.wav"), &plain, &e)) << w << ": " << e;
             EXPECT_EQ(dithered.encoding, WavEncoding::Pcm16) << w;
             ASSERT_EQ(dithered.interleaved.size(), plain.interleaved.size()) << w;
             size_t differ = 0;
             for (size_t i = 0; i < plain.interleaved.size(); ++i) {
                 const double d = (dithered.interleaved[i] - plain.interleaved[i]) * 32768;
                 ASSERT_LE(std::fabs(d), 1.0) << w << " " << i;
                 differ += d != 0;
             }
             EXPECT_GT(differ, plain.interleaved.size() / 5) << w;
         }},
        {"bad --bits", "FH process in.wav x.wav --bits 12", 2, "--bits", nullptr},
        {"an extension that names no format", "FH process in.wav x.xyz", 2,
         "cannot tell a format this build writes from the name x.xyz", nullptr},
    };
    if (HaveSndfile()) {
        cases.push_back({"FLAC from the name", "FH -q process in.wav out.flac", 0, "",
                         [&](const std::string& w) {
                             EXPECT_EQ(ReadText(path("out.flac")).substr(0, 4), "fLaC") << w;
                         }});
        cases.push_back({"Ogg Vorbis from the name", "FH -q process in.wav out.ogg", 0, "",
                         [&](const std::string& w) {
                             EXPECT_EQ(ReadText(path("out.ogg")).substr(0, 4), "OggS") << w;
                         }});
        // A decoded lossy file (MP3, Vorbis) into a PCM container, named or to a pipe.
        cases.push_back({"MP3 into WAV is 16-bit PCM",
                         "FH -q process in.wav in.mp3 && FH -q process in.mp3 m.wav", 0, "",
                         encodingOf("m.wav", WavEncoding::Pcm16)});
        cases.push_back({"MP3 to a pipe as WAV",
                         "FH -q process in.wav p.mp3 && FH -q process p.mp3 - --type wav | cat > "
                         "mp.wav",
                         0, "", encodingOf("mp.wav", WavEncoding::Pcm16)});
        cases.push_back({"Vorbis into WAV is 16-bit PCM",
                         "FH -q process in.wav v.ogg && FH -q process v.ogg v.wav", 0, "",
                         encodingOf("v.wav", WavEncoding::Pcm16)});
        cases.push_back({"FLAC on standard input is refused",
                         "FH -q process in.wav in.flac && cat in.flac | FH process - x.wav", 1,
                         "standard input", nullptr});
        cases.push_back({"the genre kept (the last kind of tag)",
                         "sox in.wav --comment 'GENRE=Rockabilly' genre.flac && FH -q process "
                         "genre.flac genre.wav",
                         0, "", [&](const std::string& w) {
                             EXPECT_NE(ReadText(path("genre.wav")).find("Rockabilly"),
                                       std::string::npos)
                                 << w;
                         }});
        cases.push_back(
            {"tags kept",
             "sox in.wav --comment 'filtered by us' tagged.flac && FH -q process "
             "tagged.flac tagged.wav",
             0, "", [&](const std::string& w) {
                 EXPECT_NE(ReadText(path("tagged.wav")).find("filtered by us"), std::string::npos)
                     << w;
             }});
    }
    run(cases);
}

// Command-line conventions: --opt=value, -q, --version, help COMMAND, the command list.
TEST_F(FilterhostFiles, Conventions) {
    // A level beyond full scale (the low-pass keeps it): written as 16 bits, it draws the
    // clipping warning.
    std::string error;
    ASSERT_TRUE(WriteWav(path("loud.wav"),
                         Mono(8000, WavEncoding::Float32, std::vector<double>(4000, 1.5)), &error))
        << error;
    const std::vector<ShellCase> cases = {
        // With standard error closed, the warning goes nowhere: not into the output file
        // that would otherwise take standard error's descriptor.
        {"a closed standard error",
         "FH -q process - quiet.wav --bits 16 < loud.wav && FH process - closed.wav --bits 16 "
         "< loud.wav 2>&- && cmp quiet.wav closed.wav",
         0, "", nullptr},
        // "--" ends the options, so that names beginning with "-" can be passed.
        {"-- before names that begin with -",
         "cp in.wav ./-in.wav && FH -q process -- -in.wav -out.wav && FH -q -- process in.wav "
         "plain.wav",
         0, "",
         [&](const std::string& w) {
             expectFiltered("-out.wav", w);
             expectFiltered("plain.wav", w);
         }},
        {"no option after --", "FH process -- in.wav x.wav -q", 2, "unexpected argument \"-q\"",
         nullptr},
        {"validate --strictness without its value", "FH validate --strictness", 2,
         "option --strictness needs a value", nullptr},
        {"validate takes -- and nothing after it", "FH -q validate --strictness 1 -- x", 2,
         "unexpected argument \"x\" for validate", nullptr},
        {"a closed standard output", "FH -q process in.wav - >&-", 1,
         "cannot write standard output", nullptr},
        {"--opt=value", "FH -q process in.wav a.wav --block=300 '--set=Fir Length=64'", 0, "",
         [&](const std::string& w) { expectFiltered("a.wav", w); }},
        {"--version", "FH --version | grep -q '^filterhost [0-9]'", 0, "", nullptr},
        {"help COMMAND", "FH help process | grep -q 'usage: filterhost process'", 0, "", nullptr},
        {"help lists exit codes", "FH help | grep -q 'exit status: 0'", 0, "", nullptr},
        {"unknown command lists every command", "FH frobnicate", 2,
         "commands: process, taps, params, response, demo, validate, editor, help", nullptr},
        {"quiet means no summary", "test -z \"$(FH -q process in.wav q.wav)\"", 0, "", nullptr},
        // validate parses its own command line, to the same conventions.
        {"validate -q prints nothing when every check passes",
         "test -z \"$(FH -q validate --strictness=1)\" && test -z \"$(FH validate --quiet "
         "--strictness 1)\"",
         0, "", nullptr},
        // Text on a standard output that takes nothing is a failure, in every command.
        {"params to a full disk", "FH params > /dev/full", 1,
         "cannot write standard output: No space left on device", nullptr},
        {"help to a full disk", "FH help process > /dev/full", 1, "cannot write standard output",
         nullptr},
        {"validate to a full disk", "FH validate --strictness 1 > /dev/full", 1,
         "cannot write standard output", nullptr},
        // A state that cannot be written fails the run before OUT replaces its file.
        {"a state to a full disk", "FH -q process in.wav kept.wav --state-out /dev/full; s=$?; "
         "test ! -e kept.wav || exit 9; exit $s", 1,
         "cannot write /dev/full: No space left on device", nullptr},
        {"validate --version", "FH validate --version > v.txt && grep -q '^filterhost [0-9]' v.txt", 0, "",
         nullptr},
        {"validate --plugin=PATH, a plug-in it cannot load",
         "FH validate --strictness=1 --plugin=missing.so", 1, "filterhost: cannot load missing.so",
         nullptr},
        {"a switch takes no value", "FH process in.wav x.wav --strict=1", 2, "takes no value",
         nullptr},
    };
    run(cases);
}

// taps writes the designed taps; --from makes a .flt of an impulse response that loads
// back as the same filter.
TEST_F(FilterhostFiles, TapsCommand) {
    const std::vector<double> designed = LowpassTaps();
    CommandResult r =
        shell("FH -q taps --out lp.flt && FH -q taps --out lp.csv --set 'Fir Length=16'");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string flt = ReadText(path("lp.flt"));
    ASSERT_EQ(flt.size(), designed.size() * 8);
    for (size_t i = 0; i < designed.size(); ++i) {
        double v;
        std::memcpy(&v, flt.data() + 8 * i, 8);
        ASSERT_NEAR(v, designed[i], 1e-15) << i;
    }
    const std::string csv = ReadText(path("lp.csv"));
    EXPECT_EQ(csv.rfind("index,tap\n0,", 0), 0u) << csv;
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 17);
    r = shell("FH -q taps --from in.wav --channel 2 --out ir.flt");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string ir = ReadText(path("ir.flt"));
    ASSERT_EQ(ir.size(), 2000u * 8);
    for (size_t i = 0; i < 2000; ++i) {
        double v;
        std::memcpy(&v, ir.data() + 8 * i, 8);
        ASSERT_EQ(v, input.interleaved[2 * i + 1]) << i;
    }
    r = shell("FH taps --from in.wav --channel 3 --out ir3.flt");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("has 2 channels"), std::string::npos) << r.err;
}

// response: every CSV row is the DTFT at the frequency written and the -3/-6 dB points
// are roots of it, checked against scipy (freqz at the written frequencies, brentq) for
// short to the longest filters; rows are distinct and the group delay of the linear-phase
// design is (L - 1) / 2.
TEST_F(FilterhostFiles, ResponseAgreesWithScipy) {
    if (std::system("/usr/bin/python3 -c 'import scipy.signal' 2>/dev/null") != 0)
        GTEST_SKIP() << "scipy is missing";
    const std::string reference = "/usr/bin/python3 " + Quote(RESPONSE_REFERENCE_PY);
    struct Case {
        const char* what;
        std::string taps;     // makes t.flt
        std::string settings; // the response's own settings
        int stride;           // rows compared
    };
    const std::string custom = "--set 'Filter Type=Custom Filter' --custom-filter t.flt";
    const Case cases[] = {
        {"31 taps", reference + " make 31 3000 44100 t.flt", custom, 1},
        {"the default design", "FH -q taps --out t.flt", "", 1},
        {"4096 taps at 1 kHz",
         "FH -q taps --set 'Fir Length=4096' --set 'Low Freq [Hz]=1000' --out t.flt",
         "--set 'Fir Length=4096' --set 'Low Freq [Hz]=1000'", 1},
        {"65535 taps at 50 Hz",
         "FH -q taps --set 'Fir Length=65535' --set 'Low Freq [Hz]=50' --out t.flt",
         "--set 'Fir Length=65535' --set 'Low Freq [Hz]=50'", 2},
        {"band-pass, both edges", "FH -q taps --set 'Filter Type=Band-Pass' --set 'Low Freq [Hz]=300' --set 'High Freq [Hz]=3000' --out t.flt",
         "--set 'Filter Type=Band-Pass' --set 'Low Freq [Hz]=300' --set 'High Freq [Hz]=3000'", 1},
        {"2^21 taps", reference + " make 2097152 30 44100 t.flt", custom, 20},
    };
    for (const Case& c : cases) {
        CommandResult r = shell(c.taps);
        ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
        r = shell("FH response --csv r.csv " + c.settings + " > summary.txt");
        ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
        r = shell(reference + " check t.flt r.csv 44100 " + std::to_string(c.stride) +
                  " summary.txt");
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.out << r.err;

        std::istringstream lines(ReadText(path("r.csv")));
        std::string line;
        std::getline(lines, line);
        EXPECT_EQ(line, "frequency_hz,magnitude_db,phase_rad,group_delay_samples");
        int rows = 0;
        double last = 0;
        while (std::getline(lines, line)) {
            double f, db, phase, delay;
            ASSERT_EQ(std::sscanf(line.c_str(), "%lf,%lf,%lf,%lf", &f, &db, &phase, &delay), 4)
                << line;
            ASSERT_GT(f, last) << c.what << ": " << line;
            last = f;
            if (c.settings.find("Fir Length=4096") != std::string::npos && db > -60) {
                EXPECT_NEAR(delay, 2047.5, 1e-6) << line;
            }
            ++rows;
        }
        EXPECT_GT(rows, 1900) << c.what;
        EXPECT_EQ(last, 22050.0) << c.what;
    }
}

// The group-delay panel of any length has round ticks whose labels all differ.
TEST_F(FilterhostFiles, GroupDelayAxisLabelsDiffer) {
    for (const char* length : {"31", "1024", "131071"}) {
        CommandResult r = shell(std::string("FH -q response --svg r.svg --set 'Fir Length=") +
                                length + "'");
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string svg = ReadText(path("r.svg"));
        const size_t from = svg.find("class=\"group-delay-axis\"");
        ASSERT_NE(from, std::string::npos) << length;
        const std::string group = svg.substr(from, svg.find("</g>", from) - from);
        std::vector<std::string> labels;
        std::vector<double> values;
        for (size_t at = 0; (at = group.find("text-anchor=\"end\">", at)) != std::string::npos;) {
            at += 18;
            labels.push_back(group.substr(at, group.find('<', at) - at));
            values.push_back(std::atof(labels.back().c_str()));
        }
        ASSERT_GE(labels.size(), 3u) << length;
        for (size_t i = 1; i < labels.size(); ++i)
            EXPECT_NE(labels[i], labels[i - 1]) << length;
        // The delay, (L - 1) / 2, lies within the axis.
        const double delay = (std::atof(length) - 1) / 2;
        EXPECT_LE(*std::min_element(values.begin(), values.end()), delay) << length;
        EXPECT_GE(*std::max_element(values.begin(), values.end()), delay) << length;
        // The panel has frequency labels of its own (1k appears under both panels).
        size_t count = 0;
        for (size_t at = 0; (at = svg.find(">1k<", at)) != std::string::npos; ++at)
            ++count;
        EXPECT_EQ(count, 2u) << length;
    }
}

// Against sox, a tool we did not write: `sox fir` with the same taps removes the same
// delay, so the two outputs agree to float precision.
TEST_F(FilterhostFiles, AgreesWithSoxFir) {
    if (std::system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is missing";
    WavData x;
    x.sampleRate = 44100;
    x.channels = 1;
    x.encoding = WavEncoding::Float32;
    for (int i = 0; i < 5000; ++i)
        x.interleaved.push_back(0.3 * std::sin(0.013 * i) + 0.2 * std::sin(1.7 * i) +
                                (i > 4950 ? 0.4 : 0.0));
    std::string error;
    ASSERT_TRUE(WriteWav(path("x.wav"), x, &error));
    CommandResult r = shell("FH -q taps --set 'Fir Length=255' --set 'Low Freq [Hz]=2000' --out "
                            "t.txt && FH -q taps --set 'Fir Length=255' --set 'Low Freq "
                            "[Hz]=2000' --out t.flt && sox x.wav -e floating-point -b 32 s.wav "
                            "fir t.txt && FH -q process x.wav f.wav --custom-filter t.flt");
    ASSERT_EQ(r.status, 0) << r.err;
    WavData s, f;
    ASSERT_TRUE(ReadWav(path("s.wav"), &s, &error)) << error;
    ASSERT_TRUE(ReadWav(path("f.wav"), &f, &error)) << error;
    ASSERT_EQ(s.frames(), f.frames());
    for (int64_t i = 0; i < f.frames(); ++i)
        ASSERT_NEAR(f.interleaved[i], s.interleaved[i], 2e-6) << i;
}

// A signal while the input stalls (a FIFO whose writer stops after the header) ends the
// run and removes the temporary file; the old output stays as it was.
TEST_F(FilterhostFiles, SignalsRemoveTheTemporaryFile) {
    for (const char* sig : {"INT", "QUIT", "TERM", "HUP"}) {
        fs::remove(path("in.fifo"));
        std::ofstream(path("out.wav")) << "old";
        // The writer sends 1000 bytes and holds the FIFO open until it is killed; the
        // shell waits (bounded) for the temporary file before sending the signal.
        CommandResult r = shell(
            std::string(
                "mkfifo in.fifo && { { head -c 1000 in.wav; exec sleep 20; } "
                "> in.fifo & } && writer=$! && { env --default-signal=INT,QUIT FH -q process in.fifo "
                "out.wav & } && fh=$! && for i in $(seq 400); do ls "
                ".out.wav.* >/dev/null 2>&1 && break; sleep 0.05; done; "
                "ls .out.wav.* >/dev/null 2>&1; seen=$?; kill -") +
            sig + " $fh; wait $fh; status=$?; kill $writer; exit $((seen * 100 + status))");
        EXPECT_EQ(r.status, 128 + (std::string(sig) == "INT"    ? 2
                                   : std::string(sig) == "QUIT" ? 3
                                   : std::string(sig) == "TERM" ? 15
                                                                : 1))
            << sig << " (100 and above: no temporary file seen): " << r.err;
        EXPECT_EQ(ReadText(path("out.wav")), "old") << sig;
        for (const std::string& f : files())
            EXPECT_NE(f[0], '.') << sig << ": " << f;
    }
}
