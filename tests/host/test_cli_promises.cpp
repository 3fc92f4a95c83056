// What the filterhost command promises its users, checked where a fault would show:
// the aligned tail when the input ends just before a chunk's end and over several
// chunks, the permissions of new files, the AIFF names, TPDF dither, and the tap
// limit of a custom filter.
#include "AudioFile.h"
#include "CliFixture.h"
#include "Convolution.h"
#include "Noise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace clitest;
using support::Convolve;

namespace {

// With --block 4096 filterhost reads, filters and writes in chunks of 65536 frames.
constexpr int64_t kChunk = 65536;

void WriteTaps(const std::string& path, const std::vector<double>& taps) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(taps.data()),
               static_cast<std::streamsize>(taps.size() * sizeof(double)));
}

WavData Mono(WavEncoding encoding, std::vector<double> samples) {
    WavData w;
    w.sampleRate = 44100;
    w.channels = 1;
    w.encoding = encoding;
    w.interleaved = std::move(samples);
    return w;
}

} // namespace

// The output is the convolution shifted by (L - 1) / 2 to the very last frame, wherever
// the input ends: within the delay of a chunk's end (the tail needs one more chunk of
// silence), exactly at the delay or at the end, and after more than two chunks.
TEST_F(FilterhostFiles, AlignedTailAtChunkEndsAndOverManyChunks) {
    std::vector<double> h(401); // symmetric: linear phase, delay 200
    for (size_t i = 0; i <= 200; ++i)
        h[i] = h[400 - i] = std::sin(0.05 * double(i + 1)) / (40.0 + double(i));
    WriteTaps(path("h.flt"), h);
    const int64_t lengths[] = {kChunk - 150, kChunk - 200, kChunk - 201, kChunk,
                               2 * kChunk + 1000, 3 * kChunk - 1};
    for (int64_t frames : lengths) {
        // Noise up to the end, so that every output frame has the tail in it.
        const WavData in = Mono(WavEncoding::Float64, support::Noise(size_t(frames), 7));
        std::string error;
        ASSERT_TRUE(WriteWav(path("long.wav"), in, &error)) << error;
        const CommandResult r =
            shell("FH -q process long.wav o.wav --block 4096 --custom-filter h.flt");
        ASSERT_EQ(r.status, 0) << frames << ": " << r.err;
        WavData out;
        ASSERT_TRUE(ReadWav(path("o.wav"), &out, &error)) << error;
        ASSERT_EQ(out.frames(), frames);
        const std::vector<double> want = Convolve(in.interleaved, h, 200);
        for (size_t i = 0; i < want.size(); ++i)
            ASSERT_NEAR(out.interleaved[i], want[i], 1e-12) << frames << " frames, frame " << i;
    }
}

// A new file (OUT, --state-out) gets 0666 less the umask, like any file a program
// creates; an existing OUT keeps its own mode when it is replaced.
TEST_F(FilterhostFiles, NewFilesFollowTheUmask) {
    auto mode = [&](const std::string& name) {
        struct stat st {};
        EXPECT_EQ(stat(path(name).c_str(), &st), 0) << name;
        return int(st.st_mode & 07777);
    };
    const struct {
        const char* mask;
        int want;
    } cases[] = {{"022", 0644}, {"077", 0600}, {"002", 0664}};
    for (const auto& c : cases) {
        fs::remove(path("o.wav"));
        fs::remove(path("o.state"));
        const CommandResult r = shell(std::string("umask ") + c.mask +
                                      " && FH -q process in.wav o.wav --state-out o.state");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(mode("o.wav"), c.want) << "umask " << c.mask;
        EXPECT_EQ(mode("o.state"), c.want) << "umask " << c.mask;
    }
    fs::permissions(path("o.wav"), fs::perms(0640));
    ASSERT_EQ(shell("umask 022 && FH -q process in.wav o.wav").status, 0);
    EXPECT_EQ(mode("o.wav"), 0640);
}

// .aif and .aifc name AIFF files (in any case of the letters); .aiff too.
TEST_F(FilterhostFiles, AifAndAifcMeanAiff) {
    if (!HaveSndfile()) GTEST_SKIP() << "this build writes WAV only";
    for (const char* name : {"o.aif", "o.aifc", "o.aiff", "o.AIF"}) {
        const CommandResult r = shell(std::string("FH -q process in.wav ") + name);
        ASSERT_EQ(r.status, 0) << name << ": " << r.err;
        const std::string head = ReadText(path(name)).substr(0, 12);
        ASSERT_EQ(head.size(), 12u) << name;
        EXPECT_EQ(head.substr(0, 4), "FORM") << name;
        EXPECT_TRUE(head.substr(8, 4) == "AIFF" || head.substr(8, 4) == "AIFC")
            << name << ": " << head.substr(8, 4);
        std::string error;
        auto reader = AudioReader::Open(path(name), &error);
        ASSERT_TRUE(reader) << name << ": " << error;
        EXPECT_EQ(reader->info().frames, input.frames()) << name;
    }
}

