// The Filter effect object: construction, destruction, the slot functions and
// the slot table the host calls through.
#include "PlugIn.h"

#include <cstring>

#include "ZelEffectBase.h"

PlugIn::PlugIn(HostCallback callback, int32_t hostValueA, int32_t hostValueB)
    : ZelEffect(MakeZelEffectHeader(&kPlugInSlots, callback, hostValueA, hostValueB)), editor() {
    for (int32_t i = 0; i < 4; ++i)
        choiceValues[i] = i;
    filterType = FILTER_LOWPASS;
    filteringMode = FILTERING_TIME;
    fftSpec = nullptr;
    fftWork = nullptr;
    firState = nullptr;
    firLength = 1024;

    // First FFT length from the host's block length (sizes kept within int32).
    const int64_t blockLength = Host(HOST_GET_STREAM_VALUE, 0, 0);
    int64_t conv = int64_t(firLength) + blockLength - 1;
    if (conv > INT32_MAX) conv = INT32_MAX;
    if (conv < INT32_MIN) conv = INT32_MIN;
    convLength = int32_t(conv);
    fftSize = PowerOfTwoAtLeast(convLength);

    lowPassFreq = 100.0;
    highPassFreq = 100.0;
    bandLowFreq = 100.0;
    bandHighFreq = 1000.0;
    taps = nullptr;
    kernelSpectrum = nullptr;
    timeBuffer = nullptr;
    resultBuffer = nullptr;
    controlsEnabled = 0;
    bypass = 0;
    std::memset(customPath, 0, sizeof customPath);
    builtTapCount = 0;
    builtBlockLength = 0;
    builtConvLength = 0;
    builtFftSize = 0;
    acceptedBlockLength = 0;

    // The editor's initialisation already reads the settings and asks the host
    // through the back-pointer: everything above comes first.
    editor.effect = this;
    editor.Create();
}

// A host that destroys a built effect would otherwise leak the filter.
PlugIn::~PlugIn() {
    ReleaseFilter();
}

int32_t PlugIn::Host(int32_t request, HostArg a, HostArg b) {
    return CallHost(this, request, a, b);
}

void PlugIn::GetEffectName(char* name12) {
    if (name12 == nullptr) return;
    static const char kName[12] = "Filter"; // the rest NUL
    std::memcpy(name12, kName, sizeof kName);
}

// ---- Slot functions ---------------------------------------------------------------
// Each catches everything: no exception leaves a slot.
namespace {

PlugIn* Self(ZelEffect* effect) {
    return PlugIn::From(effect);
}

void FILTER_SLOT Destroy(ZelEffect* effect, uint32_t flags) {
    try {
        PlugIn* self = Self(effect);
        if (flags & 1u)
            delete self;
        else
            self->~PlugIn();
    } catch (...) {
    }
}

void FILTER_SLOT GetEffectName(ZelEffect*, char* name) {
    PlugIn::GetEffectName(name);
}

void FILTER_SLOT BuildFilter(ZelEffect* effect) {
    try {
        Self(effect)->BuildFilter();
    } catch (...) {
    }
}

int32_t FILTER_SLOT ProcessBlock(ZelEffect* effect, StreamFormat** inputs, StreamFormat** outputs,
                                 int32_t) {
    try {
        return Self(effect)->ProcessBlock(inputs, outputs);
    } catch (...) {
        return 1;
    }
}

void FILTER_SLOT ReleaseFilter(ZelEffect* effect) {
    try {
        Self(effect)->ReleaseFilter();
    } catch (...) {
    }
}

uint8_t FILTER_SLOT GetPinName(ZelEffect*, int32_t, int32_t direction, char* name) {
    return PlugIn::GetPinName(direction, name) ? 1 : 0;
}

int32_t FILTER_SLOT InputPinCount(ZelEffect* effect, int32_t, int32_t) {
    return CallHost(effect, HOST_INPUT_COUNT, 0, 0);
}

int32_t FILTER_SLOT OutputPinCount(ZelEffect* effect, int32_t, int32_t) {
    return CallHost(effect, HOST_OUTPUT_COUNT, 0, 0);
}

int32_t FILTER_SLOT GetParameter(ZelEffect* effect, int32_t index, void* value) {
    try {
        return Self(effect)->GetParameter(index, value);
    } catch (...) {
        return 0;
    }
}

int32_t FILTER_SLOT GetPinInfo(ZelEffect* effect, int32_t pin, int32_t direction,
                               StreamFormat* record) {
    try {
        return Self(effect)->GetPinInfo(pin, direction, record);
    } catch (...) {
        return -1;
    }
}

void* FILTER_SLOT GetEditorWindow(ZelEffect* effect) {
    try {
        return Self(effect)->editor.WindowHandle();
    } catch (...) {
        return nullptr;
    }
}

void FILTER_SLOT RegisterParameters(ZelEffect* effect) {
    try {
        Self(effect)->RegisterParameters();
    } catch (...) {
    }
}

} // namespace

// ---- The slot table, in the host's order ----------------------------------------------
const EffectSlots kPlugInSlots = {
    Destroy,                 // 0  destroy (bit 0: free the memory)
    GetEffectName,           // 1  "Filter"
    BuildFilter,             // 2  build the filter
    ProcessBlock,            // 3  filter one block
    ReleaseFilter,           // 4  free the filter
    GetPinName,              // 5  "FilterIn" / "FilterOut"
    zel::GetInputPinCount,   // 6  HOST_INPUT_COUNT
    zel::GetOutputPinCount,  // 7  HOST_OUTPUT_COUNT
    InputPinCount,           // 8  HOST_INPUT_COUNT
    OutputPinCount,          // 9  HOST_OUTPUT_COUNT
    plugin_slots::SetParameter,       // 10 set a parameter
    GetParameter,            // 11 read a parameter
    GetPinInfo,              // 12 pin record
    GetEditorWindow,         // 13 editor window handle
    zel::Slot14,             // 14 0
    zel::Slot15,             // 15 1
    zel::Slot16,             // 16 1
    plugin_slots::SaveState,          // 17 save state
    plugin_slots::LoadState,          // 18 load state
    plugin_slots::SampleRateChanged,  // 19 sample rate changed
    plugin_slots::BlockLengthChanged, // 20 block length changed
    zel::Slot21,             // 21 nothing
    plugin_slots::PinFormatChanged,   // 22 pin format changed
    zel::Slot23,             // 23 0
    zel::Slot24,             // 24 0
    RegisterParameters,      // 25 register the eight parameters
};
