// The editor dialog on a recording host: initialisation, the user's operations
// with their notices, enabling and rebuilds, closing, and custom filter loading.
#include "EditorFixture.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace ui::headless {
// Found by argument-dependent lookup when a test parameter holds a loop.
void PrintTo(MessageLoop loop, std::ostream* os) {
    *os << (loop == MessageLoop::Dispatch ? "dispatch loop" : "dialog manager loop");
}
} // namespace ui::headless

namespace {

using namespace ui;
namespace user = ui::headless::user;

// Gives each test its own effect, editor and recording host. A derived fixture that overrides
// SetUp or TearDown has to call the one here too, or the effect is not made or not destroyed.
class Editor : public ::testing::Test, protected EditorFixtureBase {
  protected:
    void SetUp() override { Make(); }
    void TearDown() override { Destroy(); }
};

TEST_F(Editor, InitialisationWithASampleRate) {
    EXPECT_EQ(effect->controlsEnabled, 1);
    EXPECT_TRUE(Checked(IDC_LOWPASS));
    EXPECT_TRUE(Checked(IDC_TIME_FILTERING));
    EXPECT_FALSE(Checked(IDC_BANDPASS) || Checked(IDC_CUSTOM_FILTER) ||
                 Checked(IDC_FREQUENCY_FILTERING));
    EXPECT_EQ(Text(IDC_LOWPASS_FREQ), "100.0");
    EXPECT_EQ(Text(IDC_HIGHPASS_FREQ), "100.0");
    EXPECT_EQ(Text(IDC_BAND_LOW_FREQ), "100.0");
    EXPECT_EQ(Text(IDC_BAND_HIGH_FREQ), "1000.0");
    EXPECT_EQ(Text(IDC_FIR_LENGTH), "1024");
    EXPECT_EQ(Text(IDC_VECTOR_LENGTH), "16");
    EXPECT_EQ(Text(IDC_PIN_KIND), "Play Buffer");
    EXPECT_EQ(Text(IDC_DATA_TYPE), "Integer 32bit");
    const DialogPlug& d = effect->editor;
    EXPECT_EQ(d.pinKindCombo.GetCount(), 3);
    EXPECT_EQ(d.pinKindCombo.GetItemData(0), 256u);
    EXPECT_EQ(d.dataTypeCombo.GetItemData(2), 32u);
    EXPECT_EQ(d.dataTypeCombo.GetItemData(3), 64u);
    EXPECT_FALSE(Enabled(IDC_DATA_TYPE));
    EXPECT_FALSE(Enabled(IDC_VECTOR_LENGTH));
    EXPECT_TRUE(Enabled(IDC_PIN_KIND));
    // Half the rate less 0.5, which puts half the rate at 22050. The gap matters: a cutoff of
    // exactly half the rate is refused, so the largest value the edit offers has to lie below it.
    EXPECT_EQ(d.lowPassEdit.MaxValue(), 22049.5);
    EXPECT_EQ(d.bandHighEdit.MinValue(), 1e-8);
    EXPECT_TRUE(d.bandHighEdit.WheelEnabled());
    EXPECT_EQ(d.firLengthEdit.MaxValue(), 99999);
    EXPECT_EQ(d.firLengthEdit.MinValue(), 5);
    EXPECT_FALSE(d.firLengthEdit.WheelEnabled());
    EXPECT_EQ(d.vectorLengthEdit.MaxValue(), 999999);
    EXPECT_EQ(headless::GetTextLimit(Item(IDC_LOWPASS_FREQ)), 7);
    // The enabling state last told to the host. Later traces contain a U entry only where this
    // state changes, so from 1, 1, 0 a change to band pass sends just U5=1.
    EXPECT_EQ(d.firLengthEnabled, 1);
    EXPECT_EQ(d.lowFreqEnabled, 1);
    EXPECT_EQ(d.highFreqEnabled, 0);
}

TEST(EditorWithoutRate, OnlyLoadAndBypassRespond) {
    support::ScriptedHost host{support::EditorTestOptions()};
    // Has to come before the effect is constructed: the constructor creates the dialog and enables
    // its controls according to the rate it finds.
    host.sampleRate = 0;
    PlugIn effect(&support::ScriptedHost::Callback, 0, 0);
    Hwnd dialog = effect.editor.GetSafeHwnd();
    ShowWindow(dialog, SW_SHOW);
    EXPECT_EQ(effect.controlsEnabled, 0);
    for (int id :
         {IDC_PIN_KIND, IDC_DATA_TYPE, IDC_VECTOR_LENGTH, IDC_LOWPASS_FREQ, IDC_HIGHPASS_FREQ,
          IDC_BAND_LOW_FREQ, IDC_BAND_HIGH_FREQ, IDC_FIR_LENGTH, IDC_LOWPASS, IDC_BANDPASS,
          IDC_HIGHPASS, IDC_TIME_FILTERING, IDC_FREQUENCY_FILTERING, IDC_CUSTOM_FILTER}) {
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, id))) << id;
        // The list mixes edits, combos and radio buttons, and a check state means something only
        // for the buttons.
        if (headless::ClassName(GetDlgItem(dialog, id)) == std::string("BUTTON")) {
            EXPECT_EQ(IsDlgButtonChecked(dialog, id), 0u) << id;
        }
    }
    // The click reports false because the control is disabled and takes no input; Bypass and Load
    // below accept theirs.
    EXPECT_FALSE(user::Click(GetDlgItem(dialog, IDC_LOWPASS)));
    EXPECT_TRUE(user::Click(GetDlgItem(dialog, IDC_BYPASS)));
    EXPECT_EQ(effect.bypass, 1);
    bool asked = false;
    headless::SetOpenFileResponder([&](const OPENFILENAMEA&) -> std::optional<std::string> {
        asked = true;
        return std::nullopt;
    });
    EXPECT_TRUE(user::Click(GetDlgItem(dialog, IDC_LOAD)));
    EXPECT_TRUE(asked);
    // The responder refers to the local variable asked, so it is taken out before that variable
    // goes away.
    headless::SetOpenFileResponder({});
}

