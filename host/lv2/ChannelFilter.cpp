#include "ChannelFilter.h"

#include "EffectSettings.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <exception>

namespace filterlv2 {

namespace {

constexpr size_t kStateFirLength = offsetof(PersistedState, firLength);
constexpr size_t kStatePath = offsetof(PersistedState, customPath);

int32_t StateFirLength(const std::array<uint8_t, kStateSize>& s) {
    int32_t v;
    std::memcpy(&v, s.data() + kStateFirLength, sizeof v);
    return v;
}

// The ChannelFilter is handed to LoadEffect as its two host words, which the effect
// keeps in its header before it first calls back.
void SplitPointer(const void* p, int32_t* a, int32_t* b) {
    const uint64_t v = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
    *a = static_cast<int32_t>(static_cast<uint32_t>(v));
    *b = static_cast<int32_t>(static_cast<uint32_t>(v >> 32));
}

void* JoinPointer(int32_t a, int32_t b) {
    const uint64_t v = uint64_t(static_cast<uint32_t>(a)) | (uint64_t(static_cast<uint32_t>(b)) << 32);
    return reinterpret_cast<void*>(static_cast<uintptr_t>(v));
}

} // namespace

bool LinearPhase(const std::vector<double>& h) {
    if (h.empty()) return true;
    double peak = 0;
    for (double v : h)
        peak = std::max(peak, std::fabs(v));
    const double tolerance = peak * 1e-9;
    bool symmetric = true, antisymmetric = true;
    for (size_t i = 0, j = h.size() - 1; i < j; ++i, --j) {
        symmetric = symmetric && std::fabs(h[i] - h[j]) <= tolerance;
        antisymmetric = antisymmetric && std::fabs(h[i] + h[j]) <= tolerance;
    }
    return symmetric || antisymmetric;
}

// ---- InputRing --------------------------------------------------------------------------

// Every page is written here, so that the audio thread's writes never take a page
// fault (the system hands out a large allocation's pages only when first touched).
InputRing::InputRing() : data_(new float[static_cast<size_t>(kSize)]) {
    std::memset(data_.get(), 0, static_cast<size_t>(kSize) * sizeof(float));
}

void InputRing::restart(int64_t position) {
    start_.store(position, std::memory_order_relaxed);
    position_.store(position, std::memory_order_release);
}

void InputRing::write(const float* samples, int32_t n) {
    const int64_t position = position_.load(std::memory_order_relaxed);
    const size_t at = static_cast<size_t>(position & (kSize - 1));
    const size_t first = std::min(static_cast<size_t>(n), static_cast<size_t>(kSize) - at);
    std::memcpy(data_.get() + at, samples, first * sizeof(float));
    std::memcpy(data_.get(), samples + first, (static_cast<size_t>(n) - first) * sizeof(float));
    position_.store(position + n, std::memory_order_release);
}

void InputRing::writeSilence(int32_t n) {
    const int64_t position = position_.load(std::memory_order_relaxed);
    for (int32_t i = 0; i < n; ++i)
        data_[static_cast<size_t>((position + i) & (kSize - 1))] = 0.0f;
    position_.store(position + n, std::memory_order_release);
}

void InputRing::read(int64_t from, int32_t n, double* out) const {
    const int64_t start = start_.load(std::memory_order_relaxed);
    int32_t i = 0;
    for (; i < n && from + i < start; ++i) // before the stream began
        out[i] = 0.0;
    while (i < n) {
        const size_t at = static_cast<size_t>((from + i) & (kSize - 1));
        const int32_t run = static_cast<int32_t>(std::min<int64_t>(n - i, kSize - int64_t(at)));
        const float* src = data_.get() + at;
        for (int32_t j = 0; j < run; ++j)
            out[i + j] = src[j];
        i += run;
    }
}

const float* InputRing::span(int64_t from, int32_t n) const {
    if (from < start_.load(std::memory_order_relaxed)) return nullptr;
    const size_t at = static_cast<size_t>(from & (kSize - 1));
    return at + static_cast<size_t>(n) <= static_cast<size_t>(kSize) ? data_.get() + at : nullptr;
}

// ---- Build -------------------------------------------------------------------------------------

std::unique_ptr<ChannelFilter> ChannelFilter::Build(const filterhost::PluginLibrary& library,
                                                    int32_t sampleRate, int32_t callLength,
                                                    const FilterSettings& settings,
                                                    bool linearPhase, std::string* error) {
    try {
        return BuildOrThrow(library, sampleRate, callLength, settings, linearPhase, error);
    } catch (const std::exception& x) { // memory: nothing may unwind into the host
        *error = std::string("the build failed: ") + x.what();
        return nullptr;
    }
}

std::unique_ptr<ChannelFilter> ChannelFilter::BuildOrThrow(const filterhost::PluginLibrary& library,
                                                           int32_t sampleRate, int32_t callLength,
                                                           const FilterSettings& settings,
                                                           bool linearPhase, std::string* error) {
    std::unique_ptr<ChannelFilter> f(new ChannelFilter());
    f->rate_ = sampleRate;
    f->callLength_ = std::min(std::max(callLength, 1), kMaxCall);
    f->in_.assign(static_cast<size_t>(kMaxCall), 0.0);
    f->out_.assign(static_cast<size_t>(kMaxCall), 0.0);
    f->inRecord_ = PlayBufferRecord(f->callLength_);
    f->outRecord_ = PlayBufferRecord(f->callLength_);
    f->inRecord_.data = f->in_.data();
    f->outRecord_.data = f->out_.data();

    int32_t a = 0, b = 0;
    SplitPointer(f.get(), &a, &b);
    f->effect_ = library.loadEffect()(&ChannelFilter::Callback, a, b);
    if (!f->effect_) {
        *error = "the plug-in could not create an effect instance";
        return nullptr;
    }
    ZelEffect* e = f->effect_;
    const EffectSlots& slots = *e->slots;
    slots.registerParameters(e);

    // The filter type first, then the values that stand for its cutoffs; twice
    // through, so that a band edge that the other, older edge refused is taken the
    // second time.
    for (int pass = 0; pass < 2; ++pass) {
        int32_t mode = settings.filtering, type = settings.filterType, length = settings.firLength;
        double low = settings.lowFreq, high = settings.highFreq;
        slots.setParameter(e, PARAM_FILTERING, &mode, 0);
        slots.setParameter(e, PARAM_FILTER_TYPE, &type, 0);
        slots.setParameter(e, PARAM_FIRLEN, &length, 0);
        slots.setParameter(e, PARAM_LOW_FREQ, &low, 0);
        slots.setParameter(e, PARAM_HIGH_FREQ, &high, 0);
    }

    if (!settings.customFile.empty()) {
        if (settings.customFile.size() >= static_cast<size_t>(kCustomPathSize)) {
            *error = "the custom filter's path is longer than the effect keeps (" +
                     std::to_string(kCustomPathSize - 1) + " bytes)";
            return nullptr;
        }
        // As the editor does with a chosen file: the path, and the file's tap count as
        // the FIR length; the effect reads the file at the build.
        f->stateIo_.clear();
        slots.saveState(e);
        if (f->stateIo_.size() != static_cast<size_t>(kStateSize)) {
            *error = "the effect saved a state of an unexpected size";
            return nullptr;
        }
        PersistedState state;
        std::memcpy(&state, f->stateIo_.data(), kStateSize);
        state.firLength = settings.firLength;
        std::memset(state.customPath, 0, sizeof state.customPath);
        std::memcpy(state.customPath, settings.customFile.data(), settings.customFile.size());
        std::memcpy(f->stateIo_.data(), &state, kStateSize);
        slots.loadState(e);
    }

    f->stateIo_.clear();
    slots.saveState(e);
    if (f->stateIo_.size() != static_cast<size_t>(kStateSize)) {
        *error = "the effect saved a state of an unexpected size";
        return nullptr;
    }
    std::copy(f->stateIo_.begin(), f->stateIo_.end(), f->state_.begin());
    if (!settings.customFile.empty() && f->state_[kStatePath] == '\0') {
        *error = "the effect refused the custom filter " + settings.customFile;
        return nullptr;
    }
    f->taps_ = std::max(StateFirLength(f->state_), 1);
    slots.getParameter(e, PARAM_FILTERING, &f->filtering_);
    slots.buildFilter(e);
    if (f->outOfMemory_) {
        *error = "not enough memory to build a filter of " + std::to_string(f->taps_) + " taps";
        return nullptr;
    }
    f->latency_ = linearPhase ? (f->taps_ - 1) / 2 : 0;
    return f;
}

ChannelFilter::~ChannelFilter() {
    if (!effect_) return;
    effect_->slots->releaseFilter(effect_);
    effect_->slots->destroy(effect_, 1);
}

// ---- Callback ------------------------------------------------------------------------------------

int32_t FILTER_CDECL ChannelFilter::Callback(ZelEffect* effect, int32_t request, HostArg a,
                                             HostArg b) {
    if (!effect) return 0;
    auto* self = static_cast<ChannelFilter*>(JoinPointer(effect->hostValueA, effect->hostValueB));
    return self ? self->answer(request, a, b) : 0;
}

// The effect's requests: a Play Buffer pin of doubles at the call length, the
// stream's values, and the state chunks in order. Nothing runs while a filter is
// built, and it is never suspended, so the rest is acknowledged.
int32_t ChannelFilter::answer(int32_t request, HostArg a, HostArg b) {
    switch (request) {
    case HOST_GET_STREAM_VALUE:
        return a == 0 ? callLength_ : a == 1 ? rate_ : 0;
    case HOST_GET_INPUT_FORMAT:
        if (b) *reinterpret_cast<StreamFormat*>(b) = PlayBufferRecord(callLength_);
        return 0;
    case HOST_INPUT_COUNT:
    case HOST_OUTPUT_COUNT:
        return 1;
    case HOST_OUT_OF_MEMORY:
        outOfMemory_ = true;
        return 0;
    case HOST_WRITE_STATE:
        if (a > 0 && b) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(b);
            stateIo_.insert(stateIo_.end(), bytes, bytes + a);
        }
        return 0;
    case HOST_READ_STATE:
        if (a > 0 && b) {
            auto* out = reinterpret_cast<uint8_t*>(b);
            const size_t n = static_cast<size_t>(a);
            for (size_t i = 0; i < n; ++i)
                out[i] = stateCursor_ < stateIo_.size() ? stateIo_[stateCursor_++] : 0;
        }
        return 0;
    default:
        return 0;
    }
}

