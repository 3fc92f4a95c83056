// The editor and the effect operations that drive it, checked case by case on
// the recording host: the template table, commit routing, cutoff storing, the
// descriptor sent for enabling, setters, stream changes, state loading and the
// open-file request.
#include "EditorFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace ui;
namespace user = ui::headless::user;

// Fixture for the cases that call the effect's slots and the editor's handlers directly. Routing,
// Cutoffs and LoadedPins derive from it and add a parameter table, so a change to SetUp or to a
// helper here reaches their cases as well.
class Conformance : public ::testing::Test, protected EditorFixtureBase {
  protected:
    void SetUp() override { Make(); }
    void TearDown() override { Destroy(); }
    // The setter takes its value through a pointer, so the type of v has to be the one the
    // parameter holds: int32_t for whole numbers, double for the frequencies in SetF. A wrong
    // helper would make the setter read the wrong bytes.
    void Set(int32_t index, int32_t v) { effect->slots->setParameter(effect, index, &v, 0); }
    void SetF(int32_t index, double v) { effect->slots->setParameter(effect, index, &v, 0); }
    // Sends the button's notification straight to the dialog, so neither the button's state nor
    // its check mark changes. The Ok buttons of the template are hidden and disabled, and a user's
    // click on a disabled control does nothing, so this is how their ids are reached.
    void Command(int id) {
        SendMessage(dialog, WM_COMMAND, MakeWParam(id, BN_CLICKED),
                    reinterpret_cast<LParam>(Item(id)));
    }
    int RateRequests() const {
        int n = 0;
        // Only records whose first argument is 1 count as a question for the sample rate; other
        // stream values asked with the same request are left out.
        for (const support::HostRecord& r : host.Of(HOST_GET_STREAM_VALUE))
            n += r.a == 1 ? 1 : 0;
        return n;
    }
};

// ---- Template 13000 against the control table ---------------------------------------

struct ControlRow {
    // -1 marks a label without an id of its own. Two rows carry it, so rows are matched by
    // position and not looked up by id.
    int id;
    ControlKind kind;
    const char* text;
    int x, y, cx, cy;
    uint32_t style;
};

TEST(TemplateTable, EveryControlAsListed) {
    constexpr uint32_t C = WS_CHILD | WS_VISIBLE;
    constexpr uint32_t combo = C | CBS_DROPDOWNLIST | CBS_SORT | WS_VSCROLL | WS_TABSTOP;
    // Whole numbers only, through ES_NUMBER. The frequency style below leaves that flag out
    // because cutoffs are typed with a decimal point.
    constexpr uint32_t number = C | ES_NUMBER | ES_RIGHT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;
    constexpr uint32_t freq = C | ES_RIGHT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;
    // No WS_VISIBLE and WS_DISABLED: these buttons are never seen or clicked, but their command
    // ids still run the apply operations, as the Routing table shows.
    constexpr uint32_t ok = WS_CHILD | BS_PUSHBUTTON | WS_DISABLED | WS_TABSTOP;
    // An automatic radio button clears the others of its group, and WS_GROUP on a row starts a new
    // group. The three filter types form one group and the two filtering modes another. Custom
    // Filter starts its own, so checking a filter type does not clear it by itself; the editor's
    // code has to do that.
    constexpr uint32_t radio = C | BS_AUTORADIOBUTTON;
    // The order is part of the check: row i is compared with control i. In a Windows dialog
    // template the order also decides the tab sequence and where each radio group ends, so moving
    // a row changes behaviour even when its values stay the same.
    const ControlRow rows[] = {
        {13000, ControlKind::ComboBox, "", 7, 7, 60, 147, combo},
        {13001, ControlKind::ComboBox, "", 7, 23, 60, 229, combo},
        {13002, ControlKind::Edit, "", 34, 38, 33, 12, number},
        {13003, ControlKind::Button, "Ok", 79, 57, 15, 12, ok},
        {13004, ControlKind::Button, "LowPass:", 75, 7, 44, 9, radio | WS_GROUP},
        {13005, ControlKind::Button, "BandPass:", 75, 21, 46, 9, radio},
        {13006, ControlKind::Button, "HighPass:", 75, 35, 44, 9, radio},
        {13007, ControlKind::Edit, "", 132, 7, 28, 12, freq},
        {13008, ControlKind::Edit, "", 132, 20, 28, 12, freq},
        {13009, ControlKind::Edit, "", 132, 34, 28, 12, freq},
        {13010, ControlKind::Edit, "", 162, 20, 28, 12, freq},
        {13011, ControlKind::Button, "Ok", 91, 57, 16, 12, ok},
        {13012, ControlKind::Button, "Ok", 88, 56, 16, 12, ok},
        {13013, ControlKind::Button, "Ok", 84, 57, 16, 12, ok},
        {13014, ControlKind::Button, "Time Filtering", 7, 58, 57, 10, radio | WS_GROUP},
        {13015, ControlKind::Button, "Frequency Filtering", 7, 68, 75, 10, radio},
        {-1, ControlKind::Static, "Fir Lenght:", 94, 69, 34, 9, C | SS_LEFT | WS_GROUP},
        {13016, ControlKind::Edit, "", 130, 67, 29, 12, number},
        {13017, ControlKind::Button, "Ok", 90, 56, 16, 12, ok},
        {-1, ControlKind::Static, "Length:", 8, 40, 23, 8, C | SS_LEFT | WS_GROUP},
        {13018, ControlKind::Button, "Custom Filter", 75, 49, 66, 9, radio | WS_GROUP},
        {13019, ControlKind::Static, "trunc.", 166, 68, 23, 12, WS_CHILD | SS_LEFT | WS_GROUP},
        {13020, ControlKind::Button, "Load", 132, 47, 58, 12, C | BS_PUSHBUTTON | WS_TABSTOP},
        {13021, ControlKind::Button, "Bypass", 7, 81, 39, 8, C | BS_AUTOCHECKBOX | WS_TABSTOP},
    };
    const DialogTemplate* t = FindDialogTemplate(13000);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->x, 0);
    EXPECT_EQ(t->y, 0);
    EXPECT_EQ(t->style & WS_VISIBLE, 0u);
    // An assertion rather than an expectation, because the loop runs to the template's count and
    // would read past the end of rows if the template had more controls than the 24 listed.
    ASSERT_EQ(t->controlCount, int(sizeof rows / sizeof rows[0]));
    for (int i = 0; i < t->controlCount; ++i) {
        const ControlTemplate& c = t->controls[i];
        const ControlRow& r = rows[i];
        EXPECT_EQ(c.id, r.id) << i;
        EXPECT_EQ(c.kind, r.kind) << i;
        EXPECT_STREQ(c.text, r.text) << i;
        EXPECT_EQ(c.x, r.x) << i;
        EXPECT_EQ(c.y, r.y) << i;
        EXPECT_EQ(c.cx, r.cx) << i;
        EXPECT_EQ(c.cy, r.cy) << i;
        EXPECT_EQ(c.style, r.style) << i;
    }
}

