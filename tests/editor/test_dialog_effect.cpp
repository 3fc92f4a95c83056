// The effect operations that drive the editor: pin format, sample rate and block
// length changes, the host's parameter setters and the persisted state.
#include "EditorFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace {

using namespace ui;

// Every test gets its own effect, made in SetUp and destroyed in TearDown, so no state carries
// over between tests. A test acts through the effect's slots, its methods or the dialog's
// controls, then compares the effect's fields, what the dialog shows and host.Trace(). In a trace,
// Cn is a change notice for parameter n, Un=v reports parameter n enabled or disabled, and S R are
// the suspend and resume around a rebuild. host.Clear() comes before a step whose trace must hold
// that step alone.
class Driven : public ::testing::Test, protected EditorFixtureBase {
  protected:
    void SetUp() override { Make(); }
    void TearDown() override { Destroy(); }
    // The setter takes an untyped pointer, so the pointee must have the type that the index
    // expects: int32_t for lengths, codes and switches, double for the two frequencies. SetF is
    // the counterpart for doubles.
    void Set(int32_t index, int32_t v) { effect->slots->setParameter(effect, index, &v, 0); }
    void SetF(int32_t index, double v) { effect->slots->setParameter(effect, index, &v, 0); }
};

// ---- Pin format ---------------------------------------------------------------------

TEST_F(Driven, UnchangedOrNullFormatDoesNothing) {
    StreamFormat same = host.inputFormat;
    same.count = 99; // only flags and secondCount are compared
    // The count of 99 differs from the host's, yet nothing is applied, because flags and
    // secondCount still match.
    EXPECT_EQ(effect->slots->pinFormatChanged(effect, 0, 0, &same), 0);
    EXPECT_EQ(host.Trace(), "");
    EXPECT_EQ(effect->slots->pinFormatChanged(effect, 0, 0, nullptr), 0);
    // One call in total after both steps: the first fetched the host's input format to compare
    // with, which the trace leaves out, and the null format returned before fetching anything.
    EXPECT_TRUE(host.calls.size() == 1u); // only the input format was fetched
}

TEST_F(Driven, VectorFormatIsShownSentAndRebuilt) {
    host.running = 0;
    StreamFormat f{};
    f.flags = FORMAT_VECTOR | FORMAT_FLOAT32;
    f.count = f.secondCount = 64;
    effect->slots->pinFormatChanged(effect, 0, 0, &f);
    EXPECT_EQ(Text(IDC_PIN_KIND), "Vector");
    EXPECT_EQ(Text(IDC_DATA_TYPE), "Float 32bit");
    EXPECT_EQ(Text(IDC_VECTOR_LENGTH), "64");
    // The output format goes out before the input format, then the combos' changes are announced,
    // and a last suspend and resume pair encloses the rebuild. The order is part of what is
    // tested.
    EXPECT_EQ(host.Trace(), "O0 I0 S C1 C3 R C0 C0 S R");
    EXPECT_TRUE(effect->IsBuilt());
    EXPECT_EQ(host.Of(HOST_SET_OUTPUT_FORMAT)[0].format.count, 64);
}