TEST_F(Editor, FilterTypeClickNotifiesEnablesAndRebuilds) {
    ASSERT_TRUE(user::Click(Item(IDC_BANDPASS)));
    EXPECT_EQ(effect->filterType, FILTER_BANDPASS);
    // Three parts: the apply with its rebuild (C2 C4 C5 S R), the enabling change (U5=1), and the
    // notices that end a click on a filter type (C2 C6). A commit in an edit gives no C2 C6.
    EXPECT_EQ(host.Trace(), "C2 C4 C5 S R U5=1 C2 C6");
    EXPECT_TRUE(effect->IsBuilt());
    host.Clear();
    ASSERT_TRUE(user::Click(Item(IDC_HIGHPASS)));
    // Band pass has already enabled the high frequency, so only the low one is updated here. The
    // same change straight from low pass would send U5=1 as well.
    EXPECT_EQ(host.Trace(), "C2 C5 S R U4=0 C2 C6");
    EXPECT_FALSE(Checked(IDC_BANDPASS));
    host.Clear();
    host.running = 0; // not processing: no rebuild
    ASSERT_TRUE(user::Click(Item(IDC_LOWPASS)));
    EXPECT_EQ(host.Trace(), "C2 C4 U4=1 U5=0 C2 C6");
    EXPECT_EQ(effect->filterType, FILTER_LOWPASS);
}

TEST_F(Editor, CutoffsAreCheckedAgainstHalfTheRate) {
    ASSERT_TRUE(Enter(IDC_LOWPASS_FREQ, "30000")); // the edit makes it 22050 = half: refused
    EXPECT_EQ(effect->lowPassFreq, 100.0);
    EXPECT_EQ(Text(IDC_LOWPASS_FREQ), "100.0");
    // The decimal point makes the difference. With it the edit keeps its bound of 22049.5, which
    // is below half the rate and is stored; without it the bounded text is the whole number 22050,
    // which is refused.
    ASSERT_TRUE(Enter(IDC_LOWPASS_FREQ, "30000.0"));
    EXPECT_EQ(effect->lowPassFreq, 22049.5);
    EXPECT_EQ(Text(IDC_LOWPASS_FREQ), "22049.5");
    ASSERT_TRUE(Enter(IDC_LOWPASS_FREQ, "250.25"));
    EXPECT_EQ(effect->lowPassFreq, 250.25);
    EXPECT_EQ(Text(IDC_LOWPASS_FREQ), "250.2"); // shown with one decimal, kept exactly
    // Band edges in the wrong order store nothing.
    ASSERT_TRUE(Enter(IDC_BAND_LOW_FREQ, "2000"));
    EXPECT_EQ(effect->bandLowFreq, 100.0);
    EXPECT_EQ(effect->bandHighFreq, 1000.0);
    EXPECT_EQ(Text(IDC_BAND_LOW_FREQ), "100.0");
    EXPECT_EQ(Text(IDC_BAND_HIGH_FREQ), "1000.0");
    // The commit selects band pass even though its edges were refused: the type and the stored
    // values are settled separately.
    EXPECT_EQ(effect->filterType, FILTER_BANDPASS);
    EXPECT_TRUE(Checked(IDC_BANDPASS));
    ASSERT_TRUE(Enter(IDC_BAND_HIGH_FREQ, "3000.5"));
    EXPECT_EQ(effect->bandHighFreq, 3000.5);
}

TEST_F(Editor, WheelStepRunsTheWholeApply) {
    // 120 is one notch of a Windows mouse wheel. The step changes the text and then commits it, so
    // the trace is the same as for a typed low pass value.
    ASSERT_TRUE(user::TurnWheel(Item(IDC_LOWPASS_FREQ), 120));
    EXPECT_DOUBLE_EQ(effect->lowPassFreq, 101.2);
    EXPECT_EQ(host.Trace(), "C2 C4 S R");
    host.Clear();
    // The wheel is switched off for this edit when a rate is set. The turn is still delivered, but
    // it produces no commit and no trace.
    ASSERT_TRUE(user::TurnWheel(Item(IDC_FIR_LENGTH), 120)); // wheel off: nothing
    EXPECT_EQ(host.Trace(), "");
}

