// Filter build and release: taps, FIR state, transform, kernel spectrum and the
// two sample buffers, prepared for both filtering domains at once.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "EffectMemory.h"
#include "FftInternal.h"
#include "FirInternal.h"
#include "PlugIn.h"

namespace {
constexpr std::align_val_t kArrayAlignment{kBlockAlignment};

// Reads up to count taps of a raw little-endian double file into taps (already
// zero). A value cut short by the end of the file stays zero; a file the checked
// opener refuses (not a regular file, or too many taps) gives no taps at all. False
// only when the file could not be opened for want of memory.
bool ReadCustomTaps(const char (&path)[kCustomPathSize], double* taps, int32_t count) {
    char name[kCustomPathSize + 1];
    std::memcpy(name, path, kCustomPathSize);
    name[kCustomPathSize] = '\0';
    errno = 0;
    std::FILE* file = OpenFilterFile(name);
    if (file == nullptr) return errno != ENOMEM;
    const size_t wanted = size_t(count) * sizeof(double);
    const size_t got = std::fread(taps, 1, wanted, file);
    std::fclose(file);
    const size_t whole = got / sizeof(double);
    if (got % sizeof(double) != 0) taps[whole] = 0.0;
    return true;
}

bool UsableCount(int64_t count) {
    return count >= 1 && count <= kMaxPinCount;
}
} // namespace

void* AllocateArray(int64_t count, size_t elementSize) {
    if (count < 0 || elementSize == 0) return nullptr;
    if (uint64_t(count) > kMaxArrayBytes / elementSize) return nullptr;
    const uint64_t bytes = uint64_t(count) * elementSize;
    if (bytes > uint64_t(SIZE_MAX)) return nullptr;
    return ::operator new(bytes == 0 ? 1 : size_t(bytes), kArrayAlignment, std::nothrow);
}

void FreeArray(void* block) {
    if (block != nullptr) ::operator delete(block, kArrayAlignment);
}

void* AllocateZeroedArray(int64_t count, size_t elementSize) {
    if (count < 0 || elementSize == 0) return nullptr;
    if (uint64_t(count) > kMaxArrayBytes / elementSize) return nullptr;
    const uint64_t bytes = uint64_t(count) * elementSize;
    if (bytes > uint64_t(SIZE_MAX)) return nullptr;
    return ZeroedAlloc(size_t(bytes));
}

void PlugIn::BuildFilter() {
    // A build over a built filter would leak it: release first.
    ReleaseFilter();
    // Memory the build could not obtain is the host's to hear of: the effect stays
    // unbuilt and would otherwise only be silent.
    if (MakeFilter() == BuildResult::OutOfMemory) Host(HOST_OUT_OF_MEMORY, 0, 0);
}