// The combos carry CBS_SORT, yet the expected order is not alphabetical: Scalar, Vector, Play
// Buffer. Other tests choose items by these positions (1 for Vector, 2 for Float 32bit), and the
// item data must stay with its text, so both are fixed here.
TEST_F(Conformance, ComboItemsAtTheirPositions) {
    const char* kinds[] = {"Scalar", "Vector", "Play Buffer"};
    const uintptr_t kindData[] = {256, 1, 2};
    const char* types[] = {"Integer 32bit", "Integer 16bit", "Float 32bit", "Double 64bit"};
    const uintptr_t typeData[] = {4, 8, 32, 64};
    const DialogPlug& d = effect->editor;
    ASSERT_EQ(d.pinKindCombo.GetCount(), 3);
    ASSERT_EQ(d.dataTypeCombo.GetCount(), 4);
    for (int i = 0; i < 3; ++i) {
        d.pinKindCombo.SetCurSel(i);
        EXPECT_EQ(Text(IDC_PIN_KIND), kinds[i]);
        EXPECT_EQ(d.pinKindCombo.GetItemData(i), kindData[i]);
    }
    for (int i = 0; i < 4; ++i) {
        d.dataTypeCombo.SetCurSel(i);
        EXPECT_EQ(Text(IDC_DATA_TYPE), types[i]);
        EXPECT_EQ(d.dataTypeCombo.GetItemData(i), typeData[i]);
    }
}

// ---- Routing: commits and the hidden command ids -----------------------------------

struct Route {
    int id;
    bool viaCommit; // WM_EDITEXT_COMMIT with the id; otherwise BN_CLICKED of the id
    const char* trace;
};

// Fields, not raw bytes: the padding of a case is never written.
void PrintTo(const Route& r, std::ostream* os) {
    *os << "id " << r.id << (r.viaCommit ? " by commit" : " by click") << " traces " << r.trace;
}

class Routing : public Conformance, public ::testing::WithParamInterface<Route> {};

TEST_P(Routing, ReachesItsOperation) {
    const Route& r = GetParam();
    host.running = 0; // no rebuild requests in the traces
    if (r.viaCommit) {
        // Posted, so nothing has happened until the messages are pumped; the trace would be empty
        // without the next line. The click in the other branch is sent and has been handled when
        // the call returns.
        PostMessage(dialog, WM_EDITEXT_COMMIT, static_cast<WParam>(r.id), 0);
        headless::PumpMessages();
    } else {
        Command(r.id);
    }
    EXPECT_EQ(host.Trace(), r.trace) << r.id;
}