TEST_F(Editor, FirLengthIsBoundedByTheEdit) {
    ASSERT_TRUE(Enter(IDC_FIR_LENGTH, "3"));
    EXPECT_EQ(effect->firLength, 5);
    EXPECT_EQ(host.Trace(), "C3 S R");
    ASSERT_TRUE(Enter(IDC_FIR_LENGTH, "200000")); // bound 99999 until an apply raised it...
    EXPECT_EQ(effect->firLength, 131072);         // ...which the first commit did
    EXPECT_EQ(Text(IDC_FIR_LENGTH), "131072");
    // Puts the bound back to show that it is the edit that limits the text: the same 200000 now
    // gives 99999 where it gave 131072 before.
    effect->editor.firLengthEdit.SetMax(99999);
    ASSERT_TRUE(Enter(IDC_FIR_LENGTH, "200000"));
    EXPECT_EQ(effect->firLength, 99999);
}

TEST_F(Editor, FilteringModeSwitchSuspendsAndClearsTheHistory) {
    // The history buffer is written below, so a filter has to be built first; that also sets
    // builtFftSize, which gives the last index.
    effect->BuildFilter();
    effect->timeBuffer[0] = 1.0;
    // Marks at both ends of the history show that the switch clears its whole length and not just
    // the start.
    effect->timeBuffer[effect->builtFftSize - 1] = 2.0;
    host.Clear();
    ASSERT_TRUE(user::Click(Item(IDC_FREQUENCY_FILTERING)));
    EXPECT_EQ(effect->filteringMode, FILTERING_FREQUENCY);
    EXPECT_EQ(host.Trace(), "S C1 C3 R");
    EXPECT_EQ(effect->timeBuffer[0], 0.0);
    EXPECT_EQ(effect->timeBuffer[effect->builtFftSize - 1], 0.0);
    EXPECT_EQ(effect->editor.firLengthEdit.MaxValue(), 131072);
    // Back to time: a FIR length text that differs from the field is shown again.
    effect->editor.firLengthEdit.SetText("77");
    ASSERT_TRUE(user::Click(Item(IDC_TIME_FILTERING)));
    EXPECT_EQ(effect->filteringMode, FILTERING_TIME);
    EXPECT_EQ(Text(IDC_FIR_LENGTH), "1024");
}

TEST_F(Editor, PinKindsSendTheirFormats) {
    host.outputCount = 2;
    // Starts from frequency filtering so that the choice of Scalar has something to undo: a scalar
    // pin works with time filtering only, and both the radio buttons and the mode have to follow.
    ASSERT_TRUE(user::Click(Item(IDC_FREQUENCY_FILTERING)));
    host.Clear();
    ASSERT_TRUE(user::PickComboItem(Item(IDC_PIN_KIND), 0)); // Scalar
    EXPECT_TRUE(Checked(IDC_TIME_FILTERING));
    EXPECT_FALSE(Checked(IDC_FREQUENCY_FILTERING));
    EXPECT_EQ(effect->filteringMode, FILTERING_TIME);
    EXPECT_FALSE(Enabled(IDC_VECTOR_LENGTH));
    EXPECT_TRUE(Enabled(IDC_DATA_TYPE));
    auto outputs = host.Of(HOST_SET_OUTPUT_FORMAT);
    ASSERT_EQ(outputs.size(), 2u); // the pin count is asked after each request
    EXPECT_EQ(outputs[1].a, 1);
    EXPECT_EQ(outputs[0].format.flags, FORMAT_SCALAR | FORMAT_INT32);
    EXPECT_EQ(outputs[0].format.count, 1);
    EXPECT_EQ(outputs[0].format.secondCount, 1);
    ASSERT_EQ(host.Of(HOST_SET_INPUT_FORMAT).size(), 1u);
    // The notice for the pin type comes last, when all the formats have been sent and the filter
    // has been reset.
    EXPECT_EQ(host.Trace().substr(host.Trace().size() - 2), "C0");

    host.Clear();
    ASSERT_TRUE(user::PickComboItem(Item(IDC_PIN_KIND), 2)); // Play Buffer
    EXPECT_FALSE(Enabled(IDC_DATA_TYPE));
    EXPECT_FALSE(Enabled(IDC_VECTOR_LENGTH));
    auto inputs = host.Of(HOST_SET_INPUT_FORMAT);
    ASSERT_EQ(inputs.size(), 1u);
    // A play buffer sends its kind alone, without a data type flag, which fits the disabled type
    // combo.
    EXPECT_EQ(inputs[0].format.flags, FORMAT_PLAY_BUFFER);
    EXPECT_EQ(inputs[0].format.count, 512);
    EXPECT_EQ(inputs[0].format.secondCount, 512);

    host.Clear();
    ASSERT_TRUE(user::PickComboItem(Item(IDC_PIN_KIND), 1));  // Vector
    ASSERT_TRUE(user::PickComboItem(Item(IDC_DATA_TYPE), 2)); // Float 32bit
    EXPECT_TRUE(Enabled(IDC_VECTOR_LENGTH));
    EXPECT_EQ(host.Of(HOST_SET_INPUT_FORMAT).back().format.flags, FORMAT_VECTOR | FORMAT_FLOAT32);
    EXPECT_EQ(host.Of(HOST_SET_INPUT_FORMAT).back().format.count, 16);
    // Written straight into the edit and applied without a commit. The apply itself raises a
    // vector length of 1 to 2, sends 2 to the pin and puts it back into the edit.
    effect->editor.vectorLengthEdit.SetText("1");
    effect->editor.ApplyPinType();
    EXPECT_EQ(host.Of(HOST_SET_INPUT_FORMAT).back().format.count, 2);
    EXPECT_EQ(Text(IDC_VECTOR_LENGTH), "2");
    ASSERT_TRUE(Enter(IDC_VECTOR_LENGTH, "64"));
    EXPECT_EQ(host.Of(HOST_SET_INPUT_FORMAT).back().format.count, 64);
}

