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
    const int32_t shown = editor.ShownFilteringMode();
    int32_t mode = shown < 0 ? filteringMode : shown;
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

    // A loaded type outside the four leaves the radio buttons and the length edit as
    // they are, whatever they show.
    editor.ShowLoadedSettings({lowPassFreq, highPassFreq, bandLowFreq, bandHighFreq, firLength,
                               s.filterType, filteringMode});

    StreamFormat input;
    std::memset(&input, 0, sizeof input);
    Host(HOST_GET_INPUT_FORMAT, 0, reinterpret_cast<HostArg>(&input));
    // A count above what a pin may carry is refused: the editor keeps showing the
    // format it shows.
    if (input.count > kMaxPinCount) return;
    editor.ShowPinFormat(input);
}