// The U entries follow from the starting state, where the low frequency is enabled and the high
// one is not: low pass needs no update, band pass only U5=1, high pass U4=0 and U5=1. Either band
// edge applies both edges, so their traces agree. A commit with the id of Load or with an unknown
// id does nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, Routing,
    ::testing::Values(Route{IDC_VECTOR_LENGTH, true, "O0 I0 S C1 C3 R C0"},
                      Route{IDC_LOWPASS_FREQ, true, "C2 C4"},
                      Route{IDC_BAND_HIGH_FREQ, true, "C2 C4 C5 U5=1"},
                      Route{IDC_BAND_LOW_FREQ, true, "C2 C4 C5 U5=1"},
                      Route{IDC_HIGHPASS_FREQ, true, "C2 C5 U4=0 U5=1"},
                      Route{IDC_FIR_LENGTH, true, "C3"}, Route{IDC_LOAD, true, ""},
                      Route{12345, true, ""}, Route{IDC_APPLY_PIN_TYPE, false, "O0 I0 S C1 C3 R C0"},
                      Route{IDC_APPLY_LOWPASS, false, "C2 C4"},
                      Route{IDC_APPLY_BANDPASS, false, "C2 C4 C5 U5=1"},
                      Route{IDC_APPLY_HIGHPASS, false, "C2 C5 U4=0 U5=1"},
                      Route{IDC_APPLY_FIR_LENGTH, false, "C3"}));

// ---- Cutoff storing -------------------------------------------------------------------

struct CutoffCase {
    const char* text;
    double stored;
    const char* shown;
};

void PrintTo(const CutoffCase& c, std::ostream* os) {
    *os << c.text << " stores " << c.stored << " shows " << c.shown;
}

class Cutoffs : public Conformance, public ::testing::WithParamInterface<CutoffCase> {};

// The text reaches the handler as it stands (the host or the effect put it there):
// 0 and half the rate keep the field, a negative value stores 0, above half stores half.
TEST_P(Cutoffs, LowAndHighPassStoreByTheClamp) {
    const CutoffCase& c = GetParam();
    // No row types 321, so finding it afterwards proves that the field was kept and not stored
    // again with the same value.
    effect->lowPassFreq = 321.0;
    effect->highPassFreq = 321.0;
    effect->editor.lowPassEdit.SetText(c.text);
    effect->editor.ApplyLowPass();
    EXPECT_EQ(effect->lowPassFreq, c.stored) << c.text;
    EXPECT_EQ(Text(IDC_LOWPASS_FREQ), c.shown) << c.text;
    effect->editor.highPassEdit.SetText(c.text);
    effect->editor.ApplyHighPass();
    EXPECT_EQ(effect->highPassFreq, c.stored) << c.text;
    EXPECT_EQ(Text(IDC_HIGHPASS_FREQ), c.shown) << c.text;
}

// Half the rate is 22050 here, so 22050 itself keeps the field while 22050.01 is stored as 22050.
// A NaN compares false with every bound and must also end up keeping the field. 12.25 is stored
// exactly but shown as 12.2: it lies halfway, and the one-decimal text rounds to the even digit.
INSTANTIATE_TEST_SUITE_P(Table, Cutoffs,
                         ::testing::Values(CutoffCase{"-5", 0.0, "0.0"},
                                           CutoffCase{"0", 321.0, "321.0"},
                                           CutoffCase{"22050", 321.0, "321.0"},
                                           CutoffCase{"22050.01", 22050.0, "22050.0"},
                                           CutoffCase{"1e9", 22050.0, "22050.0"},
                                           CutoffCase{"nan", 321.0, "321.0"},
                                           CutoffCase{"12.25", 12.25, "12.2"}));

// The order of the edges is judged on the typed values, before the clamp: 0 and 50 are in order
// and go through, although the clamp then leaves 100 and 50. Values typed in the wrong order, such
// as 2000 and 1000, are refused instead of swapped.
TEST_F(Conformance, BandEdgesSwapWhenTheClampCrossesThem) {
    // 0 keeps the lower edge (100), the upper edge takes 50: swapped afterwards.
    effect->editor.bandLowEdit.SetText("0");
    effect->editor.bandHighEdit.SetText("50");
    effect->editor.ApplyBandPass();
    EXPECT_EQ(effect->bandLowFreq, 50.0);
    EXPECT_EQ(effect->bandHighFreq, 100.0);
    EXPECT_EQ(Text(IDC_BAND_LOW_FREQ), "50.0");
    EXPECT_EQ(Text(IDC_BAND_HIGH_FREQ), "100.0");
    // Equal edges store nothing.
    effect->editor.bandLowEdit.SetText("700");
    effect->editor.bandHighEdit.SetText("700");
    effect->editor.ApplyBandPass();
    EXPECT_EQ(effect->bandLowFreq, 50.0);
    EXPECT_EQ(effect->bandHighFreq, 100.0);
    EXPECT_EQ(effect->filterType, FILTER_BANDPASS);
}

