/*
 * Connects the editor dialog's controls with the effect's settings, in both directions. DialogProc
 * passes messages to WindowProc, which handles the edits' commit messages, and to OnMessage for
 * commands; both end in Apply and Select methods that change the effect, tell the host and have
 * the filter rebuilt where needed. The Show methods only update controls. The object outlives its
 * window: check marks and combo positions are saved on WM_DESTROY, edit texts stay in the CEditExt
 * objects, and the helpers at the end work on that kept state while hwnd_ is null.
 */
#include "DialogPlug.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "ParameterTable.h"
#include "PlugIn.h"

using namespace ui;

namespace {

constexpr int kReadChars = 15;            // handlers read at most this much of an edit's text
// Limits typing only; SetText may still put in a longer text, such as the 8 characters of
// "100000.0".
constexpr int kTypingLimit = 7;           // characters the user may type into the value edits

// The flags become the combo item's data, so a selection can be turned straight into format bits.
struct ComboEntry {
    const char* text;
    int32_t flags;
};
// The order is fixed: a position here is also the combo position and the value of keptPinKind_,
// and ShowPinFormat selects 0, 1 and 2 by number.
constexpr ComboEntry kPinKinds[] = {
    {"Scalar", FORMAT_SCALAR}, {"Vector", FORMAT_VECTOR}, {"Play Buffer", FORMAT_PLAY_BUFFER}};
// Positions 0 to 3 are likewise used by number in ShowPinFormat.
constexpr ComboEntry kDataTypes[] = {{"Integer 32bit", FORMAT_INT32},
                                     {"Integer 16bit", FORMAT_INT16},
                                     {"Float 32bit", FORMAT_FLOAT32},
                                     {"Double 64bit", FORMAT_DOUBLE64}};

// The radio buttons among the controls that a missing sample rate disables.
constexpr int kRateBoundRadios[] = {
    IDC_LOWPASS,      IDC_BANDPASS, IDC_HIGHPASS, IDC_TIME_FILTERING, IDC_FREQUENCY_FILTERING,
    IDC_CUSTOM_FILTER};

} // namespace

void FormatFrequency(char (&text)[400], double value) {
    // 1000 becomes "1000.0". The single decimal matters because CEditExt keeps the count of
    // decimals and derives its wheel step from it. Even the largest double, with 309 digits before
    // the point, fits in 400 bytes.
    std::snprintf(text, sizeof text, "%1.1f", value);
}

void FormatLength(char (&text)[16], int32_t value) {
    std::snprintf(text, sizeof text, "%d", value);
}

DialogPlug::~DialogPlug() {
    DestroyWindow();
}

bool DialogPlug::Create(int templateId, Hwnd parent) {
    // Only one window at a time, and none without an effect.
    if (effect == nullptr || hwnd_ != nullptr) return false;
    Hwnd h = CreateDialogParam(templateId, parent, &DialogPlug::DialogProc,
                               reinterpret_cast<LParam>(this));
    // hwnd_ was set by DialogProc during WM_INITDIALOG, before CreateDialogParam returned, so a
    // mismatch means that the initialisation did not reach this object.
    return h != nullptr && h == hwnd_;
}

void DialogPlug::DestroyWindow() {
    if (hwnd_ == nullptr) return;
    Hwnd h = hwnd_;
    ui::DestroyWindow(h);
    // WM_NCDESTROY has normally done this already; repeating it on cleared members changes
    // nothing.
    ForgetWindow();
}

DlgResult UI_CALLBACK DialogPlug::DialogProc(Hwnd h, Msg msg, WParam w, LParam l) {
    if (msg == WM_INITDIALOG) {
        // The pointer that Create passed as the last argument arrives here. Messages sent before
        // this one find no user data and get 0, which leaves them to the default handling.
        auto* self = reinterpret_cast<DialogPlug*>(l);
        if (self == nullptr) return 0;
        SetWindowUserData(h, self);
        self->hwnd_ = h;
        return self->OnInitDialog() ? 1 : 0;
    }
    auto* self = static_cast<DialogPlug*>(GetWindowUserData(h));
    if (self == nullptr || self->hwnd_ != h) return 0;
    if (msg == WM_NCDESTROY) {
        // Destroyed, by us or from outside: no handle of it may be used again.
        SetWindowUserData(h, nullptr);
        self->ForgetWindow();
        return 0;
    }
    // The child controls still exist at WM_DESTROY but are gone by WM_NCDESTROY, so their state
    // has to be read now.
    if (msg == WM_DESTROY) self->KeepShownState();
    return self->WindowProc(msg, w, l);
}

