// The filterhost command run through the shell as a user runs it: a fresh folder per
// test, the command's exit status, standard output and standard error, the files it
// leaves, and tables of shell cases.
#ifndef FILTER_TESTS_HOST_CLI_FIXTURE_H
#define FILTER_TESTS_HOST_CLI_FIXTURE_H

#include "WavCodec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace clitest {

using namespace filterhost;
namespace fs = std::filesystem;

struct CommandResult {
    int status = -1;
    std::string out, err;
};

inline std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline std::string ReadText(const fs::path& p) {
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

    // Runs filterhost with the test plug-in and the given arguments (already quoted), after
    // the shell text `before` (variables, ulimit).
    CommandResult filterhost(const std::string& args, bool withPlugin = true,
                             const std::string& before = "") {
        std::string cmd = before + Quote(FILTERHOST_EXE) + " " +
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

// A one-channel file of the given samples.
inline WavData Mono(int32_t rate, WavEncoding encoding, std::vector<double> samples) {
    WavData w;
    w.sampleRate = rate;
    w.channels = 1;
    w.encoding = encoding;
    w.interleaved = std::move(samples);
    return w;
}

// The 16-bit stereo file most cases below filter: 2000 frames.
inline WavData SmallStereo() {
    WavData w;
    w.sampleRate = 44100;
    w.channels = 2;
    w.encoding = WavEncoding::Pcm16;
    for (int i = 0; i < 2000; ++i) {
        w.interleaved.push_back(0.4 * std::sin(0.07 * i));
        w.interleaved.push_back(i % 500 == 0 ? 0.5 : 0.0);
    }
    return w;
}

struct ShellCase {
    const char* what;
    std::string command; // "FH" stands for filterhost with the test plug-in
    int status;
    std::string errHas; // a text stderr holds; empty: stderr is empty
    std::function<void(const std::string& what)> check;
};

class FilterhostFiles : public FilterhostCli {
  protected:
    void SetUp() override {
        FilterhostCli::SetUp();
        std::string error;
        ASSERT_TRUE(WriteWav(path("in.wav"), SmallStereo(), &error)) << error;
        ASSERT_TRUE(ReadWav(path("in.wav"), &input, &error)) << error;
    }

    // Runs a shell command in the test folder, FH replaced by filterhost and its plug-in.
    CommandResult shell(std::string command) {
        const std::string fh = Quote(FILTERHOST_EXE) + " --plugin " + Quote(FILTER_PLUGIN_PATH);
        for (size_t at; (at = command.find("FH")) != std::string::npos;)
            command.replace(at, 2, fh);
        const std::string full = "cd " + Quote(dir.string()) + " && { " + command + " ; } >" +
                                 Quote(path("stdout.txt")) + " 2>" + Quote(path("stderr.txt"));
        CommandResult r;
        int raw = std::system(full.c_str());
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = ReadText(path("stdout.txt"));
        r.err = ReadText(path("stderr.txt"));
        return r;
    }

    void run(const std::vector<ShellCase>& cases) {
        for (const ShellCase& c : cases) {
            CommandResult r = shell(c.command);
            EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
            if (c.errHas.empty()) {
                EXPECT_EQ(r.err, "") << c.what;
            } else {
                EXPECT_NE(r.err.find(c.errHas), std::string::npos) << c.what << ": " << r.err;
            }
            if (c.status != 0) {
                EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << r.err;
            }
            if (c.check) c.check(c.what);
            // Never a temporary file left behind.
            for (const std::string& f : files())
                EXPECT_NE(f[0], '.') << c.what << ": " << f;
        }
    }

    // The file is a WAV with the input's frames (the filtered signal, aligned).
    void expectFiltered(const std::string& name, const std::string& what) {
        WavData out;
        std::string error;
        ASSERT_TRUE(ReadWav(path(name), &out, &error)) << what << ": " << error;
        EXPECT_EQ(out.frames(), input.frames()) << what;
        EXPECT_EQ(out.channels, 2) << what;
    }

    WavData input;
};

} // namespace clitest

#endif // FILTER_TESTS_HOST_CLI_FIXTURE_H