// Each handler asks the sample rate once, after reading its edits, and clamps
// every edge it stores against that one rate.
TEST_F(Conformance, EachApplyAsksTheRateOnce) {
    // One pair in order, one reversed and one equal, so the single question is checked on the path
    // that stores the edges as well as on those that refuse them.
    struct {
        const char* low;
        const char* high;
    } bands[] = {{"200", "3000"}, {"3000", "200"}, {"500", "500"}};
    host.running = 0; // the build asks the rate as well
    for (const auto& b : bands) {
        effect->editor.bandLowEdit.SetText(b.low);
        effect->editor.bandHighEdit.SetText(b.high);
        // Cleared after the texts are set and just before the apply, so that the count covers the
        // apply alone.
        host.Clear();
        effect->editor.ApplyBandPass();
        EXPECT_EQ(RateRequests(), 1) << b.low << " " << b.high;
    }
    host.Clear();
    effect->editor.ApplyLowPass();
    EXPECT_EQ(RateRequests(), 1);
    host.Clear();
    effect->editor.ApplyHighPass();
    EXPECT_EQ(RateRequests(), 1);
}

TEST_F(Conformance, ApplyLeavesCustomRadioAndFirEditAlone) {
    // Sets by hand what a custom filter leaves on the dialog, its radio checked and the length
    // edit disabled, while filterType stays as it was. That separates what an Apply operation
    // touches from what a Select operation touches.
    CheckDlgButton(dialog, IDC_CUSTOM_FILTER, BST_CHECKED);
    EnableWindow(Item(IDC_FIR_LENGTH), false);
    effect->editor.ApplyBandPass();
    EXPECT_TRUE(Checked(IDC_CUSTOM_FILTER));
    EXPECT_FALSE(Enabled(IDC_FIR_LENGTH));
    EXPECT_TRUE(Checked(IDC_BANDPASS));
    EXPECT_FALSE(Checked(IDC_LOWPASS) || Checked(IDC_HIGHPASS));
    // The Select operation puts both right.
    effect->editor.SelectHighPass();
    EXPECT_FALSE(Checked(IDC_CUSTOM_FILTER));
    EXPECT_TRUE(Enabled(IDC_FIR_LENGTH));
    EXPECT_TRUE(Checked(IDC_HIGHPASS));
}

// ---- The enabling descriptor -----------------------------------------------------------

std::vector<std::vector<uint8_t>> g_descriptors;

// Stands in front of the scripted host's callback: it copies the bytes of each enabling
// descriptor, then passes the request on so that the host still records it. The copy is taken
// during the call because the pointer need not be good afterwards. The vector is global because a
// plain function pointer can carry no state.
int32_t FILTER_CDECL DescriptorCallback(ZelEffect* e, int32_t request, HostArg a, HostArg b) {
    if (request == HOST_UPDATE_PARAMETER) {
        const auto* p = reinterpret_cast<const uint8_t*>(b);
        g_descriptors.emplace_back(p, p + sizeof(ParameterDescriptor));
    }
    return support::ScriptedHost::Callback(e, request, a, b);
}

TEST(EnablingDescriptor, AllZeroButTheFlagAndTheIndex) {
    // Declared before the effect and so destroyed after it, which keeps the host there for calls
    // the effect makes up to the end of its destructor.
    support::ScriptedHost host{support::EditorTestOptions()};
    g_descriptors.clear();
    PlugIn effect(&DescriptorCallback, 0, 0);
    effect.editor.SelectHighPass(); // U4=0 U5=1
    ASSERT_EQ(host.Of(HOST_UPDATE_PARAMETER).size(), 2u);
    EXPECT_EQ(host.Of(HOST_UPDATE_PARAMETER)[0].a, 2);
    ASSERT_EQ(g_descriptors.size(), 2u);
    for (size_t k = 0; k < 2; ++k) {
        ParameterDescriptor expected;
        // Clears the padding too. The memcmp below compares every byte of the structure, so
        // leftover bytes between the fields would fail it even with all the fields equal.
        std::memset(&expected, 0, sizeof expected);
        expected.enabled = k == 0 ? 0 : 1;
        expected.index = k == 0 ? PARAM_LOW_FREQ : PARAM_HIGH_FREQ;
        EXPECT_EQ(std::memcmp(g_descriptors[k].data(), &expected, sizeof expected), 0) << k;
    }
}

