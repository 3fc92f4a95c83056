// Every callback request an effect makes during a whole session, checked against
// the request table: the request codes used, the a and b of each, the descriptor
// of an enabled-state update, and suspend/resume pairing.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ScriptedHost.h"
#include "Headless.h"

using namespace support;

namespace {

struct Seen {
    int32_t request;
    HostArg a;
    HostArg b;
    bool zeroDescriptor; // HOST_UPDATE_PARAMETER: all bytes zero but enabled and index
    int32_t index;       // ... its index
    int enabled;         // ... its flag
};

std::vector<Seen>* seen = nullptr;

// Looks at each request while its records are alive, then lets the scripted host answer.
int32_t FILTER_CDECL Inspect(ZelEffect* effect, int32_t request, HostArg a, HostArg b) {
    if (seen != nullptr) {
        Seen s{request, a, b, false, -1, -1};
        if (request == HOST_UPDATE_PARAMETER && b != 0) {
            ParameterDescriptor d;
            std::memcpy(&d, reinterpret_cast<const void*>(b), sizeof d);
            s.index = d.index;
            s.enabled = d.enabled;
            d.index = 0;
            d.enabled = 0;
            const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&d);
            s.zeroDescriptor = true;
            for (size_t i = 0; i < sizeof d; ++i)
                if (bytes[i] != 0) s.zeroDescriptor = false;
        }
        seen->push_back(s);
    }
    return ScriptedHost::Callback(effect, request, a, b);
}

std::string Describe(const Seen& s) {
    return "request " + std::to_string(s.request) + " a " + std::to_string(s.a) + " b " +
           std::to_string(s.b);
}

// Checks one request against the table; the first HOST_GET_STREAM_VALUE of an
// effect (construction) carries b = 0, every later one b = 1.
void CheckRequest(const Seen& s, bool constructing, int32_t inputs, int32_t outputs) {
    const std::string what = Describe(s);
    switch (s.request) {
    case HOST_SET_INPUT_FORMAT:
        EXPECT_TRUE(s.a >= 0 && s.a < inputs) << what;
        EXPECT_NE(s.b, 0) << what;
        break;
    case HOST_SET_OUTPUT_FORMAT:
        EXPECT_TRUE(s.a >= 0 && s.a < outputs) << what;
        EXPECT_NE(s.b, 0) << what;
        break;
    case HOST_GET_INPUT_FORMAT:
        EXPECT_EQ(s.a, 0) << what;
        EXPECT_NE(s.b, 0) << what;
        break;
    case HOST_GET_STREAM_VALUE:
        EXPECT_TRUE(s.a == 0 || s.a == 1) << what;
        EXPECT_EQ(s.b, constructing ? 0 : 1) << what;
        break;
    case HOST_WRITE_STATE:
    case HOST_READ_STATE:
        EXPECT_GT(s.a, 0) << what;
        EXPECT_NE(s.b, 0) << what;
        break;
    case HOST_ADD_PARAMETER:
        EXPECT_TRUE(s.a == 0 || s.a == 1) << what;
        EXPECT_NE(s.b, 0) << what;
        break;
    case HOST_PARAMETER_CHANGED:
        EXPECT_TRUE(s.a >= 0 && s.a < PARAM_COUNT) << what;
        EXPECT_EQ(s.b, 0) << what;
        break;
    case HOST_UPDATE_PARAMETER:
        EXPECT_EQ(s.a, 2) << what;
        ASSERT_NE(s.b, 0) << what;
        EXPECT_TRUE(s.zeroDescriptor) << what;
        EXPECT_TRUE(s.index >= 0 && s.index <= PARAM_HIGH_FREQ) << what;
        EXPECT_TRUE(s.enabled == 0 || s.enabled == 1) << what;
        break;
    case HOST_MODAL_STATE:
        EXPECT_TRUE(s.a == 0 || s.a == 1) << what;
        EXPECT_EQ(s.b, 0) << what;
        break;
    case HOST_IS_RUNNING:
    case HOST_OUT_OF_MEMORY:
    case HOST_INPUT_COUNT:
    case HOST_OUTPUT_COUNT:
    case HOST_SUSPEND:
    case HOST_RESUME:
        EXPECT_EQ(s.a, 0) << what;
        EXPECT_EQ(s.b, 0) << what;
        break;
    default:
        // HOST_QUERY_2 and HOST_QUERY_3 belong to the base's slots 8 and 9, which
        // the effect replaces; nothing else is in the table.
        ADD_FAILURE() << "request outside the table: " << what;
    }
}

struct FltFile {
    std::string path;
    explicit FltFile(const std::vector<double>& taps) {
        char name[] = "/tmp/conformance_requestsXXXXXX";
        const int fd = mkstemp(name);
        path = name;
        if (fd >= 0) close(fd);
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (f) {
            std::fwrite(taps.data(), sizeof(double), taps.size(), f);
            std::fclose(f);
        }
    }
    ~FltFile() { std::remove(path.c_str()); }
};

