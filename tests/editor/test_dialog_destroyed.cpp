// The editor's window destroyed from outside: the host calls DestroyWindow on
// slot 13's handle, or destroys a frame with the editor inside. The dialog forgets
// every handle, slot 13 answers null, and the setters, state loading and stream
// changes go on storing and announcing exactly what they do with a window: the
// same script runs on an effect with its window and on one without, and the
// requests, the fields, the saved state and a later build must all agree.
#include "EditorFixture.h"
#include "StoredState.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace ui;

enum class Loss { None, DestroyWindowOnTheHandle, FrameDestroyed };

struct Outcome {
    std::vector<std::pair<int32_t, HostArg>> requests;
    std::vector<StreamFormat> formatsSent;
    std::vector<uint8_t> saved;
    int32_t firLength = 0, filterType = 0, filteringMode = 0, bypass = 0;
    double lowPass = 0, highPass = 0, bandLow = 0, bandHigh = 0;
    int firLengthEnabled = 0, lowFreqEnabled = 0, highFreqEnabled = 0;
    std::vector<double> taps;
};

Outcome RunScript(Loss loss) {
    Outcome o;
    support::ScriptedHost host{support::EditorTestOptions()};
    PlugIn* effect = new PlugIn(&support::ScriptedHost::Callback, 0, 0);
    PlugIn* frameOwner = nullptr;
    const Hwnd editor = static_cast<Hwnd>(effect->slots->getEditorWindow(effect));
    EXPECT_TRUE(IsWindow(editor));
    if (loss == Loss::DestroyWindowOnTheHandle) {
        EXPECT_TRUE(DestroyWindow(editor));
    } else if (loss == Loss::FrameDestroyed) {
        // The host puts the editor into a frame of its own (here another editor's
        // window) and later destroys the frame.
        frameOwner = new PlugIn(&support::ScriptedHost::Callback, 0, 0);
        const Hwnd frame = frameOwner->editor.GetSafeHwnd();
        effect->editor.DestroyWindow();
        EXPECT_TRUE(effect->editor.Create(DialogPlug::IDD, frame));
        const Hwnd inside = static_cast<Hwnd>(effect->slots->getEditorWindow(effect));
        EXPECT_TRUE(DestroyWindow(frame));
        EXPECT_FALSE(IsWindow(inside));
    }
    if (loss != Loss::None) {
        EXPECT_EQ(effect->slots->getEditorWindow(effect), nullptr);
        EXPECT_FALSE(IsWindow(editor));
    }
    host.Clear();

    auto setInt = [&](int32_t index, int32_t v) {
        effect->slots->setParameter(effect, index, &v, 0);
    };
    auto setDouble = [&](int32_t index, double v) {
        effect->slots->setParameter(effect, index, &v, 0);
    };
    setDouble(PARAM_LOW_FREQ, 300.0); // stored through the kept edit, not left at 100
    setInt(PARAM_FIRLEN, 3);          // the edit's lower bound: 5
    setInt(PARAM_FIRLEN, 200000);     // its upper bound: 131072
    setInt(PARAM_FIRLEN, 700);
    setInt(PARAM_FILTER_TYPE, FILTER_BANDPASS);
    setDouble(PARAM_HIGH_FREQ, 2500.0);
    setDouble(PARAM_LOW_FREQ, 200.0);
    setInt(PARAM_FILTERING, FILTERING_FREQUENCY);
    StreamFormat vector{};
    vector.flags = FORMAT_VECTOR | FORMAT_FLOAT32;
    vector.count = vector.secondCount = 64;
    effect->slots->pinFormatChanged(effect, 0, 0, &vector);
    effect->slots->sampleRateChanged(effect, 4000, 1);  // the band's upper edge comes down
    effect->slots->blockLengthChanged(effect, 1000, 1); // no power of two: back to time
    setInt(PARAM_BYPASS, 1);
    setInt(PARAM_FILTER_TYPE, FILTER_CUSTOM);
    setInt(PARAM_FILTER_TYPE, FILTER_HIGHPASS);
    setDouble(PARAM_HIGH_FREQ, 1500.0);
    effect->slots->saveState(effect);
    host.toLoad = StoredState(123.456, 50.0, 900.0, 77.0, 999, FILTER_LOWPASS, FILTERING_FREQUENCY);
    effect->slots->loadState(effect);
    setDouble(PARAM_LOW_FREQ, 321.0);
    setInt(PARAM_FIRLEN, 640);
    effect->slots->saveState(effect);
    effect->slots->buildFilter(effect);

    for (const support::HostRecord& r : host.calls)
        o.requests.emplace_back(r.request, r.a);
    for (const support::HostRecord& r : host.Of(HOST_SET_INPUT_FORMAT))
        o.formatsSent.push_back(r.format);
    o.saved = host.saved;
    o.firLength = effect->firLength;
    o.filterType = effect->filterType;
    o.filteringMode = effect->filteringMode;
    o.bypass = effect->bypass;
    o.lowPass = effect->lowPassFreq;
    o.highPass = effect->highPassFreq;
    o.bandLow = effect->bandLowFreq;
    o.bandHigh = effect->bandHighFreq;
    o.firLengthEnabled = effect->editor.firLengthEnabled;
    o.lowFreqEnabled = effect->editor.lowFreqEnabled;
    o.highFreqEnabled = effect->editor.highFreqEnabled;
    EXPECT_TRUE(effect->IsBuilt());
    if (effect->IsBuilt()) o.taps.assign(effect->taps, effect->taps + effect->builtTapCount);
    effect->slots->destroy(effect, 1); // destroys no window a second time
    if (frameOwner != nullptr) frameOwner->slots->destroy(frameOwner, 1);
    return o;
}