void DialogPlug::DoDataExchange() {
    pinKindCombo.Attach(GetDlgItem(IDC_PIN_KIND));
    dataTypeCombo.Attach(GetDlgItem(IDC_DATA_TYPE));
    applyPinTypeButton.Attach(GetDlgItem(IDC_APPLY_PIN_TYPE));
    vectorLengthEdit.SubclassDlgItem(hwnd_, IDC_VECTOR_LENGTH);
    lowPassEdit.SubclassDlgItem(hwnd_, IDC_LOWPASS_FREQ);
    bandLowEdit.SubclassDlgItem(hwnd_, IDC_BAND_LOW_FREQ);
    bandHighEdit.SubclassDlgItem(hwnd_, IDC_BAND_HIGH_FREQ);
    highPassEdit.SubclassDlgItem(hwnd_, IDC_HIGHPASS_FREQ);
    firLengthEdit.SubclassDlgItem(hwnd_, IDC_FIR_LENGTH);
    truncLabel.Attach(GetDlgItem(IDC_TRUNC_LABEL));
    bypassCheck.Attach(GetDlgItem(IDC_BYPASS));
}

bool DialogPlug::OnInitDialog() {
    // Must come first, since the calls below go through the control members bound here. The edits
    // are subclassed so that they can clamp and commit; the other controls are only attached.
    DoDataExchange();

    for (int i = 0; i < 3; ++i) {
        pinKindCombo.InsertString(i, kPinKinds[i].text);
        pinKindCombo.SetItemData(i, static_cast<uintptr_t>(kPinKinds[i].flags));
    }
    for (int i = 0; i < 4; ++i) {
        dataTypeCombo.InsertString(i, kDataTypes[i].text);
        dataTypeCombo.SetItemData(i, static_cast<uintptr_t>(kDataTypes[i].flags));
    }
    // Position 2 is the play buffer, which has neither a data type nor a length to choose, so both
    // of those controls start disabled.
    pinKindCombo.SetCurSel(2);
    dataTypeCombo.SetCurSel(0);
    dataTypeCombo.EnableWindow(false);
    vectorLengthEdit.EnableWindow(false);

    vectorLengthEdit.LimitText(kTypingLimit);
    // The text is set before the bounds because each bound setter reformats the text at once; 16
    // passes both unchanged.
    vectorLengthEdit.SetText("16");
    vectorLengthEdit.SetMax(999999);
    vectorLengthEdit.SetMin(2);

    const int32_t rate = SampleRate();
    // Host returns 0 when there is no effect, so this return also protects the uses of effect
    // below. The dialog still opens, with its settings greyed until SetRateBoundEnabled turns them
    // on.
    if (rate < 1) {
        EnableSettingControls(false);
        return true;
    }

    effect->controlsEnabled = 1;
    ShowSettingEdits(HighestCutoff(rate));
    CheckDlgButton(IDC_LOWPASS, BST_CHECKED);
    CheckDlgButton(IDC_TIME_FILTERING, BST_CHECKED);
    return true;
}

void DialogPlug::EnableSettingControls(bool enable) {
    for (Wnd* w : {static_cast<Wnd*>(&pinKindCombo), static_cast<Wnd*>(&dataTypeCombo),
                   static_cast<Wnd*>(&vectorLengthEdit), static_cast<Wnd*>(&lowPassEdit),
                   static_cast<Wnd*>(&highPassEdit), static_cast<Wnd*>(&bandLowEdit),
                   static_cast<Wnd*>(&bandHighEdit), static_cast<Wnd*>(&firLengthEdit)})
        w->EnableWindow(enable);
    for (int id : kRateBoundRadios)
        EnableItem(id, enable);
}

void DialogPlug::ShowSettingEdits(double upper) {
    if (effect == nullptr) return;
    struct {
        CEditExt& edit;
        double value;
    } cutoffs[] = {{lowPassEdit, effect->lowPassFreq},
                   {highPassEdit, effect->highPassFreq},
                   {bandLowEdit, effect->bandLowFreq},
                   {bandHighEdit, effect->bandHighFreq}};
    char text[400];
    for (auto& c : cutoffs) {
        // Only the displayed text is clamped, not the effect's field: with an upper bound of
        // 22050, a stored 30000 shows as "22050.0" while the effect keeps 30000. The lower bound
        // 1e-8 shows as "0.0" with one decimal.
        FormatFrequency(text, c.value);
        c.edit.SetText(text);
        c.edit.LimitText(kTypingLimit);
        SetEditBound(c.edit, &CEditExt::SetMax, upper);
        SetEditBound(c.edit, &CEditExt::SetMin, 1e-8);
        c.edit.SetWheelEnabled(true);
    }
    char length[16];
    FormatLength(length, effect->firLength);
    firLengthEdit.SetText(length);
    firLengthEdit.LimitText(kTypingLimit);
    // This limit lasts until SetFilteringMode, ApplyFirLength or ResetFirLengthLimit replaces it
    // with kMaxDesignedTaps.
    SetEditBound(firLengthEdit, &CEditExt::SetMax, kMaxTypedTaps);
    SetEditBound(firLengthEdit, &CEditExt::SetMin, kMinDesignedTaps);
    firLengthEdit.SetWheelEnabled(false);
}

