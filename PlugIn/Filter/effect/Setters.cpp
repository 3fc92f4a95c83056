// The host's parameter setters: each value goes into the editor's control and
// through the editor's own operation, as a user's edit would.
//
// Bad input: a null value pointer, index 6 (the table has no writer for it) and
// every index outside 0 to 7 are ignored; filtering modes other than 0 and 1 and filter types
// outside 0 to 3 change nothing (the notice is still sent); any frequency, NaN and infinities
// included, is bounded before the editor sees it (NaN reaches the editor as
// "nan", which the cutoff check refuses, so the stored cutoff stays).
#include <cstring>
#include <initializer_list>

#include "ParameterTable.h"
#include "PlugIn.h"

using namespace ui;

namespace {

int32_t ReadInt32(const void* value) {
    int32_t v;
    std::memcpy(&v, value, sizeof v);
    return v;
}

double ReadDouble(const void* value) {
    double v;
    std::memcpy(&v, value, sizeof v);
    return v;
}

} // namespace

void PlugIn::SetParameter(int32_t index, void* value, int32_t) {
    if (value == nullptr || index < 0 || index >= PARAM_COUNT) return;
    if (const parameters::Write write = parameters::kTable[index].write) write(*this, value);
}

namespace parameters {

void WritePinType(PlugIn& e, void* value) {
    e.ApplyPinFormat(static_cast<const StreamFormat*>(value));
}

void WriteFiltering(PlugIn& e, void* value) {
    DialogPlug& editor = e.editor;
    const int32_t m = ReadInt32(value);
    if (m == e.filteringMode) return;
    if (m == FILTERING_TIME) {
        editor.CheckDlgButton(IDC_TIME_FILTERING, BST_CHECKED);
        editor.CheckDlgButton(IDC_FREQUENCY_FILTERING, BST_UNCHECKED);
        editor.SelectTimeFiltering();
    } else if (m == FILTERING_FREQUENCY) {
        editor.CheckDlgButton(IDC_TIME_FILTERING, BST_UNCHECKED);
        editor.CheckDlgButton(IDC_FREQUENCY_FILTERING, BST_CHECKED);
        editor.SelectFrequencyFiltering();
    }
    e.Host(HOST_PARAMETER_CHANGED, PARAM_FILTERING, 0);
}

void WriteFilterType(PlugIn& e, void* value) {
    DialogPlug& editor = e.editor;
    const int32_t t = ReadInt32(value);
    if (t == e.filterType) return;
    if (t >= FILTER_LOWPASS && t <= FILTER_HIGHPASS) {
        const int ids[] = {IDC_LOWPASS, IDC_BANDPASS, IDC_HIGHPASS};
        for (int i = 0; i < 3; ++i)
            editor.CheckDlgButton(ids[i], i == t ? BST_CHECKED : BST_UNCHECKED);
        editor.CheckDlgButton(IDC_CUSTOM_FILTER, BST_UNCHECKED);
        if (t == FILTER_LOWPASS) editor.SelectLowPass();
        if (t == FILTER_BANDPASS) editor.SelectBandPass();
        if (t == FILTER_HIGHPASS) editor.SelectHighPass();
        e.Host(HOST_PARAMETER_CHANGED, PARAM_CUSTOM_PATH, 0);
    } else if (t == FILTER_CUSTOM) {
        for (int id : {IDC_LOWPASS, IDC_BANDPASS, IDC_HIGHPASS})
            editor.CheckDlgButton(id, BST_UNCHECKED);
        editor.CheckDlgButton(IDC_CUSTOM_FILTER, BST_CHECKED);
        e.filterType = FILTER_CUSTOM;
        editor.EnableForFilterType(FILTER_CUSTOM);
    }
    e.Host(HOST_PARAMETER_CHANGED, PARAM_FILTER_TYPE, 0);
}

void WriteFirLength(PlugIn& e, void* value) {
    const int32_t n = ReadInt32(value);
    if (n == e.firLength) return;
    char text[16];
    FormatLength(text, n);
    e.editor.firLengthEdit.SetText(text);
    e.editor.ApplyFirLength();
    e.Host(HOST_PARAMETER_CHANGED, PARAM_FIRLEN, 0);
}

namespace {

// Parameters 4 and 5: the bounded value goes into the edit of the filter type that
// uses it; the custom type has none.
void WriteFrequency(PlugIn& e, int32_t index, void* value) {
    DialogPlug& editor = e.editor;
    double f = ReadDouble(value);
    const double rate = e.Host(HOST_GET_STREAM_VALUE, 1, 1);
    if (f > rate * 0.5) f = HighestCutoff(rate);
    if (f < kMinCutoff) f = kMinCutoff;
    char text[400];
    FormatFrequency(text, f);
    if (index == PARAM_LOW_FREQ) {
        if (e.filterType == FILTER_LOWPASS) {
            editor.lowPassEdit.SetText(text);
            editor.ApplyLowPass();
        } else if (e.filterType == FILTER_BANDPASS) {
            editor.bandLowEdit.SetText(text);
            editor.ApplyBandPass();
        }
    } else {
        if (e.filterType == FILTER_HIGHPASS) {
            editor.highPassEdit.SetText(text);
            editor.ApplyHighPass();
        } else if (e.filterType == FILTER_BANDPASS) {
            editor.bandHighEdit.SetText(text);
            editor.ApplyBandPass();
        }
    }
    e.Host(HOST_PARAMETER_CHANGED, index, 0);
}

} // namespace

void WriteLowFreq(PlugIn& e, void* value) {
    WriteFrequency(e, PARAM_LOW_FREQ, value);
}

void WriteHighFreq(PlugIn& e, void* value) {
    WriteFrequency(e, PARAM_HIGH_FREQ, value);
}

void WriteBypass(PlugIn& e, void* value) {
    e.editor.SetBypass(ReadInt32(value));
}

} // namespace parameters
