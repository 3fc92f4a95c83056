// Impulse responses for custom filters: raw taps and audio files, channels, the
// length limit, resampling, normalisation, and files that must not be waited on.
#include "AudioFile.h"
#include "ImpulseResponse.h"
#include "ReadableFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <thread>
#include <chrono>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <process.h>
#define getpid _getpid
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace filterhost;
namespace fs = std::filesystem;

namespace {

constexpr double kPi = 3.14159265358979323846;

long ProcessId() { return long(getpid()); }

class ImpulseResponseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder_ = fs::temp_directory_path() /
                  ("filter-ir-" + std::string(info->name()) + "-" + std::to_string(ProcessId()));
        fs::create_directories(folder_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    std::string Path(const std::string& name) const { return (folder_ / name).string(); }

    std::string WriteTaps(const std::string& name, const std::vector<double>& taps) const {
        std::ofstream(Path(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(taps.data()),
                   std::streamsize(taps.size() * sizeof(double)));
        return Path(name);
    }
    std::string WriteWav(const std::string& name, int32_t rate,
                         std::vector<std::vector<double>> channels) const {
        Audio a;
        a.sampleRate = rate;
        a.format.encoding = WavEncoding::Float64;
        a.channels = std::move(channels);
        std::string error;
        EXPECT_TRUE(WriteAudio(Path(name), a, &error)) << error;
        return Path(name);
    }

    fs::path folder_;
};

ImpulseResponse Load(const IrSource& r) {
    ImpulseResponse ir;
    std::string error;
    EXPECT_TRUE(LoadImpulseResponse(r, &ir, &error)) << error;
    return ir;
}

std::string Refusal(const IrSource& r) {
    ImpulseResponse ir;
    std::string error;
    EXPECT_FALSE(LoadImpulseResponse(r, &ir, &error)) << r.path;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    return error;
}

TEST_F(ImpulseResponseTest, RawTapsAndAudioChannelsArriveAsWritten) {
    const std::vector<double> taps = {0.5, -0.25, 0.125, 1.0 / 3};
    ImpulseResponse raw = Load({WriteTaps("a.FLT", taps)});
    ASSERT_EQ(raw.channels.size(), 1u);
    EXPECT_EQ(raw.channels[0], taps);
    EXPECT_TRUE(raw.rawTaps);
    EXPECT_EQ(raw.fileRate, 0);

    const std::vector<double> left = {1, 0.5, 0.25}, right = {-1, 0, 0.75};
    const std::string wav = WriteWav("st.wav", 48000, {left, right});
    ImpulseResponse both = Load({wav});
    ASSERT_EQ(both.channels.size(), 2u);
    EXPECT_EQ(both.channels[0], left);
    EXPECT_EQ(both.channels[1], right);
    EXPECT_EQ(both.fileRate, 48000);
    EXPECT_EQ(both.rate, 48000);

    IrSource second{wav};
    second.channel = 2;
    ImpulseResponse one = Load(second);
    ASSERT_EQ(one.channels.size(), 1u);
    EXPECT_EQ(one.channels[0], right);

    // A target rate equal to the file's changes nothing.
    IrSource same{wav};
    same.targetRate = 48000;
    EXPECT_FALSE(Load(same).resampled);
}

TEST_F(ImpulseResponseTest, UnusableResponsesAreRefusedWithOneLine) {
    const std::string wav = WriteWav("st.wav", 44100, {{1, 0}, {0, 1}});
    IrSource third{wav};
    third.channel = 3;
    EXPECT_NE(Refusal(third).find("has 2 channels, not channel 3"), std::string::npos);

    IrSource rawSecond{WriteTaps("one.flt", {1, 2})};
    rawSecond.channel = 2;
    EXPECT_NE(Refusal(rawSecond).find("not channel 2"), std::string::npos);

    EXPECT_NE(Refusal({WriteTaps("nan.flt", {1, NAN, 0})}).find("not a finite number (tap 1)"),
              std::string::npos);
    EXPECT_NE(Refusal({WriteTaps("empty.flt", {})}).find("holds no taps"), std::string::npos);
    EXPECT_NE(Refusal({Path("missing.flt")}).find("no such file"), std::string::npos);
    EXPECT_NE(Refusal({Path("missing.wav")}).find("no such file"), std::string::npos);

    // An audio file named .flt is not read as taps.
    fs::copy_file(wav, Path("audio.flt"));
    EXPECT_NE(Refusal({Path("audio.flt")}).find("is a WAV audio file"), std::string::npos);

    IrSource negative{wav};
    negative.channel = -1;
    EXPECT_NE(Refusal(negative).find("channels count from 1"), std::string::npos);

    EXPECT_NE(Refusal({WriteWav("silent.wav", 44100, {{}})}).find("holds no samples"),
              std::string::npos);

    fs::create_directories(Path("folder.flt"));
    EXPECT_NE(Refusal({Path("folder.flt")}).find("not a regular file"), std::string::npos);
}

TEST_F(ImpulseResponseTest, TheLimitIsTwoToTheTwentyFirstTaps) {
    // Sparse files: the limit is decided from the size, before the taps are read.
    for (const int64_t taps : {kMaxImpulseTaps, kMaxImpulseTaps + 1}) {
        const std::string path = Path(std::to_string(taps) + ".flt");
        std::ofstream(path, std::ios::binary).close();
        fs::resize_file(path, uintmax_t(taps) * sizeof(double));
        ImpulseResponse ir;
        std::string error;
        const bool ok = LoadImpulseResponse({path}, &ir, &error);
        if (taps == kMaxImpulseTaps) {
            EXPECT_TRUE(ok) << error;
            EXPECT_EQ(ir.taps(), kMaxImpulseTaps);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_NE(error.find("2097153 taps, more than the limit of 2097152 taps (2^21"),
                      std::string::npos)
                << error;
        }
    }
    // An audio response is held to the limit at the rate it will run at.
    IrSource small{WriteWav("long.wav", 8000, {std::vector<double>(100, 0.01)})};
    small.maxTaps = 99;
    EXPECT_NE(Refusal(small).find("100 frames, more than the limit of 99 taps"), std::string::npos);
    small.maxTaps = 100;
    EXPECT_EQ(Load(small).taps(), 100);
    if (HaveResampler()) {
        small.maxTaps = 150;
        small.targetRate = 16000; // 200 taps at 16 kHz
        EXPECT_NE(Refusal(small).find("more than the limit of 150 taps at 16000 Hz"),
                  std::string::npos);
    }
}

TEST_F(ImpulseResponseTest, ResamplingKeepsTheGainAtEveryFrequency) {
    // A 200 Hz low-pass-ish response: a Hann-windowed sinc at 48 kHz.
    const int n = 481;
    std::vector<double> h(n);
    for (int i = 0; i < n; ++i) {
        const double t = i - (n - 1) / 2.0, fc = 1000.0 / 48000;
        const double sinc = t == 0 ? 2 * fc : std::sin(2 * kPi * fc * t) / (kPi * t);
        h[size_t(i)] = sinc * (0.5 - 0.5 * std::cos(2 * kPi * i / (n - 1)));
    }
    IrSource r{WriteWav("ir48.wav", 48000, {h})};
    r.targetRate = 44100;
    ImpulseResponse ir;
    std::string error;
    const bool ok = LoadImpulseResponse(r, &ir, &error);
    if (!HaveResampler()) {
        EXPECT_FALSE(ok);
        EXPECT_NE(error.find("cannot resample"), std::string::npos) << error;
        return;
    }
    ASSERT_TRUE(ok) << error;
    EXPECT_TRUE(ir.resampled);
    EXPECT_EQ(ir.rate, 44100);
    EXPECT_EQ(ir.fileRate, 48000);
    EXPECT_NEAR(double(ir.taps()), n * 44100.0 / 48000, 1.0);
    // The gain at DC and at 300 Hz, at each rate, from the taps: the same response.
    auto gain = [](const std::vector<double>& x, double f, double rate) {
        double re = 0, im = 0;
        for (size_t i = 0; i < x.size(); ++i) {
            re += x[i] * std::cos(2 * kPi * f * double(i) / rate);
            im -= x[i] * std::sin(2 * kPi * f * double(i) / rate);
        }
        return std::hypot(re, im);
    };
    for (double f : {0.0, 300.0, 600.0})
        EXPECT_NEAR(gain(ir.channels[0], f, 44100), gain(h, f, 48000), 1e-3) << f << " Hz";
    // Not delayed: the peak stays at the same time.
    const auto peak = std::max_element(ir.channels[0].begin(), ir.channels[0].end());
    EXPECT_NEAR(double(peak - ir.channels[0].begin()), (n - 1) / 2.0 * 44100 / 48000, 1.0);
}

TEST_F(ImpulseResponseTest, NormalisationSetsTheChosenMeasureToOne) {
    const std::vector<double> left = {0.5, 1.5, -0.5}, right = {0.25, 0.25, 0.25};
    const std::string wav = WriteWav("st.wav", 44100, {left, right});
    struct Case {
        IrNormalize how;
        double gain; // one gain for both channels, from the larger measure
    } const cases[] = {
        {IrNormalize::Off, 1.0},
        {IrNormalize::Peak, 1 / 1.5},
        {IrNormalize::Dc, 1 / 1.5},
        {IrNormalize::Energy, 1 / std::sqrt(0.25 + 2.25 + 0.25)},
    };
    for (const Case& c : cases) {
        IrSource r{wav};
        r.normalize = c.how;
        ImpulseResponse ir = Load(r);
        EXPECT_NEAR(ir.gain, c.gain, 1e-15) << IrNormalizeName(c.how);
        for (size_t i = 0; i < left.size(); ++i) {
            EXPECT_NEAR(ir.channels[0][i], left[i] * c.gain, 1e-15);
            EXPECT_NEAR(ir.channels[1][i], right[i] * c.gain, 1e-15);
        }
    }
    // A response whose taps sum below zero: the gain at DC is their magnitude.
    IrSource inverted{WriteTaps("neg.flt", {-0.5, -1.5, 0.5})};
    inverted.normalize = IrNormalize::Dc;
    EXPECT_NEAR(Load(inverted).gain, 1 / 1.5, 1e-15);

    IrSource zeroDc{WriteTaps("hp.flt", {0.5, -1, 0.5})};
    zeroDc.normalize = IrNormalize::Dc;
    EXPECT_NE(Refusal(zeroDc).find("its gain at DC is zero"), std::string::npos);

    // Taps near the ends of the double range: a measure whose squares or sum would leave
    // the range, normalised exactly, or refused where the result cannot be held.
    struct Extreme {
        const char* what;
        std::vector<double> taps;
        IrNormalize how;
        const char* refusal; // null: loads, its largest tap 1 in magnitude
    } const extremes[] = {
        {"energy of a tap whose square is subnormal", {-1.4236392792917251e-161}, IrNormalize::Energy,
         nullptr},
        {"energy of taps whose squares overflow", {1e200, -1e200}, IrNormalize::Energy, nullptr},
        {"gain at DC of taps that overflow their sum", {1.5e308, 1.5e308}, IrNormalize::Dc,
         "past the range"},
        {"gain at DC far below the taps", {1e10, -1e10, 1e-299}, IrNormalize::Dc,
         "too small beside its taps"},
    };
    for (const Extreme& c : extremes) {
        IrSource r{WriteTaps("extreme.flt", c.taps)};
        r.normalize = c.how;
        if (c.refusal) {
            EXPECT_NE(Refusal(r).find(c.refusal), std::string::npos) << c.what << ": " << Refusal(r);
            continue;
        }
        const ImpulseResponse ir = Load(r);
        ASSERT_EQ(ir.channels.size(), 1u) << c.what;
        double peak = 0;
        for (double v : ir.channels[0])
            peak = std::max(peak, std::fabs(v));
        EXPECT_NEAR(peak, c.how == IrNormalize::Energy ? 1 / std::sqrt(double(c.taps.size())) : 1,
                    1e-15)
            << c.what;
    }

    IrNormalize parsed;
    EXPECT_TRUE(ParseIrNormalize("Energy", &parsed));
    EXPECT_EQ(parsed, IrNormalize::Energy);
    EXPECT_FALSE(ParseIrNormalize("loud", &parsed));
}

#if !defined(_WIN32)
// A FIFO has no end until its writer closes it: opening one for taps would hang the
// reader. Every kind of name is refused at once, without a writer ever appearing.
TEST_F(ImpulseResponseTest, FifosAndDevicesAreRefusedWithoutWaiting) {
    ASSERT_EQ(mkfifo(Path("pipe.flt").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(Path("pipe.wav").c_str(), 0600), 0);
    for (const std::string& path : {Path("pipe.flt"), Path("pipe.wav"), std::string("/dev/zero")})
        EXPECT_NE(Refusal({path}).find("not a regular file"), std::string::npos) << path;

    // A command's input may be a pipe on purpose: read as a stream from its writer, even
    // one that comes after the reader (a non-blocking descriptor would read an end of file
    // until then).
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::ofstream(Path("pipe.wav"), std::ios::binary) << "RIFF";
    });
    const filterfiles::Opened stream =
        filterfiles::OpenForReading(Path("pipe.wav").c_str(), filterfiles::Accept::FilesAndStreams);
    char head[8] = {};
    const ssize_t got = stream.fd >= 0 ? read(stream.fd, head, sizeof head) : -1;
    writer.join();
    EXPECT_EQ(stream.size, -1);
    EXPECT_EQ(got, 4);
    EXPECT_EQ(std::string(head), "RIFF");
    if (stream.fd >= 0) close(stream.fd);
    const filterfiles::Opened file =
        filterfiles::OpenForReading(Path("pipe.wav").c_str(), filterfiles::Accept::RegularFiles);
    EXPECT_EQ(file.fd, -1);
    EXPECT_EQ(file.refusal, filterfiles::Refusal::NotAFile);
}
#endif

} // namespace