TEST_F(Driven, PlayBufferAndUnknownBitsLeaveTheRest) {
    StreamFormat v{};
    v.flags = FORMAT_VECTOR | FORMAT_INT16;
    v.count = v.secondCount = 32;
    // Calling ApplyPinFormat directly goes around the pinFormatChanged slot. This first format
    // puts 32 and Integer 16bit on show, so the play buffer format that follows has something to
    // leave alone.
    effect->ApplyPinFormat(&v);
    host.inputFormat = v;
    StreamFormat p{};
    // The play buffer format differs in data type and length too (Double64, 256), so the checks
    // show that only the pin kind is taken from it.
    p.flags = FORMAT_PLAY_BUFFER | FORMAT_DOUBLE64;
    p.count = p.secondCount = 256;
    effect->ApplyPinFormat(&p);
    EXPECT_EQ(Text(IDC_PIN_KIND), "Play Buffer");
    EXPECT_EQ(Text(IDC_DATA_TYPE), "Integer 16bit");
    EXPECT_EQ(Text(IDC_VECTOR_LENGTH), "32");
    host.Clear();
    // No known bits: the combos keep what they show and that is what goes out.
    StreamFormat odd{};
    odd.flags = 0x4000;
    odd.count = odd.secondCount = 1;
    effect->ApplyPinFormat(&odd);
    EXPECT_EQ(Text(IDC_PIN_KIND), "Play Buffer");
    EXPECT_EQ(host.Of(HOST_SET_INPUT_FORMAT).at(0).format.flags, FORMAT_PLAY_BUFFER);
    // A vector length below 2 goes out as 2.
    StreamFormat tiny{};
    tiny.flags = FORMAT_VECTOR | FORMAT_INT32;
    // The two counts differ so that the result tells which one is used: -7 is raised to the floor
    // of 2, while secondCount would have gone out as 3.
    tiny.count = -7;
    tiny.secondCount = 3;
    effect->ApplyPinFormat(&tiny);
    EXPECT_EQ(host.Of(HOST_SET_INPUT_FORMAT).back().format.count, 2);
    EXPECT_EQ(Text(IDC_VECTOR_LENGTH), "2");
}

// ---- Sample rate and block length ---------------------------------------------------

TEST_F(Driven, SampleRateComesAndGoes) {
    effect->slots->sampleRateChanged(effect, 0, 1);
    EXPECT_EQ(host.Trace(), "U0=0 U4=0 U5=0 U3=0 U1=0 U2=0");
    // With no rate the setting parameters are all reported disabled, but Load and Bypass stay
    // usable, as the checks below show.
    EXPECT_EQ(effect->controlsEnabled, 0);
    for (int id : {IDC_PIN_KIND, IDC_FIR_LENGTH, IDC_CUSTOM_FILTER, IDC_FREQUENCY_FILTERING})
        EXPECT_FALSE(Enabled(id)) << id;
    EXPECT_TRUE(Enabled(IDC_LOAD));
    EXPECT_TRUE(Enabled(IDC_BYPASS));
    EXPECT_EQ(effect->editor.firLengthEnabled + effect->editor.lowFreqEnabled +
                  effect->editor.highFreqEnabled,
              0);
    host.Clear();
    // A negative rate counts as no rate, and the notices are sent again although the controls are
    // already disabled.
    effect->slots->sampleRateChanged(effect, -5, 1);
    EXPECT_EQ(host.Trace(), "U0=0 U4=0 U5=0 U3=0 U1=0 U2=0");

    host.Clear();
    // The button is cleared by hand so that the check after the rate returns proves that the radio
    // buttons are set again from the stored filter type.
    CheckDlgButton(dialog, IDC_LOWPASS, BST_UNCHECKED);
    effect->slots->sampleRateChanged(effect, 48000, 1);
    EXPECT_EQ(host.Trace(), "C4 C5 U0=1 U4=1 U5=1 U3=1 U1=1 U2=1");
    EXPECT_EQ(effect->controlsEnabled, 1);
    EXPECT_TRUE(Checked(IDC_LOWPASS));
    EXPECT_TRUE(Checked(IDC_TIME_FILTERING));
    EXPECT_TRUE(Enabled(IDC_VECTOR_LENGTH)); // every setting control, whatever the pin kind
    // The highest cutoff is half the rate less 0.5: 48000 / 2 - 0.5 = 23999.5.
    EXPECT_EQ(effect->editor.bandLowEdit.MaxValue(), 23999.5);
    EXPECT_EQ(effect->editor.highFreqEnabled, 1);

    host.Clear();
    effect->bandHighFreq = 5000.0;
    effect->slots->sampleRateChanged(effect, 8000, 1);
    // The new limit is 8000 / 2 - 0.5 = 3999.5, so the stored 5000 is cut down to it, while the
    // low-pass cutoff of 100 already fits and stays.
    EXPECT_EQ(effect->bandHighFreq, 3999.5);
    EXPECT_EQ(Text(IDC_BAND_HIGH_FREQ), "3999.5");
    EXPECT_EQ(effect->lowPassFreq, 100.0);
    // Going from one valid rate to another reports the two frequencies only; the U notices appear
    // just when the controls were disabled before.
    EXPECT_EQ(host.Trace(), "C4 C5");
    EXPECT_EQ(effect->editor.firLengthEdit.MaxValue(), 99999);

    host.Clear();
    // With flags of 0 the call is ignored entirely: the limit stays at 3999.5 instead of moving to
    // the 22049.5 that 44100 would give.
    effect->slots->sampleRateChanged(effect, 44100, 0);
    EXPECT_TRUE(host.calls.empty());
    EXPECT_EQ(effect->editor.lowPassEdit.MaxValue(), 3999.5);
}

