// The host's pin format, sample rate and block length changes, as the editor
// shows them and the filter follows them.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "ParameterTable.h"
#include "PlugIn.h"

using namespace ui;

void PlugIn::ApplyPinFormat(const StreamFormat* record) {
    if (record == nullptr) return;
    // More samples per block than a pin may carry: refused, the format stays.
    if (record->count > kMaxPinCount || record->secondCount > kMaxPinCount) return;
    StreamFormat current;
    std::memset(&current, 0, sizeof current);
    Host(HOST_GET_INPUT_FORMAT, 0, reinterpret_cast<HostArg>(&current));
    if (record->secondCount == current.secondCount && record->flags == current.flags) return;

    // Bits no item stands for select nothing: the combos keep what they show, and
    // the editor sends the format it shows.
    editor.SelectPinKindByData(record->flags & FORMAT_KIND_MASK);
    if (!(record->flags & FORMAT_PLAY_BUFFER)) {
        editor.SelectDataTypeByData(record->flags & FORMAT_TYPE_MASK);
        if (!(record->flags & FORMAT_SCALAR)) {
            char text[16];
            FormatLength(text, record->count);
            editor.vectorLengthEdit.SetText(text);
        }
    }
    editor.ApplyPinType();
    Host(HOST_PARAMETER_CHANGED, PARAM_PIN_TYPE, 0);
    Host(HOST_SUSPEND, 0, 0);
    ReleaseFilter();
    BuildFilter();
    Host(HOST_RESUME, 0, 0);
}

void PlugIn::SampleRateChanged(int32_t value, int32_t flag) {
    if (flag != 1) return;
    if (value < 1) {
        controlsEnabled = 0;
        editor.EnableSettingControls(false);
        for (int32_t index : parameters::kRateBoundOrder)
            editor.SendParameterEnabled(index, 0);
        editor.firLengthEnabled = 0;
        editor.highFreqEnabled = 0;
        editor.lowFreqEnabled = 0;
        return;
    }

    const double limit = value * 0.5 - 0.5;
    for (double* field : {&lowPassFreq, &highPassFreq, &bandLowFreq, &bandHighFreq})
        if (limit < *field) *field = limit;
    editor.ShowSettingEdits(limit);
    Host(HOST_PARAMETER_CHANGED, PARAM_LOW_FREQ, 0);
    Host(HOST_PARAMETER_CHANGED, PARAM_HIGH_FREQ, 0);

    if (controlsEnabled == 0) {
        editor.CheckDlgButton(IDC_LOWPASS, BST_CHECKED);
        editor.CheckDlgButton(IDC_TIME_FILTERING, BST_CHECKED);
        editor.EnableSettingControls(true);
        for (int32_t index : parameters::kRateBoundOrder)
            editor.SendParameterEnabled(index, 1);
        editor.firLengthEnabled = 1;
        editor.highFreqEnabled = 1;
        editor.lowFreqEnabled = 1;
        controlsEnabled = 1;
    }
}

void PlugIn::BlockLengthChanged(int32_t value, int32_t flag) {
    if (flag != 1) return;
    StreamFormat input;
    std::memset(&input, 0, sizeof input);
    Host(HOST_GET_INPUT_FORMAT, 0, reinterpret_cast<HostArg>(&input));
    if ((input.flags & FORMAT_PLAY_BUFFER) && !IsPowerOfTwo(value) &&
        editor.GetCheckedRadioButton(IDC_TIME_FILTERING, IDC_FREQUENCY_FILTERING) ==
            IDC_FREQUENCY_FILTERING) {
        // Only the radio buttons change; filteringMode follows when a mode is next applied.
        editor.CheckDlgButton(IDC_TIME_FILTERING, BST_CHECKED);
        editor.CheckDlgButton(IDC_FREQUENCY_FILTERING, BST_UNCHECKED);
    }
    editor.ResetFirLengthLimit();
    if (editor.GetCheckedRadioButton(IDC_TIME_FILTERING, IDC_FREQUENCY_FILTERING) ==
        IDC_FREQUENCY_FILTERING) {
        const int32_t n = DialogPlug::ReadInt(editor.firLengthEdit);
        if (n >= 5) firLength = n;
    }
}

bool PlugIn::IsPowerOfTwo(int32_t v) {
    // 0 and negative values have no finite logarithm: the test fails for them.
    const double x = std::log(double(v)) / std::log(2.0);
    return std::fabs(x - std::trunc(x)) < 1e-8;
}