// ---- Messages -----------------------------------------------------------------------

DlgResult DialogPlug::WindowProc(Msg msg, WParam w, LParam l) {
    // The message was posted after the edit had rewritten its text, so the Apply methods read a
    // clamped number. Either band edit applies the pair, because the two cutoffs are checked
    // against each other.
    if (msg == WM_EDITEXT_COMMIT) {
        const int id = static_cast<int>(w);
        if (id == vectorLengthEdit.GetDlgCtrlID())
            ApplyPinType();
        else if (id == lowPassEdit.GetDlgCtrlID())
            ApplyLowPass();
        else if (id == bandHighEdit.GetDlgCtrlID())
            ApplyBandPass();
        else if (id == bandLowEdit.GetDlgCtrlID())
            ApplyBandPass();
        else if (id == highPassEdit.GetDlgCtrlID())
            ApplyHighPass();
        else if (id == firLengthEdit.GetDlgCtrlID())
            ApplyFirLength();
    }
    return OnMessage(msg, w, l);
}

DlgResult DialogPlug::OnMessage(Msg msg, WParam w, LParam) {
    switch (msg) {
    case WM_CLOSE:
        // The default handling that follows turns the close request into IDCANCEL.
        closeRequested = true;
        return 0;
    case WM_COMMAND:
        return OnCommand(LowWord(w), HighWord(w)) ? 1 : 0;
    default:
        return 0;
    }
}

bool DialogPlug::OnCommand(int id, int code) {
    // The combos report with their own code; everything below reacts to BN_CLICKED only, which is
    // also the code that the dialog manager's IDOK and IDCANCEL carry.
    if (code == CBN_SELCHANGE && (id == IDC_PIN_KIND || id == IDC_DATA_TYPE)) {
        ApplyPinType();
        return true;
    }
    if (code != BN_CLICKED) return false;
    switch (id) {
    case IDC_APPLY_PIN_TYPE:
        ApplyPinType();
        return true;
    case IDC_TIME_FILTERING:
        SelectTimeFiltering();
        return true;
    case IDC_FREQUENCY_FILTERING:
        SelectFrequencyFiltering();
        return true;
    case IDC_APPLY_LOWPASS:
        ApplyLowPass();
        return true;
    case IDC_APPLY_BANDPASS:
        ApplyBandPass();
        return true;
    case IDC_APPLY_HIGHPASS:
        ApplyHighPass();
        return true;
    case IDC_APPLY_FIR_LENGTH:
        ApplyFirLength();
        return true;
    case IDC_LOWPASS:
        SelectLowPass();
        return true;
    case IDC_BANDPASS:
        SelectBandPass();
        return true;
    case IDC_HIGHPASS:
        SelectHighPass();
        return true;
    case IDC_CUSTOM_FILTER:
        SelectCustomFilter();
        return true;
    case IDC_LOAD:
        // Loading selects the custom type too, exactly as its radio button does, and opens the
        // file dialog.
        SelectCustomFilter();
        return true;
    case IDC_BYPASS:
        ToggleBypass();
        return true;
    case IDOK:
        OnOK();
        return true;
    case IDCANCEL:
        OnCancel();
        return true;
    default:
        return false;
    }
}

// Enter and Escape reach here as IDOK and IDCANCEL and leave the editor open; only
// the close request hides it (window and object remain).
void DialogPlug::OnOK() {
    closeRequested = false;
}

void DialogPlug::OnCancel() {
    if (closeRequested) EndDialog(hwnd_, IDCANCEL);
    // Cleared after use, so that a later Escape does not hide the editor.
    closeRequested = false;
}

// ---- Helpers ---------------------------------------------------------------------------

int32_t DialogPlug::Host(int32_t request, intptr_t a, intptr_t b) const {
    // Without an effect the answer is 0, which SampleRate's callers see as no rate.
    return effect ? effect->Host(request, a, b) : 0;
}

int32_t DialogPlug::SampleRate() const {
    return Host(HOST_GET_STREAM_VALUE, 1, 1);
}

void DialogPlug::ClampCutoff(double v, int32_t rate, double& field) {
    // With a rate of 44100, half is 22050: 30000 is stored as 22050 and -5 as 0. A value of
    // exactly 0 or exactly half leaves the field as it was, a case ApplyBandPass has to allow for.
    const double half = rate * 0.5;
    if (0 < v && v < half) {
        field = v;
        return;
    }
    if (v < 0) field = 0;
    if (v > half) field = half;
}

namespace {

// At most kReadChars characters of an edit's text; without its window, of the text
// it last committed or was given.
void ReadText(const CEditExt& edit, char (&text)[kReadChars + 1]) {
    if (edit.handle() != nullptr) {
        edit.GetWindowText(text, sizeof text);
        return;
    }
    std::strncpy(text, edit.CommittedText(), kReadChars);
    text[kReadChars] = '\0';
}

} // namespace