// ---- FIR length and filtering mode ------------------------------------------------------

TEST(EditorWithoutRateFir, ShortLengthIsIgnoredAndShownAgain) {
    support::ScriptedHost host{support::EditorTestOptions()};
    // Set before the effect is constructed, since the constructor already creates the editor and
    // prepares it for the rate it finds.
    host.sampleRate = 0;
    PlugIn effect(&support::ScriptedHost::Callback, 0, 0);
    int32_t n = 3; // no lower bound on the edit without a rate
    // With a rate, the edit would raise 3 to its lower bound of 5 and the length would be taken.
    // Here 3 arrives unchanged, the length check refuses it, and the edit is rewritten from the
    // field, 1024.
    effect.slots->setParameter(&effect, PARAM_FIRLEN, &n, 0);
    EXPECT_EQ(effect.firLength, 1024);
    char text[16];
    GetWindowText(effect.editor.firLengthEdit.handle(), text, sizeof text);
    EXPECT_STREQ(text, "1024");
}

// The counterpart of the switch back to time filtering, which does write the field's length over a
// differing text. Going to frequency filtering leaves 77 standing and the field at 1024, but
// raises the edit's upper bound from 99999 to 131072.
TEST_F(Conformance, FrequencyFilteringDoesNotRestoreTheLengthText) {
    effect->editor.firLengthEdit.SetText("77");
    ASSERT_TRUE(user::Click(Item(IDC_FREQUENCY_FILTERING)));
    EXPECT_EQ(Text(IDC_FIR_LENGTH), "77");
    EXPECT_EQ(effect->firLength, 1024);
    EXPECT_EQ(effect->editor.firLengthEdit.MaxValue(), 131072);
}

TEST_F(Conformance, PinFormatsGoToEveryPinAskedAfterEachRequest) {
    host.outputCount = 0;
    host.inputCount = 3;
    effect->editor.ApplyPinType();
    EXPECT_EQ(host.Trace(), "I0 I1 I2 S C1 C3 R C0");
    int outputsAsked = 0, inputsAsked = 0;
    for (const support::HostRecord& r : host.calls) {
        outputsAsked += r.request == HOST_OUTPUT_COUNT;
        inputsAsked += r.request == HOST_INPUT_COUNT;
    }
    // The pin count is asked again before each pin and once more to end the loop, so n pins give n
    // + 1 questions: 1 for no outputs, 4 for three inputs.
    EXPECT_EQ(outputsAsked, 1);
    EXPECT_EQ(inputsAsked, 4);
}

// ---- Bypass -----------------------------------------------------------------------------

TEST_F(Conformance, BypassSetToAnyNonzeroValueShowsCheckedAndAClickClearsIt) {
    // The value is stored as given, not reduced to 1, while the box can only show checked. The
    // click then unchecks the box, and 0 is stored whatever the nonzero value was.
    Set(PARAM_BYPASS, 5);
    EXPECT_EQ(effect->bypass, 5);
    EXPECT_TRUE(Checked(IDC_BYPASS));
    host.Clear();
    ASSERT_TRUE(user::Click(Item(IDC_BYPASS))); // the user unchecks the box
    EXPECT_FALSE(Checked(IDC_BYPASS));
    EXPECT_EQ(effect->bypass, 0);
    EXPECT_EQ(host.Trace(), "C7");
}

// ---- Closing ----------------------------------------------------------------------------

TEST_F(Conformance, OkBetweenCloseAndItsCancelKeepsTheEditorOpen) {
    SendMessage(dialog, WM_CLOSE, 0, 0); // the cancel command is still queued
    EXPECT_TRUE(effect->editor.closeRequested);
    // Sent, so it overtakes the queued cancel. It withdraws the close request, and when the pump
    // delivers the cancel there is no request left for it to act on, so the window stays.
    Command(IDOK);
    EXPECT_FALSE(effect->editor.closeRequested);
    headless::PumpMessages();
    EXPECT_TRUE(IsWindowVisible(dialog));
}

// ---- Setters ----------------------------------------------------------------------------

