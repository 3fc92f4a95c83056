// The built plug-in library as a host sees it: loaded with dlopen, only the two
// exports visible, an effect made and run through its slots.
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ScriptedHost.h"

#if defined(FILTER_LIBRARY_PATH) && !defined(_WIN32)
#include <dlfcn.h>

using namespace support;

namespace {

// Loads the library anew for each test and looks up its entry points by name. A failed assertion
// in SetUp skips the test body but still runs TearDown, hence the null check before dlclose.
class Library : public ::testing::Test {
  protected:
    void SetUp() override {
        // RTLD_NOW makes an unresolved symbol fail here and not at some later call; RTLD_LOCAL
        // keeps the library's symbols from serving other loaded code.
        handle = dlopen(FILTER_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        load = reinterpret_cast<LoadEffectFn>(dlsym(handle, "LoadEffect"));
        info = reinterpret_cast<GetInfoEffectFn>(dlsym(handle, "GetInfoEffect"));
        ASSERT_NE(load, nullptr);
        ASSERT_NE(info, nullptr);
    }
    void TearDown() override {
        if (handle) dlclose(handle);
    }
    void* handle = nullptr;
    LoadEffectFn load = nullptr;
    GetInfoEffectFn info = nullptr;
};

TEST_F(Library, GetInfoEffect) {
    ScriptedHost host{EffectTestOptions()};
    char name[16];
    // The fill shows how far the name is written: 12 bytes, six letters padded with zeros, with
    // the thirteenth left as it was.
    std::memset(name, 'x', sizeof name);
    int32_t number = 0;
    // The nines mark words the call must leave alone; in the expected array these are words 2, 3
    // and 5.
    int32_t words[6] = {9, 9, 9, 9, 9, 9};
    info(name, &number, words);
    EXPECT_EQ(std::memcmp(name, "Filter\0\0\0\0\0\0", 12), 0);
    EXPECT_EQ(name[12], 'x');
    EXPECT_EQ(number, 80);
    const int32_t expected[6] = {1, 1, 9, 9, 1, 9};
    EXPECT_EQ(std::memcmp(words, expected, sizeof words), 0);

    std::memset(name, 'x', sizeof name);
    number = 0;
    // The words pointer may be null; the name and number are still filled in.
    info(name, &number, nullptr);
    EXPECT_EQ(std::memcmp(name, "Filter\0\0\0\0\0\0", 12), 0);
    EXPECT_EQ(number, 80);
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(Library, EffectFiltersAnImpulseThroughItsSlots) {
    ScriptedHost host{EffectTestOptions()};
    host.SetBlock(64);
    ZelEffect* e = load(&ScriptedHost::Callback, 3, 4);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->hostValueA, 3);
    EXPECT_EQ(e->hostValueB, 4);
    e->slots->registerParameters(e);
    e->slots->buildFilter(e);
    int32_t mode = 0;
    e->slots->getParameter(e, PARAM_FILTERING, &mode);
    EXPECT_EQ(mode, 0);

    // 1088 samples are 17 blocks of 64: 1024 for the taps and one block more to see the output die
    // away.
    std::vector<double> x(1088, 0.0), y(1088, 0.0);
    x[0] = 1.0;
    // The impulse is in the first block only, so the later blocks come out right only if the
    // effect carries its history from call to call.
    for (size_t at = 0; at < x.size(); at += 64) {
        StreamFormat in = Pin(&x[at], FORMAT_PLAY_BUFFER, 64);
        StreamFormat out = Pin(&y[at], FORMAT_PLAY_BUFFER, 64);
        StreamFormat* ins[1] = {&in};
        StreamFormat* outs[1] = {&out};
        EXPECT_EQ(e->slots->processBlock(e, ins, outs, 0), 1);
    }
    std::vector<double> taps(1024);
    // The response to a unit impulse is the taps themselves, so the output is compared with the
    // same design computed directly in the test.
    DesignLowpass(100.0 / 48000, taps.data(), 1024, FIR_WINDOW_HAMMING, 0);
    for (size_t i = 0; i < 1024; ++i)
        ASSERT_NEAR(y[i], taps[i], 1e-12) << i;
    // Past the taps only rounding is left (the time domain may filter by fast convolution).
    for (size_t i = 1024; i < y.size(); ++i)
        ASSERT_NEAR(y[i], 0.0, 1e-12) << i;
    // The effect has to go before TearDown unloads the library, since its slots are called in
    // there.
    e->slots->releaseFilter(e);
    e->slots->destroy(e, 1);
}

#if defined(FILTER_NM_PATH)
TEST_F(Library, ExportsOnlyTheTwoEntryPoints) {
    const std::string command =
        std::string(FILTER_NM_PATH) + " -D --defined-only '" + FILTER_LIBRARY_PATH + "'";
    std::FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> functions;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe)) {
        // The address is skipped and not counted, so a result of 2 means both type and name were
        // read. Type A marks absolute symbols, such as version names, which are not functions.
        char type = 0;
        char symbol[900] = {0};
        // "<address> <type> <name>"
        if (std::sscanf(line, "%*s %c %899s", &type, symbol) == 2 && type != 'A')
            functions.insert(symbol);
    }
    // A failing nm is reported by its exit status, apart from any mismatch in the list.
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_EQ(functions, (std::set<std::string>{"GetInfoEffect", "LoadEffect"}));
}
#endif

} // namespace
#endif