int32_t DialogPlug::ReadInt(const CEditExt& edit) {
    char text[kReadChars + 1];
    ReadText(edit, text);
    // atoi's reading, with values beyond int32 held at its limits.
    errno = 0;
    // Reading stops at the first character that is not a digit: "12.7" gives 12, and text without
    // a leading number gives 0. At most 15 characters are read, so long long cannot overflow;
    // "99999999999" is held at 2147483647.
    long long v = std::strtoll(text, nullptr, 10);
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    return static_cast<int32_t>(v);
}

double DialogPlug::ReadDouble(const CEditExt& edit) {
    char text[kReadChars + 1];
    ReadText(edit, text);
    return std::atof(text);
}

void DialogPlug::EnableParameter(int& mirror, int32_t index, int wanted) {
    // mirror holds the state last sent to the host, so the host hears of changes only.
    if (mirror == wanted) return;
    mirror = wanted;
    SendParameterEnabled(index, wanted);
}

void DialogPlug::EnableForFilterType(int32_t type) {
    struct {
        int32_t index;
        int& mirror;
    } bound[] = {{PARAM_FIRLEN, firLengthEnabled},
                 {PARAM_LOW_FREQ, lowFreqEnabled},
                 {PARAM_HIGH_FREQ, highFreqEnabled}};
    // Bit number type of usedByTypes tells whether that filter type uses the parameter: a mask of
    // binary 011 gives 1 for type 1 and 0 for type 2. The parameter index doubles as the position
    // in kTable.
    for (auto& b : bound)
        EnableParameter(b.mirror, b.index,
                        (parameters::kTable[b.index].enabled.usedByTypes >> type) & 1);
}

void DialogPlug::SendParameterEnabled(int32_t index, int enabled) {
    // The descriptor is a local, so the pointer handed over is valid only during the call. Apart
    // from enabled and index it is all zero.
    ParameterDescriptor d;
    std::memset(&d, 0, sizeof d);
    d.enabled = static_cast<uint8_t>(enabled);
    d.index = index;
    Host(HOST_UPDATE_PARAMETER, 2, reinterpret_cast<intptr_t>(&d));
}

void DialogPlug::SetFilterTypeChecks(int checkedId) {
    // The custom button is not touched here; the Select methods clear it themselves.
    for (int id : {IDC_LOWPASS, IDC_BANDPASS, IDC_HIGHPASS})
        CheckDlgButton(id, id == checkedId ? BST_CHECKED : BST_UNCHECKED);
}

// ---- Pin type ----------------------------------------------------------------------------

void DialogPlug::ApplyPinType() {
    // Turns the selected kind, data type and length into one format record and requests it for the
    // pins, first outputs, then inputs. The controls are the only source, which is why
    // ApplyRequestedPinFormat sets them before calling this.
    const int32_t kind = PinKindData();
    int32_t count = 1;
    int32_t flags;
    if (kind & FORMAT_PLAY_BUFFER) {
        dataTypeCombo.EnableWindow(false);
        vectorLengthEdit.EnableWindow(false);
        // The play buffer's length comes from the host, not from the length edit.
        count = Host(HOST_GET_STREAM_VALUE, 0, 1);
        flags = kind;
    } else {
        dataTypeCombo.EnableWindow(true);
        if (kind & FORMAT_VECTOR) {
            vectorLengthEdit.EnableWindow(true);
            const int32_t n = ReadInt(vectorLengthEdit);
            // A vector has at least 2 elements, the same minimum the edit was given; the text is
            // corrected to match what is requested.
            if (n < 2) {
                count = 2;
                vectorLengthEdit.SetText("2");
            } else {
                count = n;
            }
        } else {
            // A scalar pin forces time filtering, so the radio buttons are changed before the mode
            // is read again below.
            CheckDlgButton(IDC_TIME_FILTERING, BST_CHECKED);
            CheckDlgButton(IDC_FREQUENCY_FILTERING, BST_UNCHECKED);
            SelectTimeFiltering();
            vectorLengthEdit.EnableWindow(false);
        }
        // A vector of floats, for example, is FORMAT_VECTOR | FORMAT_FLOAT32.
        flags = kind | DataTypeData();
    }

    StreamFormat record;
    std::memset(&record, 0, sizeof record);
    record.flags = flags;
    record.count = count;
    record.secondCount = count;
    // Without a window, a kept position outside its table contributes 0; if both do, flags is 0
    // and no format is requested.
    if (flags > 0 && effect != nullptr) {
        // The pin counts are asked again after each request (the host may change them).
        for (int32_t i = 0; i < effect->slots->getOutputPinCount(effect); ++i)
            Host(HOST_SET_OUTPUT_FORMAT, i, reinterpret_cast<intptr_t>(&record));
        for (int32_t i = 0; i < effect->slots->getInputPinCount(effect); ++i)
            Host(HOST_SET_INPUT_FORMAT, i, reinterpret_cast<intptr_t>(&record));
    }

    // The mode is applied again after the format requests. If neither button is checked, this
    // counts as frequency filtering.
    if (GetCheckedRadioButton(IDC_TIME_FILTERING, IDC_FREQUENCY_FILTERING) == IDC_TIME_FILTERING)
        SelectTimeFiltering();
    else
        SelectFrequencyFiltering();
    Host(HOST_PARAMETER_CHANGED, PARAM_PIN_TYPE, 0);
}

