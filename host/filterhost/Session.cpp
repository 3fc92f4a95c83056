/*
 * Sets up effect instances for the commands and reads back what their settings produce. An
 * instance is created and given its settings first; its parameters and saved state then supply the
 * filter's type, tap count and cutoffs. Measuring builds the filter, takes its impulse response
 * and releases it again, so later work on taps, symmetry or the curve needs only the returned
 * vectors. Failures end in Fail with a message, except in the small readers, which return a
 * fallback or false. Block lengths are computed from the tap count alone, without an instance.
 */
#include "Session.h"

#include "Memory.h"
#include "Messages.h"
#include "ParameterText.h"
#include "Settings.h"

#include "AudioFile.h"
#include "ImpulseResponse.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

namespace filterhost::cli {

std::unique_ptr<PluginLibrary> OpenPlugin(const Options& o) {
    std::string path = o.plugin.empty() ? DefaultPluginPath() : o.plugin;
    std::string error;
    auto lib = PluginLibrary::Open(path, &error);
    if (!lib) Fail(error);
    return lib;
}

void RequireIrChannel(const std::string& path, int32_t channel, const std::string& option) {
    // Channel 1 and anything below it pass without the file being opened.
    if (channel <= 1) return;
    int32_t channels = 1; // raw taps have one
    if (!IsRawTapsPath(path)) {
        std::string error;
        auto reader = AudioReader::Open(path, &error, filterfiles::Accept::RegularFiles);
        if (!reader) return; // the loader says why
        channels = reader->info().channels;
    }
    if (channel > channels)
        Fail(path + " has " + std::to_string(channels) + " channel" + (channels == 1 ? "" : "s") +
                 ", not " + std::to_string(channel) + " (" + option + ")",
             2);
}

// The order matters: rate and block length are set before create(), and parameters are registered
// before settings are applied to them. A null session leaves the instance without any requested
// settings, and needsFilter is then unused.
std::unique_ptr<EffectHost> NewInstance(const PluginLibrary& lib, int32_t rate, int32_t block,
                                        const Options* session, bool needsFilter) {
    auto host = std::make_unique<EffectHost>(lib);
    host->setRecording(false);
    host->setSampleRate(rate);
    host->setBlockLength(block);
    if (!host->create()) Fail("the plug-in could not create an effect instance");
    host->registerParameters();
    if (session) {
        AskedSettings asked;
        asked.sets = session->sets;
        asked.stateIn = session->stateIn;
        if (!session->stateIn.empty()) {
            // Read once for every instance of the run: a pipe (--state-in <(...)) gives
            // its bytes only once. Instances may be made on several threads.
            static std::mutex statesMutex;
            static std::map<std::string, std::vector<uint8_t>> states;
            std::lock_guard<std::mutex> lock(statesMutex);
            // The lock is held through the load, so a second thread asking for the same path waits
            // and then finds the entry instead of reading the file again. The path is the key, and
            // the bytes kept are those the host holds after loading. Every instance, including the
            // one that loaded the file, passes them on to ApplySettings.
            auto it = states.find(session->stateIn);
            if (it == states.end()) {
                std::string error;
                if (!host->loadStateFile(session->stateIn, &error)) Fail(error);
                it = states.emplace(session->stateIn, host->stateBytes()).first;
            }
            asked.state = it->second;
        }
        asked.customFilter = session->customFilter;
        asked.needsFilter = needsFilter;
        SettingsFailure failure;
        if (!ApplySettings(*host, asked, &failure)) Fail(failure.message, failure.code);
    }
    return host;
}

// Returns a copy, so the bytes stay valid after the host is destroyed or saves again. Any size
// other than kStateSize ends the run.
std::vector<uint8_t> SavedState(EffectHost& host) {
    host.saveState();
    std::vector<uint8_t> bytes = host.stateBytes();
    if (bytes.size() != static_cast<size_t>(kStateSize))
        Fail("the effect saved " + std::to_string(bytes.size()) + " bytes of state, not " +
             std::to_string(kStateSize));
    return bytes;
}

// Copies by range, so zero bytes within the state are kept and do not end the string.
std::string Bytes(const std::vector<uint8_t>& v) {
    return std::string(v.begin(), v.end());
}

int32_t ReadInt(EffectHost& host, int32_t index) {
    int32_t v = 0;
    // The buffer is zeroed and far larger than an int32_t: if the call writes nothing the result
    // is 0, and if it writes a longer value only the first four bytes are used.
    std::vector<uint8_t> buffer(512, 0);
    host.getParameter(index, buffer.data());
    std::memcpy(&v, buffer.data(), sizeof(v));
    return v;
}

// On false, *v is left untouched, so callers must test the result before using it.
bool ReadDouble(EffectHost& host, int32_t index, double* v) {
    const ParameterInfo* p = host.parameter(index);
    std::vector<uint8_t> bytes;
    if (!p || !ReadParameter(host, *p, &bytes) || bytes.size() < sizeof(double)) return false;
    std::memcpy(v, bytes.data(), sizeof(double));
    return true;
}

int32_t TapCount(EffectHost& host) {
    host.saveState();
    const std::vector<uint8_t>& s = host.stateBytes();
    int32_t n = 0;
    // The count occupies bytes 32 to 35, hence the minimum size of 36. A shorter state, or a count
    // of zero or less, falls through to the parameter.
    if (s.size() >= 36) std::memcpy(&n, &s[32], sizeof(n));
    // Without a saved state, "Fir Length" gives the count (exact in the time domain).
    return n > 0 ? n : ReadInt(host, PARAM_FIRLEN);
}

// A value that matches no choice, or an index without a parameter, is returned as its decimal
// number.
std::string ChoiceName(EffectHost& host, int32_t index, int32_t value) {
    if (const ParameterInfo* p = host.parameter(index)) {
        for (const auto& c : p->choices) {
            if (c.value == value) return c.label;
        }
    }
    return std::to_string(value);
}

// A cutoff is added only if its parameter can be read, so there may be none, one or two. The low
// one goes in first, an order DescribeFilter relies on for its "low to high" text.
FilterSummary Summarize(EffectHost& host) {
    FilterSummary s;
    s.filterType = ReadInt(host, PARAM_FILTER_TYPE);
    s.typeName = ChoiceName(host, PARAM_FILTER_TYPE, s.filterType);
    s.taps = TapCount(host);
    double f;
    char label[64];
    if (ReadDouble(host, PARAM_LOW_FREQ, &f)) {
        std::snprintf(label, sizeof(label), "%.1f Hz", f);
        s.cutoffs.push_back({f, label});
    }
    if (ReadDouble(host, PARAM_HIGH_FREQ, &f)) {
        std::snprintf(label, sizeof(label), "%.1f Hz", f);
        s.cutoffs.push_back({f, label});
    }
    return s;
}

// For 101 taps and cutoffs of 300 and 3000 Hz the text is the type name followed by ", 101 taps,
// 300.0 Hz to 3000.0 Hz".
std::string DescribeFilter(const FilterSummary& s) {
    std::string text = s.typeName + ", " + std::to_string(s.taps) + " taps";
    for (size_t i = 0; i < s.cutoffs.size(); ++i)
        text += (i == 0 ? ", " : " to ") + s.cutoffs[i].label;
    return text;
}

void BuildOrFail(EffectHost& host) {
    if (!host.buildFilter()) Fail(OutOfMemoryMessage() + ": the effect could not build its filter");
}

std::vector<double> BuiltTaps(EffectHost& host, int32_t taps) {
    BuildOrFail(host);
    // At least one sample is measured even if the tap count is zero or negative.
    std::vector<double> h = MeasureImpulseResponse(host, std::max(taps, 1));
    host.releaseFilter();
    return h;
}

int Symmetry(const std::vector<double>& h) {
    double peak = 0;
    for (double v : h)
        peak = std::max(peak, std::fabs(v));
    return SymmetryOf(static_cast<int64_t>(h.size()), peak,
                      [&h](int64_t from, int64_t count, double* out) {
                          // Refuses ranges outside the vector, since std::copy itself checks
                          // nothing.
                          if (from < 0 || count < 0 || from + count > int64_t(h.size()))
                              return false;
                          std::copy(h.begin() + from, h.begin() + from + count, out);
                          return true;
                      });
}

int SymmetryOf(int64_t n, double peak,
               const std::function<bool(int64_t from, int64_t count, double* out)>& read) {
    // All-zero taps would match both symmetries, so they are reported as neither.
    if (peak == 0 || n <= 0) return 0;
    // The tolerance scales with the largest tap: a peak of 0.5 allows a difference of 5e-10.
    const double tolerance = 1e-9 * peak;
    bool symmetric = true, antisymmetric = true;
    // Tap i against tap n - 1 - i, a piece from each end at a time.
    constexpr int64_t kPiece = 16384;
    // With n at least 1 the buffers hold at least one value, which the middle-tap read below
    // needs.
    std::vector<double> front(static_cast<size_t>(std::min(kPiece, n))), back(front.size());
    for (int64_t i = 0; i < n / 2 && (symmetric || antisymmetric); i += kPiece) {
        const int64_t count = std::min(kPiece, n / 2 - i);
        // For n = 5 the count is 2: front gets taps 0 and 1, back gets taps 3 and 4. Indexing back
        // from its end then pairs tap 0 with 4 and 1 with 3.
        if (!read(i, count, front.data()) || !read(n - i - count, count, back.data())) return 0;
        for (int64_t k = 0; k < count; ++k) {
            const double a = front[k], b = back[count - 1 - k];
            symmetric = symmetric && std::fabs(a - b) <= tolerance;
            antisymmetric = antisymmetric && std::fabs(a + b) <= tolerance;
        }
    }
    // The middle tap of an odd length is its own mirror image, so antisymmetry requires it to be
    // zero; symmetry holds for any value.
    if (n % 2 == 1 && antisymmetric) {
        if (!read(n / 2, 1, front.data())) return 0;
        if (std::fabs(front[0]) > tolerance) antisymmetric = false;
    }
    return symmetric ? 1 : antisymmetric ? -1 : 0;
}

void RequireFiniteTaps(const std::vector<double>& h) {
    size_t bad = 0, first = 0;
    for (size_t i = 0; i < h.size(); ++i) {
        if (!std::isfinite(h[i])) {
            // The post-increment makes the test true only for the first bad tap, while the count
            // goes on for the message.
            if (bad++ == 0) first = i;
        }
    }
    if (bad)
        Fail("the filter's taps are not all finite (" + std::to_string(bad) + " of " +
             std::to_string(h.size()) + ", the first at tap " + std::to_string(first) +
             "): it cannot filter");
}

int32_t ChooseBlock(int32_t taps, int64_t streamFrames, bool frequencyDomain) {
    // The frequency domain transforms one block and the L - 1 samples before it at once: a
    // power of two of at least 2L - 1 (2L for a power of two of taps) and 2048. The time
    // domain's FIR state keeps its own transforms to 2L whatever the block, so its blocks
    // are long, for fewer calls.
    const int64_t smallest = frequencyDomain ? 2048 : 8192;
    // Here n is a transform size, and the block is what remains beside the taps, n - taps + 1. In
    // the time domain 5000 taps need n of at least 20000, so n becomes 32768 and the block 27769.
    // A stream of 10000 frames lets n halve to 16384, whose block of 11385 still holds it; 8192
    // would leave only 3193.
    int64_t n = smallest;
    while (n < (frequencyDomain ? 2 * int64_t(taps) - 1 : 4 * int64_t(taps)))
        n *= 2;
    // A stream that half the transform still takes in one block needs no more.
    while (streamFrames >= 0 && n / 2 >= smallest && n / 2 - taps + 1 >= streamFrames)
        n /= 2;
    // A filter no shorter than the longest block: the effect's state cuts it into
    // partitions, and for those calls of kLongFilterBlock cost no more than the longest
    // and take less memory.
    if (!frequencyDomain && taps >= kMaxBlock &&
        (streamFrames < 0 || streamFrames > kLongFilterBlock))
        return kLongFilterBlock;
    // The lower bound matters for an empty stream: with 8193 taps n can shrink to 8192, which
    // would give a block of 0.
    return static_cast<int32_t>(std::max<int64_t>(1, std::min<int64_t>(n - taps + 1, kMaxBlock)));
}

Measured MeasureResponse(EffectHost& host, double rate) {
    Measured m;
    m.filter = Summarize(host);
    BuildOrFail(host);
    m.impulse = MeasureImpulseResponse(host, std::max(m.filter.taps, 1));
    host.releaseFilter();
    // The curve starts at 10 Hz, or lower for low cutoffs, down to 1 Hz: a cutoff of 20 Hz starts
    // it at 5 Hz, one of 2 Hz at 1 Hz, and one of 300 Hz leaves it at 10.
    double low = 10.0;
    for (const auto& c : m.filter.cutoffs)
        low = std::min(low, std::max(c.hertz / 4, 1.0));
    m.curve = MagnitudeResponse(m.impulse, rate, low, rate / 2, 600);
    return m;
}

std::string ResponseTitle(const Measured& m, double rate) {
    char text[64];
    std::snprintf(text, sizeof(text), " at %.0f Hz", rate);
    return "Filter response: " + DescribeFilter(m.filter) + text;
}

} // namespace filterhost::cli