TEST_F(Driven, BlockLengthLeavesFrequencyFilteringOnTheRadiosOnly) {
    ASSERT_TRUE(headless::user::Click(Item(IDC_FREQUENCY_FILTERING)));
    effect->editor.firLengthEdit.SetText("2048");
    effect->slots->blockLengthChanged(effect, 1024, 1); // a power of two: stays
    EXPECT_TRUE(Checked(IDC_FREQUENCY_FILTERING));
    EXPECT_EQ(effect->firLength, 2048);
    effect->slots->blockLengthChanged(effect, 1000, 0); // other flags: nothing
    EXPECT_TRUE(Checked(IDC_FREQUENCY_FILTERING));
    effect->slots->blockLengthChanged(effect, 1 << 28, 1); // a large power of two: stays
    EXPECT_TRUE(Checked(IDC_FREQUENCY_FILTERING));
    // One above a large power of two is not one (a logarithm rounds it to 28).
    effect->slots->blockLengthChanged(effect, (1 << 28) + 1, 1);
    EXPECT_TRUE(Checked(IDC_TIME_FILTERING));
    // The call before moved the radio buttons to time filtering, so frequency filtering must be
    // chosen again for the next length to have something to change.
    ASSERT_TRUE(headless::user::Click(Item(IDC_FREQUENCY_FILTERING)));
    effect->slots->blockLengthChanged(effect, 1000, 1);
    EXPECT_TRUE(Checked(IDC_TIME_FILTERING));
    EXPECT_FALSE(Checked(IDC_FREQUENCY_FILTERING));
    // Only the buttons moved. The field keeps the frequency mode, so from here on the dialog and
    // filteringMode disagree until one of them is set again.
    EXPECT_EQ(effect->filteringMode, FILTERING_FREQUENCY);
    EXPECT_EQ(effect->editor.firLengthEdit.MaxValue(), 131072);
    // The state stores what the radio buttons show.
    host.Clear();
    effect->slots->saveState(effect);
    ASSERT_EQ(host.saved.size(), 306u);
    int32_t mode;
    // Offset 40 is where the state holds the filtering mode, after four doubles (32 bytes) and two
    // 4-byte integers. It reads 0 although filteringMode is still FILTERING_FREQUENCY.
    std::memcpy(&mode, &host.saved[40], 4);
    EXPECT_EQ(mode, 0);
}

TEST(IsPowerOfTwo, ExactForEveryBit) {
    // The loop stops at 30 because 1 << 30 is the largest power of two that an int32_t holds; p +
    // 1 still fits there too.
    for (int k = 0; k <= 30; ++k) {
        const int32_t p = int32_t(1) << k;
        EXPECT_TRUE(PlugIn::IsPowerOfTwo(p)) << k;
        // The neighbours of 1 and 2 are skipped because some are powers of two themselves: 1 + 1 =
        // 2 and 2 - 1 = 1.
        if (k < 2) continue;
        EXPECT_FALSE(PlugIn::IsPowerOfTwo(p + 1)) << k;
        EXPECT_FALSE(PlugIn::IsPowerOfTwo(p - 1)) << k;
    }
    // INT32_MIN has a single bit set, so a bit test alone would accept it; the sign has to be
    // ruled out as well, and zero likewise.
    for (int32_t v : {0, -1, -4, INT32_MIN, 3, 1000, 0x7FFFFFFF})
        EXPECT_FALSE(PlugIn::IsPowerOfTwo(v)) << v;
}