// ---- Filtering mode ------------------------------------------------------------------------

void DialogPlug::SelectTimeFiltering() {
    // Puts back the effect's own length when the edit shows another number, for example one that
    // was typed but not committed.
    if (effect != nullptr && ReadInt(firLengthEdit) != effect->firLength) {
        char length[16];
        FormatLength(length, effect->firLength);
        firLengthEdit.SetText(length);
    }
    SetFilteringMode(FILTERING_TIME);
}

void DialogPlug::SelectFrequencyFiltering() {
    SetFilteringMode(FILTERING_FREQUENCY);
}

void DialogPlug::SetFilteringMode(int32_t mode) {
    // Changing the limit can shorten the number shown, but it posts no commit and does not change
    // effect->firLength.
    SetEditBound(firLengthEdit, &CEditExt::SetMax, kMaxDesignedTaps);
    if (effect != nullptr) effect->SwitchFilteringMode(mode);
}

// ---- FIR length ------------------------------------------------------------------------------

void DialogPlug::ApplyFirLength() {
    // The limit is set first so that the number read below is already clamped to it.
    SetEditBound(firLengthEdit, &CEditExt::SetMax, kMaxDesignedTaps);
    if (effect == nullptr) return;
    const int32_t n = ReadInt(firLengthEdit);
    // A number below the minimum is ignored. The text is rewritten from the effect either way, so
    // the edit ends up showing the length in force.
    if (n >= kMinDesignedTaps) effect->firLength = n;
    char length[16];
    FormatLength(length, effect->firLength);
    firLengthEdit.SetText(length);
    Host(HOST_PARAMETER_CHANGED, PARAM_FIRLEN, 0);
    // Comes after the new length is stored, so a rebuild uses it.
    effect->RebuildIfRunning();
}

void DialogPlug::ResetFirLengthLimit() {
    SetEditBound(firLengthEdit, &CEditExt::SetMax, kMaxDesignedTaps);
}

// ---- Filter types ------------------------------------------------------------------------------

void DialogPlug::ApplyLowPass() {
    // The radio button is set even without an effect; everything after that needs one.
    SetFilterTypeChecks(IDC_LOWPASS);
    if (effect == nullptr) return;
    const double v = ReadDouble(lowPassEdit);
    ClampCutoff(v, SampleRate(), effect->lowPassFreq);
    effect->filterType = FILTER_LOWPASS;
    char text[400];
    // The text is written from the stored field, not from the input: at a rate of 44100, "30000.0"
    // comes back as "22050.0", and an entry of 0 brings back the previous cutoff.
    FormatFrequency(text, effect->lowPassFreq);
    lowPassEdit.SetText(text);
    Host(HOST_PARAMETER_CHANGED, PARAM_FILTER_TYPE, 0);
    Host(HOST_PARAMETER_CHANGED, PARAM_LOW_FREQ, 0);
    effect->RebuildIfRunning();
    EnableForFilterType(FILTER_LOWPASS);
}

void DialogPlug::ApplyBandPass() {
    SetFilterTypeChecks(IDC_BANDPASS);
    if (effect == nullptr) return;
    const double lo = ReadDouble(bandLowEdit);
    const double hi = ReadDouble(bandHighEdit);
    const int32_t rate = SampleRate();
    // Unless the low entry is below the high one, both entries are dropped and the old pair is
    // shown again; the filter type still changes to band-pass.
    if (lo < hi) {
        ClampCutoff(lo, rate, effect->bandLowFreq);
        ClampCutoff(hi, rate, effect->bandHighFreq);
        // The pair can still cross, because ClampCutoff keeps the old field for an entry of 0.
        // With 1000 and 2000 stored, entries 0 and 500 give 1000 and 500, which are swapped to 500
        // and 1000.
        if (effect->bandLowFreq > effect->bandHighFreq) {
            const double t = effect->bandLowFreq;
            effect->bandLowFreq = effect->bandHighFreq;
            effect->bandHighFreq = t;
        }
    }
    effect->filterType = FILTER_BANDPASS;
    char text[400];
    FormatFrequency(text, effect->bandLowFreq);
    bandLowEdit.SetText(text);
    FormatFrequency(text, effect->bandHighFreq);
    bandHighEdit.SetText(text);
    Host(HOST_PARAMETER_CHANGED, PARAM_FILTER_TYPE, 0);
    // PARAM_LOW_FREQ is announced for the low band edge as well as for the low-pass cutoff,
    // PARAM_HIGH_FREQ for the high edge and the high-pass cutoff.
    Host(HOST_PARAMETER_CHANGED, PARAM_LOW_FREQ, 0);
    Host(HOST_PARAMETER_CHANGED, PARAM_HIGH_FREQ, 0);
    effect->RebuildIfRunning();
    EnableForFilterType(FILTER_BANDPASS);
}

