#include "Engine.h"

#include "ReadableFile.h"
#include "ZelEffect.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>

namespace filterlv2 {

namespace {

// The engine whose slot 3 runs on this thread. Initial-exec: the plug-in is loaded
// with dlopen, and a dynamic TLS block would be allocated on a thread's first use.
__attribute__((tls_model("initial-exec"))) thread_local const Engine* processing = nullptr;

// Offsets in the effect's persisted state.
constexpr size_t kStateFirLength = 32;
constexpr size_t kStatePath = 44;

int32_t StateInt(const std::array<uint8_t, kStateSize>& s, size_t offset) {
    int32_t v;
    std::memcpy(&v, s.data() + offset, sizeof v);
    return v;
}

// Taps of a .flt file: at most kMaxTaps + 1 are read, so that a longer file shows.
bool ReadTaps(const std::string& path, std::vector<double>* taps, std::string* error) {
    // Never a blocking open: a FIFO or device named here would stall the worker or run().
    filterfiles::Opened opened;
    std::FILE* f = filterfiles::OpenFileForReading(path.c_str(), filterfiles::Accept::RegularFiles,
                                                   &opened);
    if (!f) {
        *error = "cannot open the custom filter " + path + ": " + filterfiles::Describe(opened);
        return false;
    }
    taps->assign(static_cast<size_t>(kMaxTaps) + 1, 0.0);
    size_t n = std::fread(taps->data(), sizeof(double), taps->size(), f);
    std::fclose(f);
    taps->resize(n);
    if (n == 0) {
        *error = path + " holds no tap (a .flt file is a sequence of 8-byte doubles)";
        return false;
    }
    if (n > static_cast<size_t>(kMaxTaps)) {
        *error = path + " holds more than " + std::to_string(kMaxTaps) + " taps";
        return false;
    }
    return true;
}

// Symmetric or antisymmetric taps delay every frequency by (L - 1) / 2 samples.
bool LinearPhase(const std::vector<double>& h) {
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

int32_t PowerOfTwoAtLeast(int32_t n) {
    int32_t p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

} // namespace

// ---- InputRing --------------------------------------------------------------------------

InputRing::InputRing() : data_(static_cast<size_t>(kSize), 0.0) {}

void InputRing::restart(int64_t position) {
    std::fill(data_.begin(), data_.end(), 0.0);
    position_ = position;
}

void InputRing::write(const float* samples, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        data_[static_cast<size_t>((position_ + i) & (kSize - 1))] = samples[i];
    position_ += n;
}

void InputRing::write(const double* samples, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        data_[static_cast<size_t>((position_ + i) & (kSize - 1))] = samples[i];
    position_ += n;
}

void InputRing::read(int64_t from, int32_t n, double* out) const {
    int32_t i = 0;
    for (; i < n && from + i < 0; ++i) // before the stream began
        out[i] = 0.0;
    while (i < n) {
        const size_t at = static_cast<size_t>((from + i) & (kSize - 1));
        const int32_t run = static_cast<int32_t>(std::min<int64_t>(n - i, kSize - int64_t(at)));
        std::memcpy(out + i, data_.data() + at, sizeof(double) * static_cast<size_t>(run));
        i += run;
    }
}

// ---- Settings ------------------------------------------------------------------------------

int32_t BlockLengthFor(int32_t taps) {
    return std::max(PowerOfTwoAtLeast(std::min(std::max(taps - 1, 1), kMaxTaps)), 256);
}

int32_t Engine::HistoryNeeded(int32_t filtering, int32_t filterType, int32_t firLength) {
    if (filtering != 0) return 0; // the first window brings its own history
    if (filterType == 3) return kMaxTaps - 1;
    return std::min(std::max(firLength, 1), kMaxTaps) - 1;
}

// ---- Build -------------------------------------------------------------------------------------

std::unique_ptr<Engine> Engine::Build(const filterhost::PluginLibrary& library, int32_t sampleRate,
                                      const Settings& settings, std::string* error) {
    try {
        return BuildOrThrow(library, sampleRate, settings, error);
    } catch (const std::exception& x) { // memory: nothing may unwind into the host
        *error = std::string("the build failed: ") + x.what();
        return nullptr;
    }
}

std::unique_ptr<Engine> Engine::BuildOrThrow(const filterhost::PluginLibrary& library,
                                             int32_t sampleRate, const Settings& settings,
                                             std::string* error) {
    std::unique_ptr<Engine> e(new Engine());
    e->rate_ = sampleRate;

    e->host_ = std::make_unique<filterhost::EffectHost>(library);
    filterhost::EffectHost& host = *e->host_;
    host.setRecording(false);
    host.setSampleRate(sampleRate);
    if (!host.create(0, 0, &Engine::Callback)) {
        *error = "the plug-in could not create an effect instance";
        return nullptr;
    }
    e->effect_ = host.effect();
    host.registerParameters();

    // Twice through: the frequencies stand for the cutoffs of the type set before
    // them, and a band edge that the other, older edge refused is taken the second time.
    for (int pass = 0; pass < 2; ++pass) {
        for (const Settings::Assignment& a : settings.assignments) {
            const filterhost::ParameterInfo* info = host.parameter(a.parameter);
            if (!info) continue;
            if (info->valueType == PARAM_TYPE_DOUBLE) {
                double v = a.value;
                host.setParameter(a.parameter, &v);
            } else if (info->valueType == PARAM_TYPE_INT32 ||
                       info->valueType == PARAM_TYPE_SWITCH) {
                int32_t v =
                    static_cast<int32_t>(std::lround(std::min(std::max(a.value, -1e7), 1e7)));
                host.setParameter(a.parameter, &v);
            }
        }
    }

    int32_t type = -1;
    host.getParameter(PARAM_FILTER_TYPE, &type);
    const bool isCustom = type == 3;
    std::vector<double> custom;
    if (isCustom && !settings.customPath.empty()) {
        if (settings.customPath.size() >= static_cast<size_t>(kCustomPathSize)) {
            *error = "the custom filter's path is longer than the effect keeps (" +
                     std::to_string(kCustomPathSize - 1) + " bytes)";
            return nullptr;
        }
        if (!ReadTaps(settings.customPath, &custom, error)) return nullptr;
        // As the editor does with a chosen file: the path, and the file's tap count as
        // the FIR length; the effect reads the file at the build.
        host.saveState();
        std::vector<uint8_t> state = host.stateBytes();
        if (state.size() != static_cast<size_t>(kStateSize)) {
            *error = "the effect saved a state of an unexpected size";
            return nullptr;
        }
        const int32_t taps = static_cast<int32_t>(custom.size());
        std::memcpy(state.data() + kStateFirLength, &taps, sizeof taps);
        std::memset(state.data() + kStatePath, 0, static_cast<size_t>(kCustomPathSize));
        std::memcpy(state.data() + kStatePath, settings.customPath.data(),
                    settings.customPath.size());
        host.setStateBytes(std::move(state));
        host.loadState();
    }

    host.saveState();
    if (host.stateBytes().size() != static_cast<size_t>(kStateSize)) {
        *error = "the effect saved a state of an unexpected size";
        return nullptr;
    }
    std::copy(host.stateBytes().begin(), host.stateBytes().end(), e->state_.begin());
    e->taps_ = std::max(StateInt(e->state_, kStateFirLength), 1);
    host.getParameter(PARAM_FILTERING, &e->filtering_);
    e->block_ = BlockLengthFor(e->taps_);
    host.setBlockLength(e->block_);
    host.buildFilter();

    // Designed taps are symmetric; a custom filter's are looked at.
    const bool linear = !isCustom || custom.empty() || LinearPhase(custom);
    e->latency_ = linear ? (e->taps_ - 1) / 2 : 0;

    e->in_.assign(static_cast<size_t>(e->block_), 0.0);
    e->out_.assign(static_cast<size_t>(e->block_), 0.0);
    for (StreamFormat* r : {&e->inRecord_, &e->outRecord_})
        *r = filterhost::EffectHost::PlayBufferFormat(e->block_);
    e->inRecord_.data = e->in_.data();
    e->outRecord_.data = e->out_.data();
    return e;
}

Engine::~Engine() {
    if (host_ && effect_) host_->releaseFilter();
}

// ---- Processing --------------------------------------------------------------------------------

int32_t FILTER_CDECL Engine::Callback(ZelEffect* effect, int32_t request, HostArg a, HostArg b) {
    const Engine* e = processing;
    if (e && e->effect_ == effect) {
        // Slot 3 asks only for the block length.
        if (request == HOST_GET_STREAM_VALUE) return a == 0 ? e->block_ : a == 1 ? e->rate_ : 0;
        return 0;
    }
    return filterhost::HostCallbackEntry(effect, request, a, b);
}

void Engine::call(int32_t inCount, int32_t outCount) {
    inRecord_.count = inRecord_.secondCount = inCount;
    outRecord_.count = outRecord_.secondCount = outCount;
    const Engine* outer = processing;
    processing = this;
    effect_->slots->processBlock(effect_, inPins_, outPins_, 0);
    processing = outer;
}

void Engine::feedTime(const InputRing& ring, int64_t from, int32_t count, double* out) {
    while (count > 0) {
        const int32_t n = std::min(count, block_);
        ring.read(from, n, in_.data());
        call(n, n);
        if (out) std::memcpy(out, out_.data(), sizeof(double) * static_cast<size_t>(n));
        from += n;
        count -= n;
        if (out) out += n;
    }
}

// Each call filters exactly its own samples whatever their count, so a block goes
// through in calls of at most b samples. After a break in the stream the b samples
// before it go through first, as history (b >= L - 1), with their output unused.
void Engine::processFrequency(const InputRing& ring, int64_t start, int32_t count, double* out) {
    const int32_t b = block_;
    if (!windowed_) {
        ring.read(start - b, b, in_.data());
        call(b, b);
        windowed_ = true;
    }
    while (count > 0) {
        const int32_t k = std::min(count, b);
        ring.read(start, k, in_.data());
        call(k, k);
        if (out) {
            std::memcpy(out, out_.data(), sizeof(double) * static_cast<size_t>(k));
            out += k;
        }
        start += k;
        count -= k;
    }
}

void Engine::process(const InputRing& ring, int64_t start, int32_t count, double* out) {
    if (count <= 0) return;
    if (start != next_) {
        if (filtering_ == 0)
            feedTime(ring, start - (taps_ - 1), taps_ - 1, nullptr);
        else
            windowed_ = false;
    }
    if (filtering_ == 0)
        feedTime(ring, start, count, out);
    else
        processFrequency(ring, start, count, out);
    next_ = start + count;
}

void Engine::advanceTo(const InputRing& ring, int64_t position) {
    if (position == next_) return;
    if (filtering_ != 0) { // the next window brings its history
        windowed_ = false;
        next_ = position;
        return;
    }
    if (next_ != INT64_MIN && next_ < position && position - next_ < taps_) {
        feedTime(ring, next_, static_cast<int32_t>(position - next_), nullptr);
    } else {
        feedTime(ring, position - (taps_ - 1), taps_ - 1, nullptr);
    }
    next_ = position;
}

} // namespace filterlv2
