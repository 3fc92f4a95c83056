// Dialog templates as data: one description per template, from which the
// headless window layer creates dialogs and which the Windows resource script
// (Filter.rc) states again in its own syntax. Styles are full Win32 style words.
#ifndef FILTER_RESOURCES_DIALOG_TEMPLATE_H
#define FILTER_RESOURCES_DIALOG_TEMPLATE_H

#include <cstdint>

namespace ui {

enum class ControlKind { Edit, ComboBox, Button, Static };

struct ControlTemplate {
    int id;               // -1 for labels that nothing addresses
    ControlKind kind;     // window class: EDIT, COMBOBOX, BUTTON, STATIC
    const char* text;     // initial window text ("" for none)
    int16_t x, y, cx, cy; // dialog units
    uint32_t style;       // WS_CHILD and the rest, as in the resource script
};

struct DialogTemplate {
    int id;
    uint32_t style;
    const char* caption;
    int pointSize;
    const char* faceName;
    int16_t x, y, cx, cy;
    const ControlTemplate* controls; // in template (tab) order
    int controlCount;
};

// Control ids of the editor dialog (template 13000).
enum EditorControlId : int {
    IDD_FILTER_DIALOG = 13000,
    IDC_PIN_KIND = 13000,
    IDC_DATA_TYPE = 13001,
    IDC_VECTOR_LENGTH = 13002,
    IDC_APPLY_PIN_TYPE = 13003,
    IDC_LOWPASS = 13004,
    IDC_BANDPASS = 13005,
    IDC_HIGHPASS = 13006,
    IDC_LOWPASS_FREQ = 13007,
    IDC_BAND_LOW_FREQ = 13008,
    IDC_HIGHPASS_FREQ = 13009,
    IDC_BAND_HIGH_FREQ = 13010,
    IDC_APPLY_LOWPASS = 13011,
    IDC_APPLY_BANDPASS = 13012,
    IDC_APPLY_HIGHPASS = 13013,
    IDC_TIME_FILTERING = 13014,
    IDC_FREQUENCY_FILTERING = 13015,
    IDC_FIR_LENGTH = 13016,
    IDC_APPLY_FIR_LENGTH = 13017,
    IDC_CUSTOM_FILTER = 13018,
    IDC_TRUNC_LABEL = 13019,
    IDC_LOAD = 13020,
    IDC_BYPASS = 13021,
    IDC_STATIC = -1
};

// The template with this id, or null.
const DialogTemplate* FindDialogTemplate(int id);

} // namespace ui

#endif // FILTER_RESOURCES_DIALOG_TEMPLATE_H
