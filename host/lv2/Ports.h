// The LV2 plug-ins' ports and how each control reaches the effect: the one table
// that the plug-in code and the generated Turtle description both read. The names
// and choice labels of the controls that stand for effect parameters come from the
// effect's parameter table; symbols, ranges and defaults are the ports' own.
#ifndef FILTER_LV2_PORTS_H
#define FILTER_LV2_PORTS_H

#include "EffectSettings.h"
#include "ParameterTable.h"
#include "ZelEffect.h"

#include <cstddef>
#include <cstdint>

namespace filterlv2 {

#define FILTER_LV2_URI "urn:firfilter:lv2"
constexpr const char* kMonoUri = FILTER_LV2_URI ":mono";
constexpr const char* kStereoUri = FILTER_LV2_URI ":stereo";
// The custom filter file, a patch:writable parameter of type atom:Path.
constexpr const char* kCustomFilterUri = FILTER_LV2_URI "#customFilter";
// State keys: the effect's own 306-byte state and the custom filter's path.
constexpr const char* kEffectStateUri = FILTER_LV2_URI "#effectState";
// State key of the normalize choice, which the effect's state does not hold.
constexpr const char* kNormalizeStateUri = FILTER_LV2_URI "#normalize";

enum class ControlKind {
    Enumeration, // integer with named values
    Length,      // taps, integer, logarithmic
    Frequency,   // Hz, logarithmic
    Toggle,
    Fraction, // 0 ... 1, its two ends named
    Decibels,
    Latency, // control output
    Enabled  // integer 0/1 designated lv2:enabled: 1 the plug-in runs, 0 the host bypasses it
};

struct ScalePoint {
    int32_t value;
    const char* label;
};

struct ControlPort {
    uint32_t index; // the ControlId
    const char* symbol;
    const char* name;
    ControlKind kind;
    float minimum, maximum, defaultValue;
    // The effect parameter the value is set through; -1 for none (handled by the
    // plug-in itself: bypass and the latency output).
    int32_t parameter;
    const ScalePoint* points;
    int pointCount;
};

// A choice list as scale points, in the order of their values (the effect
// registers its choices from the highest value down).
template <size_t N> struct ScalePoints {
    ScalePoint points[N];
    static constexpr int count = int(N);
    constexpr float Lowest() const { return float(points[0].value); }
    constexpr float Highest() const { return float(points[N - 1].value); }
};

template <size_t N> constexpr ScalePoints<N> ByValue(const parameters::Choice (&choices)[N]) {
    ScalePoints<N> out{};
    for (size_t i = 0; i < N; ++i)
        out.points[i] = {choices[i].value, choices[i].label};
    for (size_t i = 1; i < N; ++i)
        for (size_t j = i; j > 0 && out.points[j - 1].value > out.points[j].value; --j) {
            const ScalePoint t = out.points[j - 1];
            out.points[j - 1] = out.points[j];
            out.points[j] = t;
        }
    return out;
}

inline constexpr auto kFilteringPoints = ByValue(parameters::kFilteringModes);
inline constexpr auto kFilterTypePoints = ByValue(parameters::kFilterTypes);

// A parameter's display name without a trailing unit in brackets ("Low Freq [Hz]"
// gives "Low Freq"): a port states its unit apart.
struct PortName {
    char text[32];
};

constexpr PortName NameOf(int32_t parameter) {
    PortName out{};
    const char* name = parameters::kDescriptions[size_t(parameter)].name;
    size_t n = 0;
    while (name[n] && !(name[n] == ' ' && name[n + 1] == '[') && n + 1 < sizeof out.text) {
        out.text[n] = name[n];
        ++n;
    }
    return out;
}

constexpr bool NamesFit() {
    for (const parameters::Description& d : parameters::kDescriptions) {
        size_t n = 0;
        while (d.name[n])
            ++n;
        if (n >= sizeof(PortName::text)) return false;
    }
    return true;
}
static_assert(NamesFit(), "every parameter name fits a PortName whole");

inline constexpr PortName kFilteringName = NameOf(PARAM_FILTERING);
inline constexpr PortName kFilterTypeName = NameOf(PARAM_FILTER_TYPE);
inline constexpr PortName kFirLengthName = NameOf(PARAM_FIRLEN);
inline constexpr PortName kLowFreqName = NameOf(PARAM_LOW_FREQ);
inline constexpr PortName kHighFreqName = NameOf(PARAM_HIGH_FREQ);
inline constexpr PortName kBypassName = NameOf(PARAM_BYPASS);

// The controls, by number. Ports 0 to 8 are the same in both plug-ins; the audio
// ports follow, and after them the controls added later (so that hosts that pass
// the control values by position, and saved sessions, keep their meaning).
enum ControlId : uint32_t {
    CONTROL_FILTERING = 0,
    CONTROL_FILTER_TYPE = 1,
    CONTROL_FIR_LENGTH = 2,
    CONTROL_LOW_FREQ = 3,
    CONTROL_HIGH_FREQ = 4,
    CONTROL_BYPASS = 5,
    CONTROL_LATENCY = 6, // control output
    CONTROL_DRY_WET = 7,
    CONTROL_OUTPUT_GAIN = 8,
    CONTROL_NORMALIZE = 9,
    CONTROL_ENABLED = 10,
    CONTROL_COUNT = 11
};
constexpr uint32_t kControlsBeforeAudio = CONTROL_DRY_WET; // ports 0 ... 6

enum PortIndex : uint32_t {
    PORT_LATENCY = CONTROL_LATENCY,
    PORT_CONTROL = 7, // atom input: patch:Set / patch:Get of the custom filter
    PORT_NOTIFY = 8,  // atom output: the custom filter's path
    PORT_AUDIO = 9    // audio inputs, then audio outputs, then the later controls
};

// How a custom filter's taps are scaled (the normalize control's values).
enum Normalize : int32_t { NORMALIZE_OFF = 0, NORMALIZE_PEAK = 1, NORMALIZE_DC = 2 };
constexpr ScalePoint kNormalizePoints[] = {
    {NORMALIZE_OFF, "Off"}, {NORMALIZE_PEAK, "Peak"}, {NORMALIZE_DC, "Unity gain at DC"}};

// A parameter's range and default as the parameter table gives them.
constexpr const parameters::Range& RangeOf(int32_t parameter) {
    return parameters::kDescriptions[size_t(parameter)].range;
}
// The ports' frequency range: the effect keeps values above 0 and below half the
// rate, and a port states fixed bounds, here those of rates up to 192 kHz.
constexpr float kLowestFrequency = 0.1f, kHighestFrequency = 96000;

// Bypass stands for the effect's parameter by name only: the plug-in fades between
// its input and the filtered signal itself. The later controls do nothing at 0,
// since hosts that take the control values by position (ecasound) start the ones
// they are not given at 0: dry_wet is the input's share (0 the filtered signal
// alone, 1 the input alone), output_gain is in dB, normalize 0 is off. The one
// exception is enabled, the last port: hosts with a bypass of their own drive it
// through its designation, and at 0 it bypasses as bypass 1 does, so such
// positional hosts must be given 1 for it.
constexpr ControlPort kControls[] = {
    {CONTROL_FILTERING, "filtering", kFilteringName.text, ControlKind::Enumeration,
     kFilteringPoints.Lowest(), kFilteringPoints.Highest(),
     float(RangeOf(PARAM_FILTERING).defaultValue), PARAM_FILTERING,
     kFilteringPoints.points, kFilteringPoints.count},
    {CONTROL_FILTER_TYPE, "filter_type", kFilterTypeName.text, ControlKind::Enumeration,
     kFilterTypePoints.Lowest(), kFilterTypePoints.Highest(),
     float(RangeOf(PARAM_FILTER_TYPE).defaultValue), PARAM_FILTER_TYPE,
     kFilterTypePoints.points, kFilterTypePoints.count},
    {CONTROL_FIR_LENGTH, "fir_length", kFirLengthName.text, ControlKind::Length,
     float(RangeOf(PARAM_FIRLEN).minimum), float(RangeOf(PARAM_FIRLEN).maximum),
     float(RangeOf(PARAM_FIRLEN).defaultValue), PARAM_FIRLEN, nullptr, 0},
    {CONTROL_LOW_FREQ, "low_freq", kLowFreqName.text, ControlKind::Frequency, kLowestFrequency,
     kHighestFrequency, float(RangeOf(PARAM_LOW_FREQ).defaultValue), PARAM_LOW_FREQ, nullptr, 0},
    {CONTROL_HIGH_FREQ, "high_freq", kHighFreqName.text, ControlKind::Frequency, kLowestFrequency,
     kHighestFrequency, float(RangeOf(PARAM_HIGH_FREQ).defaultValue), PARAM_HIGH_FREQ, nullptr, 0},
    {CONTROL_BYPASS, "bypass", kBypassName.text, ControlKind::Toggle,
     float(RangeOf(PARAM_BYPASS).minimum), float(RangeOf(PARAM_BYPASS).maximum),
     float(RangeOf(PARAM_BYPASS).defaultValue), -1, nullptr, 0},
    // The longest custom filter's delay: (L - 1) / 2.
    {CONTROL_LATENCY, "latency", "Latency", ControlKind::Latency, 0, float((kMaxCustomTaps - 1) / 2),
     0, -1, nullptr, 0},
    // No scale points: GStreamer turns a port with them into a choice of those values
    // alone, and the mix takes every value between.
    {CONTROL_DRY_WET, "dry_wet", "Dry/Wet", ControlKind::Fraction, 0, 1, 0, -1, nullptr, 0},
    {CONTROL_OUTPUT_GAIN, "output_gain", "Output Gain", ControlKind::Decibels, -60, 24, 0, -1,
     nullptr, 0},
    {CONTROL_NORMALIZE, "normalize", "Normalize", ControlKind::Enumeration, 0, 2, 0, -1,
     kNormalizePoints, 3},
    {CONTROL_ENABLED, "enabled", "Enabled", ControlKind::Enabled, 0, 1, 1, -1, nullptr, 0},
};
constexpr int kControlCount = sizeof(kControls) / sizeof(kControls[0]);

constexpr bool ControlsInOrder() {
    for (int i = 0; i < kControlCount; ++i)
        if (kControls[i].index != static_cast<uint32_t>(i)) return false;
    return kControlCount == CONTROL_COUNT;
}
static_assert(ControlsInOrder(), "kControls[i] is control i");

// Designed filters the bundle offers as presets (pset:Preset), each the values of
// the controls it sets; the others keep theirs.
struct PresetValue {
    uint32_t control;
    float value;
};
struct Preset {
    const char* id; // the fragment of its URI after the plug-in's
    const char* label;
    PresetValue values[5];
};
constexpr Preset kPresets[] = {
    {"rumble", "Rumble Filter",
     {{CONTROL_FILTER_TYPE, FILTER_HIGHPASS}, {CONTROL_HIGH_FREQ, 30}, {CONTROL_FIR_LENGTH, 8191},
      {CONTROL_FILTERING, FILTERING_TIME}, {CONTROL_BYPASS, 0}}},
    {"telephone", "Telephone Band",
     {{CONTROL_FILTER_TYPE, FILTER_BANDPASS}, {CONTROL_LOW_FREQ, 300}, {CONTROL_HIGH_FREQ, 3400},
      {CONTROL_FIR_LENGTH, 1023}, {CONTROL_BYPASS, 0}}},
    {"hiss", "Hiss Cut (8 kHz low-pass)",
     {{CONTROL_FILTER_TYPE, FILTER_LOWPASS}, {CONTROL_LOW_FREQ, 8000}, {CONTROL_FIR_LENGTH, 511},
      {CONTROL_FILTERING, FILTERING_TIME}, {CONTROL_BYPASS, 0}}},
    {"subwoofer", "Subwoofer (120 Hz low-pass)",
     {{CONTROL_FILTER_TYPE, FILTER_LOWPASS}, {CONTROL_LOW_FREQ, 120}, {CONTROL_FIR_LENGTH, 4095},
      {CONTROL_FILTERING, FILTERING_TIME}, {CONTROL_BYPASS, 0}}},
    {"voice", "Voice Band (100 Hz to 8 kHz)",
     {{CONTROL_FILTER_TYPE, FILTER_BANDPASS}, {CONTROL_LOW_FREQ, 100}, {CONTROL_HIGH_FREQ, 8000},
      {CONTROL_FIR_LENGTH, 2047}, {CONTROL_BYPASS, 0}}},
};

struct PluginKind {
    const char* uri;
    const char* name;
    int channels;
    const char* const* inputSymbols;
    const char* const* outputSymbols;
};

constexpr const char* kMonoIn[] = {"in"};
constexpr const char* kMonoOut[] = {"out"};
constexpr const char* kStereoIn[] = {"in_l", "in_r"};
constexpr const char* kStereoOut[] = {"out_l", "out_r"};
constexpr PluginKind kPlugins[] = {
    {kMonoUri, "Filter (mono)", 1, kMonoIn, kMonoOut},
    {kStereoUri, "Filter (stereo)", 2, kStereoIn, kStereoOut},
};
constexpr int kMaxChannels = 2;

// Audio port indices of channel c.
constexpr uint32_t InputPort(int c) {
    return PORT_AUDIO + static_cast<uint32_t>(c);
}
constexpr uint32_t OutputPort(int channels, int c) {
    return PORT_AUDIO + static_cast<uint32_t>(channels + c);
}
// The port of a control in a plug-in with that many channels.
constexpr uint32_t ControlPortIndex(uint32_t control, int channels) {
    return control < kControlsBeforeAudio
               ? control
               : PORT_AUDIO + 2 * static_cast<uint32_t>(channels) + (control - kControlsBeforeAudio);
}

} // namespace filterlv2

#endif