// ---- Processing --------------------------------------------------------------------------------

void ChannelFilter::call(int32_t count) {
    called_ = true;
    inRecord_.count = inRecord_.secondCount = count;
    outRecord_.count = outRecord_.secondCount = count;
    effect_->slots->processBlock(effect_, inPins_, outPins_, 0);
}

// In calls of the host's block length at most, so that the first call the effect
// sees is one like those that follow. The effect reads the ring's floats in place
// where they lie end to end (a vector pin of floats), and writes into out itself,
// as doubles (a Play Buffer pin) or as floats (a vector pin).
void ChannelFilter::feed(const InputRing& ring, int64_t from, int32_t count, void* out,
                         bool floats) {
    const int32_t piece = out ? kMaxCall : callLength_;
    outRecord_.flags = out && floats ? FORMAT_VECTOR | FORMAT_FLOAT32 : FORMAT_PLAY_BUFFER;
    const size_t sampleSize = floats ? sizeof(float) : sizeof(double);
    while (count > 0) {
        const int32_t n = std::min(count, piece);
        if (const float* samples = ring.span(from, n)) {
            inRecord_.flags = FORMAT_VECTOR | FORMAT_FLOAT32;
            inRecord_.data = const_cast<float*>(samples);
        } else {
            ring.read(from, n, in_.data());
            inRecord_.flags = FORMAT_PLAY_BUFFER;
            inRecord_.data = in_.data();
        }
        outRecord_.data = out ? out : out_.data();
        call(n);
        if (out) out = static_cast<uint8_t*>(out) + size_t(n) * sampleSize;
        from += n;
        count -= n;
    }
}

bool ChannelFilter::advanceTo(const InputRing& ring, int64_t position, int64_t limit) {
    if (position == next_) return true;
    if (position < next_) next_ = position - (taps_ - 1); // a new stream: its L - 1 samples before
    // Older samples than L - 1 before position leave no trace in its output. A filter
    // that has had no call yet takes whole calls of the host's block length (a few
    // older samples more), so that its first call is one like those that follow.
    int64_t history = taps_ - 1;
    if (!called_) history = (history + callLength_ - 1) / callLength_ * callLength_;
    const int64_t from = called_ ? std::max(next_, position - history) : position - history;
    const int64_t to = position - from > limit ? from + std::max<int64_t>(limit, 0) : position;
    for (int64_t at = from; at < to;) {
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(to - at, kMaxCall));
        feed(ring, at, n, nullptr, false);
        at += n;
    }
    next_ = to;
    return to == position;
}

void ChannelFilter::process(const InputRing& ring, int64_t start, int32_t count, void* out,
                            bool floats) {
    if (count <= 0) return;
    if (start != next_) advanceTo(ring, start);
    feed(ring, start, count, out, floats);
    next_ = start + count;
}

} // namespace filterlv2
