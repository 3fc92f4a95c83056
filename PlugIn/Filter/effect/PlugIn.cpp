// The Filter effect object: construction, destruction and the effect's name.
#include "PlugIn.h"

#include <cstring>

#include "ZelEffectBase.h"

PlugIn::PlugIn(HostCallback callback, int32_t hostValueA, int32_t hostValueB)
    : ZelEffect(MakeZelEffectHeader(&kPlugInSlots, callback, hostValueA, hostValueB)), editor() {
    for (int32_t i = 0; i < kMaxChoiceCount; ++i)
        choiceValues[i] = i;
    filterType = kDefaultFilterType;
    filteringMode = kDefaultFilteringMode;
    fftSpec = nullptr;
    fftWork = nullptr;
    firState = nullptr;
    firLength = kDefaultFirLength;

    // First FFT length from the host's block length (sizes kept within int32).
    const int64_t blockLength = Host(HOST_GET_STREAM_VALUE, 0, 0);
    int64_t conv = int64_t(firLength) + blockLength - 1;
    if (conv > INT32_MAX) conv = INT32_MAX;
    if (conv < INT32_MIN) conv = INT32_MIN;
    convLength = int32_t(conv);
    fftSize = PowerOfTwoAtLeast(convLength);

    lowPassFreq = kDefaultLowPassFreq;
    highPassFreq = kDefaultHighPassFreq;
    bandLowFreq = kDefaultBandLowFreq;
    bandHighFreq = kDefaultBandHighFreq;
    taps = nullptr;
    kernelSpectrum = nullptr;
    timeBuffer = nullptr;
    resultBuffer = nullptr;
    controlsEnabled = 0;
    bypass = kDefaultBypass;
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

void PlugIn::Destroy(uint32_t flags) {
    if (flags & 1u)
        delete this;
    else
        this->~PlugIn();
}