TEST_F(Conformance, FrequencySettersStoreOnlyForTheirTypes) {
    struct {
        int32_t type;
        int32_t index;
        const char* trace;
    } cases[] = {
        {FILTER_CUSTOM, PARAM_LOW_FREQ, "C4"},
        {FILTER_CUSTOM, PARAM_HIGH_FREQ, "C5"},
        {FILTER_LOWPASS, PARAM_HIGH_FREQ, "C5"},
        {FILTER_HIGHPASS, PARAM_LOW_FREQ, "C4"},
    };
    // Each case sets a frequency that its filter type does not use. The notice still goes to the
    // host, but none of the four fields takes the 555 and the type does not change.
    for (const auto& c : cases) {
        effect->filterType = c.type;
        host.Clear();
        SetF(c.index, 555.0);
        EXPECT_EQ(host.Trace(), c.trace) << c.type << " " << c.index;
        EXPECT_EQ(effect->filterType, c.type);
    }
    EXPECT_EQ(effect->lowPassFreq, 100.0);
    EXPECT_EQ(effect->highPassFreq, 100.0);
    EXPECT_EQ(effect->bandLowFreq, 100.0);
    EXPECT_EQ(effect->bandHighFreq, 1000.0);
    // A value between half - 0.5 and half passes the setter unchanged.
    effect->filterType = FILTER_HIGHPASS;
    // A number typed into the edit would stop at the edit's maximum of 22049.5. The setter does
    // not go through that bound, so 22049.7 is stored and shown.
    SetF(PARAM_HIGH_FREQ, 22049.7);
    EXPECT_EQ(Text(IDC_HIGHPASS_FREQ), "22049.7");
    EXPECT_EQ(effect->highPassFreq, 22049.7);
}

TEST_F(Conformance, PinTypeSetterIsThePinFormatChange) {
    host.running = 0;
    StreamFormat f{};
    f.flags = FORMAT_SCALAR | FORMAT_DOUBLE64;
    f.count = f.secondCount = 1;
    // For this parameter the pointer leads to a whole StreamFormat, not to a number.
    effect->slots->setParameter(effect, PARAM_PIN_TYPE, &f, 0);
    EXPECT_EQ(Text(IDC_PIN_KIND), "Scalar");
    EXPECT_EQ(Text(IDC_DATA_TYPE), "Double 64bit");
    EXPECT_EQ(Text(IDC_VECTOR_LENGTH), "16"); // a scalar leaves the vector length
    EXPECT_EQ(host.Of(HOST_SET_INPUT_FORMAT).at(0).format.flags, FORMAT_SCALAR | FORMAT_DOUBLE64);
    // Scalar forces time filtering before the formats go out.
    EXPECT_EQ(host.Trace(), "S C1 C3 R O0 I0 S C1 C3 R C0 C0 S R");
}

// ---- Stream changes ----------------------------------------------------------------------

TEST_F(Conformance, SampleRateSetsTheEditsBoundsLimitsAndWheel) {
    // Goes through a rate of 0 first, so that the change to 16000 starts from an editor without a
    // rate and has to set everything itself.
    effect->slots->sampleRateChanged(effect, 0, 1);
    host.Clear();
    effect->slots->sampleRateChanged(effect, 16000, 1);
    const DialogPlug& d = effect->editor;
    for (const CEditExt* e : {&d.lowPassEdit, &d.highPassEdit, &d.bandLowEdit, &d.bandHighEdit}) {
        // The bound is half the rate less 0.5: 16000 / 2 - 0.5 = 7999.5. The same sum gives 0 for
        // the rate of 1 used at the end.
        EXPECT_EQ(e->MaxValue(), 7999.5);
        EXPECT_EQ(e->MinValue(), 1e-8);
        EXPECT_TRUE(e->WheelEnabled());
        EXPECT_EQ(headless::GetTextLimit(e->handle()), 7);
        EXPECT_TRUE(IsWindowEnabled(e->handle()));
    }
    EXPECT_EQ(d.firLengthEdit.MaxValue(), 99999);
    EXPECT_EQ(d.firLengthEdit.MinValue(), 5);
    EXPECT_FALSE(d.firLengthEdit.WheelEnabled());
    EXPECT_EQ(headless::GetTextLimit(d.firLengthEdit.handle()), 7);
    EXPECT_EQ(Text(IDC_FIR_LENGTH), "1024");
    EXPECT_EQ(Text(IDC_BAND_HIGH_FREQ), "1000.0");
    // A rate of 1 gives a limit of 0: every cutoff is lowered to it.
    effect->slots->sampleRateChanged(effect, 1, 1);
    EXPECT_EQ(effect->lowPassFreq, 0.0);
    EXPECT_EQ(effect->bandHighFreq, 0.0);
    EXPECT_EQ(Text(IDC_LOWPASS_FREQ), "0.0");
}

