// DialogPlug: the effect's modeless editor dialog (template 13000). Each user
// change is stored in the effect's fields, announced with HOST_PARAMETER_CHANGED,
// mirrored in the host's enabled flags of parameters 3 to 5 and, where taps or
// sizes depend on it, rebuilt with RebuildIfRunning; a mode switch is the
// effect's own SwitchFilteringMode. The effect drives the same operations for
// host parameter changes (writing into a control first, as a user would), and
// shows stream changes and loaded states through the view operations below.
//
// Threads: everything runs on the thread that created the dialog.
#ifndef FILTER_EDITOR_DIALOG_PLUG_H
#define FILTER_EDITOR_DIALOG_PLUG_H

#include <cstdint>
#include <cstdio>

#include "CEditExt.h"
#include "DialogTemplate.h"
#include "Window.h"

struct PlugIn;
struct StreamFormat;

// What the editor shows after a state is loaded.
struct ShownSettings {
    double lowPassFreq;
    double highPassFreq;
    double bandLowFreq;
    double bandHighFreq;
    int32_t firLength;
    int32_t filterType;    // 0 to 3; any other value leaves the filter type's controls
    int32_t filteringMode; // 0 time, otherwise frequency
};

class DialogPlug {
  public:
    enum { IDD = ui::IDD_FILTER_DIALOG };

    DialogPlug() = default;
    // Destroys the window (and with it the controls' windows).
    ~DialogPlug();
    DialogPlug(const DialogPlug&) = delete;
    DialogPlug& operator=(const DialogPlug&) = delete;

    // Creates the dialog window from the template, hidden; OnInitDialog runs inside.
    // Needs effect to be set. False when the window could not be made.
    bool Create(int templateId = IDD, ui::Hwnd parent = nullptr);
    void DestroyWindow();
    ui::Hwnd GetSafeHwnd() const { return hwnd_; }
    void* WindowHandle() const { return hwnd_; }

    // ---- Operations the effect runs (and the controls' handlers) ------------------
    void ApplyPinType();
    void ApplyLowPass();
    void ApplyBandPass();
    void ApplyHighPass();
    void ApplyFirLength();
    void SelectTimeFiltering();
    void SelectFrequencyFiltering();
    void SelectLowPass();
    void SelectBandPass();
    void SelectHighPass();
    void SelectCustomFilter();
    void ResetFirLengthLimit();
    void SetBypass(int32_t b);
    void ToggleBypass();
    // Enables or disables the controls that need a sample rate: the pin combos and
    // vector length, the four cutoff edits, the FIR length and the six radio buttons.
    void EnableSettingControls(bool enable);
    // Writes the effect's four cutoffs and FIR length into their edits with the
    // typing limit, the bounds (cutoffs 1e-8 to upper) and the wheel setting.
    void ShowSettingEdits(double upper);

    // ---- View operations the effect runs --------------------------------------------
    // The loaded settings in the edits and radio buttons; the FIR-length edit is
    // enabled unless the type is custom.
    void ShowLoadedSettings(const ShownSettings& shown);
    // The input pin's format in the pin kind and data type combos and the vector
    // length edit.
    void ShowPinFormat(const StreamFormat& input);
    // A format the host sets: shown in the combos (bits no item stands for select
    // nothing) and sent to every pin by ApplyPinType.
    void ApplyRequestedPinFormat(const StreamFormat& record);
    // Enables or disables everything that needs a sample rate: the setting controls
    // and the host's enabled flags of the rate-bound parameters, with their mirrors.
    // Enabling also checks low-pass and time filtering.
    void SetRateBoundEnabled(bool enabled);
    // The filtering mode the radio buttons show: 0 time, 1 frequency, -1 neither.
    int32_t ShownFilteringMode() const;
    // Checks the mode's radio button and unchecks the other; nothing else.
    void ShowFilteringMode(int32_t mode);
    // The FIR-length edit's value as ReadInt reads it.
    int32_t ShownFirLength() const { return ReadInt(firLengthEdit); }

    // Parameter enabling: when mirror differs from wanted, store wanted and send
    // HOST_UPDATE_PARAMETER for the index; otherwise nothing.
    void EnableParameter(int& mirror, int32_t index, int wanted);
    // EnableParameter for each parameter bound to the filter type (3, 4, 5 in that
    // order), wanted as the parameter table's rule gives it for type.
    void EnableForFilterType(int32_t type);
    // HOST_UPDATE_PARAMETER (2, descriptor) with only enabled and index set.
    void SendParameterEnabled(int32_t index, int enabled);

