// The persisted state: the eight chunks of PersistedState (EffectSettings.h), 306
// bytes, in their fixed order.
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

double FiniteOr(double value, double current) {
    return std::isfinite(value) ? value : current;
}

} // namespace

PersistedState PlugIn::CurrentState() const {
    PersistedState s;
    std::memset(&s, 0, sizeof s);
    s.lowPassFreq = lowPassFreq;
    s.bandLowFreq = bandLowFreq;
    s.bandHighFreq = bandHighFreq;
    s.highPassFreq = highPassFreq;
    s.firLength = firLength;
    s.filterType = filterType;
    s.filteringMode = filteringMode;
    std::memcpy(s.customPath, customPath, kCustomPathSize);
    return s;
}

void PlugIn::SaveState() {
    PersistedState s = CurrentState();
    // The mode the radio buttons show. With neither checked (no sample rate has
    // been known yet) the stored mode is the effect's own.
    const int32_t shown = editor.ShownFilteringMode();
    if (shown >= 0) s.filteringMode = shown;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&s);
    for (const StateChunk& c : kStateChunks)
        Host(HOST_WRITE_STATE, c.size, reinterpret_cast<HostArg>(bytes + c.offset));
}

void PlugIn::LoadState() {
    // Chunks the host does not deliver leave the current values.
    PersistedState s = CurrentState();
    auto* bytes = reinterpret_cast<uint8_t*>(&s);
    for (const StateChunk& c : kStateChunks)
        Host(HOST_READ_STATE, c.size, reinterpret_cast<HostArg>(bytes + c.offset));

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
