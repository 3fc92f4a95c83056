// Template 13000: the editor dialog. The one description of its layout: the
// resource script's DIALOGEX is written from this table (MakeDialogScript.cpp) and
// the headless windows read it.
#include "DialogTemplate.h"

#include "Window.h"

namespace ui {
namespace {

constexpr uint32_t kChild = WS_CHILD | WS_VISIBLE;
// Without WS_VISIBLE a control is created but stays off screen until code shows it.
constexpr uint32_t kHidden = WS_CHILD;
// CBS_SORT orders items by text, so an item's index need not match the order of insertion. For
// these boxes the template height includes the dropped list, hence values such as 147.
constexpr uint32_t kCombo = kChild | CBS_DROPDOWNLIST | CBS_SORT | WS_VSCROLL | WS_TABSTOP;
constexpr uint32_t kNumberEdit =
    kChild | ES_NUMBER | ES_RIGHT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;
// Leaves out ES_NUMBER, which would refuse a typed decimal point.
constexpr uint32_t kFreqEdit = kChild | ES_RIGHT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;
// Starts both hidden and disabled, so showing the button is not enough: it must also be enabled
// before it takes clicks.
constexpr uint32_t kHiddenOk = kHidden | BS_PUSHBUTTON | WS_DISABLED | WS_TABSTOP;
// Checking an auto radio button clears the others in its group, and WS_GROUP on a row starts a new
// group.
constexpr uint32_t kRadio = kChild | BS_AUTORADIOBUTTON;

// Row order sets tab order and radio groups. LowPass, BandPass and HighPass exclude each other, as
// do the two filtering modes, but Custom Filter is alone between two WS_GROUP rows, so checking it
// clears none of them.
constexpr ControlTemplate kEditorControls[] = {
    {IDC_PIN_KIND, ControlKind::ComboBox, "", 7, 7, 60, 147, kCombo},
    {IDC_DATA_TYPE, ControlKind::ComboBox, "", 7, 23, 60, 229, kCombo},
    {IDC_VECTOR_LENGTH, ControlKind::Edit, "", 34, 38, 33, 12, kNumberEdit},
    {IDC_APPLY_PIN_TYPE, ControlKind::Button, "Ok", 79, 57, 15, 12, kHiddenOk},
    {IDC_LOWPASS, ControlKind::Button, "LowPass:", 75, 7, 44, 9, kRadio | WS_GROUP},
    {IDC_BANDPASS, ControlKind::Button, "BandPass:", 75, 21, 46, 9, kRadio},
    {IDC_HIGHPASS, ControlKind::Button, "HighPass:", 75, 35, 44, 9, kRadio},
    {IDC_LOWPASS_FREQ, ControlKind::Edit, "", 132, 7, 28, 12, kFreqEdit},
    {IDC_BAND_LOW_FREQ, ControlKind::Edit, "", 132, 20, 28, 12, kFreqEdit},
    {IDC_HIGHPASS_FREQ, ControlKind::Edit, "", 132, 34, 28, 12, kFreqEdit},
    {IDC_BAND_HIGH_FREQ, ControlKind::Edit, "", 162, 20, 28, 12, kFreqEdit},
    {IDC_APPLY_LOWPASS, ControlKind::Button, "Ok", 91, 57, 16, 12, kHiddenOk},
    {IDC_APPLY_BANDPASS, ControlKind::Button, "Ok", 88, 56, 16, 12, kHiddenOk},
    {IDC_APPLY_HIGHPASS, ControlKind::Button, "Ok", 84, 57, 16, 12, kHiddenOk},
    {IDC_TIME_FILTERING, ControlKind::Button, "Time Filtering", 7, 58, 57, 10, kRadio | WS_GROUP},
    {IDC_FREQUENCY_FILTERING, ControlKind::Button, "Frequency Filtering", 7, 68, 75, 10, kRadio},
    {IDC_STATIC, ControlKind::Static, "Fir Lenght:", 94, 69, 34, 9, kChild | SS_LEFT | WS_GROUP},
    {IDC_FIR_LENGTH, ControlKind::Edit, "", 130, 67, 29, 12, kNumberEdit},
    {IDC_APPLY_FIR_LENGTH, ControlKind::Button, "Ok", 90, 56, 16, 12, kHiddenOk},
    {IDC_STATIC, ControlKind::Static, "Length:", 8, 40, 23, 8, kChild | SS_LEFT | WS_GROUP},
    {IDC_CUSTOM_FILTER, ControlKind::Button, "Custom Filter", 75, 49, 66, 9, kRadio | WS_GROUP},
    {IDC_TRUNC_LABEL, ControlKind::Static, "trunc.", 166, 68, 23, 12, kHidden | SS_LEFT | WS_GROUP},
    {IDC_LOAD, ControlKind::Button, "Load", 132, 47, 58, 12, kChild | BS_PUSHBUTTON | WS_TABSTOP},
    {IDC_BYPASS, ControlKind::Button, "Bypass", 7, 81, 39, 8,
     kChild | BS_AUTOCHECKBOX | WS_TABSTOP},
};

// DS_SETFONT puts the point size and face name into effect. Dialog units scale with that font, so
// changing it resizes the whole layout.
constexpr DialogTemplate kEditorDialog = {
    IDD_FILTER_DIALOG,
    WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT,
    "Finestra di dialogo",
    8,
    "MS Sans Serif",
    0,
    0,
    196,
    94,
    kEditorControls,
    static_cast<int>(sizeof(kEditorControls) / sizeof(kEditorControls[0])),
};

} // namespace

const DialogTemplate* FindDialogTemplate(int id) {
    // Only the dialog's id is compared: 13000 matches although IDC_PIN_KIND shares it, and 13001
    // gives null. The result points to static data, which callers must not free.
    return id == kEditorDialog.id ? &kEditorDialog : nullptr;
}

} // namespace ui