// --dither from float and 24-bit input to 16 bits adds triangular noise of two LSB
// peak to peak before the rounding: the dithered output less the plain one is a whole
// number of LSBs, at most one, zero on average, and (for inputs whose fractions of an
// LSB are spread evenly) +1 and -1 each a sixth of the time, where rectangular dither
// of one LSB would give an eighth and no dither none.
TEST_F(FilterhostFiles, DitherIsTriangularOfOneLsb) {
    const size_t n = 40000;
    const struct {
        WavEncoding encoding;
        const char* options;
    } cases[] = {{WavEncoding::Float32, "--set Bypass=ON"},
                 {WavEncoding::Pcm24, "--set Bypass=ON"},
                 {WavEncoding::Float32, "--set 'Filter Type=High-Pass' --set 'High Freq [Hz]=50'"}};
    for (const auto& c : cases) {
        std::string error;
        ASSERT_TRUE(WriteWav(path("hi.wav"), Mono(c.encoding, support::Noise(n, 11, 0.5)), &error))
            << error;
        auto run = [&](const char* out, const char* more) {
            return shell(std::string("FH -q process hi.wav ") + out + " --bits 16 " + c.options +
                         more);
        };
        ASSERT_EQ(run("plain.wav", "").status, 0);
        const CommandResult r = run("dither.wav", " --dither");
        ASSERT_EQ(r.status, 0) << r.err;
        WavData plain, dithered;
        ASSERT_TRUE(ReadWav(path("plain.wav"), &plain, &error)) << error;
        ASSERT_TRUE(ReadWav(path("dither.wav"), &dithered, &error)) << error;
        ASSERT_EQ(dithered.encoding, WavEncoding::Pcm16);
        ASSERT_EQ(plain.interleaved.size(), n);
        ASSERT_EQ(dithered.interleaved.size(), n);
        int64_t sum = 0, up = 0, down = 0;
        for (size_t i = 0; i < n; ++i) {
            const double d = (dithered.interleaved[i] - plain.interleaved[i]) * 32768.0;
            ASSERT_EQ(d, std::round(d)) << i;
            ASSERT_LE(std::fabs(d), 1.0) << c.options << " sample " << i;
            sum += int64_t(d);
            up += d > 0;
            down += d < 0;
        }
        EXPECT_LT(std::fabs(double(sum) / double(n)), 0.01) << c.options;
        EXPECT_NEAR(double(up) / double(n), 1.0 / 6, 0.012) << c.options;
        EXPECT_NEAR(double(down) / double(n), 1.0 / 6, 0.012) << c.options;
    }
}

// A custom filter of exactly 2^21 taps filters; one tap more is refused with one line
// and no output.
TEST_F(FilterhostFiles, CustomFilterOfAtMostTwoToTheTwentyOneTaps) {
    const size_t limit = size_t(1) << 21;
    std::vector<double> h(limit, 0.0);
    for (size_t i = 0; i < 64; ++i)
        h[i] = 1.0 / double(i + 1);
    h[limit - 1] = 0.5; // not symmetric: no delay removed
    WriteTaps(path("max.flt"), h);
    h.push_back(0.25);
    WriteTaps(path("over.flt"), h);
    std::vector<double> x(3000, 0.0);
    x[0] = 1.0;
    std::string error;
    ASSERT_TRUE(WriteWav(path("impulse.wav"), Mono(WavEncoding::Float64, x), &error));

    CommandResult r = shell("FH -q process impulse.wav o.wav --custom-filter max.flt");
    ASSERT_EQ(r.status, 0) << r.err;
    WavData out;
    ASSERT_TRUE(ReadWav(path("o.wav"), &out, &error)) << error;
    ASSERT_EQ(out.frames(), 3000);
    for (size_t i = 0; i < 3000; ++i)
        ASSERT_NEAR(out.interleaved[i], h[i], 1e-12) << i;

    fs::remove(path("o.wav"));
    r = shell("FH process impulse.wav o.wav --custom-filter over.flt");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("2097153 taps"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(fs::exists(path("o.wav")));
}

// A taps file that turns into a FIFO right after filterhost's first look at its name (a
// preloaded shim swaps it; only filterhost loads the shim, whatever the word size of
// timeout and env): the open does not wait for a writer, the file now open is judged
// again and refused as not a file, in one line and without output.
TEST_F(FilterhostFiles, FileSwappedForAFifoAfterTheLookIsRefusedAtOnce) {
    const std::string taps = path("h.flt");
    WriteTaps(taps, {0.25, 0.5, 0.25});
    const CommandResult r =
        shell("timeout 20 env FILTER_TEST_SWAP_PATH=" + Quote(taps) +
              " LD_PRELOAD=" + Quote(SWAP_TO_FIFO_LIBRARY) +
              " ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\""
              " FH process in.wav o.wav --custom-filter " + Quote(taps));
    ASSERT_NE(r.status, 124) << "filterhost waited on the FIFO";
    struct stat st {};
    ASSERT_EQ(lstat(taps.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the shim did not swap the file";
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("is not a file"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(fs::exists(path("o.wav")));
}

// response for a band-pass: the summary names the type, the length and the band from
// its lower to its upper edge, and the -6 dB points lie at both edges.
TEST_F(FilterhostFiles, ResponseSummaryOfABand) {
    const CommandResult r = shell("FH response --svg r.svg --set 'Filter Type=Band-Pass' "
                                  "--set 'Low Freq [Hz]=300' --set 'High Freq [Hz]=3000'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
              "Band-Pass, 1024 taps, 300.0 Hz to 3000.0 Hz at 44100 Hz");
    const size_t at = r.out.find("-6 dB points");
    ASSERT_NE(at, std::string::npos) << r.out;
    std::istringstream points(r.out.substr(at + 12));
    double low = 0, high = 0;
    std::string hz;
    points >> low >> hz >> high;
    EXPECT_NEAR(low, 300.0, 3.0) << r.out;
    EXPECT_NEAR(high, 3000.0, 10.0) << r.out;
}