TEST_F(Editor, CutoffCommitWhileCustomKeepsTheCustomRadio) {
    headless::SetOpenFileResponder(
        [](const OPENFILENAMEA&) -> std::optional<std::string> { return std::nullopt; });
    ASSERT_TRUE(user::Click(Item(IDC_CUSTOM_FILTER)));
    EXPECT_EQ(effect->filterType, FILTER_CUSTOM);
    EXPECT_EQ(host.Trace(), "U3=0 U4=0 C2 M0 M1"); // cancelled: nothing stored or built
    host.Clear();
    ASSERT_TRUE(user::TurnWheel(Item(IDC_HIGHPASS_FREQ), 120));
    EXPECT_EQ(effect->filterType, FILTER_HIGHPASS);
    // Custom had turned off the length and the low frequency, and the high one was off before
    // that. High pass needs the length and the high frequency, hence U3=1 and U5=1 with nothing
    // for 4.
    EXPECT_EQ(host.Trace(), "C2 C5 S R U3=1 U5=1");
    // Two radio buttons stay checked together. Custom Filter is a group of its own, and a commit
    // changes only the group of the three filter types. The length edit keeps its disabled look
    // too; a click on a filter type is what resets both.
    EXPECT_TRUE(Checked(IDC_CUSTOM_FILTER));
    EXPECT_TRUE(Checked(IDC_HIGHPASS));
    EXPECT_FALSE(Enabled(IDC_FIR_LENGTH));
}

TEST_F(Editor, BypassFollowsTheCheckBox) {
    ASSERT_TRUE(user::Click(Item(IDC_BYPASS)));
    EXPECT_EQ(effect->bypass, 1);
    ASSERT_TRUE(user::Click(Item(IDC_BYPASS)));
    EXPECT_EQ(effect->bypass, 0);
    EXPECT_EQ(host.Trace(), "C7 C7");
    // The value is already 0, so there is no further notice and the trace keeps its two entries.
    effect->editor.SetBypass(0);
    EXPECT_EQ(host.Trace(), "C7 C7");
}

TEST_F(Editor, OnlyTheCloseButtonHidesTheEditor) {
    ASSERT_TRUE(user::PressEscape(dialog));
    EXPECT_TRUE(IsWindowVisible(dialog));
    user::MoveFocus(Item(IDC_LOWPASS_FREQ));
    ASSERT_TRUE(user::PressEnter(dialog));
    EXPECT_TRUE(IsWindowVisible(dialog));
    // Closing takes two steps: the close message sets closeRequested, and the cancel command it
    // queues finds the request, clears it and hides the window. Escape leads to a cancel without a
    // request, which does nothing. The window is hidden and not destroyed, so it can be shown
    // again.
    ASSERT_TRUE(user::PressClose(dialog));
    EXPECT_FALSE(IsWindowVisible(dialog));
    EXPECT_TRUE(IsWindow(dialog));
    EXPECT_FALSE(effect->editor.closeRequested);
    ShowWindow(dialog, SW_SHOW);
    ASSERT_TRUE(user::PressEscape(dialog)); // the close request was used up
    EXPECT_TRUE(IsWindowVisible(dialog));
}

// ---- The editor under the host's message loop -------------------------------------

// What the user does after typing into an edit: a key in the edit, or a click.
struct Finish {
    int key;    // a virtual-key code, or 0
    int button; // the control clicked when key is 0
};

// What must hold once the user has finished. The field and the text are both kept because they can
// differ: an uncommitted 2500 stands in the edit while the field is still 100.
struct Outcome {
    double stored; // the field of the typed edit
    int32_t filterType;
    const char* trace;
    int focus;        // control id
    const char* text; // of the typed edit
};