TEST(EditorDestroyedFromOutside, SettersStateAndStreamChangesWorkAsWithAWindow) {
    const Outcome with = RunScript(Loss::None);
    // The script reached the settings at all (with a window).
    ASSERT_EQ(with.lowPass, 321.0);
    ASSERT_EQ(with.firLength, 640);
    ASSERT_EQ(with.bandHigh, 900.0);
    ASSERT_EQ(with.taps.size(), 640u);

    struct {
        const char* what;
        Loss loss;
    } cases[] = {{"DestroyWindow on slot 13's handle", Loss::DestroyWindowOnTheHandle},
                 {"the host's frame destroyed with the editor inside", Loss::FrameDestroyed}};
    for (const auto& c : cases) {
        const Outcome without = RunScript(c.loss);
        EXPECT_EQ(without.requests, with.requests) << c.what;
        ASSERT_EQ(without.formatsSent.size(), with.formatsSent.size()) << c.what;
        for (size_t i = 0; i < with.formatsSent.size(); ++i) {
            EXPECT_EQ(without.formatsSent[i].flags, with.formatsSent[i].flags) << c.what << i;
            EXPECT_EQ(without.formatsSent[i].count, with.formatsSent[i].count) << c.what << i;
        }
        EXPECT_EQ(without.saved, with.saved) << c.what;
        EXPECT_EQ(without.firLength, with.firLength) << c.what;
        EXPECT_EQ(without.filterType, with.filterType) << c.what;
        EXPECT_EQ(without.filteringMode, with.filteringMode) << c.what;
        EXPECT_EQ(without.bypass, with.bypass) << c.what;
        EXPECT_EQ(without.lowPass, with.lowPass) << c.what;
        EXPECT_EQ(without.highPass, with.highPass) << c.what;
        EXPECT_EQ(without.bandLow, with.bandLow) << c.what;
        EXPECT_EQ(without.bandHigh, with.bandHigh) << c.what;
        EXPECT_EQ(without.firLengthEnabled, with.firLengthEnabled) << c.what;
        EXPECT_EQ(without.lowFreqEnabled, with.lowFreqEnabled) << c.what;
        EXPECT_EQ(without.highFreqEnabled, with.highFreqEnabled) << c.what;
        EXPECT_EQ(without.taps, with.taps) << c.what << ": the later build uses the settings";
    }
}

} // namespace
