// The persisted state: eight chunks, 306 bytes, in a fixed order.
//
// Loading checks what it reads before it stores it (the chunks come from a file
// the host kept, possibly from another program version):
//   - a frequency that is NaN or infinite keeps the field's current value;
//   - a firLength below 1 keeps the current firLength; a longer one than the
//     filter type takes (kMaxDesignedTaps for a designed filter, as the FIR-length
//     edit bounds it, kMaxCustomTaps for a custom one) is bounded to it;
//   - a custom filter path that the checked opener refuses (missing, not a
//     regular file, too many taps) is emptied, as the editor would never store it;
//   - a filterType outside 0 to 3 keeps the current type (and its radio buttons);
//   - the filtering mode is 0 (time domain) or, for any other value, 1;
//   - a path chunk without a NUL in its 262 bytes is cut to 261 characters.
// Processing may run meanwhile: it reads only the built filter, bypass and the
// mode, and the mode is written once, already normalised.
#include <cmath>
#include <cstring>

#include "PlugIn.h"

using namespace ui;

namespace {

struct StateImage {
    double lowPassFreq;
    double bandLowFreq;
    double bandHighFreq;
    double highPassFreq;
    int32_t firLength;
    int32_t filterType;
    int32_t filteringMode;
    char customPath[kCustomPathSize];
};

double FiniteOr(double value, double current) {
    return std::isfinite(value) ? value : current;
}

} // namespace

void PlugIn::SaveState() {
    // The mode the radio buttons show. With neither checked (no sample rate has
    // been known yet) the stored mode is the effect's own.
    const int checked = editor.GetCheckedRadioButton(IDC_TIME_FILTERING, IDC_FREQUENCY_FILTERING);
    int32_t mode = checked == 0 ? filteringMode : checked - IDC_TIME_FILTERING;
    auto write = [this](int32_t bytes, const void* data) {
        Host(HOST_WRITE_STATE, bytes, reinterpret_cast<HostArg>(data));
    };
    write(8, &lowPassFreq);
    write(8, &bandLowFreq);
    write(8, &bandHighFreq);
    write(8, &highPassFreq);
    write(4, &firLength);
    write(4, &filterType);
    write(4, &mode);
    write(kCustomPathSize, customPath);
}

void PlugIn::LoadState() {
    // Chunks the host does not deliver leave the current values.
    StateImage s;
    s.lowPassFreq = lowPassFreq;
    s.bandLowFreq = bandLowFreq;
    s.bandHighFreq = bandHighFreq;
    s.highPassFreq = highPassFreq;
    s.firLength = firLength;
    s.filterType = filterType;
    s.filteringMode = filteringMode;
    std::memcpy(s.customPath, customPath, kCustomPathSize);
    auto read = [this](int32_t bytes, void* data) {
        Host(HOST_READ_STATE, bytes, reinterpret_cast<HostArg>(data));
    };
    read(8, &s.lowPassFreq);
    read(8, &s.bandLowFreq);
    read(8, &s.bandHighFreq);
    read(8, &s.highPassFreq);
    read(4, &s.firLength);
    read(4, &s.filterType);
    read(4, &s.filteringMode);
    read(kCustomPathSize, s.customPath);

    lowPassFreq = FiniteOr(s.lowPassFreq, lowPassFreq);
    bandLowFreq = FiniteOr(s.bandLowFreq, bandLowFreq);
    bandHighFreq = FiniteOr(s.bandHighFreq, bandHighFreq);
    highPassFreq = FiniteOr(s.highPassFreq, highPassFreq);
    if (s.filterType >= FILTER_LOWPASS && s.filterType <= FILTER_CUSTOM) filterType = s.filterType;
    const int32_t longest = filterType == FILTER_CUSTOM ? kMaxCustomTaps : kMaxDesignedTaps;
    if (s.firLength >= 1) firLength = s.firLength > longest ? longest : s.firLength;
    // Blocks read the mode on the processing thread while a state loads: one atomic store.
    const int32_t mode = s.filteringMode == FILTERING_TIME ? FILTERING_TIME : FILTERING_FREQUENCY;
    StoreShared(filteringMode, mode);
    std::memcpy(customPath, s.customPath, kCustomPathSize);
    customPath[kCustomPathSize - 1] = '\0';

    if (std::FILE* file = OpenFilterFile(customPath)) {
        std::fclose(file);
    } else {
        std::memset(customPath, 0, kCustomPathSize);
        Host(HOST_PARAMETER_CHANGED, PARAM_CUSTOM_PATH, 0);
    }

    char text[400];
    FormatFrequency(text, lowPassFreq);
    editor.lowPassEdit.SetText(text);
    FormatFrequency(text, highPassFreq);
    editor.highPassEdit.SetText(text);
    FormatFrequency(text, bandLowFreq);
    editor.bandLowEdit.SetText(text);
    FormatFrequency(text, bandHighFreq);
    editor.bandHighEdit.SetText(text);
    char length[16];
    FormatLength(length, firLength);
    editor.firLengthEdit.SetText(length);

    // A loaded type outside the four leaves the radio buttons and the length edit as
    // they are, whatever they show.
    if (s.filterType >= FILTER_LOWPASS && s.filterType <= FILTER_CUSTOM) {
        const int ids[] = {IDC_LOWPASS, IDC_BANDPASS, IDC_HIGHPASS, IDC_CUSTOM_FILTER};
        for (int i = 0; i < 4; ++i)
            editor.CheckDlgButton(ids[i], i == filterType ? BST_CHECKED : BST_UNCHECKED);
        editor.firLengthEdit.EnableWindow(filterType != FILTER_CUSTOM);
    }
    const bool time = filteringMode == FILTERING_TIME;
    editor.CheckDlgButton(IDC_TIME_FILTERING, time ? BST_CHECKED : BST_UNCHECKED);
    editor.CheckDlgButton(IDC_FREQUENCY_FILTERING, time ? BST_UNCHECKED : BST_CHECKED);

    StreamFormat input;
    std::memset(&input, 0, sizeof input);
    Host(HOST_GET_INPUT_FORMAT, 0, reinterpret_cast<HostArg>(&input));
    // A count above what a pin may carry is refused: the editor keeps showing the
    // format it shows.
    if (input.count > kMaxPinCount) return;
    if (input.flags & FORMAT_PLAY_BUFFER) {
        editor.SelectPinKind(2);
        editor.SelectDataType(0);
        editor.dataTypeCombo.EnableWindow(false);
        editor.vectorLengthEdit.EnableWindow(false);
        return;
    }
    editor.dataTypeCombo.EnableWindow(true);
    if (input.flags & FORMAT_VECTOR) {
        editor.SelectPinKind(1);
        editor.vectorLengthEdit.EnableWindow(true);
        FormatLength(length, input.count);
        editor.vectorLengthEdit.SetText(length);
    } else if (input.flags & FORMAT_SCALAR) {
        editor.SelectPinKind(0);
        editor.vectorLengthEdit.EnableWindow(false);
    }
    // A later match overrides an earlier one.
    int type = -1;
    if (input.flags & FORMAT_INT32) type = 0;
    if (input.flags & FORMAT_INT16) type = 1;
    if (input.flags & FORMAT_FLOAT32) type = 2;
    if (input.flags & FORMAT_DOUBLE64) type = 3;
    if (type >= 0) editor.SelectDataType(type);
}