void DialogPlug::ApplyHighPass() {
    SetFilterTypeChecks(IDC_HIGHPASS);
    if (effect == nullptr) return;
    const double v = ReadDouble(highPassEdit);
    // Same sequence as ApplyLowPass, on the high-pass field and its parameter.
    ClampCutoff(v, SampleRate(), effect->highPassFreq);
    effect->filterType = FILTER_HIGHPASS;
    char text[400];
    FormatFrequency(text, effect->highPassFreq);
    highPassEdit.SetText(text);
    Host(HOST_PARAMETER_CHANGED, PARAM_FILTER_TYPE, 0);
    Host(HOST_PARAMETER_CHANGED, PARAM_HIGH_FREQ, 0);
    effect->RebuildIfRunning();
    EnableForFilterType(FILTER_HIGHPASS);
}

void DialogPlug::SelectLowPass() {
    // Leaves the custom filter, which had disabled the length edit. ApplyLowPass alone does
    // neither of these steps, so the radio button comes here while the Apply button and an edit's
    // commit go to ApplyLowPass directly.
    CheckDlgButton(IDC_CUSTOM_FILTER, BST_UNCHECKED);
    firLengthEdit.EnableWindow(true);
    ApplyLowPass();
    Host(HOST_PARAMETER_CHANGED, PARAM_FILTER_TYPE, 0);
    Host(HOST_PARAMETER_CHANGED, PARAM_CUSTOM_PATH, 0);
}

void DialogPlug::SelectBandPass() {
    CheckDlgButton(IDC_CUSTOM_FILTER, BST_UNCHECKED);
    firLengthEdit.EnableWindow(true);
    ApplyBandPass();
    Host(HOST_PARAMETER_CHANGED, PARAM_FILTER_TYPE, 0);
    Host(HOST_PARAMETER_CHANGED, PARAM_CUSTOM_PATH, 0);
}

void DialogPlug::SelectHighPass() {
    CheckDlgButton(IDC_CUSTOM_FILTER, BST_UNCHECKED);
    firLengthEdit.EnableWindow(true);
    ApplyHighPass();
    Host(HOST_PARAMETER_CHANGED, PARAM_FILTER_TYPE, 0);
    Host(HOST_PARAMETER_CHANGED, PARAM_CUSTOM_PATH, 0);
}

// ---- Bypass -------------------------------------------------------------------------------------

void DialogPlug::ToggleBypass() {
    SetBypass(bypassCheck.GetCheck());
}

void DialogPlug::SetBypass(int32_t b) {
    // An unchanged value stops here, so the host is not told twice.
    if (effect == nullptr || b == effect->bypass) return;
    // Blocks read bypass on the processing thread without suspension: one atomic store.
    StoreShared(effect->bypass, b);
    // Setting the check mark by code sends no BN_CLICKED, so this does not come back through
    // ToggleBypass.
    bypassCheck.SetCheck(b);
    Host(HOST_PARAMETER_CHANGED, PARAM_BYPASS, 0);
}

// ---- View operations ---------------------------------------------------------------------

void DialogPlug::ShowLoadedSettings(const ShownSettings& shown) {
    // Display only: the values come from shown, the effect is not written and the host is not
    // told.
    char text[400];
    FormatFrequency(text, shown.lowPassFreq);
    lowPassEdit.SetText(text);
    FormatFrequency(text, shown.highPassFreq);
    highPassEdit.SetText(text);
    FormatFrequency(text, shown.bandLowFreq);
    bandLowEdit.SetText(text);
    FormatFrequency(text, shown.bandHighFreq);
    bandHighEdit.SetText(text);
    char length[16];
    FormatLength(length, shown.firLength);
    firLengthEdit.SetText(length);

    // An unknown type leaves the radio buttons as they are.
    if (shown.filterType >= FILTER_LOWPASS && shown.filterType <= FILTER_CUSTOM) {
        // Listed in the order of the filter type numbers, because the loop compares the index with
        // filterType.
        const int ids[] = {IDC_LOWPASS, IDC_BANDPASS, IDC_HIGHPASS, IDC_CUSTOM_FILTER};
        for (int i = 0; i < 4; ++i)
            CheckDlgButton(ids[i], i == shown.filterType ? BST_CHECKED : BST_UNCHECKED);
        // A custom filter takes its length from its file, so the length cannot be typed.
        firLengthEdit.EnableWindow(shown.filterType != FILTER_CUSTOM);
    }
    ShowFilteringMode(shown.filteringMode == FILTERING_TIME ? FILTERING_TIME : FILTERING_FREQUENCY);
}

