// Every place that opens a custom filter file, against every kind of path a saved
// document or a swapped file can name: a state load, a rebuild with the file
// replaced after it was chosen, and the editor's Load button. Only a regular file
// with at most kMaxCustomTaps taps is read (exactly that many too); anything else is refused without
// waiting on it, each step under a time limit so that a hang fails the run.
#include "EditorFixture.h"
#include "StoredState.h"
#include "Watchdog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using namespace ui;
namespace fs = std::filesystem;

constexpr int kLimitSeconds = 20;
// The build of a 2^21-tap filter takes a second natively and more than a minute under
// valgrind; the limit is there to catch a wait, not a slow build.
constexpr int kLongBuildLimitSeconds = 240;

enum class Kind { Regular, Directory, Fifo, CharacterDevice, DanglingLink, MostTaps, TooManyTaps };

struct KindCase {
    const char* what;
    Kind kind;
};

void PrintTo(const KindCase& c, std::ostream* os) {
    *os << c.what;
}

class FilterFileKinds : public ::testing::TestWithParam<KindCase>, protected EditorFixtureBase {
  protected:
    void SetUp() override {
        Make();
        dir = fs::temp_directory_path() /
              ("file_kinds_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
               "_" + std::to_string(int(GetParam().kind)));
#ifdef _WIN32
        dir.make_preferred();
#endif
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        Destroy();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // The path of this case's kind, or an empty string with the reason to skip.
    std::string MakePath(std::string* skip) {
        const std::string base = (dir / "taps.flt").string();
        switch (GetParam().kind) {
        case Kind::Regular: {
            std::vector<double> taps(kTaps);
            for (int i = 0; i < kTaps; ++i)
                taps[size_t(i)] = 0.5 - 0.001 * i;
            std::FILE* f = std::fopen(base.c_str(), "wb");
            std::fwrite(taps.data(), sizeof(double), taps.size(), f);
            std::fclose(f);
            return base;
        }
        case Kind::Directory:
            fs::create_directories(base);
            return base;
        case Kind::Fifo:
#if defined(_WIN32)
            *skip = "Windows file systems have no FIFOs";
            return "";
#else
            if (mkfifo(base.c_str(), 0600) != 0) *skip = "mkfifo failed here";
            return base;
#endif
        case Kind::CharacterDevice:
#if defined(_WIN32)
            return "NUL";
#else
            return "/dev/null";
#endif
        case Kind::DanglingLink:
#if defined(_WIN32)
            *skip = "symbolic links need a privilege on Windows";
            return "";
#else
            if (symlink((dir / "nowhere.flt").string().c_str(), base.c_str()) != 0)
                *skip = "symlink failed here";
            return base;
#endif
        case Kind::MostTaps:
        case Kind::TooManyTaps: {
            // As many taps as a filter may have, or one more; sparse apart from the first.
            std::FILE* f = std::fopen(base.c_str(), "wb");
            const double first = 0.5;
            std::fwrite(&first, sizeof first, 1, f);
            std::fclose(f);
            const bool over = GetParam().kind == Kind::TooManyTaps;
            fs::resize_file(base, (uintmax_t(kMaxCustomTaps) + over) * sizeof(double));
            return base;
        }
        }
        return "";
    }
    bool Readable() const {
        return GetParam().kind == Kind::Regular;
    }

    // The taps of the current build: the file's, or (refused) none at all.
    void ExpectTapsOfTheFile(const char* step) {
        ASSERT_TRUE(effect->IsBuilt()) << step;
        ASSERT_EQ(effect->builtTapCount, kTaps) << step;
        for (int i = 0; i < kTaps; ++i)
            ASSERT_EQ(effect->taps[i], Readable() ? 0.5 - 0.001 * i : 0.0) << step << " tap " << i;
    }

    static constexpr int kTaps = 1000;
    fs::path dir;
};

TEST_P(FilterFileKinds, StateLoadRebuildAndLoadButton) {
    if (GetParam().kind == Kind::MostTaps) GTEST_SKIP() << "a file to choose in the editor";
    std::string skip;
    const std::string path = MakePath(&skip);
    if (!skip.empty()) GTEST_SKIP() << skip;

    // A saved document names the file.
    host.toLoad = StoredState(100, 100, 1000, 100, kTaps, FILTER_CUSTOM, FILTERING_TIME, path);
    {
        Watchdog limit(std::string("LoadState naming a ") + GetParam().what, kLimitSeconds);
        effect->slots->loadState(effect);
    }
    EXPECT_STREQ(effect->customPath, Readable() ? path.c_str() : "");
    EXPECT_EQ(host.Of(HOST_PARAMETER_CHANGED).size(), Readable() ? 0u : 1u);
    EXPECT_EQ(effect->filterType, FILTER_CUSTOM);

    // The file was swapped in after it was chosen: the rebuild between suspend and
    // resume reads it, or refuses it and builds zero taps; processing resumes.
    std::memset(effect->customPath, 0, kCustomPathSize);
    std::memcpy(effect->customPath, path.data(), path.size());
    effect->firLength = kTaps;
    host.Clear();
    {
        Watchdog limit(std::string("a rebuild reading a ") + GetParam().what, kLimitSeconds);
        effect->RebuildIfRunning();
    }
    EXPECT_EQ(host.Trace(), "S R");
    ExpectTapsOfTheFile("rebuild");
}

// The user chooses the file with the Load button. Refused kinds count as a file
// that cannot be opened (the path is kept, the length stays, the rebuild gives
// zero taps); a file with too many taps is refused outright and the path, the
// length and the built filter all stay as they were.
TEST_P(FilterFileKinds, ChosenInTheEditor) {
#ifdef _WIN32
    if (GetParam().kind != Kind::Regular && GetParam().kind != Kind::MostTaps &&
        GetParam().kind != Kind::TooManyTaps)
        GTEST_SKIP() << "the common dialog cannot choose this path";
#endif
    std::string skip;
    const std::string path = MakePath(&skip);
    if (!skip.empty()) GTEST_SKIP() << skip;

    effect->BuildFilter(); // the default low-pass
    const double firstTap = effect->taps[0];
    ASSERT_NE(firstTap, 0.0);
    const char previous[] = "previous.flt";
    std::memcpy(effect->customPath, previous, sizeof previous);
    headless::SetOpenFileResponder(
        [path](const OPENFILENAMEA&) -> std::optional<std::string> { return path; });
    host.Clear();
    {
        Watchdog limit(std::string("the Load button choosing a ") + GetParam().what,
                       GetParam().kind == Kind::MostTaps ? kLongBuildLimitSeconds : kLimitSeconds);
        ASSERT_TRUE(headless::user::Click(Item(IDC_LOAD)));
    }
    switch (GetParam().kind) {
    case Kind::Regular:
        EXPECT_STREQ(effect->customPath, path.c_str());
        EXPECT_EQ(effect->firLength, kTaps);
        EXPECT_EQ(host.Trace(), "U3=0 U4=0 C2 M0 C6 S R M1");
        ExpectTapsOfTheFile("chosen");
        break;
    case Kind::MostTaps:
        EXPECT_STREQ(effect->customPath, path.c_str());
        EXPECT_EQ(effect->firLength, kMaxCustomTaps);
        EXPECT_EQ(host.Trace(), "U3=0 U4=0 C2 M0 C6 S R M1");
        ASSERT_TRUE(effect->IsBuilt());
        EXPECT_EQ(effect->builtTapCount, kMaxCustomTaps);
        EXPECT_EQ(effect->taps[0], 0.5);
        EXPECT_EQ(effect->taps[kMaxCustomTaps - 1], 0.0);
        break;
    case Kind::TooManyTaps:
        EXPECT_STREQ(effect->customPath, previous);
        EXPECT_EQ(effect->firLength, 1024);
        EXPECT_EQ(host.Trace(), "U3=0 U4=0 C2 M0 M1");
        ASSERT_TRUE(effect->IsBuilt());
        EXPECT_EQ(effect->builtTapCount, 1024);
        EXPECT_EQ(effect->taps[0], firstTap);
        break;
    default:
        EXPECT_STREQ(effect->customPath, path.c_str());
        EXPECT_EQ(effect->firLength, 1024);
        EXPECT_EQ(host.Trace(), "U3=0 U4=0 C2 M0 S R M1");
        ASSERT_TRUE(effect->IsBuilt());
        for (int i = 0; i < 1024; ++i)
            ASSERT_EQ(effect->taps[i], 0.0) << i;
        break;
    }
    const char* shown = GetParam().kind == Kind::Regular    ? "1000"
                        : GetParam().kind == Kind::MostTaps ? "2097152"
                                                            : "1024";
    EXPECT_EQ(Text(IDC_FIR_LENGTH), shown);
}

INSTANTIATE_TEST_SUITE_P(Table, FilterFileKinds,
                         ::testing::Values(KindCase{"regular file", Kind::Regular},
                                           KindCase{"directory", Kind::Directory},
                                           KindCase{"FIFO", Kind::Fifo},
                                           KindCase{"character device", Kind::CharacterDevice},
                                           KindCase{"dangling symlink", Kind::DanglingLink},
                                           KindCase{"file of 2^21 taps", Kind::MostTaps},
                                           KindCase{"file of 2^21 + 1 taps", Kind::TooManyTaps}));

} // namespace
