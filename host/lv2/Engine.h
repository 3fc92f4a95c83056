// One effect instance filtering one channel of an LV2 plug-in: built off the audio
// thread through the host library, then driven through slot 3 on the audio thread
// without allocating, locking or asking anything of the host library.
//
// Blocks of any length pass with no delay of their own. The time-domain path takes
// any count the build allows. The frequency-domain path of the effect shifts its
// history by each block's count, so it is exact only for equal, consecutive
// blocks of the built length b: every call hands it the b samples that end at the
// newest sample, and when that window is not the one after the previous call's (a
// shorter block, or the first block) a call with the b samples before it comes
// first to give it the right history (b >= L - 1, so one window holds all of it).
#ifndef FILTER_LV2_ENGINE_H
#define FILTER_LV2_ENGINE_H

#include "EffectHost.h"
#include "PluginLibrary.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace filterlv2 {

constexpr int32_t kMaxTaps = 131072;

// The last kSize input samples of one channel, as doubles, addressed by their
// position in the stream. Positions before the first sample read as 0.
class InputRing {
  public:
    static constexpr int64_t kSize = int64_t(1) << 18; // two windows of the longest build

    InputRing();                                   // allocates
    void restart(int64_t position);                // empty, the next sample written is at position
    void write(const float* samples, int32_t n);   // real time
    void write(const double* samples, int32_t n);  // real time
    int64_t position() const { return position_; } // of the next sample to come
    // n samples from position from; from must lie within the last kSize samples.
    void read(int64_t from, int32_t n, double* out) const;

  private:
    std::vector<double> data_;
    int64_t position_ = 0;
};

// What a build is made from: values for the effect's parameters, set in this order
// through its setters, and the custom filter file that a custom filter type loads.
// Each value is read as the type the effect registered for its parameter.
struct Settings {
    struct Assignment {
        int32_t parameter;
        double value;
    };
    std::vector<Assignment> assignments;
    std::string customPath;
};

class Engine {
  public:
    // Not real time: creates an effect instance at the sample rate, applies the
    // settings through its parameter setters (a custom filter through its state, as
    // the effect loads a chosen file) and builds the filter. Null with *error when the
    // effect cannot be created or the custom filter file is unusable.
    static std::unique_ptr<Engine> Build(const filterhost::PluginLibrary& library,
                                         int32_t sampleRate, const Settings& settings,
                                         std::string* error);
    ~Engine(); // not real time: releases the filter and destroys the effect
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Real time. Filters the samples at [start, start + count) of ring, which must be
    // written already, into out (null: the output is dropped). A start other than
    // where the previous call ended first brings the history up to start from ring.
    void process(const InputRing& ring, int64_t start, int32_t count, double* out);
    // Real time. Brings the history up to position from ring at the least cost:
    // the samples since the last call when fewer than the history holds.
    void advanceTo(const InputRing& ring, int64_t position);

    int32_t taps() const { return taps_; }
    int32_t filtering() const { return filtering_; }
    int32_t blockLength() const { return block_; }
    // Samples of delay of the filter: (L - 1) / 2 for linear-phase taps, else 0.
    int32_t latency() const { return latency_; }
    // The effect's 306-byte state after the settings were applied.
    const std::array<uint8_t, kStateSize>& state() const { return state_; }
    // Input samples a new engine with these settings must be fed before it continues
    // a stream.
    static int32_t HistoryNeeded(int32_t filtering, int32_t filterType, int32_t firLength);

    // The callback handed to the effect: answers the block length and sample rate
    // for the engine whose slot 3 runs on this thread, passes everything else on.
    static int32_t FILTER_CDECL Callback(ZelEffect* effect, int32_t request, HostArg a, HostArg b);

  private:
    Engine() = default;
    static std::unique_ptr<Engine> BuildOrThrow(const filterhost::PluginLibrary& library,
                                                int32_t sampleRate, const Settings& settings,
                                                std::string* error);
    void call(int32_t inCount, int32_t outCount);
    void feedTime(const InputRing& ring, int64_t from, int32_t count, double* out);
    void processFrequency(const InputRing& ring, int64_t start, int32_t count, double* out);

    std::unique_ptr<filterhost::EffectHost> host_;
    ZelEffect* effect_ = nullptr;
    int32_t rate_ = 0;
    int32_t block_ = 0;
    int32_t taps_ = 0;
    int32_t filtering_ = 0;
    int32_t latency_ = 0;
    std::array<uint8_t, kStateSize> state_{};

    std::vector<double> in_, out_;
    StreamFormat inRecord_{}, outRecord_{};
    StreamFormat* inPins_[1] = {&inRecord_};
    StreamFormat* outPins_[1] = {&outRecord_};
    int64_t next_ = INT64_MIN; // where the previous call ended
    bool windowed_ = false;    // frequency domain: the effect holds the history before next_
};

// The block length an engine with L taps is built for: a power of two of at least
// L - 1 (so that one window holds the frequency-domain history) and at least 256.
int32_t BlockLengthFor(int32_t taps);

} // namespace filterlv2

#endif
