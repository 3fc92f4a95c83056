// The eight host parameters, each defined once: index, display name, value type and
// size, enabled rule, value domain, and the functions that read and write it.
// Registration (slot 25), GetParameter (slot 11), SetParameter (slot 10) and the
// sample-rate enabling read this table; it needs only ZelEffect.h and
// EffectSettings.h, and a program without the effect reads the same rows (with
// each parameter's range and default) through kDescriptions.
#ifndef FILTER_PARAMETER_TABLE_H
#define FILTER_PARAMETER_TABLE_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "EffectSettings.h"
#include "ZelEffect.h"

struct PlugIn;

namespace parameters {

// Writes the parameter's value into value (at most its valueSize bytes).
using Read = void (*)(PlugIn& effect, void* value);
// Takes a new value from the host (value is not null).
using Write = void (*)(PlugIn& effect, void* value);

struct Choice {
    const char* label;
    int32_t value; // the choiceValues word the entry points at
};

// A value domain as registered: none (kind 0), a range, a choice list (entries in
// the order they are registered) or an on/off switch.
struct Domain {
    int32_t kind; // 0, DOMAIN_RANGE, DOMAIN_CHOICES or DOMAIN_SWITCH
    const Choice* choices;
    int32_t choiceCount;
    const char* onLabel;
    const char* offLabel;
};

// When the host is told the parameter is enabled. For the parameters bound to the
// filter type the editor keeps the flag it last sent (its mirror) and sends a
// change only.
struct EnabledRule {
    uint8_t registered;  // the enabled byte of the registration
    bool followsRate;    // disabled while no sample rate is known, enabled once one is
    uint8_t usedByTypes; // bit t set: enabled under filter type t; 0: not bound to the type
};

// The values the effect keeps for a parameter and the one a new effect starts
// with. Numbers only: the pin format and the path have no range.
enum class Bound : int32_t {
    None,    // not a number
    Closed,  // minimum <= value <= maximum
    HalfRate // minimum <= value <= HighestCutoff(sample rate); maximum unused
};
struct Range {
    Bound bound;
    double minimum;
    double maximum;
    double defaultValue;
};

// The largest value r takes at sampleRate.
constexpr double Highest(const Range& r, double sampleRate) {
    return r.bound == Bound::HalfRate ? HighestCutoff(sampleRate) : r.maximum;
}

// What a parameter is, without the functions that reach the effect.
struct Description {
    int32_t index;
    const char* name;
    int32_t valueType;
    int32_t valueSize;
    int32_t addArgument; // first argument of HOST_ADD_PARAMETER
    EnabledRule enabled;
    Domain domain;
    Range range;
};

struct Info : Description {
    Read read;
    Write write; // null: the host cannot set it
};

// What GetParameter answers for the path while no custom filter is loaded.
constexpr char kNotLoaded[] = "-- Custom Filter Not Loaded --";

// The range every frequency parameter registers.
constexpr double kRangeUpper = 1e30;
constexpr double kRangeLower = -1e30;

inline constexpr Choice kFilterTypes[kFilterTypeCount] = {{"Custom Filter", FILTER_CUSTOM},
                                                           {"High-Pass", FILTER_HIGHPASS},
                                                           {"Band-Pass", FILTER_BANDPASS},
                                                           {"Low-Pass", FILTER_LOWPASS}};
inline constexpr Choice kFilteringModes[kFilteringModeCount] = {{"Frequency", FILTERING_FREQUENCY},
                                                                {"Time", FILTERING_TIME}};

constexpr Domain kNoDomain{0, nullptr, 0, nullptr, nullptr};
constexpr Domain kRange{DOMAIN_RANGE, nullptr, 0, nullptr, nullptr};
constexpr Domain kOnOff{DOMAIN_SWITCH, nullptr, 0, "ON", "OFF"};
constexpr Domain kFilteringChoices{DOMAIN_CHOICES, kFilteringModes, kFilteringModeCount, nullptr,
                                   nullptr};
constexpr Domain kFilterTypeChoices{DOMAIN_CHOICES, kFilterTypes, kFilterTypeCount, nullptr, nullptr};

constexpr Range kNoRange{Bound::None, 0, 0, 0};
// The designed filter's length (a custom filter's is its file's tap count).
constexpr Range kFirLengths{Bound::Closed, kMinDesignedTaps, kMaxDesignedTaps, kDefaultFirLength};
constexpr Range kFilteringCodes{Bound::Closed, FILTERING_TIME, FILTERING_FREQUENCY,
                                kDefaultFilteringMode};
constexpr Range kFilterTypeCodes{Bound::Closed, FILTER_LOWPASS, FILTER_CUSTOM, kDefaultFilterType};
// Low Freq is the low-pass cutoff or the band's lower edge, both kDefaultLowPassFreq
// and kDefaultBandLowFreq at first; High Freq the band's upper edge (its default
// here) or the high-pass cutoff (kDefaultHighPassFreq).
constexpr Range kLowFreqs{Bound::HalfRate, kMinCutoff, 0, kDefaultBandLowFreq};
constexpr Range kHighFreqs{Bound::HalfRate, kMinCutoff, 0, kDefaultBandHighFreq};
constexpr Range kSwitch{Bound::Closed, 0, 1, kDefaultBypass};
static_assert(kDefaultLowPassFreq == kDefaultBandLowFreq, "one Low Freq default");

// Read and write functions (Parameters.cpp, Setters.cpp).
void ReadPinType(PlugIn&, void*);
void ReadFiltering(PlugIn&, void*);
void ReadFilterType(PlugIn&, void*);
void ReadFirLength(PlugIn&, void*);
void ReadLowFreq(PlugIn&, void*);
void ReadHighFreq(PlugIn&, void*);
void ReadCustomPath(PlugIn&, void*);
void ReadBypass(PlugIn&, void*);
void WritePinType(PlugIn&, void*);
void WriteFiltering(PlugIn&, void*);
void WriteFilterType(PlugIn&, void*);
void WriteFirLength(PlugIn&, void*);
void WriteLowFreq(PlugIn&, void*);
void WriteHighFreq(PlugIn&, void*);
void WriteBypass(PlugIn&, void*);

// Filter types as bits of usedByTypes: the three designed types; low-pass and
// band-pass (a lower cutoff); band-pass and high-pass (an upper cutoff).
constexpr uint8_t kDesignedTypes = 0x7;
constexpr uint8_t kLowPassTypes = 0x3;
constexpr uint8_t kHighPassTypes = 0x6;

// By index. The pin record is exchanged whole (60 bytes on 32-bit builds).
// clang-format off
inline constexpr Info kTable[PARAM_COUNT] = {
//    index              name                  type               value size                     add enabled rule               domain              range              read            write
    {{PARAM_PIN_TYPE,    "Pin Type",           PARAM_TYPE_FORMAT, int32_t(sizeof(StreamFormat)), 0, {1, true,  0},              kNoDomain,          kNoRange},         ReadPinType,    WritePinType},
    {{PARAM_FILTERING,   "Filtering",          PARAM_TYPE_INT32,  int32_t(sizeof(int32_t)),      1, {1, true,  0},              kFilteringChoices,  kFilteringCodes},  ReadFiltering,  WriteFiltering},
    {{PARAM_FILTER_TYPE, "Filter Type",        PARAM_TYPE_INT32,  int32_t(sizeof(int32_t)),      1, {1, true,  0},              kFilterTypeChoices, kFilterTypeCodes}, ReadFilterType, WriteFilterType},
    {{PARAM_FIRLEN,      "Fir Length",         PARAM_TYPE_INT32,  int32_t(sizeof(int32_t)),      1, {1, true,  kDesignedTypes}, kNoDomain,          kFirLengths},      ReadFirLength,  WriteFirLength},
    {{PARAM_LOW_FREQ,    "Low Freq [Hz]",      PARAM_TYPE_DOUBLE, int32_t(sizeof(double)),       1, {1, true,  kLowPassTypes},  kRange,             kLowFreqs},        ReadLowFreq,    WriteLowFreq},
    {{PARAM_HIGH_FREQ,   "High Freq [Hz]",     PARAM_TYPE_DOUBLE, int32_t(sizeof(double)),       1, {0, true,  kHighPassTypes}, kRange,             kHighFreqs},       ReadHighFreq,   WriteHighFreq},
    {{PARAM_CUSTOM_PATH, "Custom Filter Path", PARAM_TYPE_TEXT,   kPathValueSize,                0, {0, false, 0},              kNoDomain,          kNoRange},         ReadCustomPath, nullptr},
    {{PARAM_BYPASS,      "Bypass",             PARAM_TYPE_SWITCH, int32_t(sizeof(int32_t)),      1, {1, false, 0},              kOnOff,             kSwitch},          ReadBypass,     WriteBypass},
};
// clang-format on

// The table's descriptions, copied at compile time. A program without the effect
// (a host, a validator) reads these: it never refers to the table itself and so
// needs none of the read and write functions.
constexpr std::array<Description, PARAM_COUNT> Describe() {
    std::array<Description, PARAM_COUNT> out{};
    for (int32_t i = 0; i < PARAM_COUNT; ++i)
        out[size_t(i)] = kTable[i];
    return out;
}
inline constexpr std::array<Description, PARAM_COUNT> kDescriptions = Describe();

// The order of the eight HOST_ADD_PARAMETER requests of a registration.
inline constexpr int32_t kRegistrationOrder[PARAM_COUNT] = {
    PARAM_CUSTOM_PATH, PARAM_HIGH_FREQ, PARAM_LOW_FREQ, PARAM_FILTER_TYPE,
    PARAM_FIRLEN,      PARAM_FILTERING, PARAM_BYPASS,   PARAM_PIN_TYPE};

// The order in which the enabled flags of the parameters that follow the sample
// rate are sent.
inline constexpr int32_t kRateBoundOrder[] = {PARAM_PIN_TYPE, PARAM_LOW_FREQ,  PARAM_HIGH_FREQ,
                                              PARAM_FIRLEN,   PARAM_FILTERING, PARAM_FILTER_TYPE};

// The table is indexed by parameter index; each order names every parameter of
// its kind exactly once.
constexpr bool TableIsConsistent() {
    for (int32_t i = 0; i < PARAM_COUNT; ++i)
        if (kTable[i].index != i) return false;
    for (int32_t i = 0; i < PARAM_COUNT; ++i) {
        int seen = 0;
        for (int32_t j : kRegistrationOrder)
            seen += j == i;
        if (seen != 1) return false;
        int bound = 0;
        for (int32_t j : kRateBoundOrder)
            bound += j == i;
        if (bound != (kTable[i].enabled.followsRate ? 1 : 0)) return false;
        // A choice list names every code of its range once.
        const Domain& d = kTable[i].domain;
        if (d.kind == DOMAIN_CHOICES) {
            const Range& r = kTable[i].range;
            if (r.bound != Bound::Closed || r.maximum - r.minimum + 1 != d.choiceCount ||
                d.choiceCount > kMaxChoiceCount)
                return false;
            for (int32_t c = 0; c < d.choiceCount; ++c) {
                const int32_t v = d.choices[c].value;
                if (v < r.minimum || v > r.maximum || v < 0 || v >= kMaxChoiceCount) return false;
                for (int32_t e = 0; e < c; ++e)
                    if (d.choices[e].value == v) return false;
            }
        }
    }
    return true;
}
static_assert(TableIsConsistent(),
              "parameter table, registration order, rate-bound order and choice codes");

} // namespace parameters

#endif // FILTER_PARAMETER_TABLE_H