void DialogPlug::ShowPinFormat(const StreamFormat& input) {
    // Selecting combo entries by code raises no CBN_SELCHANGE, so showing a format does not
    // request it again through ApplyPinType.
    if (input.flags & FORMAT_PLAY_BUFFER) {
        SelectPinKind(2);
        SelectDataType(0);
        dataTypeCombo.EnableWindow(false);
        vectorLengthEdit.EnableWindow(false);
        return;
    }
    dataTypeCombo.EnableWindow(true);
    if (input.flags & FORMAT_VECTOR) {
        SelectPinKind(1);
        vectorLengthEdit.EnableWindow(true);
        char length[16];
        FormatLength(length, input.count);
        vectorLengthEdit.SetText(length);
    } else if (input.flags & FORMAT_SCALAR) {
        SelectPinKind(0);
        vectorLengthEdit.EnableWindow(false);
    }
    // A later match overrides an earlier one.
    int type = -1;
    if (input.flags & FORMAT_INT32) type = 0;
    if (input.flags & FORMAT_INT16) type = 1;
    if (input.flags & FORMAT_FLOAT32) type = 2;
    if (input.flags & FORMAT_DOUBLE64) type = 3;
    if (type >= 0) SelectDataType(type);
}

void DialogPlug::ApplyRequestedPinFormat(const StreamFormat& record) {
    // Puts the request into the controls and then applies them as if the user had chosen it. A
    // kind or type that matches no entry leaves the present selection, which is then what gets
    // applied.
    SelectPinKindByData(record.flags & FORMAT_KIND_MASK);
    if (!(record.flags & FORMAT_PLAY_BUFFER)) {
        SelectDataTypeByData(record.flags & FORMAT_TYPE_MASK);
        if (!(record.flags & FORMAT_SCALAR)) {
            char text[16];
            FormatLength(text, record.count);
            vectorLengthEdit.SetText(text);
        }
    }
    ApplyPinType();
}

void DialogPlug::SetRateBoundEnabled(bool enabled) {
    if (enabled) {
        CheckDlgButton(IDC_LOWPASS, BST_CHECKED);
        CheckDlgButton(IDC_TIME_FILTERING, BST_CHECKED);
    }
    EnableSettingControls(enabled);
    // Sent without comparing with the mirrors, so the host hears the state even if it did not
    // change. The three mirrors are then set by hand to keep later EnableParameter calls correct.
    for (int32_t index : parameters::kRateBoundOrder)
        SendParameterEnabled(index, enabled ? 1 : 0);
    firLengthEnabled = enabled ? 1 : 0;
    highFreqEnabled = enabled ? 1 : 0;
    lowFreqEnabled = enabled ? 1 : 0;
}

int32_t DialogPlug::ShownFilteringMode() const {
    const int checked = GetCheckedRadioButton(IDC_TIME_FILTERING, IDC_FREQUENCY_FILTERING);
    // Time filtering gives 0, and -1 means that neither button is checked.
    return checked == 0 ? -1 : checked - IDC_TIME_FILTERING;
}