// One typed value with an outcome for each kind of message loop. The two outcomes are the same in
// every row but the one for Tab: the dialog manager turns Tab into a change of focus, which
// commits, while the plain loop leaves the focus and the field alone.
struct LoopCase {
    const char* what;
    int edit;
    const char* typed;
    Finish finish;
    Outcome dispatch;      // a plain GetMessage / DispatchMessage loop
    Outcome dialogManager; // IsDialogMessage first
};

void PrintTo(const LoopCase& c, std::ostream* os) {
    *os << c.what;
}

class EditorLoops
    : public Editor,
      public ::testing::WithParamInterface<std::tuple<LoopCase, headless::MessageLoop>> {
  protected:
    void TearDown() override {
        // The message loop is a global setting and outlives the fixture, so it goes back to the
        // plain loop for the tests that follow.
        headless::SetMessageLoop(headless::MessageLoop::Dispatch);
        Editor::TearDown();
    }
};

TEST_P(EditorLoops, TypedValueThenAKeyOrAClick) {
    const LoopCase& c = std::get<0>(GetParam());
    const bool dialogManager = std::get<1>(GetParam()) == headless::MessageLoop::DialogManager;
    const Outcome& want = dialogManager ? c.dialogManager : c.dispatch;
    headless::SetMessageLoop(std::get<1>(GetParam()));
    ASSERT_TRUE(user::TypeText(Item(c.edit), c.typed));
    if (c.finish.key != 0) {
        ASSERT_TRUE(user::PressKey(Item(c.edit), c.finish.key));
    } else {
        ASSERT_TRUE(user::Click(Item(c.finish.button)));
    }
    // One expected type serves both edits: an int32_t length converts to double exactly, so
    // comparing with EXPECT_EQ is sound.
    const double stored = c.edit == IDC_FIR_LENGTH ? effect->firLength : effect->lowPassFreq;
    // In the row typing 99999 the edit makes the text 22050, which is half the rate and refused,
    // so 100 is expected here although the trace still shows the notices and a rebuild.
    EXPECT_EQ(stored, want.stored);
    EXPECT_EQ(effect->filterType, want.filterType);
    EXPECT_EQ(host.Trace(), want.trace);
    EXPECT_EQ(GetFocus(), Item(want.focus));
    EXPECT_EQ(Text(c.edit), want.text);
    EXPECT_TRUE(IsWindowVisible(dialog));
}

// A click elsewhere takes the focus before the release clicks: the edit's commit
// is handled first, as Windows orders posted messages before later input.
// clang-format off
const LoopCase kLoopCases[] = {
    {"Return commits", IDC_LOWPASS_FREQ, "2500", {VK_RETURN, 0},
     {2500, FILTER_LOWPASS, "C2 C4 S R", IDC_LOWPASS_FREQ, "2500.0"},
     {2500, FILTER_LOWPASS, "C2 C4 S R", IDC_LOWPASS_FREQ, "2500.0"}},
    {"Return commits the FIR length", IDC_FIR_LENGTH, "2048", {VK_RETURN, 0},
     {2048, FILTER_LOWPASS, "C3 S R", IDC_FIR_LENGTH, "2048"},
     {2048, FILTER_LOWPASS, "C3 S R", IDC_FIR_LENGTH, "2048"}},
    {"Return over the bound", IDC_LOWPASS_FREQ, "99999", {VK_RETURN, 0},
     {100, FILTER_LOWPASS, "C2 C4 S R", IDC_LOWPASS_FREQ, "100.0"},
     {100, FILTER_LOWPASS, "C2 C4 S R", IDC_LOWPASS_FREQ, "100.0"}},
    {"Tab moves on under the dialog manager only", IDC_LOWPASS_FREQ, "2500", {VK_TAB, 0},
     {100, FILTER_LOWPASS, "", IDC_LOWPASS_FREQ, "2500"},
     {2500, FILTER_LOWPASS, "C2 C4 S R", IDC_BAND_LOW_FREQ, "2500.0"}},
    {"Escape commits nothing", IDC_LOWPASS_FREQ, "2500", {VK_ESCAPE, 0},
     {100, FILTER_LOWPASS, "", IDC_LOWPASS_FREQ, "2500"},
     {100, FILTER_LOWPASS, "", IDC_LOWPASS_FREQ, "2500"}},
    {"a click on a filter type after the commit", IDC_LOWPASS_FREQ, "5000", {0, IDC_HIGHPASS},
     {5000, FILTER_HIGHPASS, "C2 C4 S R C2 C5 S R U4=0 U5=1 C2 C6", IDC_HIGHPASS, "5000.0"},
     {5000, FILTER_HIGHPASS, "C2 C4 S R C2 C5 S R U4=0 U5=1 C2 C6", IDC_HIGHPASS, "5000.0"}},
    {"a click on the Bypass box after the commit", IDC_LOWPASS_FREQ, "2500", {0, IDC_BYPASS},
     {2500, FILTER_LOWPASS, "C2 C4 S R C7", IDC_BYPASS, "2500.0"},
     {2500, FILTER_LOWPASS, "C2 C4 S R C7", IDC_BYPASS, "2500.0"}},
};
// clang-format on