    // Dialog helpers over the window layer. Check states and the two combos'
    // selections outlive a window destroyed from outside (see Detached state).
    ui::Hwnd GetDlgItem(int id) const { return ui::GetDlgItem(hwnd_, id); }
    void CheckDlgButton(int id, int state);
    int IsDlgButtonChecked(int id) const;
    int GetCheckedRadioButton(int first, int last) const;
    void EnableItem(int id, bool enable) const { ui::EnableWindow(GetDlgItem(id), enable); }
    // The combos by position, by item data (the first item whose data equals it;
    // the selection stays when none does) and the item data of their selection.
    void SelectPinKind(int position);
    void SelectDataType(int position);
    void SelectPinKindByData(int32_t data);
    void SelectDataTypeByData(int32_t data);
    int32_t PinKindData() const;
    int32_t DataTypeData() const;

    // ---- Fields ------------------------------------------------------------------------
    PlugIn* effect = nullptr;      // the owning effect; every host request goes through it
    bool closeRequested = false;   // set on WM_CLOSE, read and cleared by OnCancel
    ui::ComboBox pinKindCombo;     // 13000
    ui::ComboBox dataTypeCombo;    // 13001
    ui::Button applyPinTypeButton; // 13003, hidden
    CEditExt vectorLengthEdit;     // 13002
    CEditExt lowPassEdit;          // 13007
    CEditExt bandLowEdit;          // 13008
    CEditExt bandHighEdit;         // 13010
    CEditExt highPassEdit;         // 13009
    CEditExt firLengthEdit;        // 13016
    ui::Static truncLabel;         // 13019, hidden
    int firLengthEnabled = 1;      // enabled flag last sent for parameter 3
    int lowFreqEnabled = 1;        // ... parameter 4
    int highFreqEnabled = 0;       // ... parameter 5
    ui::Button bypassCheck;        // 13021

    // The dialog's message handling: the numeric edits' commits, then the message map.
    // Nonzero when handled.
    ui::DlgResult WindowProc(ui::Msg msg, ui::WParam w, ui::LParam l);

    // The text of an edit (at most 15 characters) as atoi reads it, with values
    // beyond int32 held at its limits.
    static int32_t ReadInt(const CEditExt& edit);

  private:
    static ui::DlgResult UI_CALLBACK DialogProc(ui::Hwnd h, ui::Msg msg, ui::WParam w,
                                                ui::LParam l);
    void DoDataExchange();
    bool OnInitDialog();
    void OnOK();
    void OnCancel();
    ui::DlgResult OnMessage(ui::Msg msg, ui::WParam w, ui::LParam l);
    bool OnCommand(int id, int code);
    void LoadCustomFilter();

    int32_t Host(int32_t request, intptr_t a = 0, intptr_t b = 0) const;
    int32_t SampleRate() const;
    // Stores v into field when 0 < v < half the sample rate (rate, asked once by
    // the handler); a negative v stores 0, one above half stores half, 0 or half
    // itself leave the field.
    static void ClampCutoff(double v, int32_t rate, double& field);
    // The text of an edit (at most 15 characters) as atof reads it.
    static double ReadDouble(const CEditExt& edit);
    void SetFilterTypeChecks(int checkedId);
    void SetFilteringMode(int32_t mode);

    // ---- Detached state ---------------------------------------------------------------
    // When the window is destroyed from outside, WM_DESTROY (the controls still
    // exist) keeps what they show and WM_NCDESTROY forgets every handle. From then
    // on the operations work on the kept state: check states and combo positions
    // here, the edits' texts in the edits' own committed text, so the setters,
    // state loading and stream changes store and announce as with a window.
    void KeepShownState();
    void ForgetWindow();
    // SetMax or SetMin of an edit; without its window the edit's text is kept,
    // clamped to the bounds as the edit would clamp it.
    static void SetEditBound(CEditExt& edit, void (CEditExt::*set)(double), double value);

    ui::Hwnd hwnd_ = nullptr;
    static constexpr int kFirstControl = ui::IDC_PIN_KIND;
    static constexpr int kLastControl = ui::IDC_BYPASS;
    int keptChecks_[kLastControl - kFirstControl + 1] = {};
    int keptPinKind_ = -1; // combo positions; -1: none selected
    int keptDataType_ = -1;
};

// The one way a custom filter file is opened (the build, LoadState, the editor):
// binary reading ("rb"), never waiting on the file. Null when the path does not
// name a readable regular file (a directory, FIFO, device or dangling link counts
// as one that cannot be opened) or when the file holds more than kMaxCustomTaps
// taps; tooLong, when not null, tells the last case apart. bytes, when not null,
// receives the open file's size.
std::FILE* OpenFilterFile(const char* path, int64_t* bytes = nullptr, bool* tooLong = nullptr);

// Texts written into the edits: "%1.1f" for frequencies, "%d" for lengths.
void FormatFrequency(char (&text)[400], double value);
void FormatLength(char (&text)[16], int32_t value);

#endif // FILTER_EDITOR_DIALOG_PLUG_H
