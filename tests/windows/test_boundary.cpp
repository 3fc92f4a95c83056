// The DLL as a host built with the platform's compiler sees it: exports found by
// ordinal, the C convention for the exports and the host callback, and every one
// of the 26 slots called with the object in ECX and checked to remove exactly its
// own arguments from the stack.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <vector>

#include "LibraryPath.h"
#include "ThiscallProbe.h"
#include "EffectSettings.h"
#include "ZelEffect.h"

namespace {

// A host that answers what the slots ask and keeps the saved state for reloading.
struct Host {
    int32_t blockLength = 64;
    int32_t sampleRate = 44100;
    std::vector<uint8_t> state;
    size_t readOffset = 0;
    int requests = 0;
    ZelEffect* lastCaller = nullptr;
};
Host* g_host = nullptr;

int32_t FILTER_CDECL HostCallback_(ZelEffect* effect, int32_t request, HostArg a, HostArg b) {
    Host& h = *g_host;
    ++h.requests;
    h.lastCaller = effect;
    switch (request) {
    case HOST_GET_STREAM_VALUE:
        return a == 0 ? h.blockLength : h.sampleRate;
    case HOST_INPUT_COUNT:
    case HOST_OUTPUT_COUNT:
        return 1;
    case HOST_WRITE_STATE: {
        const auto* p = reinterpret_cast<const uint8_t*>(b);
        h.state.insert(h.state.end(), p, p + a);
        return 0;
    }
    case HOST_READ_STATE: {
        auto* p = reinterpret_cast<uint8_t*>(b);
        for (HostArg i = 0; i < a; ++i)
            p[i] = h.readOffset < h.state.size() ? h.state[h.readOffset++] : 0;
        return 0;
    }
    default:
        return 0;
    }
}

// A C function of three words: what a slot compiled with the wrong convention
// would look like to the probe.
extern "C" int32_t FILTER_CDECL AddThree(int32_t a, int32_t b, int32_t c) { return a + b + c; }
// The same as a member would be with the object on the stack (stdcall).
extern "C" int32_t __attribute__((__stdcall__)) StdcallTwo(void* self, int32_t a) {
    return self != nullptr ? a : -1;
}

uint32_t Word(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

class Boundary : public ::testing::Test {
  protected:
    void SetUp() override {
        g_host = &host;
        module = ::LoadLibraryA(FilterLibraryPath());
        ASSERT_NE(module, nullptr) << FilterLibraryPath();
        loadEffect = reinterpret_cast<const void*>(::GetProcAddress(module, MAKEINTRESOURCEA(1)));
        getInfo = reinterpret_cast<const void*>(::GetProcAddress(module, MAKEINTRESOURCEA(2)));
        ASSERT_NE(loadEffect, nullptr);
        ASSERT_NE(getInfo, nullptr);
    }
    void TearDown() override {
        if (module != nullptr) ::FreeLibrary(module);
        g_host = nullptr;
    }
    // LoadEffect through the probe: a C call of three words.
    ZelEffect* Create() {
        const uint32_t args[] = {Word(reinterpret_cast<const void*>(&HostCallback_)), 11, 22};
        ProbeResult r = CallWithEcx(loadEffect, nullptr, args, 3);
        EXPECT_EQ(r.espDelta, -12) << "LoadEffect must leave its arguments to the caller";
        return reinterpret_cast<ZelEffect*>(static_cast<uintptr_t>(r.eax));
    }
    const void* Slot(ZelEffect* e, int i) const {
        return reinterpret_cast<const void* const*>(e->slots)[i];
    }

    Host host;
    HMODULE module = nullptr;
    const void* loadEffect = nullptr;
    const void* getInfo = nullptr;
};

TEST_F(Boundary, ProbeTellsTheConventionsApart) {
    const uint32_t three[] = {1, 2, 3};
    ProbeResult c = CallWithEcx(reinterpret_cast<const void*>(&AddThree), nullptr, three, 3);
    EXPECT_EQ(c.eax, 6u);
    EXPECT_EQ(c.espDelta, -12);  // cdecl: nothing popped
    const uint32_t two[] = {Word(&host), 9};
    ProbeResult s = CallWithEcx(reinterpret_cast<const void*>(&StdcallTwo), nullptr, two, 2);
    EXPECT_EQ(s.eax, 9u);
    EXPECT_EQ(s.espDelta, 0);  // callee popped its two words
    // A member compiled as stdcall but called as thiscall pops one word too many.
    ProbeResult wrong = CallWithEcx(reinterpret_cast<const void*>(&StdcallTwo), &host, two + 1, 1);
    EXPECT_EQ(wrong.espDelta, 4);
}

TEST_F(Boundary, GetInfoEffectIsACFunction) {
    char name[12];
    std::memset(name, 'x', sizeof name);
    int32_t number = 0;
    int32_t info[5] = {7, 7, 7, 7, 7};
    const uint32_t args[] = {Word(name), Word(&number), Word(info)};
    ProbeResult r = CallWithEcx(getInfo, nullptr, args, 3);
    EXPECT_EQ(r.espDelta, -12);
    EXPECT_EQ(std::memcmp(name, "Filter\0\0\0\0\0\0", 12), 0);
    EXPECT_EQ(number, 80);
    EXPECT_EQ(info[0], 1);
    EXPECT_EQ(info[1], 1);
    EXPECT_EQ(info[2], 7);
    EXPECT_EQ(info[3], 7);
    EXPECT_EQ(info[4], 1);
    EXPECT_EQ(host.requests, 0);
}

// Every slot, in an order that a host could use, with its argument words and the
// result that can be checked; each call must leave ESP where it was.
TEST_F(Boundary, EverySlotIsThiscallAndCalleePopped) {
    ZelEffect* e = Create();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->callback, &HostCallback_);
    EXPECT_EQ(e->hostValueA, 11);
    EXPECT_EQ(e->hostValueB, 22);

    std::vector<double> in(64, 0.25), out(64, 0.0);
    StreamFormat inFormat{};
    inFormat.data = in.data();
    inFormat.flags = FORMAT_PLAY_BUFFER;
    inFormat.count = inFormat.secondCount = 64;
    StreamFormat outFormat = inFormat;
    outFormat.data = out.data();
    StreamFormat* inputs[] = {&inFormat};
    StreamFormat* outputs[] = {&outFormat};
    char text[300] = {};
    int32_t bypassOn = 1;
    int32_t value[80] = {};
    StreamFormat info{};
    StreamFormat pinFormat = inFormat;

    struct Call {
        int slot;
        std::vector<uint32_t> args;
        bool checkResult;
        uint32_t result;
    };
    const std::vector<Call> calls = {
        {1, {Word(text)}, false, 0},
        {25, {}, false, 0},
        {13, {}, false, 0},
        {2, {}, false, 0},
        {3, {Word(inputs), Word(outputs), 0}, true, 1},
        {5, {0, 0, Word(text)}, false, 0},
        {6, {}, true, 1},
        {7, {}, true, 1},
        {8, {5, 6}, true, 1},
        {9, {5, 6}, true, 1},
        {11, {PARAM_FIRLEN, Word(value)}, true, 0},
        {10, {PARAM_BYPASS, Word(&bypassOn), 0}, false, 0},
        {12, {0, 0, Word(&info)}, false, 0},
        {14, {3}, true, 0},
        {15, {1, 2, 3, 4, 5, 6, 7}, true, 1},
        {16, {1, 2}, true, 1},
        {17, {}, false, 0},
        {18, {}, false, 0},
        {19, {48000, 1}, false, 0},
        {20, {128, 1}, false, 0},
        {21, {1, 2, 3}, false, 0},
        {22, {0, 0, Word(&pinFormat)}, true, 0},
        {23, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, true, 0},
        {24, {1, 2, 3, 4}, true, 0},
        {4, {}, false, 0},
    };
    bool seen[kEffectSlotCount] = {};
    for (int round = 0; round < 2; ++round) {
        for (const Call& c : calls) {
            ProbeResult r = CallWithEcx(Slot(e, c.slot), e, c.args.data(),
                                        static_cast<int32_t>(c.args.size()));
            EXPECT_EQ(r.espDelta, 0) << "slot " << c.slot << " round " << round;
            if (c.checkResult) {
                EXPECT_EQ(r.eax, c.result) << "slot " << c.slot;
            }
            if (c.slot == 13) {
                EXPECT_TRUE(::IsWindow(reinterpret_cast<HWND>(static_cast<uintptr_t>(r.eax))));
                EXPECT_FALSE(::IsWindowVisible(reinterpret_cast<HWND>(static_cast<uintptr_t>(r.eax))));
            }
            if (c.slot == 5) {
                EXPECT_EQ(r.eax & 0xFF, 1u);
            }
            seen[c.slot] = true;
        }
    }
    // The object pointer really travelled in ECX: the slots read and wrote this object.
    EXPECT_EQ(std::memcmp(text, "FilterIn", 9), 0);
    EXPECT_EQ(value[0], 1024);
    EXPECT_EQ(host.lastCaller, e);
    EXPECT_EQ(host.state.size(), 2u * kStateSize);
    for (double v : out) EXPECT_EQ(v, 0.25);  // bypass was set in the first round
    seen[0] = true;
    for (int i = 0; i < kEffectSlotCount; ++i) EXPECT_TRUE(seen[i]) << "slot " << i;

    // Slot 0 with the free flag: one word, popped by the callee.
    const uint32_t freeFlag[] = {1};
    ProbeResult d = CallWithEcx(Slot(e, 0), e, freeFlag, 1);
    EXPECT_EQ(d.espDelta, 0);
}

} // namespace