std::string
LoopCaseName(const ::testing::TestParamInfo<std::tuple<LoopCase, headless::MessageLoop>>& info) {
    // Test names may hold only letters, digits and underscores. Other characters are dropped and
    // the next letter is raised, so "Return commits the FIR length" becomes
    // ReturnCommitsTheFIRLength.
    std::string name;
    bool upper = true;
    for (const char* p = std::get<0>(info.param).what; *p != '\0'; ++p) {
        // The cast is needed because isalnum is undefined for negative values, which a plain char
        // can have.
        if (std::isalnum(static_cast<unsigned char>(*p))) {
            name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*p))) : *p;
            upper = false;
        } else {
            upper = true;
        }
    }
    // The suffix keeps names unique, since each case is combined with both loops: 7 cases give 14
    // tests.
    return name + (std::get<1>(info.param) == headless::MessageLoop::Dispatch ? "_Dispatch"
                                                                              : "_DialogManager");
}

INSTANTIATE_TEST_SUITE_P(
    Table, EditorLoops,
    ::testing::Combine(::testing::ValuesIn(kLoopCases),
                       ::testing::Values(headless::MessageLoop::Dispatch,
                                         headless::MessageLoop::DialogManager)),
    LoopCaseName);

TEST(EditorLifetime, DestroyingTheEffectDestroysItsWindows) {
    support::ScriptedHost host{support::EditorTestOptions()};
    const int before = headless::LiveWindowCount();
    // Allocated on the heap so that the test decides when the destructor runs and can look at the
    // windows afterwards.
    auto* effect = new PlugIn(&support::ScriptedHost::Callback, 0, 0);
    Hwnd dialog = effect->editor.GetSafeHwnd();
    // The dialog itself and the 24 controls of its template. A control added to the template
    // changes this number.
    EXPECT_EQ(headless::LiveWindowCount(), before + 25);
    delete effect;
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_EQ(headless::LiveWindowCount(), before);
}

// ---- Custom filter loading ----------------------------------------------------------