// A session with the host reporting that it processes: every operation that
// reaches the host, through the slots and through the editor's own controls.
TEST(HostRequests, EveryRequestOfASessionHasTheArgumentsOfTheTable) {
    std::vector<Seen> log;
    seen = &log;
    ScriptedHost host{EffectTestOptions()};
    host.running = 1;
    host.SetBlock(256);
    host.inputCount = 2;
    host.outputCount = 2;
    EffectPtr e(new PlugIn(&Inspect, 1, 2));
    ASSERT_TRUE(e);
    const size_t constructionEnd = log.size();
    ZelEffect* z = e.get();
    const EffectSlots& s = *e->slots;

    s.registerParameters(z);
    s.buildFilter(z);
    std::vector<double> x(256, 0.5), y(256);
    StreamFormat in = Pin(x.data(), FORMAT_PLAY_BUFFER, 256);
    StreamFormat out = Pin(y.data(), FORMAT_PLAY_BUFFER, 256);
    RunBlock(e.get(), in, out);
    e->filteringMode = FILTERING_FREQUENCY;
    RunBlock(e.get(), in, out);
    e->filteringMode = FILTERING_TIME;

    uint8_t value[400];
    for (int32_t index = 0; index < PARAM_COUNT; ++index)
        s.getParameter(z, index, value);
    char name[32];
    s.getPinName(z, 0, 0, name);
    StreamFormat info{};
    s.getPinInfo(z, 0, 0, &info);
    s.getPinInfo(z, 0, 1, &info);
    s.getInputPinCount(z);
    s.getOutputPinCount(z);
    s.pinCountQuery8(z, 5, 6);
    s.pinCountQuery9(z, 5, 6);

    // Host parameters, each index, values that change something.
    StreamFormat pin = Pin(nullptr, FORMAT_VECTOR | FORMAT_FLOAT32, 8);
    s.setParameter(z, PARAM_PIN_TYPE, &pin, 0);
    int32_t one = 1, two = 2, three = 3, zero = 0, length = 333;
    double low = 250.0, high = 900.0;
    char path[270] = "/nonexistent/taps.flt";
    s.setParameter(z, PARAM_FILTERING, &one, 0);
    s.setParameter(z, PARAM_FILTER_TYPE, &one, 0);
    s.setParameter(z, PARAM_LOW_FREQ, &low, 0);
    s.setParameter(z, PARAM_HIGH_FREQ, &high, 0);
    s.setParameter(z, PARAM_FILTER_TYPE, &two, 0);
    s.setParameter(z, PARAM_FIRLEN, &length, 0);
    s.setParameter(z, PARAM_FILTER_TYPE, &three, 0);
    s.setParameter(z, PARAM_CUSTOM_PATH, path, 0);
    s.setParameter(z, PARAM_FILTER_TYPE, &zero, 0);
    s.setParameter(z, PARAM_BYPASS, &one, 0);
    s.setParameter(z, PARAM_BYPASS, &zero, 0);
    s.setParameter(z, PARAM_FILTERING, &zero, 0);

    // The editor's Load button with a file chosen, then the stream changes.
    FltFile file({0.5, 0.25, 0.125, 0.0625, 0.03125, 0.015625});
    ui::headless::SetOpenFileResponder(
        [&](const OPENFILENAMEA&) -> std::optional<std::string> { return file.path; });
    ui::Hwnd dialog = e->editor.GetSafeHwnd();
    ui::ShowWindow(dialog, SW_SHOW);
    ui::headless::user::Click(ui::GetDlgItem(dialog, ui::IDC_CUSTOM_FILTER));
    ui::headless::user::Click(ui::GetDlgItem(dialog, ui::IDC_LOAD));
    ui::headless::SetOpenFileResponder(nullptr);

    s.saveState(z);
    s.loadState(z);
    s.sampleRateChanged(z, 0, 1);
    s.sampleRateChanged(z, 44100, 1);
    s.blockLengthChanged(z, 300, 1);
    StreamFormat changed = Pin(nullptr, FORMAT_SCALAR | FORMAT_INT16, 1);
    s.pinFormatChanged(z, 0, 0, &changed);
    s.releaseFilter(z);
    e.reset();
    seen = nullptr;

    std::set<int32_t> codes;
    int depth = 0;
    int gets = 0;
    for (size_t i = 0; i < log.size(); ++i) {
        const Seen& r = log[i];
        codes.insert(r.request);
        const bool constructing = r.request == HOST_GET_STREAM_VALUE && gets++ == 0;
        if (constructing) {
            EXPECT_EQ(i, 0u) << "the block length is the first request";
            EXPECT_EQ(r.a, 0);
        }
        CheckRequest(r, constructing, host.inputCount, host.outputCount);
        if (r.request == HOST_SUSPEND) {
            EXPECT_EQ(depth, 0) << "suspend inside a suspension at request " << i;
            ++depth;
        }
        if (r.request == HOST_RESUME) {
            EXPECT_EQ(depth, 1) << "resume without a suspension at request " << i;
            --depth;
        }
    }
    EXPECT_EQ(depth, 0);
    EXPECT_GT(constructionEnd, 0u);
    // The session reached the requests that carry records and state.
    for (int32_t code : {HOST_GET_INPUT_FORMAT, HOST_WRITE_STATE, HOST_READ_STATE,
                         HOST_ADD_PARAMETER, HOST_UPDATE_PARAMETER, HOST_MODAL_STATE,
                         HOST_SUSPEND, HOST_SET_INPUT_FORMAT, HOST_SET_OUTPUT_FORMAT})
        EXPECT_EQ(codes.count(code), 1u) << "request " << code << " never made";
}

// Slot 13 of a fresh effect: the editor's window exists and is hidden.
TEST(HostRequests, FreshEditorWindowIsHidden) {
    ScriptedHost host{EffectTestOptions()};
    EffectPtr e = MakeEffect();
    void* window = e->slots->getEditorWindow(e.get());
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(ui::IsWindow(static_cast<ui::Hwnd>(window)));
    EXPECT_FALSE(ui::IsWindowVisible(static_cast<ui::Hwnd>(window)));
}

} // namespace