TEST_F(Conformance, BlockLengthSwitchesOnlyPlayBufferFrequencyFiltering) {
    ASSERT_TRUE(user::Click(Item(IDC_FREQUENCY_FILTERING)));
    // The kind of the input pin decides what a new block length does. With a vector, frequency
    // filtering stays and the length is taken from the edit; with a play buffer, the block length
    // of 1000 below switches to time filtering.
    host.inputFormat.flags = FORMAT_VECTOR | FORMAT_INT32;
    effect->editor.firLengthEdit.SetText("3"); // the new bound raises it to 5 first
    effect->slots->blockLengthChanged(effect, 1000, 1);
    EXPECT_TRUE(Checked(IDC_FREQUENCY_FILTERING));
    EXPECT_EQ(effect->firLength, 5);
    EXPECT_EQ(Text(IDC_FIR_LENGTH), "5");
    effect->editor.firLengthEdit.SetText("4096");
    host.Clear();
    effect->slots->blockLengthChanged(effect, 777, 1);
    EXPECT_EQ(effect->firLength, 4096);
    EXPECT_EQ(host.Trace(), ""); // no notice, no rebuild
    // Time filtering checked: the edit's text is not read.
    host.inputFormat.flags = FORMAT_PLAY_BUFFER;
    // This call makes the switch. The next one, with 64 in the edit, then runs under time
    // filtering and must leave the length at 4096.
    effect->slots->blockLengthChanged(effect, 1000, 1);
    EXPECT_TRUE(Checked(IDC_TIME_FILTERING));
    effect->editor.firLengthEdit.SetText("64");
    effect->slots->blockLengthChanged(effect, 1024, 1);
    EXPECT_EQ(effect->firLength, 4096);
}

// ---- State loading -----------------------------------------------------------------------

std::vector<uint8_t> State(int32_t type, int32_t mode) {
    // Same layout as a saved state: four doubles at 0 (low pass 200, band 300 to 4000, high pass
    // 50), three 32-bit integers at 32 (length 512, type, mode), and the path from 44 on. 32 + 12
    // + 262 = 306; the path stays empty.
    std::vector<uint8_t> s(306, 0);
    const double f[4] = {200.0, 300.0, 4000.0, 50.0};
    std::memcpy(&s[0], f, 32);
    const int32_t w[3] = {512, type, mode};
    std::memcpy(&s[32], w, 12);
    return s;
}

TEST_F(Conformance, LoadedTypeSetsTheRadiosAndTheLengthEdit) {
    // Indexed by the stored filter type, so the entries must keep the order of the type values 0
    // to 3.
    const int ids[] = {IDC_LOWPASS, IDC_BANDPASS, IDC_HIGHPASS, IDC_CUSTOM_FILTER};
    // Custom comes before each of the other types, so each of them has to clear the custom radio
    // and enable the length edit again instead of finding them right already.
    for (int32_t type : {3, 0, 3, 1, 3, 2}) {
        host.toLoad = State(type, type == 3 ? 1 : 0);
        // Rewinds the host's read position; without it the second load would continue where the
        // first one stopped.
        host.loadPos = 0;
        effect->slots->loadState(effect);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(Checked(ids[i]), i == type) << type << " " << ids[i];
        EXPECT_EQ(Enabled(IDC_FIR_LENGTH), type != 3) << type;
        EXPECT_EQ(Checked(IDC_TIME_FILTERING), type != 3) << type;
        EXPECT_EQ(Checked(IDC_FREQUENCY_FILTERING), type == 3) << type;
    }
    EXPECT_EQ(Text(IDC_HIGHPASS_FREQ), "50.0");
    EXPECT_EQ(Text(IDC_FIR_LENGTH), "512");
}

struct PinCase {
    int32_t flags;
    int32_t count;
    const char* kind;
    const char* type;
    bool typeEnabled;
    bool vectorEnabled;
    const char* vectorText;
};

void PrintTo(const PinCase& c, std::ostream* os) {
    *os << "flags " << c.flags << " count " << c.count << " shows " << c.kind << " / " << c.type
        << (c.typeEnabled ? " type on" : " type off")
        << (c.vectorEnabled ? " vector on " : " vector off ") << c.vectorText;
}

class LoadedPins : public Conformance, public ::testing::WithParamInterface<PinCase> {};