void DialogPlug::ShowFilteringMode(int32_t mode) {
    // Changes the buttons only; SetFilteringMode is what switches the effect.
    const bool time = mode == FILTERING_TIME;
    CheckDlgButton(IDC_TIME_FILTERING, time ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(IDC_FREQUENCY_FILTERING, time ? BST_UNCHECKED : BST_CHECKED);
}

// ---- Without a window -------------------------------------------------------------------

void DialogPlug::KeepShownState() {
    // Fills the same members that the helpers below use once hwnd_ is null. The edits need no
    // copy, since their committed text lives in the objects.
    for (int id = kFirstControl; id <= kLastControl; ++id)
        keptChecks_[id - kFirstControl] = static_cast<int>(ui::IsDlgButtonChecked(hwnd_, id));
    keptPinKind_ = pinKindCombo.GetCurSel();
    keptDataType_ = dataTypeCombo.GetCurSel();
}

void DialogPlug::ForgetWindow() {
    // From here on the check and selection helpers use the kept state instead of the window.
    hwnd_ = nullptr;
    for (Wnd* w : {static_cast<Wnd*>(&pinKindCombo), static_cast<Wnd*>(&dataTypeCombo),
                   static_cast<Wnd*>(&applyPinTypeButton), static_cast<Wnd*>(&truncLabel),
                   static_cast<Wnd*>(&bypassCheck)})
        w->Detach();
    for (CEditExt* e : {&vectorLengthEdit, &lowPassEdit, &bandLowEdit, &bandHighEdit, &highPassEdit,
                        &firLengthEdit})
        e->UnsubclassWindow();
}

void DialogPlug::CheckDlgButton(int id, int state) {
    if (hwnd_ != nullptr) {
        ui::CheckDlgButton(hwnd_, id, static_cast<unsigned>(state));
    } else if (id >= kFirstControl && id <= kLastControl) {
        // An id outside the kept range is silently dropped, and IsDlgButtonChecked reports 0 for
        // it.
        keptChecks_[id - kFirstControl] = state;
    }
}

int DialogPlug::IsDlgButtonChecked(int id) const {
    if (hwnd_ != nullptr) return static_cast<int>(ui::IsDlgButtonChecked(hwnd_, id));
    return id >= kFirstControl && id <= kLastControl ? keptChecks_[id - kFirstControl] : 0;
}

int DialogPlug::GetCheckedRadioButton(int first, int last) const {
    if (hwnd_ != nullptr) return ui::GetCheckedRadioButton(hwnd_, first, last);
    // The lowest checked id wins; 0 means none, as with the window function.
    for (int id = first; id <= last; ++id)
        if (IsDlgButtonChecked(id) == BST_CHECKED) return id;
    return 0;
}

namespace {

template <size_t N> int PositionOf(const ComboEntry (&items)[N], int32_t data) {
    for (size_t i = 0; i < N; ++i)
        if (items[i].flags == data) return static_cast<int>(i);
    return -1;
}

template <size_t N> int32_t DataAt(const ComboEntry (&items)[N], int position) {
    // The reverse of PositionOf. No selection gives 0, that is, no format bits.
    return position >= 0 && size_t(position) < N ? items[position].flags : 0;
}

// What SetCurSel leaves selected: the position, or none for one outside the list.
template <size_t N> int Selected(const ComboEntry (&)[N], int position) {
    return position >= 0 && size_t(position) < N ? position : -1;
}

void SelectByData(const ComboBox& combo, int32_t data) {
    const int count = combo.GetCount();
    for (int i = 0; i < count; ++i) {
        // Item data is pointer-sized, so it is cut back to the 32 bits of the flags before
        // comparing. Without a match the selection stays.
        if (static_cast<int32_t>(combo.GetItemData(i)) == data) {
            combo.SetCurSel(i);
            return;
        }
    }
}

} // namespace

void DialogPlug::SelectPinKind(int position) {
    if (hwnd_ != nullptr)
        pinKindCombo.SetCurSel(position);
    else
        keptPinKind_ = Selected(kPinKinds, position);
}

void DialogPlug::SelectDataType(int position) {
    if (hwnd_ != nullptr)
        dataTypeCombo.SetCurSel(position);
    else
        keptDataType_ = Selected(kDataTypes, position);
}

void DialogPlug::SelectPinKindByData(int32_t data) {
    if (hwnd_ != nullptr) {
        SelectByData(pinKindCombo, data);
    } else if (PositionOf(kPinKinds, data) >= 0) {
        keptPinKind_ = PositionOf(kPinKinds, data);
    }
}

void DialogPlug::SelectDataTypeByData(int32_t data) {
    if (hwnd_ != nullptr) {
        SelectByData(dataTypeCombo, data);
    } else if (PositionOf(kDataTypes, data) >= 0) {
        keptDataType_ = PositionOf(kDataTypes, data);
    }
}

int32_t DialogPlug::PinKindData() const {
    if (hwnd_ != nullptr)
        return static_cast<int32_t>(pinKindCombo.GetItemData(pinKindCombo.GetCurSel()));
    return DataAt(kPinKinds, keptPinKind_);
}

int32_t DialogPlug::DataTypeData() const {
    if (hwnd_ != nullptr)
        return static_cast<int32_t>(dataTypeCombo.GetItemData(dataTypeCombo.GetCurSel()));
    return DataAt(kDataTypes, keptDataType_);
}

namespace {

// The edit's text clamped to [low, high] as the edit formats a clamped value: with
// the text's own count of decimals when it has a point, else as a whole number.
void ClampText(CEditExt& edit, const char* text, double low, double high) {
    const double value = std::atof(text);
    // Text within the bounds is kept character for character.
    if (!(value > high) && !(value < low)) {
        edit.SetText(text);
        return;
    }
    const char* point = std::strchr(text, '.');
    // "30000.00" has 2 decimals, so with a high bound of 22050 it becomes "22050.00".
    const int decimals = point ? static_cast<int>(std::strlen(point + 1)) : 0;
    char clamped[CEditExt::kTextSize];
    std::snprintf(clamped, sizeof clamped, "%1.*f", point ? decimals : 0,
                  value > high ? high : low);
    edit.SetText(clamped);
}

} // namespace

void DialogPlug::SetEditBound(CEditExt& edit, void (CEditExt::*set)(double), double value) {
    if (edit.handle() != nullptr) {
        (edit.*set)(value);
        return;
    }
    // The setter reads the window text into committedText, and here there is no window to read.
    // The text is therefore saved first, then clamped and put back against both bounds, not just
    // the one being set.
    char kept[CEditExt::kTextSize];
    std::snprintf(kept, sizeof kept, "%s", edit.CommittedText());
    (edit.*set)(value);
    ClampText(edit, kept, edit.MinValue(), edit.MaxValue());
}
