// The Filter effect's settings as a host may know them without the effect: the
// limits it enforces, the filter-type and filtering-mode codes, each setting's
// default, the sizes of the path buffers, and the layout of the persisted state.
// Needs only ZelEffect.h; the parameter table (ParameterTable.h) gives each host
// parameter its range and default from these.
#ifndef FILTER_EFFECT_SETTINGS_H
#define FILTER_EFFECT_SETTINGS_H

#include <cstddef>
#include <cstdint>

#include "ZelEffect.h"

// ---- Codes ------------------------------------------------------------------------
// Filter types (filterType, parameter 2, state bytes 36..39).
enum FilterTypeCode : int32_t {
    FILTER_LOWPASS = 0,
    FILTER_BANDPASS = 1,
    FILTER_HIGHPASS = 2,
    FILTER_CUSTOM = 3
};
constexpr int32_t kFilterTypeCount = 4;

// Filtering modes (filteringMode, parameter 1, state bytes 40..43).
enum FilteringModeCode : int32_t { FILTERING_TIME = 0, FILTERING_FREQUENCY = 1 };
constexpr int32_t kFilteringModeCount = 2;

// The most codes a choice list has: the effect keeps one word for each value.
constexpr int32_t kMaxChoiceCount = kFilterTypeCount;
static_assert(kFilteringModeCount <= kMaxChoiceCount, "every choice list fits");

// ---- Limits -------------------------------------------------------------------------
// What a stored state, a file, a user or a host may ask the effect to size.
//   kMinDesignedTaps  the FIR-length edit's lower bound: shorter lengths are not taken
//   kMaxTypedTaps     the FIR-length edit's upper bound while the user types
//   kMaxDesignedTaps  the longest designed filter (the edit's bound after a mode
//                     switch, an apply or a block change; a loaded state is cut to it)
//   kMaxCustomTaps    the most taps a custom filter file may hold (a long impulse
//                     response: 43 s at 48 kHz)
//   kMaxPinCount      the most samples a pin's block may carry
constexpr int32_t kMinDesignedTaps = 5;
constexpr int32_t kMaxTypedTaps = 99999;
constexpr int32_t kMaxDesignedTaps = 131072;
constexpr int32_t kMaxCustomTaps = int32_t(1) << 21;
constexpr int32_t kMaxPinCount = int32_t(1) << 20;

// The cutoffs a host sets are bounded to kMinCutoff and, once a sample rate is
// known, to HighestCutoff of it; a new rate bounds the stored cutoffs and the
// cutoff edits to HighestCutoff too.
constexpr double kMinCutoff = 0.1;
constexpr double kCutoffMarginBelowHalfRate = 0.5;
constexpr double HighestCutoff(double sampleRate) {
    return sampleRate * 0.5 - kCutoffMarginBelowHalfRate;
}

// ---- Defaults ---------------------------------------------------------------------------
// The settings of a new effect object.
constexpr int32_t kDefaultFirLength = 1024;
constexpr int32_t kDefaultFilterType = FILTER_LOWPASS;
constexpr int32_t kDefaultFilteringMode = FILTERING_TIME;
constexpr int32_t kDefaultBypass = 0;
constexpr double kDefaultLowPassFreq = 100.0;
constexpr double kDefaultHighPassFreq = 100.0;
constexpr double kDefaultBandLowFreq = 100.0;
constexpr double kDefaultBandHighFreq = 1000.0;

// ---- Path buffers --------------------------------------------------------------------------
// The custom filter's path: the effect's field and the state's last chunk hold
// kCustomPathSize bytes, NUL-terminated. Parameter 6 announces kPathValueSize bytes
// and writes kPathValueBytes of them.
constexpr int32_t kCustomPathSize = 262;
constexpr int32_t kPathValueSize = 270;
constexpr int32_t kPathValueBytes = 260;
// The editor's open-file dialog: the file name buffer and the name length it may
// fill, the title buffer, the longest name the editor stores (so that customPath
// keeps a NUL after it), the directory part of the initial directory and the
// buffer of drive and directory joined.
constexpr int32_t kOpenFileBufferSize = 255;
constexpr int32_t kOpenFileMaxName = 254;
constexpr int32_t kOpenFileTitleSize = 255;
constexpr int32_t kMaxStoredPathLength = 253;
constexpr int32_t kMaxInitialDirectory = 255;
constexpr int32_t kInitialDirectorySize = 261;
static_assert(kMaxStoredPathLength < kCustomPathSize && kOpenFileMaxName < kOpenFileBufferSize &&
                  kPathValueBytes <= kPathValueSize && kPathValueBytes < kCustomPathSize,
              "path buffers");

// ---- Persisted state ---------------------------------------------------------------------
// Eight chunks laid end to end, in this order, the same 306 bytes on every build
// (little-endian, no padding between chunks). The record is the bytes' image: read
// or write kStateSize bytes of it (its sizeof includes padding after the path).
struct PersistedState {
    double lowPassFreq;               // 0
    double bandLowFreq;               // 8
    double bandHighFreq;              // 16
    double highPassFreq;              // 24
    int32_t firLength;                // 32
    int32_t filterType;               // 36  FilterTypeCode
    int32_t filteringMode;            // 40  FilteringModeCode
    char customPath[kCustomPathSize]; // 44  NUL-terminated; empty: none
};
constexpr int kStateSize = 306;
constexpr int kStateChunkCount = 8;

// Each chunk's place in the record, in the order of the HOST_WRITE_STATE and
// HOST_READ_STATE requests.
struct StateChunk {
    int32_t offset;
    int32_t size;
};
inline constexpr StateChunk kStateChunks[kStateChunkCount] = {
    {int32_t(offsetof(PersistedState, lowPassFreq)), 8},
    {int32_t(offsetof(PersistedState, bandLowFreq)), 8},
    {int32_t(offsetof(PersistedState, bandHighFreq)), 8},
    {int32_t(offsetof(PersistedState, highPassFreq)), 8},
    {int32_t(offsetof(PersistedState, firLength)), 4},
    {int32_t(offsetof(PersistedState, filterType)), 4},
    {int32_t(offsetof(PersistedState, filteringMode)), 4},
    {int32_t(offsetof(PersistedState, customPath)), kCustomPathSize},
};

static_assert(offsetof(PersistedState, lowPassFreq) == 0 &&
                  offsetof(PersistedState, bandLowFreq) == 8 &&
                  offsetof(PersistedState, bandHighFreq) == 16 &&
                  offsetof(PersistedState, highPassFreq) == 24 &&
                  offsetof(PersistedState, firLength) == 32 &&
                  offsetof(PersistedState, filterType) == 36 &&
                  offsetof(PersistedState, filteringMode) == 40 &&
                  offsetof(PersistedState, customPath) == 44,
              "state offsets");
static_assert(offsetof(PersistedState, customPath) + kCustomPathSize == kStateSize &&
                  sizeof(PersistedState) >= size_t(kStateSize),
              "state size");

constexpr bool ChunksEndToEnd() {
    int32_t at = 0;
    for (const StateChunk& c : kStateChunks) {
        if (c.offset != at) return false;
        at += c.size;
    }
    return at == kStateSize;
}
static_assert(ChunksEndToEnd(), "the chunks tile the state");

#endif // FILTER_EFFECT_SETTINGS_H
