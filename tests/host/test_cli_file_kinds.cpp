// filterhost given a custom filter path of every kind, in a saved state
// (--state-in) and with --custom-filter: a regular file filters with its taps,
// every other kind is refused without the command ever waiting on it. Each run
// is under `timeout`, so a hang fails instead of blocking the suite.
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
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace filterhost;
namespace fs = std::filesystem;

namespace {

constexpr int kTaps = 300;
constexpr int kTimeoutStatus = 124; // what timeout(1) exits with when the limit passes

std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

enum class Kind { Regular, Directory, Fifo, CharacterDevice, DanglingLink, TooManyTaps };

struct Case {
    const char* what;
    Kind kind;
};

class FilterhostFileKinds : public ::testing::Test {
  protected:
    fs::path dir;

    void SetUp() override {
        dir = fs::temp_directory_path() / ("filterhost-kinds-" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        WavData in;
        in.sampleRate = 44100;
        in.channels = 1;
        in.encoding = WavEncoding::Float64;
        in.interleaved.assign(1200, 0.0);
        in.interleaved[5] = 1.0; // an impulse: the output shows the taps
        std::string error;
        ASSERT_TRUE(WriteWav(path("in.wav"), in, &error)) << error;
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string path(const std::string& name) const { return (dir / name).string(); }

    static double Tap(int i) { return 0.25 - 0.0005 * i; }

    static void WriteTaps(const std::string& p) {
        std::vector<double> taps(kTaps);
        for (int i = 0; i < kTaps; ++i)
            taps[size_t(i)] = Tap(i);
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(taps.data()), std::streamsize(8 * kTaps));
    }

    // A fresh path of the case's kind.
    std::string MakePath(Kind kind, const std::string& name) {
        const std::string p = path(name);
        switch (kind) {
        case Kind::Regular:
            WriteTaps(p);
            return p;
        case Kind::Directory:
            fs::create_directories(p);
            return p;
        case Kind::Fifo:
            EXPECT_EQ(mkfifo(p.c_str(), 0600), 0);
            return p;
        case Kind::CharacterDevice:
            return "/dev/null";
        case Kind::DanglingLink:
            EXPECT_EQ(symlink(path("nowhere.flt").c_str(), p.c_str()), 0);
            return p;
        case Kind::TooManyTaps: {
            WriteTaps(p);
            fs::resize_file(p, (uintmax_t(1) << 21) * 8 + 8); // 2^21 + 1 taps, sparse
            return p;
        }
        }
        return p;
    }

    // The 306 bytes of a state: custom filter of kTaps taps at filterPath.
    void WriteState(const std::string& file, const std::string& filterPath) {
        std::vector<uint8_t> s(306, 0);
        const double f[4] = {100, 100, 1000, 100};
        const int32_t ints[3] = {kTaps, 3, 0};
        std::memcpy(&s[0], f, 32);
        std::memcpy(&s[32], ints, 12);
        std::memcpy(&s[44], filterPath.data(), filterPath.size());
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(s.data()), std::streamsize(s.size()));
    }

    int Run(const std::string& args, std::string* err) {
        const std::string cmd = "timeout 60 " + Quote(FILTERHOST_EXE) + " --plugin " +
                                Quote(FILTER_PLUGIN_PATH) + " " + args + " >/dev/null 2>" +
                                Quote(path("stderr.txt"));
        const int raw = std::system(cmd.c_str());
        std::ifstream e(path("stderr.txt"));
        std::stringstream s;
        s << e.rdbuf();
        *err = s.str();
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }

    // The output's samples: the taps after the impulse, or silence.
    void ExpectOutput(const std::string& file, bool taps, const char* what) {
        WavData out;
        std::string error;
        ASSERT_TRUE(ReadWav(file, &out, &error)) << what << ": " << error;
        ASSERT_EQ(out.interleaved.size(), 1200u) << what;
        for (int i = 0; i < 1200; ++i) {
            const double want = taps && i >= 5 && i < 5 + kTaps ? Tap(i - 5) : 0.0;
            ASSERT_NEAR(out.interleaved[size_t(i)], want, 1e-12) << what << " sample " << i;
        }
    }
};

const Case kCases[] = {{"regular file", Kind::Regular},
                       {"directory", Kind::Directory},
                       {"FIFO", Kind::Fifo},
                       {"character device", Kind::CharacterDevice},
                       {"dangling symlink", Kind::DanglingLink},
                       {"file of 2^21 + 1 taps", Kind::TooManyTaps}};

// A saved state naming the path: the regular file's taps filter; anything else is
// a missing file (the effect drops the path), and a custom type left without taps
// is a one-line error with no output.
TEST_F(FilterhostFileKinds, StateNamingEveryKindOfPath) {
    int n = 0;
    for (const Case& c : kCases) {
        const std::string name = "state" + std::to_string(n++);
        const std::string filter = MakePath(c.kind, name + ".flt");
        WriteState(path(name + ".state"), filter);
        std::string err;
        const int status =
            Run("process " + Quote(path("in.wav")) + " " + Quote(path(name + ".wav")) +
                    " --state-in " + Quote(path(name + ".state")),
                &err);
        ASSERT_NE(status, kTimeoutStatus) << c.what << ": filterhost hung";
        if (c.kind == Kind::Regular) {
            ASSERT_EQ(status, 0) << c.what << ": " << err;
            ExpectOutput(path(name + ".wav"), true, c.what);
        } else {
            EXPECT_EQ(status, 1) << c.what << ": " << err;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.what << ": " << err;
            EXPECT_FALSE(fs::exists(path(name + ".wav"))) << c.what;
        }
    }
}

// --custom-filter: the regular file filters; a path that is no regular file is a
// one-line error and writes no output.
TEST_F(FilterhostFileKinds, CustomFilterOptionWithEveryKindOfPath) {
    int n = 0;
    for (const Case& c : kCases) {
        if (c.kind == Kind::TooManyTaps) continue; // a regular file: the state test covers it
        const std::string name = "option" + std::to_string(n++);
        const std::string filter = MakePath(c.kind, name + ".flt");
        std::string err;
        const int status = Run("process " + Quote(path("in.wav")) + " " +
                                   Quote(path(name + ".wav")) + " --custom-filter " + Quote(filter),
                               &err);
        ASSERT_NE(status, kTimeoutStatus) << c.what << ": filterhost hung";
        if (c.kind == Kind::Regular) {
            ASSERT_EQ(status, 0) << err;
            ExpectOutput(path(name + ".wav"), true, c.what);
        } else {
            EXPECT_NE(status, 0) << c.what;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.what << ": " << err;
            EXPECT_FALSE(fs::exists(path(name + ".wav"))) << c.what;
        }
    }
}

} // namespace
