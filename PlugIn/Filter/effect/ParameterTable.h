// The eight host parameters, each defined once: index, display name, value type and
// size, enabled rule, value domain, and the functions that read and write it.
// Registration (slot 25), GetParameter (slot 11), SetParameter (slot 10) and the
// sample-rate enabling read this table; it needs only ZelEffect.h, and a program
// without the effect reads the same rows through kDescriptions.
#ifndef FILTER_PARAMETER_TABLE_H
#define FILTER_PARAMETER_TABLE_H

#include <array>
#include <cstddef>
#include <cstdint>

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

// What a parameter is, without the functions that reach the effect.
struct Description {
    int32_t index;
    const char* name;
    int32_t valueType;
    int32_t valueSize;
    int32_t addArgument; // first argument of HOST_ADD_PARAMETER
    EnabledRule enabled;
    Domain domain;
};

struct Info : Description {
    Read read;
    Write write; // null: the host cannot set it
};

// Bytes the host's buffer for the custom path holds (announced) and the bytes
// GetParameter writes of it.
constexpr int32_t kPathValueSize = 270;
constexpr int32_t kPathValueBytes = 260;
// What GetParameter answers for the path while no custom filter is loaded.
constexpr char kNotLoaded[] = "-- Custom Filter Not Loaded --";

// The range every frequency parameter registers.
constexpr double kRangeUpper = 1e30;
constexpr double kRangeLower = -1e30;

inline constexpr Choice kFilterTypes[] = {
    {"Custom Filter", 3}, {"High-Pass", 2}, {"Band-Pass", 1}, {"Low-Pass", 0}};
inline constexpr Choice kFilteringModes[] = {{"Frequency", 1}, {"Time", 0}};

constexpr Domain kNoDomain{0, nullptr, 0, nullptr, nullptr};
constexpr Domain kRange{DOMAIN_RANGE, nullptr, 0, nullptr, nullptr};
constexpr Domain kOnOff{DOMAIN_SWITCH, nullptr, 0, "ON", "OFF"};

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
//    index              name                  type               value size                     add  enabled rule               domain                                                  read            write
    {{PARAM_PIN_TYPE,    "Pin Type",           PARAM_TYPE_FORMAT, int32_t(sizeof(StreamFormat)), 0, {1, true,  0},              kNoDomain},                                               ReadPinType,    WritePinType},
    {{PARAM_FILTERING,   "Filtering",          PARAM_TYPE_INT32,  int32_t(sizeof(int32_t)),      1, {1, true,  0},              {DOMAIN_CHOICES, kFilteringModes, 2, nullptr, nullptr}}, ReadFiltering,  WriteFiltering},
    {{PARAM_FILTER_TYPE, "Filter Type",        PARAM_TYPE_INT32,  int32_t(sizeof(int32_t)),      1, {1, true,  0},              {DOMAIN_CHOICES, kFilterTypes, 4, nullptr, nullptr}},    ReadFilterType, WriteFilterType},
    {{PARAM_FIRLEN,      "Fir Length",         PARAM_TYPE_INT32,  int32_t(sizeof(int32_t)),      1, {1, true,  kDesignedTypes}, kNoDomain},                                               ReadFirLength,  WriteFirLength},
    {{PARAM_LOW_FREQ,    "Low Freq [Hz]",      PARAM_TYPE_DOUBLE, int32_t(sizeof(double)),       1, {1, true,  kLowPassTypes},  kRange},                                                  ReadLowFreq,    WriteLowFreq},
    {{PARAM_HIGH_FREQ,   "High Freq [Hz]",     PARAM_TYPE_DOUBLE, int32_t(sizeof(double)),       1, {0, true,  kHighPassTypes}, kRange},                                                  ReadHighFreq,   WriteHighFreq},
    {{PARAM_CUSTOM_PATH, "Custom Filter Path", PARAM_TYPE_TEXT,   kPathValueSize,                0, {0, false, 0},              kNoDomain},                                               ReadCustomPath, nullptr},
    {{PARAM_BYPASS,      "Bypass",             PARAM_TYPE_SWITCH, int32_t(sizeof(int32_t)),      1, {1, false, 0},              kOnOff},                                                  ReadBypass,     WriteBypass},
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
    }
    return true;
}
static_assert(TableIsConsistent(), "parameter table, registration order and rate-bound order");

} // namespace parameters

#endif // FILTER_PARAMETER_TABLE_H