class CustomFilter : public Editor {
  protected:
    void SetUp() override {
        Editor::SetUp();
        dir = std::filesystem::temp_directory_path() /
              ("editor_tests_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
               "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
#ifdef _WIN32
        dir.make_preferred(); // the common dialog answers with backslashes only
#endif
        // Creates all missing levels. The name of a parameterised test ends in a slash and an
        // index, which makes a directory inside another.
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        // The editor goes first, so the files are removed only when nothing that loaded them is
        // left.
        Editor::TearDown();
        std::error_code ec;
        // With an error code the call does not throw, so a file that cannot be removed does not
        // fail the test.
        std::filesystem::remove_all(dir, ec);
    }
    // Writes a file of the given size and returns its path. The content is all zeros, since these
    // tests look at the length derived from the size.
    std::string MakeFile(const char* name, size_t bytes) {
        std::string path = (dir / name).string();
        std::FILE* f = std::fopen(path.c_str(), "wb");
        for (size_t i = 0; i < bytes; ++i)
            std::fputc(0, f);
        std::fclose(f);
        return path;
    }
    // Installs the reply to the next file dialogs: a path chooses that file, nullopt cancels. The
    // responder stays until it is replaced, so one call can serve several clicks. It writes into
    // the fixture through this, so it must not be run after the fixture is gone.
    void Answer(std::optional<std::string> path) {
        headless::SetOpenFileResponder([this, path](const OPENFILENAMEA& r) {
            seen = r;
            for (uint32_t i = 0; i < 255; ++i)
                fileBufferClear = fileBufferClear && r.lpstrFile[i] == 0;
            // Copied during the request, because the string may live only as long as the dialog
            // runs; the pointer in seen is not enough for a later comparison.
            initialDir = r.lpstrInitialDir ? r.lpstrInitialDir : "(none)";
            ownerEnabledDuring = IsWindowEnabled(GetParent(r.hwndOwner));
            ++requests;
            return path;
        });
    }
    std::filesystem::path dir;
    OPENFILENAMEA seen{};
    // Starts true and can only turn false, so it speaks for all requests made so far and not just
    // the last.
    bool fileBufferClear = true;
    std::string initialDir;
    bool ownerEnabledDuring = true;
    int requests = 0;
};

// A name with bytes above 127 (the euro sign and an accented letter of code page
// 1252) is ANSI text: the length must come from the very file the C library opened.
TEST_F(CustomFilter, NameWithBytesAbove127GivesTheFirLength) {
#ifdef _WIN32
    const char separator = '\\';
#else
    const char separator = '/';
#endif
    const std::string path = dir.string() + separator + "f\x80\xe9.flt";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // Some file systems accept only names in valid UTF-8. There the case cannot be set up, so it
    // is skipped instead of failed.
    if (f == nullptr) GTEST_SKIP() << "this file system refuses the name";
    for (int i = 0; i < 8000; ++i)
        std::fputc(0, f);
    std::fclose(f);
    Answer(path);
    ASSERT_TRUE(user::Click(Item(IDC_LOAD)));
    EXPECT_STREQ(effect->customPath, path.c_str());
    EXPECT_EQ(effect->firLength, 1000);
    EXPECT_EQ(Text(IDC_FIR_LENGTH), "1000");
    EXPECT_EQ(host.Trace(), "U3=0 U4=0 C2 M0 C6 S R M1");
}

TEST_F(CustomFilter, FileSizeGivesTheFirLength) {
    // 8003 is deliberately no multiple of 8: the length is the size divided by 8 with the
    // remainder dropped, 8003 / 8 = 1000.
    const std::string path = MakeFile("a.flt", 8003);
    Answer(path);
    ASSERT_TRUE(user::Click(Item(IDC_LOAD)));
    EXPECT_EQ(effect->firLength, 1000);
    EXPECT_EQ(Text(IDC_FIR_LENGTH), "1000");
    EXPECT_STREQ(effect->customPath, path.c_str());
    EXPECT_EQ(effect->filterType, FILTER_CUSTOM);
    // The custom filter uses neither the length nor the low frequency, so both are turned off
    // first; the high one is off already. M0 and M1 enclose the file dialog and also the rebuild
    // that follows the choice.
    EXPECT_EQ(host.Trace(), "U3=0 U4=0 C2 M0 C6 S R M1");
    EXPECT_TRUE(Checked(IDC_CUSTOM_FILTER));
    EXPECT_FALSE(Checked(IDC_LOWPASS));
    EXPECT_FALSE(Enabled(IDC_FIR_LENGTH));
    // The request record.
    EXPECT_EQ(seen.lStructSize, sizeof(OPENFILENAMEA));
    EXPECT_EQ(seen.hwndOwner, dialog);
    // Compared as 29 bytes because a string comparison would stop at the first null. The list is a
    // label (20 characters and a null), a pattern (5 and a null) and further nulls that end it: 21
    // + 6 + 2 = 29.
    EXPECT_EQ(std::memcmp(seen.lpstrFilter, "Filter Files (*.flt)\0*.flt\0\0\0", 29), 0);
    EXPECT_EQ(seen.nMaxFile, 254u);
    EXPECT_EQ(seen.nMaxFileTitle, 255u);
    EXPECT_EQ(seen.lpstrFileTitle, nullptr);
    EXPECT_EQ(seen.nFilterIndex, 0u);
    EXPECT_EQ(seen.lpstrDefExt, nullptr);
    EXPECT_STREQ(seen.lpstrTitle, "Load Filter");
    EXPECT_EQ(seen.Flags, OFN_NOCHANGEDIR);
    EXPECT_TRUE(fileBufferClear);
    EXPECT_EQ(initialDir, "(none)"); // empty stored path

    // Loading again while custom is selected: no enabling updates, a new dialog.
    host.Clear();
    const std::string small = MakeFile("b.flt", 8000);
    Answer(small);
    ASSERT_TRUE(user::Click(Item(IDC_LOAD)));
    EXPECT_EQ(effect->firLength, 1000);
    EXPECT_EQ(host.Trace(), "C2 M0 C6 S R M1");
#ifdef _WIN32
    EXPECT_EQ(initialDir, path.substr(0, path.find_last_of("\\/") + 1)); // drive and directory
#else
    EXPECT_EQ(initialDir, "(none)"); // a path without a drive letter
#endif
}

TEST_F(CustomFilter, InitialDirectoryFromADrivePath) {
    std::strcpy(effect->customPath, "C:\\Filters\\Old\\x.flt");
    Answer(std::nullopt);
    ASSERT_TRUE(user::Click(Item(IDC_LOAD)));
    EXPECT_EQ(initialDir, "C:\\Filters\\Old\\");
    // Without a backslash the directory ends right after the drive's colon. The answer set above
    // is still in place, so this click is cancelled as well.
    std::strcpy(effect->customPath, "D:name.flt");
    ASSERT_TRUE(user::Click(Item(IDC_LOAD)));
    EXPECT_EQ(initialDir, "D:");
}

TEST_F(CustomFilter, CancelAndRefusalsKeepPathAndLength) {
    std::strcpy(effect->customPath, "/kept.flt");
    Answer(std::nullopt);
    // The custom radio opens the file dialog just as the Load button does. Cancelling keeps path
    // and length, but the filter type has already changed to custom and is not taken back.
    ASSERT_TRUE(user::Click(Item(IDC_CUSTOM_FILTER)));
    EXPECT_STREQ(effect->customPath, "/kept.flt");
    EXPECT_EQ(effect->firLength, 1024);
    EXPECT_EQ(effect->filterType, FILTER_CUSTOM);
    EXPECT_EQ(host.Trace(), "U3=0 U4=0 C2 M0 M1");

    // A path that does not fit is no choice at all.
    host.Clear();
    // The record offers 254 characters including the terminating null, so 253 is the longest path
    // that can be chosen and 254 is one too many.
    Answer(std::string(254, 'p'));
    ASSERT_TRUE(user::Click(Item(IDC_LOAD)));
    EXPECT_STREQ(effect->customPath, "/kept.flt");
    EXPECT_EQ(host.Trace(), "C2 M0 M1");
}

struct UnopenableCase {
    const char* what;
    int kind; // 0 missing file, 1 directory, 2 empty path, 3 longest path, 4 short file
};

// Fields, not raw bytes: the padding of a case is never written.
void PrintTo(const UnopenableCase& c, std::ostream* os) {
    *os << c.what;
}

class CustomFilterFiles : public CustomFilter,
                          public ::testing::WithParamInterface<UnopenableCase> {};

TEST_P(CustomFilterFiles, UnopenableOrShortFilesKeepTheLength) {
#ifdef _WIN32
    // The real common dialog opens a directory instead of choosing it and takes
    // no empty or root-relative 253-character name.
    if (GetParam().kind >= 1 && GetParam().kind <= 3)
        GTEST_SKIP() << "the common dialog cannot choose this path";
#endif
    std::string path;
    switch (GetParam().kind) {
    case 0:
        path = (dir / "missing.flt").string();
        break;
    case 1:
        path = dir.string();
        break;
    case 2:
        path = "";
        break;
    case 3:
        // 1 + 252 = 253 characters, the longest path that still fits, to check that it is stored
        // whole and with its terminating null.
        path = "/" + std::string(252, 'q');
        break;
    case 4:
        // 7 / 8 gives a length of 0, which is not taken, so 1024 stays even though the file itself
        // can be opened.
        path = MakeFile("tiny.flt", 7);
        break;
    }
    Answer(path);
    ASSERT_TRUE(user::Click(Item(IDC_LOAD)));
    EXPECT_EQ(effect->firLength, 1024) << GetParam().what;
    EXPECT_STREQ(effect->customPath, path.c_str());
    EXPECT_EQ(effect->customPath[kCustomPathSize - 1], '\0');
    // Any choice stores the path and rebuilds, unlike a cancelled dialog, which traces no S R. The
    // C6 notice appears only for the file that can be opened, the one of 7 bytes.
    const char* expected = GetParam().kind == 4   ? "U3=0 U4=0 C2 M0 C6 S R M1"
                           : GetParam().kind == 2 ? "U3=0 U4=0 C2 M0 S R M1"
                                                  : "U3=0 U4=0 C2 M0 S R M1";
    EXPECT_EQ(host.Trace(), expected) << GetParam().what;
    EXPECT_EQ(Text(IDC_FIR_LENGTH), "1024");
}

INSTANTIATE_TEST_SUITE_P(Table, CustomFilterFiles,
                         ::testing::Values(UnopenableCase{"missing", 0},
                                           UnopenableCase{"directory", 1},
                                           UnopenableCase{"empty", 2},
                                           UnopenableCase{"253 characters", 3},
                                           UnopenableCase{"7 bytes", 4}));

TEST(CustomFilterParent, ParentIsDisabledWhileTheDialogRuns) {
    support::ScriptedHost host{support::EditorTestOptions()};
    PlugIn effect(&support::ScriptedHost::Callback, 0, 0);
    // A second editor of the same effect inside a parent window (the host may
    // embed the editor): the parent is disabled around the file dialog.
    DialogPlug embedded;
    // Set by hand before Create, because creating the dialog already runs code that needs the
    // effect.
    embedded.effect = &effect;
    ASSERT_TRUE(embedded.Create(DialogPlug::IDD, effect.editor.GetSafeHwnd()));
    Hwnd parent = effect.editor.GetSafeHwnd();
    bool parentEnabledDuring = true;
    std::vector<int32_t> modal;
    host.onModal = [&](int32_t a) {
        modal.push_back(a);
        // Reads the parent's state at the first modal request, which shows that it is disabled
        // before the host hears about the dialog and not just while the dialog is up.
        if (a == 0) parentEnabledDuring = IsWindowEnabled(parent);
    };
    // Both ways out of the dialog are tried, since the parent has to be enabled again after a
    // cancel as well as after a choice, even when the chosen file does not exist.
    for (bool choose : {false, true}) {
        headless::SetOpenFileResponder([&](const OPENFILENAMEA& r) -> std::optional<std::string> {
            EXPECT_FALSE(IsWindowEnabled(parent));
            EXPECT_EQ(r.hwndOwner, embedded.GetSafeHwnd());
            if (!choose) return std::nullopt;
            return std::string("/no/such/file.flt");
        });
        embedded.SelectCustomFilter();
        EXPECT_FALSE(parentEnabledDuring);
        EXPECT_TRUE(IsWindowEnabled(parent));
    }
    EXPECT_EQ(modal, (std::vector<int32_t>{0, 1, 0, 1}));
    headless::SetOpenFileResponder({});
}

} // namespace