TEST_P(LoadedPins, ShowTheInputFormat) {
    const PinCase& c = GetParam();
    // Start from Vector / Float 32bit with the vector length enabled and showing 9.
    effect->editor.pinKindCombo.SetCurSel(1);
    effect->editor.dataTypeCombo.SetCurSel(2);
    effect->editor.vectorLengthEdit.SetText("9");
    EnableWindow(Item(IDC_VECTOR_LENGTH), true);
    // The type combo starts disabled and the vector length enabled, the opposite of what a scalar
    // row expects, so the load has to change both.
    EnableWindow(Item(IDC_DATA_TYPE), false);
    host.inputFormat.flags = c.flags;
    host.inputFormat.count = c.count;
    host.toLoad = State(0, 0);
    effect->slots->loadState(effect);
    EXPECT_EQ(Text(IDC_PIN_KIND), c.kind);
    EXPECT_EQ(Text(IDC_DATA_TYPE), c.type);
    EXPECT_EQ(Enabled(IDC_DATA_TYPE), c.typeEnabled);
    EXPECT_EQ(Enabled(IDC_VECTOR_LENGTH), c.vectorEnabled);
    EXPECT_EQ(Text(IDC_VECTOR_LENGTH), c.vectorText);
}

// The kind flag decides which controls count. Only a vector shows the pin's count (48); the other
// rows keep the 9. Of two type flags the 64-bit one is shown, and a play buffer ignores its type
// flag. Without a kind flag, Vector stays selected, and flags of 0 leave the type text alone as
// well.
INSTANTIATE_TEST_SUITE_P(
    Table, LoadedPins,
    ::testing::Values(
        PinCase{FORMAT_PLAY_BUFFER | FORMAT_DOUBLE64, 64, "Play Buffer", "Integer 32bit", false,
                false, "9"},
        PinCase{FORMAT_SCALAR | FORMAT_INT16, 1, "Scalar", "Integer 16bit", true, false, "9"},
        PinCase{FORMAT_VECTOR | FORMAT_INT32 | FORMAT_DOUBLE64, 48, "Vector", "Double 64bit", true,
                true, "48"},
        PinCase{FORMAT_FLOAT32, 5, "Vector", "Float 32bit", true, true, "9"},
        PinCase{0, 5, "Vector", "Float 32bit", true, true, "9"}));

// ---- The open-file request ------------------------------------------------------------------

TEST_F(Conformance, OpenFileRecordFieldsNotListedStayZero) {
    // The record's strings live only while the dialog runs: keep a copy of the one checked.
    OPENFILENAMEA seen{};
    std::string seenDir = "(none)";
    headless::SetOpenFileResponder([&](const OPENFILENAMEA& r) -> std::optional<std::string> {
        seen = r;
        if (r.lpstrInitialDir) seenDir = r.lpstrInitialDir;
        return std::nullopt;
    });
    std::strcpy(effect->customPath, "E:/filters/set/low.flt");
    ASSERT_TRUE(user::Click(Item(IDC_LOAD)));
#if INTPTR_MAX == INT32_MAX
    // The size of the record including its last fields, up to FlagsEx. Pointers are wider in a
    // 64-bit build and change it, so the number is checked for 32 bits only.
    EXPECT_EQ(seen.lStructSize, 88u);
#endif
    EXPECT_EQ(seen.hInstance, nullptr);
    EXPECT_EQ(seen.lpstrCustomFilter, nullptr);
    EXPECT_EQ(seen.nMaxCustFilter, 0u);
    EXPECT_EQ(seen.lCustData, 0);
    EXPECT_EQ(seen.lpfnHook, nullptr);
    EXPECT_EQ(seen.lpTemplateName, nullptr);
    EXPECT_EQ(seen.FlagsEx, 0u);
    EXPECT_EQ(seenDir, "E:/filters/set/");
}

TEST_F(Conformance, InitialDirectoryKeepsAtMost255DirectoryCharacters) {
    std::string seenDir;
    headless::SetOpenFileResponder([&](const OPENFILENAMEA& r) -> std::optional<std::string> {
        seenDir = r.lpstrInitialDir ? r.lpstrInitialDir : "(none)";
        return std::nullopt;
    });
    // The directory is 1 + 248 + 1 + 6 + 1 = 257 characters, two more than are kept. Cutting at
    // 255 drops the last e and the closing backslash; the drive "F:" is not counted, so the dialog
    // receives 257 characters in all.
    const std::string directory = "\\" + std::string(248, 'd') + "\\" + std::string(6, 'e') + "\\";
    const std::string path = "F:" + directory + "x";
    // Strictly less, because strcpy also writes the terminating null into customPath.
    ASSERT_LT(path.size(), size_t(kCustomPathSize));
    std::strcpy(effect->customPath, path.c_str());
    ASSERT_TRUE(user::Click(Item(IDC_LOAD)));
    EXPECT_EQ(seenDir, "F:" + directory.substr(0, 255));
    // A path without a drive: the dialog chooses.
    std::strcpy(effect->customPath, "\\\\server\\share\\f.flt");
    ASSERT_TRUE(user::Click(Item(IDC_LOAD)));
    EXPECT_EQ(seenDir, "(none)");
}

} // namespace
