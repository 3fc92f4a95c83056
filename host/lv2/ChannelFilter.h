// The narrow API between the LV2 glue and the Filter effect: building one effect
// instance for one channel, priming it with the stream's recent input, running it
// on the audio thread and releasing it. It reaches the effect only through the
// library's exported table and the effect's slots; the effect calls back into the
// ChannelFilter that made it, found through the two host words of LoadEffect.
//
// Blocks of any length pass with no delay of their own: the effect filters every
// call exactly in both domains, whatever its count. Calls go to the effect in
// pieces of at most kMaxCall samples; the first call of a filter is one of the
// host's own block length (priming included), because the effect's time-domain
// FIR settles its method on its first call.
#ifndef FILTER_LV2_CHANNEL_FILTER_H
#define FILTER_LV2_CHANNEL_FILTER_H

#include "EffectSettings.h"
#include "PluginLibrary.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace filterlv2 {

// Longest call handed to the effect, and so the longest piece the plug-in works
// through at a time.
constexpr int32_t kMaxCall = 1024;

// The last kSize input samples of one channel, addressed by their position in the
// stream. Positions before the first sample read as 0. One thread writes; another
// may read positions that were written before it was handed them, as long as the
// writer has not come round again (position() - from <= kSize) and the stream has
// not been restarted meanwhile (a reader's result is then thrown away).
class InputRing {
  public:
    static constexpr int64_t kSize = int64_t(1) << 22; // twice the longest custom filter

    InputRing();                                   // allocates and touches every page
    void restart(int64_t position);                // the next sample written is at position
    void write(const float* samples, int32_t n);   // real time
    void writeSilence(int32_t n);                  // real time
    int64_t position() const { return position_.load(std::memory_order_acquire); } // of the next sample
    // n samples from position from; from must lie within the last kSize samples.
    void read(int64_t from, int32_t n, double* out) const;
    // The n samples from position from in place, when they were all written since the
    // restart and lie end to end in the ring; else null.
    const float* span(int64_t from, int32_t n) const;

  private:
    std::unique_ptr<float[]> data_;
    std::atomic<int64_t> start_{0}; // first position written since restart
    std::atomic<int64_t> position_{0};
};

// What a build is made from.
struct FilterSettings {
    int32_t filtering = kDefaultFilteringMode;
    int32_t filterType = kDefaultFilterType;
    int32_t firLength = kDefaultFirLength;
    double lowFreq = kDefaultLowPassFreq, highFreq = kDefaultBandHighFreq; // cutoffs, or the band's edges
    // A custom filter: a .flt file the effect reads when it builds.
    std::string customFile;
};

class ChannelFilter {
  public:
    // Not real time: creates an effect instance at the sample rate, applies the
    // settings through its parameter setters (a custom filter through its state, as
    // the effect loads a chosen file) and builds the filter. callLength is the
    // host's block length (bounded to 1 ... kMaxCall): the length of the first calls.
    // Null with *error when the effect cannot be created or refuses the file.
    static std::unique_ptr<ChannelFilter> Build(const filterhost::PluginLibrary& library,
                                                int32_t sampleRate, int32_t callLength,
                                                const FilterSettings& settings, bool linearPhase,
                                                std::string* error);
    ~ChannelFilter(); // not real time: releases the filter and destroys the effect
    ChannelFilter(const ChannelFilter&) = delete;
    ChannelFilter& operator=(const ChannelFilter&) = delete;

    // Real time. Filters the samples at [start, start + count) of ring, which must be
    // written already, into out (null: the output is dropped). A start other than
    // where the previous call ended first brings the history up to start.
    void process(const InputRing& ring, int64_t start, int32_t count, double* out) {
        process(ring, start, count, out, false);
    }
    // The same into floats (the host's own buffer): the effect converts as it writes.
    void process(const InputRing& ring, int64_t start, int32_t count, float* out) {
        process(ring, start, count, out, true);
    }
    // Brings the history up to position from ring, feeding at most limit samples
    // (the ones nearest to position when the filter is further behind than its
    // length). True when it got there.
    bool advanceTo(const InputRing& ring, int64_t position, int64_t limit = INT64_MAX);
    // Where the filter's history ends.
    int64_t position() const { return next_; }

    int32_t taps() const { return taps_; }
    int32_t filtering() const { return filtering_; }
    // Samples of delay of the filter: (L - 1) / 2 for linear-phase taps, else 0.
    int32_t latency() const { return latency_; }
    // The effect's 306-byte state after the settings were applied.
    const std::array<uint8_t, kStateSize>& state() const { return state_; }

  private:
    ChannelFilter() = default;
    static std::unique_ptr<ChannelFilter> BuildOrThrow(const filterhost::PluginLibrary& library,
                                                       int32_t sampleRate, int32_t callLength,
                                                       const FilterSettings& settings,
                                                       bool linearPhase, std::string* error);
    static int32_t FILTER_CDECL Callback(ZelEffect* effect, int32_t request, HostArg a, HostArg b);
    int32_t answer(int32_t request, HostArg a, HostArg b);
    void call(int32_t count);
    void process(const InputRing& ring, int64_t start, int32_t count, void* out, bool floats);
    // out: count samples of the output's type (floats or doubles), or null to drop them.
    void feed(const InputRing& ring, int64_t from, int32_t count, void* out, bool floats);

    ZelEffect* effect_ = nullptr;
    int32_t rate_ = 0;
    int32_t callLength_ = 0;
    int32_t taps_ = 0;
    int32_t filtering_ = 0;
    int32_t latency_ = 0;
    std::array<uint8_t, kStateSize> state_{};
    std::vector<uint8_t> stateIo_; // the state chunks the effect writes or reads
    size_t stateCursor_ = 0;

    std::vector<double> in_, out_;
    StreamFormat inRecord_{}, outRecord_{};
    StreamFormat* inPins_[1] = {&inRecord_};
    StreamFormat* outPins_[1] = {&outRecord_};
    int64_t next_ = 0; // where the history ends; silence before a new filter's first call
    bool called_ = false; // the effect has had a call
    bool outOfMemory_ = false; // the effect's build could not obtain its memory
};

// Symmetric or antisymmetric taps delay every frequency by (L - 1) / 2 samples.
bool LinearPhase(const std::vector<double>& taps);

} // namespace filterlv2

#endif
