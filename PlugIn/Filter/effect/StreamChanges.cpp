// The host's pin format, sample rate and block length changes, as the editor
// shows them and the filter follows them.
#include <cstring>
#include <initializer_list>

#include "PlugIn.h"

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
    editor.ApplyRequestedPinFormat(*record);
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
        editor.SetRateBoundEnabled(false);
        return;
    }

    const double limit = HighestCutoff(value);
    for (double* field : {&lowPassFreq, &highPassFreq, &bandLowFreq, &bandHighFreq})
        if (limit < *field) *field = limit;
    editor.ShowSettingEdits(limit);
    Host(HOST_PARAMETER_CHANGED, PARAM_LOW_FREQ, 0);
    Host(HOST_PARAMETER_CHANGED, PARAM_HIGH_FREQ, 0);

    if (controlsEnabled == 0) {
        editor.SetRateBoundEnabled(true);
        controlsEnabled = 1;
    }
}

void PlugIn::BlockLengthChanged(int32_t value, int32_t flag) {
    if (flag != 1) return;
    StreamFormat input;
    std::memset(&input, 0, sizeof input);
    Host(HOST_GET_INPUT_FORMAT, 0, reinterpret_cast<HostArg>(&input));
    if ((input.flags & FORMAT_PLAY_BUFFER) && !IsPowerOfTwo(value) &&
        editor.ShownFilteringMode() == FILTERING_FREQUENCY) {
        // Only the radio buttons change; filteringMode follows when a mode is next applied.
        editor.ShowFilteringMode(FILTERING_TIME);
    }
    editor.ResetFirLengthLimit();
    if (editor.ShownFilteringMode() == FILTERING_FREQUENCY) {
        const int32_t n = editor.ShownFirLength();
        if (n >= 5) firLength = n;
    }
}

bool PlugIn::IsPowerOfTwo(int32_t v) {
    // Exactly one bit set; 0 and negative values are not powers of two.
    return v > 0 && (v & (v - 1)) == 0;
}
