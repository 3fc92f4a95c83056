// The LV2 plug-ins' ports and how each control reaches the effect: the one table
// that the plug-in code and the generated Turtle description both read.
#ifndef FILTER_LV2_PORTS_H
#define FILTER_LV2_PORTS_H

#include "ZelEffect.h"

#include <cstdint>

namespace filterlv2 {

#define FILTER_LV2_URI "urn:firfilter:lv2"
constexpr const char* kMonoUri = FILTER_LV2_URI ":mono";
constexpr const char* kStereoUri = FILTER_LV2_URI ":stereo";
// The custom filter file, a patch:writable parameter of type atom:Path.
constexpr const char* kCustomFilterUri = FILTER_LV2_URI "#customFilter";
// State keys: the effect's own 306-byte state and the custom filter's path.
constexpr const char* kEffectStateUri = FILTER_LV2_URI "#effectState";

enum class ControlKind {
    Enumeration, // integer with named values
    Integer,
    Frequency, // Hz, logarithmic
    Toggle,
    Latency // control output
};

struct ScalePoint {
    int32_t value;
    const char* label;
};

struct ControlPort {
    uint32_t index;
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

constexpr ScalePoint kFilteringPoints[] = {{0, "Time"}, {1, "Frequency"}};
constexpr ScalePoint kFilterTypePoints[] = {
    {0, "Low-Pass"}, {1, "Band-Pass"}, {2, "High-Pass"}, {3, "Custom Filter"}};

// Port indices of the controls; the same in both plug-ins.
enum PortIndex : uint32_t {
    PORT_FILTERING = 0,
    PORT_FILTER_TYPE = 1,
    PORT_FIR_LENGTH = 2,
    PORT_LOW_FREQ = 3,
    PORT_HIGH_FREQ = 4,
    PORT_BYPASS = 5,
    PORT_LATENCY = 6,
    PORT_CONTROL = 7, // atom input: patch:Set / patch:Get of the custom filter
    PORT_NOTIFY = 8,  // atom output: the custom filter's path
    PORT_AUDIO = 9    // audio inputs, then audio outputs
};

constexpr ControlPort kControls[] = {
    {PORT_FILTERING, "filtering", "Filtering", ControlKind::Enumeration, 0, 1, 0, PARAM_FILTERING,
     kFilteringPoints, 2},
    {PORT_FILTER_TYPE, "filter_type", "Filter Type", ControlKind::Enumeration, 0, 3, 0,
     PARAM_FILTER_TYPE, kFilterTypePoints, 4},
    {PORT_FIR_LENGTH, "fir_length", "Fir Length", ControlKind::Integer, 5, 131072, 1024,
     PARAM_FIRLEN, nullptr, 0},
    {PORT_LOW_FREQ, "low_freq", "Low Freq", ControlKind::Frequency, 0.1f, 96000, 100,
     PARAM_LOW_FREQ, nullptr, 0},
    {PORT_HIGH_FREQ, "high_freq", "High Freq", ControlKind::Frequency, 0.1f, 96000, 1000,
     PARAM_HIGH_FREQ, nullptr, 0},
    {PORT_BYPASS, "bypass", "Bypass", ControlKind::Toggle, 0, 1, 0, -1, nullptr, 0},
    {PORT_LATENCY, "latency", "Latency", ControlKind::Latency, 0, 65536, 0, -1, nullptr, 0},
};
constexpr int kControlCount = sizeof(kControls) / sizeof(kControls[0]);
constexpr int kControlInputCount = kControlCount - 1; // all but the latency output

constexpr bool ControlsInPortOrder() {
    for (int i = 0; i < kControlCount; ++i)
        if (kControls[i].index != static_cast<uint32_t>(i)) return false;
    return kControls[kControlCount - 1].kind == ControlKind::Latency;
}
static_assert(ControlsInPortOrder(), "kControls[i] is port i, the latency output last");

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

} // namespace filterlv2

#endif