PlugIn::BuildResult PlugIn::MakeFilter() {

    StreamFormat input{};
    Host(HOST_GET_INPUT_FORMAT, 0, reinterpret_cast<HostArg>(&input));
    const int32_t sampleRate = Host(HOST_GET_STREAM_VALUE, 1, 1);

    // Sizes. The transform must hold all the taps, even for a block length of 0.
    const int32_t tapCount = firLength;
    if (tapCount < 1) return BuildResult::Refused; // no filter can be made: stay unbuilt
    const int64_t blockLength = BlockLengthToBuild(input);
    const int64_t conv = int64_t(tapCount) + blockLength - 1;
    const int64_t span = conv > tapCount ? conv : tapCount;
    if (span > kMaxConvLength) return BuildResult::Refused; // longer than the longest transform
    convLength = int32_t(conv);
    fftSize = PowerOfTwoAtLeast(int32_t(span));
    const int32_t n = fftSize;

    // Every part goes into next; a part not obtained returns with next freeing the others.
    // The buffers and the work area start as zeros that take no memory until written: a
    // time-domain filter never writes most of them.
    BuiltFilter next;
    next.timeBuffer = AllocateZeroed<double>(n);
    next.resultBuffer = AllocateZeroed<double>(n);
    ArrayOwner<double> designed = AllocateOwned<double>(tapCount);
    if (!next.timeBuffer || !next.resultBuffer || !designed) return BuildResult::OutOfMemory;
    double* const h = designed.get();
    std::memset(h, 0, size_t(tapCount) * sizeof(double));

    FftSpec* spec = nullptr;
    FftInit(&spec, FloorLog2(n), FFT_SCALE_INVERSE, 0);
    next.fftSpec.reset(spec);
    int32_t workBytes = 0;
    if (spec != nullptr) FftGetBufferSize(spec, &workBytes);
    next.fftWork = AllocateZeroed<uint8_t>(workBytes < 0 ? 0 : workBytes);
    if (!next.fftSpec || !next.fftWork) return BuildResult::OutOfMemory;

    // A design that refuses its arguments leaves the taps at zero; one whose work area
    // could not be obtained (a null pointer, since the taps are not) is a failed build.
    const double rate = double(sampleRate);
    int32_t design = STATUS_OK;
    switch (filterType) {
    case FILTER_LOWPASS:
        design = DesignLowpass(lowPassFreq / rate, h, tapCount, FIR_WINDOW_HAMMING, 0);
        break;
    case FILTER_BANDPASS:
        design = DesignBandpass(bandLowFreq / rate, bandHighFreq / rate, h, tapCount,
                                FIR_WINDOW_HAMMING, 0);
        break;
    case FILTER_HIGHPASS:
        design = DesignHighpass(highPassFreq / rate, h, tapCount, FIR_WINDOW_HAMMING, 0);
        break;
    case FILTER_CUSTOM:
        if (!ReadCustomTaps(customPath, h, tapCount)) return BuildResult::OutOfMemory;
        break;
    default:
        break; // unknown type: all-zero taps
    }
    if (design == STATUS_NULL_POINTER) return BuildResult::OutOfMemory;

    // The taps and their spectrum are the same for every build of these taps and this
    // transform: the first such build of the process computes the spectrum, the others
    // (and the FIR state, through the same taps) share it.
    next.taps.reset(SharedTapsAcquire(h, tapCount));
    designed.reset();
    if (!next.taps) return BuildResult::OutOfMemory;
    const double* const taps = next.taps.get();
    bool fill = false;
    void* const spectrum = SharedAcquire(
        taps, SharedKey{SHARED_EFFECT_SPECTRUM, {n, FftSpecKernelLevel(spec), 0, 0}},
        size_t(n) * sizeof(double), &fill);
    if (spectrum == nullptr) return BuildResult::OutOfMemory;
    if (fill) {
        double* const values = static_cast<double*>(spectrum);
        std::memcpy(values, taps, size_t(tapCount) * sizeof(double));
        std::memset(values + tapCount, 0, size_t(n - tapCount) * sizeof(double));
        // A work area of the transform's own, given back at once: the build's stays
        // untouched until a frequency-domain block needs it.
        const bool done = FftForwardInPlace(values, spec, nullptr) == STATUS_OK;
        SharedPublish(spectrum, done);
        if (!done) return BuildResult::OutOfMemory;
    }
    next.kernelSpectrum.reset(static_cast<const double*>(spectrum));

    // The state is told the block length, so that it holds only what calls of that length
    // need.
    FirState* state = nullptr;
    FirInitForCalls(&state, taps, tapCount, nullptr, int32_t(blockLength));
    next.firState.reset(state);
    if (!next.firState) return BuildResult::OutOfMemory;
    next.tapCount = tapCount;
    next.blockLength = int32_t(blockLength);
    next.convLength = convLength;
    next.fftSize = n;
    KeepBuild(std::move(next));
    if (blockLength >= 1) acceptedBlockLength = int32_t(blockLength);
    return BuildResult::Built;
}

// The input pin's count when it is usable (1 to kMaxPinCount); otherwise the
// host's block length when that is. Neither usable: a count or length above the
// maximum is refused and the last accepted block length stays; both below 1 size
// the filter for no samples (every block is then silent).
int32_t PlugIn::BlockLengthToBuild(const StreamFormat& input) {
    if (UsableCount(input.count)) return input.count;
    const int32_t hostLength = Host(HOST_GET_STREAM_VALUE, 0, 1);
    if (UsableCount(hostLength)) return hostLength;
    if (input.count > kMaxPinCount || hostLength > kMaxPinCount) return acceptedBlockLength;
    return 0;
}

void PlugIn::ReleaseFilter() {
    KeepBuild(BuiltFilter{});
}

void PlugIn::KeepBuild(BuiltFilter&& next) {
    { BuiltFilter previous = std::move(built); } // freed here, taps first
    built = std::move(next);
    taps = built.taps.get();
    fftSpec = built.fftSpec.get();
    fftWork = built.fftWork.get();
    firState = built.firState.get();
    kernelSpectrum = built.kernelSpectrum.get();
    timeBuffer = built.timeBuffer.get();
    resultBuffer = built.resultBuffer.get();
    builtTapCount = built.tapCount;
    builtBlockLength = built.blockLength;
    builtConvLength = built.convLength;
    builtFftSize = built.fftSize;
}

void PlugIn::RebuildIfRunning() {
    if (Host(HOST_IS_RUNNING, 0, 0) == 0) return;
    Host(HOST_SUSPEND, 0, 0);
    ReleaseFilter();
    BuildFilter();
    Host(HOST_RESUME, 0, 0);
}

void PlugIn::SwitchFilteringMode(int32_t mode) {
    Host(HOST_SUSPEND, 0, 0);
    filteringMode = mode;
    Host(HOST_PARAMETER_CHANGED, PARAM_FILTERING, 0);
    Host(HOST_PARAMETER_CHANGED, PARAM_FIRLEN, 0);
    // The history of the frequency-domain path starts again from silence. The
    // buffer holds the transform length of the build that made it.
    if (timeBuffer != nullptr) std::memset(timeBuffer, 0, sizeof(double) * size_t(builtFftSize));
    Host(HOST_RESUME, 0, 0);
}
