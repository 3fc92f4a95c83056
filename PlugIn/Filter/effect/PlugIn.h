// The Filter effect object: the host-visible header (ZelEffect), the editor, the
// settings, the sizes derived from them and the objects and buffers of the built
// filter, in that order. The host reaches it only through the explicit slot table
// (kPlugInSlots, Slots.cpp); the class has no C++ virtual functions.
//
// Threads: everything runs on the editor thread (the one that called LoadEffect)
// except ProcessBlock, which runs on the host's processing thread. Builds and
// releases that could meet processing run between HOST_SUSPEND and HOST_RESUME.
#ifndef FILTER_PLUGIN_H
#define FILTER_PLUGIN_H

#include <cstdint>

#include "DialogPlug.h"
#include "EffectMemory.h"
#include "EffectSettings.h"
#include "IntegerMath.h"
#include "Primitives.h"
#include "ZelEffect.h"

// The editor dialog member's type.
using PlugInEditor = DialogPlug;

// Longest convolution (and transform) a build accepts: 2^FFT_MAX_ORDER points.
constexpr int32_t kMaxConvLength = int32_t(1) << FFT_MAX_ORDER;

// What one build makes, each part held by its owner, and the sizes it was made for.
// A build fills one of these and the effect keeps it whole (PlugIn::KeepBuild), so
// the parts of the effect's filter are all there or all absent. Members are freed in
// reverse order: taps, transform, work, FIR state, spectrum, the two buffers. The taps
// and the kernel spectrum are read-only and shared with every build of the process
// made from the same taps (and, for the spectrum, the same transform); the buffers and
// the work area are zeroed pages of their own, resident only where they are written.
struct BuiltFilter {
    ZeroedOwner<double> resultBuffer;
    ZeroedOwner<double> timeBuffer;
    SharedOwner<double> kernelSpectrum;
    FirStateOwner firState;
    ZeroedOwner<uint8_t> fftWork;
    FftSpecOwner fftSpec;
    SharedOwner<double> taps;
    int32_t tapCount = 0;    // L
    int32_t blockLength = 0; // B
    int32_t convLength = 0;  // C = L + B - 1
    int32_t fftSize = 0;     // N
};

struct PlugIn : ZelEffect {
    // ---- Editor ---------------------------------------------------------------
    PlugInEditor editor; // modeless editor dialog; keeps a pointer back to this effect

    // ---- Settings and derived sizes ---------------------------------------------
    int32_t firLength;     // number of FIR taps (default 1024)
    int32_t filterType;    // FilterTypeCode
    int32_t filteringMode; // FilteringModeCode
    int32_t fftSize;       // FFT length N, a power of two
    int32_t convLength;    // firLength + block length - 1
    int32_t bypass;        // nonzero: blocks are copied through unfiltered (read once per block)

    // ---- The built filter ---------------------------------------------------------
    BuiltFilter built; // owns what the pointers below point at
    // Views of built's parts for block processing, null when nothing is built; set
    // only by KeepBuild.
    const double* taps;     // firLength coefficients
    FirState* firState;     // time-domain filter with its own tap copy and history
    FftSpec* fftSpec;       // transform of order log2(fftSize), FFT_SCALE_INVERSE
    uint8_t* fftWork;       // work bytes of the transforms
    double* timeBuffer;     // fftSize doubles: input block / overlap-save history
    double* resultBuffer;   // fftSize doubles: filtered block / spectrum
    const double* kernelSpectrum; // fftSize doubles: packed spectrum of the zero-padded taps

    // ---- Settings (frequencies in Hz) ---------------------------------------------
    double lowPassFreq;               // low-pass cutoff
    double highPassFreq;              // high-pass cutoff
    double bandLowFreq;               // band-pass lower edge
    double bandHighFreq;              // band-pass upper edge
    char customPath[kCustomPathSize]; // NUL-terminated .flt path; empty: none
    uint8_t controlsEnabled;          // editor controls and parameters enabled
    int32_t choiceValues[kMaxChoiceCount]; // 0, 1, 2, 3: what the parameter choice lists point at

    // ---- What the last build fixed (processing uses these, never the settings) ---
    // Copies of built's sizes, set by KeepBuild.
    int32_t builtTapCount;    // L: the firLength of the build
    int32_t builtBlockLength; // B: the input count the build was sized for (0 if none)
    int32_t builtConvLength;  // C = L + B - 1
    int32_t builtFftSize;     // N
    // The last block length a build accepted; kept by releases, used when the host
    // reports a count above kMaxPinCount.
    int32_t acceptedBlockLength;

    // Construction in the host's order: header, editor, defaults, FFT length from
    // the host's block length, back-pointer, editor window.
    PlugIn(HostCallback callback, int32_t hostValueA, int32_t hostValueB);
    // Destroys the editor, then the header; a filter still built is released too.
    ~PlugIn();
    void Destroy(uint32_t flags); // slot 0
    PlugIn(const PlugIn&) = delete;
    PlugIn& operator=(const PlugIn&) = delete;

    static PlugIn* From(ZelEffect* effect) { return static_cast<PlugIn*>(effect); }