// ---- Parameter setters -------------------------------------------------------------

TEST_F(Driven, FrequencySettersBoundThenApply) {
    // The host's rate gives a highest cutoff of 44100 / 2 - 0.5 = 22049.5, and both the edit's
    // text and the field end up there.
    SetF(PARAM_LOW_FREQ, 30000.0);
    EXPECT_EQ(Text(IDC_LOWPASS_FREQ), "22049.5");
    EXPECT_EQ(effect->lowPassFreq, 22049.5);
    SetF(PARAM_LOW_FREQ, 22050.0); // half the rate passes the setter, not the editor
    EXPECT_EQ(effect->lowPassFreq, 22049.5);
    SetF(PARAM_LOW_FREQ, 0.01);
    EXPECT_EQ(effect->lowPassFreq, 0.1);
    SetF(PARAM_LOW_FREQ, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(effect->lowPassFreq, 0.1);
    // Infinities are bounded like finite numbers, each to its own end of the range. A state load
    // treats them differently: there an infinite frequency becomes the default of 100.
    SetF(PARAM_LOW_FREQ, std::numeric_limits<double>::infinity());
    EXPECT_EQ(effect->lowPassFreq, 22049.5);
    SetF(PARAM_LOW_FREQ, -std::numeric_limits<double>::infinity());
    EXPECT_EQ(effect->lowPassFreq, 0.1);
    // The high-pass type stores nothing for index 4 but still notifies.
    effect->filterType = FILTER_HIGHPASS;
    host.Clear();
    SetF(PARAM_LOW_FREQ, 500.0);
    EXPECT_EQ(effect->lowPassFreq, 0.1);
    EXPECT_EQ(host.Trace(), "C4");
    SetF(PARAM_HIGH_FREQ, 500.0);
    EXPECT_EQ(effect->highPassFreq, 500.0);
    // The same two indices reach different fields depending on the filter type: under band-pass
    // they write bandLowFreq and bandHighFreq, under high-pass index 5 writes highPassFreq.
    effect->filterType = FILTER_BANDPASS;
    SetF(PARAM_HIGH_FREQ, 4000.0);
    SetF(PARAM_LOW_FREQ, 300.0);
    EXPECT_EQ(effect->bandLowFreq, 300.0);
    EXPECT_EQ(effect->bandHighFreq, 4000.0);
}

TEST(DrivenWithoutRate, FrequencyBecomesTheFloor) {
    support::ScriptedHost host{support::EditorTestOptions()};
    // The rate must be 0 before the effect is constructed. Driven makes its effect in SetUp, which
    // is too late for a test body to change that, so this test builds its own host and effect.
    host.sampleRate = 0;
    PlugIn effect(&support::ScriptedHost::Callback, 0, 0);
    double f = 1000.0;
    effect.slots->setParameter(&effect, PARAM_LOW_FREQ, &f, 0);
    char text[32];
    GetWindowText(effect.editor.lowPassEdit.handle(), text, sizeof text);
    EXPECT_STREQ(text, "0.0"); // 0.1 > half the rate (0): the editor stores half
    EXPECT_EQ(effect.lowPassFreq, 0.0);
}

TEST_F(Driven, FirLengthSetter) {
    Set(PARAM_FIRLEN, 200000);
    // The setter bounds lengths to 5 through 131072: 200000 comes down to the upper end, while 3
    // and INT32_MIN come up to 5.
    EXPECT_EQ(effect->firLength, 131072);
    Set(PARAM_FIRLEN, 3);
    EXPECT_EQ(effect->firLength, 5);
    host.Clear();
    // The length is already 5 from the step before, so setting it again must neither notify the
    // host nor rebuild.
    Set(PARAM_FIRLEN, 5);
    EXPECT_EQ(host.Trace(), "");
    Set(PARAM_FIRLEN, 64);
    EXPECT_EQ(host.Trace(), "C3 S R C3");
    Set(PARAM_FIRLEN, INT32_MIN);
    EXPECT_EQ(effect->firLength, 5);
}

TEST_F(Driven, FilterTypeSetter) {
    Set(PARAM_FILTER_TYPE, 3);
    EXPECT_EQ(host.Trace(), "U3=0 U4=0 C2");
    EXPECT_EQ(effect->filterType, FILTER_CUSTOM);
    EXPECT_TRUE(Checked(IDC_CUSTOM_FILTER));
    EXPECT_FALSE(Checked(IDC_LOWPASS));
    // The host is told that the length is disabled (U3=0), but the dialog's own edit stays enabled
    // after this setter. A state load of the same type does the reverse.
    EXPECT_TRUE(Enabled(IDC_FIR_LENGTH));
    EXPECT_FALSE(effect->IsBuilt());
    host.Clear();
    Set(PARAM_FILTER_TYPE, 1);
    EXPECT_EQ(host.Trace(), "C2 C4 C5 S R U3=1 U4=1 U5=1 C2 C6 C6 C2");
    EXPECT_TRUE(Checked(IDC_BANDPASS));
    EXPECT_FALSE(Checked(IDC_CUSTOM_FILTER));
    host.Clear();
    Set(PARAM_FILTER_TYPE, 1);
    Set(PARAM_FILTER_TYPE, 7);
    Set(PARAM_FILTER_TYPE, -1);
    // The three calls together give two notices and no rebuild, and the codes 7 and -1 are not
    // stored: the type is still band-pass.
    EXPECT_EQ(host.Trace(), "C2 C2");
    EXPECT_EQ(effect->filterType, FILTER_BANDPASS);
}

TEST_F(Driven, FilteringBypassAndIgnoredIndices) {
    Set(PARAM_FILTERING, 5);
    // The unknown mode 5 is announced but not stored, which the next step confirms: setting 0 is
    // silent because the mode is still 0.
    EXPECT_EQ(host.Trace(), "C1");
    host.Clear();
    Set(PARAM_FILTERING, 0);
    EXPECT_EQ(host.Trace(), "");
    Set(PARAM_FILTERING, 1);
    EXPECT_EQ(host.Trace(), "S C1 C3 R C1");
    EXPECT_TRUE(Checked(IDC_FREQUENCY_FILTERING));
    EXPECT_FALSE(Checked(IDC_TIME_FILTERING));
    host.Clear();
    Set(PARAM_BYPASS, 1);
    Set(PARAM_BYPASS, 1);
    EXPECT_EQ(host.Trace(), "C7");
    EXPECT_TRUE(Checked(IDC_BYPASS));
    host.Clear();
    for (int32_t index : {int32_t(PARAM_CUSTOM_PATH), 8, 99, -1, INT32_MIN})
        Set(index, 1);
    // A null value must be ignored for known and unknown indices alike. One check after both loops
    // covers them, as the host's calls were cleared before the first.
    for (int32_t index = -2; index < 10; ++index)
        effect->slots->setParameter(effect, index, nullptr, 0);
    EXPECT_TRUE(host.calls.empty());
}

// ---- Persisted state ----------------------------------------------------------------

std::vector<uint8_t> StateBytes(double lp, double bl, double bh, double hp, int32_t fir,
                                int32_t type, int32_t mode, const std::string& path) {
    // The layout is four doubles at 0 to 31, three int32_t at 32 to 43 and a path field of 262
    // bytes at 44 to 305, which makes 306. The zero fill ends a shorter path with NULs; a path of
    // 262 characters or more fills the field and leaves no NUL.
    std::vector<uint8_t> s(306, 0);
    std::memcpy(&s[0], &lp, 8);
    std::memcpy(&s[8], &bl, 8);
    std::memcpy(&s[16], &bh, 8);
    std::memcpy(&s[24], &hp, 8);
    std::memcpy(&s[32], &fir, 4);
    std::memcpy(&s[36], &type, 4);
    std::memcpy(&s[40], &mode, 4);
    std::memcpy(&s[44], path.data(), std::min<size_t>(path.size(), 262));
    return s;
}

TEST_F(Driven, FreshStateBytes) {
    effect->slots->saveState(effect);
    EXPECT_EQ(host.saved, StateBytes(100.0, 100.0, 1000.0, 100.0, 1024, 0, 0, ""));
    std::vector<int32_t> sizes;
    for (const support::HostRecord& r : host.Of(HOST_WRITE_STATE))
        sizes.push_back(int32_t(r.a));
    // The state is written in eight separate chunks whose order and sizes are checked here; they
    // add up to 306 bytes.
    EXPECT_EQ(sizes, (std::vector<int32_t>{8, 8, 8, 8, 4, 4, 4, 262}));
}

TEST_F(Driven, SaveThenLoadRestores) {
    const std::string file =
        (std::filesystem::temp_directory_path() / "editor_tests_state.flt").string();
    std::FILE* f = std::fopen(file.c_str(), "wb");
    // Eight bytes are one double, thus one tap. The stored length of 777 is still expected after
    // the load, so loading does not take the length from the file.
    std::fputs("12345678", f);
    std::fclose(f);
    host.toLoad = StateBytes(123.456, 200.0, 3000.0, 50.0, 777, 3, 1, file);
    // The pin format is not part of the saved bytes. It is set on the host here because the load
    // shows the host's current format in the combos.
    host.inputFormat.flags = FORMAT_VECTOR | FORMAT_INT16;
    host.inputFormat.count = 32;
    host.Clear();
    effect->slots->loadState(effect);
    EXPECT_EQ(host.Trace(), ""); // the file opens: no notice, no enabling, no build
    EXPECT_EQ(effect->lowPassFreq, 123.456);
    // The edit shows one decimal, but the field keeps 123.456. The save at the end therefore gives
    // back the very bytes that were loaded, not the rounded text.
    EXPECT_EQ(Text(IDC_LOWPASS_FREQ), "123.5");
    EXPECT_EQ(Text(IDC_BAND_HIGH_FREQ), "3000.0");
    EXPECT_EQ(Text(IDC_FIR_LENGTH), "777");
    EXPECT_EQ(effect->filterType, FILTER_CUSTOM);
    EXPECT_TRUE(Checked(IDC_CUSTOM_FILTER));
    EXPECT_FALSE(Checked(IDC_LOWPASS));
    EXPECT_FALSE(Enabled(IDC_FIR_LENGTH));
    EXPECT_EQ(effect->filteringMode, FILTERING_FREQUENCY);
    EXPECT_TRUE(Checked(IDC_FREQUENCY_FILTERING));
    EXPECT_EQ(Text(IDC_PIN_KIND), "Vector");
    EXPECT_EQ(Text(IDC_DATA_TYPE), "Integer 16bit");
    EXPECT_TRUE(Enabled(IDC_DATA_TYPE));
    EXPECT_TRUE(Enabled(IDC_VECTOR_LENGTH));
    EXPECT_EQ(Text(IDC_VECTOR_LENGTH), "32");
    EXPECT_EQ(effect->editor.firLengthEnabled, 1); // the host's flags are not touched
    EXPECT_FALSE(effect->IsBuilt());
    host.saved.clear();
    effect->slots->saveState(effect);
    EXPECT_EQ(host.saved, host.toLoad);
    std::filesystem::remove(file);
}

TEST_F(Driven, MissingFileEmptiesThePath) {
    for (const char* path : {"/no/such/dir/f.flt", ""}) {
        host.toLoad = StateBytes(100, 100, 1000, 100, 1024, 3, 0, path);
        // The host hands out toLoad from a read position, which must go back to the start for the
        // second path.
        host.loadPos = 0;
        host.Clear();
        effect->slots->loadState(effect);
        // A file that cannot be opened and an empty path end alike: the path is emptied with one
        // notice for parameter 6, while the custom type stays selected.
        EXPECT_EQ(host.Trace(), "C6") << path;
        EXPECT_STREQ(effect->customPath, "");
        EXPECT_EQ(effect->filterType, FILTER_CUSTOM);
        EXPECT_TRUE(Checked(IDC_CUSTOM_FILTER));
    }
}

// One corrupt state: the first group of values goes into the stored bytes, and the want fields are
// what the effect must hold after the load.
struct BadState {
    const char* what;
    double lowPass;
    int32_t firLength;
    int32_t filterType;
    int32_t mode;
    double wantLowPass;
    int32_t wantFirLength;
    int32_t wantFilterType;
    int32_t wantMode;
};

// Fields, not raw bytes: the padding of a case is never written.
void PrintTo(const BadState& c, std::ostream* os) {
    *os << c.what;
}

class BadStates : public Driven, public ::testing::WithParamInterface<BadState> {};

TEST_P(BadStates, AreCorrectedFieldByField) {
    const BadState& c = GetParam();
    // Radio buttons that do not match the stored type (a cancelled custom load leaves
    // such a picture): a type outside the four must leave all of them as they are.
    effect->filterType = FILTER_HIGHPASS;
    CheckDlgButton(dialog, IDC_LOWPASS, BST_CHECKED);
    CheckDlgButton(dialog, IDC_BANDPASS, BST_UNCHECKED);
    CheckDlgButton(dialog, IDC_HIGHPASS, BST_UNCHECKED);
    CheckDlgButton(dialog, IDC_CUSTOM_FILTER, BST_CHECKED);
    // The edit starts disabled, so a known designed type has to enable it, and an unknown type has
    // to leave it disabled.
    EnableWindow(GetDlgItem(dialog, IDC_FIR_LENGTH), false);
    host.toLoad = StateBytes(c.lowPass, 100, 1000, 100, c.firLength, c.filterType, c.mode, "");
    effect->slots->loadState(effect);
    EXPECT_EQ(effect->lowPassFreq, c.wantLowPass) << c.what;
    EXPECT_EQ(effect->firLength, c.wantFirLength) << c.what;
    EXPECT_EQ(effect->filterType, c.wantFilterType) << c.what;
    EXPECT_EQ(effect->filteringMode, c.wantMode) << c.what;
    // For a known type exactly its own button is expected: type 1 gives band-pass alone. For type
    // 4 or -1 the mismatched picture set above must survive, with low-pass and custom both
    // checked.
    const bool known = c.filterType >= FILTER_LOWPASS && c.filterType <= FILTER_CUSTOM;
    const int ids[] = {IDC_LOWPASS, IDC_BANDPASS, IDC_HIGHPASS, IDC_CUSTOM_FILTER};
    const bool before[] = {true, false, false, true};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Checked(ids[i]), known ? i == c.filterType : before[i])
            << c.what << " " << ids[i];
    EXPECT_EQ(Enabled(IDC_FIR_LENGTH), known && c.filterType != FILTER_CUSTOM) << c.what;
    EXPECT_GE(effect->firLength, 1);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The values follow the order of BadState. A length below 1 becomes 1024, not the setter's floor
// of 5; an unknown type keeps the high-pass type set by the test; a nonzero mode becomes 1; a
// frequency that is not finite becomes 100.
INSTANTIATE_TEST_SUITE_P(
    Table, BadStates,
    ::testing::Values(BadState{"zero length", 50, 0, 0, 0, 50, 1024, 0, 0},
                      BadState{"negative length", 50, -9, 0, 0, 50, 1024, 0, 0},
                      BadState{"type 4", 50, 64, 4, 0, 50, 64, FILTER_HIGHPASS, 0},
                      BadState{"type -1", 50, 64, -1, 0, 50, 64, FILTER_HIGHPASS, 0},
                      BadState{"mode 7", 50, 64, 1, 7, 50, 64, 1, 1},
                      BadState{"mode -13014", 50, 64, 1, -13014, 50, 64, 1, 1},
                      BadState{"NaN", kNaN, 64, 0, 0, 100, 64, 0, 0},
                      BadState{"infinity", -kInf, 64, 0, 0, 100, 64, 0, 0}));

// A path chunk that fills all 262 bytes without a NUL names the file of its first 261
// characters: that file exists here (the whole 262 characters name none), so the cut
// path is kept, its file opens without a notice, and a save writes it back with its NUL.
// (Windows paths cannot be that long.)
TEST_F(Driven, PathWithoutNulIsCut) {
#ifdef _WIN32
    // 261 characters are more than MAX_PATH allows: no file has the cut name, so the
    // path is emptied.
    host.toLoad = StateBytes(100, 100, 1000, 100, 1024, 0, 0, std::string(262, 'z'));
    effect->slots->loadState(effect);
    EXPECT_EQ(effect->customPath[kCustomPathSize - 1], '\0');
    EXPECT_STREQ(effect->customPath, "");
#else
    // The process id in the name keeps test runs going on at the same time out of each other's
    // folder.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("editor_tests_cut_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::string full = folder.string() + "/";
    // Padding brings the whole path to exactly 262 characters whatever the length of the temporary
    // folder's name; the file itself gets the first 261.
    full.append(size_t(kCustomPathSize) - full.size(), 'z');
    const std::string cut = full.substr(0, size_t(kCustomPathSize) - 1);
    // Common file systems allow 255 bytes for one name. With a folder of 30 characters the name
    // has 261 - 30 - 1 = 230, but a very short folder would exceed the limit.
    ASSERT_LE(cut.size() - folder.string().size() - 1, 255u); // one file name
    std::FILE* f = std::fopen(cut.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("12345678", f);
    std::fclose(f);

    host.toLoad = StateBytes(100, 100, 1000, 100, 1, FILTER_CUSTOM, 0, full);
    ASSERT_EQ(host.toLoad[44 + kCustomPathSize - 1], 'z');
    host.Clear();
    effect->slots->loadState(effect);
    EXPECT_EQ(host.Trace(), ""); // the cut name's file opened: no change announced
    EXPECT_EQ(effect->customPath[kCustomPathSize - 1], '\0');
    EXPECT_EQ(std::string(effect->customPath), cut);
    host.saved.clear();
    effect->slots->saveState(effect);
    std::vector<uint8_t> want = host.toLoad;
    // The saved state may differ from the loaded one in this byte alone, where the cut put the
    // NUL.
    want[44 + kCustomPathSize - 1] = 0;
    EXPECT_EQ(host.saved, want);
    std::filesystem::remove_all(folder);
#endif
}

// A stored length no designed filter may have is bounded like the FIR-length
// edit bounds it, and the build then makes that filter.
TEST_F(Driven, OversizedStoredLengthIsBoundedAndBuilds) {
    // The stored length is 134217729, far above the limit. It is brought down to 131072, whereas
    // lengths below 1 are replaced by the default of 1024.
    host.toLoad = StateBytes(100, 100, 1000, 100, (1 << 27) + 1, 0, 0, "");
    effect->slots->loadState(effect);
    EXPECT_EQ(effect->firLength, 131072);
    effect->BuildFilter();
    EXPECT_TRUE(effect->IsBuilt());
    EXPECT_EQ(effect->builtTapCount, 131072);
}

} // namespace