    // Calls the host callback with this effect first; 0 when there is no callback.
    int32_t Host(int32_t request, HostArg a = 0, HostArg b = 0);

    // ---- Filter build and release (FilterBuild.cpp) -------------------------------
    // Builds taps, FIR state, transform and buffers for both domains from the
    // settings; a filter already built is released first. Refused sizes or a failed
    // allocation leave the effect unbuilt; a failed allocation is reported to the host
    // (HOST_OUT_OF_MEMORY).
    void BuildFilter();
    enum class BuildResult { Built, Refused, OutOfMemory };
    // The build itself, over a released filter.
    BuildResult MakeFilter();
    // Frees everything the build made; harmless when nothing is built.
    void ReleaseFilter();
    // Takes next as the built filter (the previous one is freed) and points the views
    // and sizes at it.
    void KeepBuild(BuiltFilter&& next);
    // When the host is processing: suspend, release, build, resume.
    void RebuildIfRunning();
    // The editor's mode switch: under suspension, stores the mode, announces
    // parameters 1 and 3 and clears the frequency-domain history.
    void SwitchFilteringMode(int32_t mode);
    bool IsBuilt() const { return taps != nullptr; }
    // The block length a build sizes for (see FilterBuild.cpp).
    int32_t BlockLengthToBuild(const StreamFormat& input);

    // ---- Block processing (BlockProcessing.cpp) -----------------------------------
    // Slot 3: input pin 0 into output pin 0 (copied when bypassed). Obtains no memory.
    int32_t ProcessBlock(StreamFormat** inputs, StreamFormat** outputs, int32_t word);

    // ---- Host parameters (Parameters.cpp) -----------------------------------------
    // Slot 25: the table's rows in kRegistrationOrder (ParameterTable.h).
    void RegisterParameters();
    // Slot 11: the table's read function for index (at most its valueSize bytes).
    int32_t GetParameter(int32_t index, void* value);

    // ---- Pins (Pins.cpp) --------------------------------------------------------
    // Direction 0 names every pin "FilterIn", any other "FilterOut" (slot 5).
    static uint8_t GetPinName(int32_t pin, int32_t direction, char* name);
    int32_t GetInputPinCount() { return Host(HOST_INPUT_COUNT, 0, 0); }
    int32_t GetOutputPinCount() { return Host(HOST_OUTPUT_COUNT, 0, 0); }
    // Slots 8 and 9.
    int32_t InputPinCount(int32_t, int32_t) { return GetInputPinCount(); }
    int32_t OutputPinCount(int32_t, int32_t) { return GetOutputPinCount(); }
    // A Play Buffer record at the host's block length (slot 12).
    int32_t GetPinInfo(int32_t pin, int32_t direction, StreamFormat* record);

    static void GetEffectName(char* name12); // slot 1

    // The editor dialog's window handle; null when it has none.
    void* EditorWindow() { return editor.WindowHandle(); }

    // ---- Pin format and stream changes (StreamChanges.cpp) -------------------------
    // A new pin format: the editor shows it and sends it to every pin, then the
    // filter is rebuilt under suspension. Null or unchanged formats do nothing.
    void ApplyPinFormat(const StreamFormat* record);
    // Slot 22.
    int32_t PinFormatChanged(int32_t, int32_t, StreamFormat* record) {
        ApplyPinFormat(record);
        return 0;
    }
    // Only flag 1 acts. A rate below 1 disables the editor's setting controls and
    // parameters 0 to 5; a rate of at least 1 bounds the cutoffs and enables them.
    void SampleRateChanged(int32_t value, int32_t flag);
    // Only flag 1 acts. Leaves frequency filtering (radio buttons only) for a Play
    // Buffer input whose new length is no power of two.
    void BlockLengthChanged(int32_t value, int32_t flag);
    static bool IsPowerOfTwo(int32_t v);

    // ---- Parameter setters (Setters.cpp) ---------------------------------------------
    // The parameter table's write function for index (ParameterTable.h): writes the
    // value into the editor's control and runs the editor's operation.
    void SetParameter(int32_t index, void* value, int32_t word);

    // ---- Persisted state (State.cpp) ---------------------------------------------------
    void SaveState(); // slot 17: the chunks of PersistedState (EffectSettings.h)
    void LoadState(); // slot 18: checked as State.cpp says, then the editor shows them
    // The settings as the state holds them (the effect's own filtering mode).
    PersistedState CurrentState() const;
};

// bypass and filteringMode are read by ProcessBlock on the processing thread while
// the editor thread may write them without suspension: each such read and write is
// one relaxed atomic access of the whole field.
inline int32_t LoadShared(const int32_t& field) {
#if defined(__GNUC__)
    return __atomic_load_n(&field, __ATOMIC_RELAXED);
#else
    return *static_cast<const volatile int32_t*>(&field);
#endif
}
inline void StoreShared(int32_t& field, int32_t value) {
#if defined(__GNUC__)
    __atomic_store_n(&field, value, __ATOMIC_RELAXED);
#else
    *static_cast<volatile int32_t*>(&field) = value;
#endif
}

// The slot table every PlugIn object points at.
extern const EffectSlots kPlugInSlots;

#endif // FILTER_PLUGIN_H
