// The LV2 plug-ins (mono and stereo) over the Filter effect: glue between the LV2
// calls and the channel filters (ChannelFilter.h), one per channel, each an effect
// instance loaded from libFilter.so (beside this library, or in the installed
// package's private folder: FILTER_LV2_PLUGIN_FROM_BUNDLE).
//
// Settings reach the effect only through new channel filters. A host with a worker
// gets them built by the worker, primed with the latest input so that they continue
// the stream, caught up over a few cycles and crossfaded in over 512 samples; run()
// then never allocates, locks, opens a file or builds. Two cases build in run()
// itself: before the first output since activation, when the controls differ from
// the built ones (so the output follows the host's settings from its first sample,
// whatever order it connected and activated in), and in hosts without a worker,
// which are offline hosts (lv2apply, ffmpeg, ecasound): their work runs inline.
//
// Threads: instantiate, activate, deactivate, restore and cleanup on the host's
// instantiation thread; run and work_response on the audio thread; work on the
// worker thread; save may run beside run() and reads only what run() publishes.
#include "ChannelFilter.h"
#include "EffectSettings.h"
#include "CustomTaps.h"
#include "Patch.h"
#include "Ports.h"
#include "Ramp.h"

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/core/lv2_util.h>
#include <lv2/log/log.h>
#include <lv2/log/logger.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

using filterhost::PluginLibrary;

namespace filterlv2 {

namespace {

constexpr int32_t kFadeLength = 512; // crossfade between filters, bypass, dry/wet and gain
constexpr size_t kMaxPath = 4096;
// A new filter further behind the stream than this goes back to the worker to catch
// up, once (a worker that stays slow would never let it in); the rest it catches up
// on the audio thread, kCatchUpPace cycles' length of samples per cycle.
constexpr int64_t kCatchUpInRun = 2048;
constexpr int kCatchUpRounds = 1;
constexpr int64_t kCatchUpPace = 4;
constexpr int32_t kDefaultCallLength = 256;

constexpr size_t kStatePath = offsetof(PersistedState, customPath);

bool Same(float a, float b) {
    return a == b || (a != a && b != b);
}

// ---- Settings as the audio thread holds them ---------------------------------------------------

// The control values and the custom filter path: fixed-size, so run() copies and
// compares them without allocating.
struct ControlSettings {
    float values[kControlCount] = {};
    char path[kMaxPath] = {};

    int32_t Int(uint32_t control) const {
        return static_cast<int32_t>(std::lround(std::min(std::max(values[control], -1e7f), 1e7f)));
    }
    int32_t FilterType() const { return Int(CONTROL_FILTER_TYPE); }
    // The band's edges in order, whichever way round they were given.
    float Low() const {
        const float a = values[CONTROL_LOW_FREQ], b = values[CONTROL_HIGH_FREQ];
        return FilterType() == FILTER_BANDPASS ? std::min(a, b) : a;
    }
    float High() const {
        const float a = values[CONTROL_LOW_FREQ], b = values[CONTROL_HIGH_FREQ];
        return FilterType() == FILTER_BANDPASS ? std::max(a, b) : b;
    }
    // The input passes when bypass is on or the host's own bypass (enabled) is.
    bool Bypassed() const {
        return values[CONTROL_BYPASS] >= 0.5f || values[CONTROL_ENABLED] < 0.5f;
    }

    // True when the two give the same build: the values the filter type leaves
    // unused do not count.
    bool SameBuild(const ControlSettings& o) const {
        if (Int(CONTROL_FILTERING) != o.Int(CONTROL_FILTERING) || FilterType() != o.FilterType())
            return false;
        const int32_t t = FilterType();
        if (t == FILTER_CUSTOM)
            return std::strcmp(path, o.path) == 0 && Int(CONTROL_NORMALIZE) == o.Int(CONTROL_NORMALIZE);
        if (Int(CONTROL_FIR_LENGTH) != o.Int(CONTROL_FIR_LENGTH)) return false;
        if (t != FILTER_HIGHPASS && !Same(Low(), o.Low())) return false;
        if (t != FILTER_LOWPASS && !Same(High(), o.High())) return false;
        return true;
    }

    FilterSettings ToFilterSettings() const {
        FilterSettings s;
        s.filtering = Int(CONTROL_FILTERING);
        s.filterType = FilterType();
        s.firLength = Int(CONTROL_FIR_LENGTH);
        s.lowFreq = Low();
        s.highFreq = High();
        return s;
    }

    // A value that is not a number counts as the control's default.
    void Sanitize() {
        for (const ControlPort& c : kControls)
            if (!std::isfinite(values[c.index])) values[c.index] = c.defaultValue;
    }

    static ControlSettings Defaults() {
        ControlSettings r;
        for (const ControlPort& c : kControls)
            r.values[c.index] = c.defaultValue;
        return r;
    }
};

// The controls as the effect's state holds them; the others stay as in base.
ControlSettings FromEffectState(const uint8_t* bytes, const char* path, const ControlSettings& base) {
    PersistedState s;
    std::memcpy(&s, bytes, kStateSize);
    ControlSettings r = base;
    r.values[CONTROL_FILTERING] = float(s.filteringMode == FILTERING_TIME ? FILTERING_TIME : FILTERING_FREQUENCY);
    r.values[CONTROL_FILTER_TYPE] =
        static_cast<float>(std::min(std::max(s.filterType, int32_t(FILTER_LOWPASS)), int32_t(FILTER_CUSTOM)));
    r.values[CONTROL_FIR_LENGTH] = static_cast<float>(s.firLength);
    const bool band = s.filterType == FILTER_BANDPASS;
    r.values[CONTROL_LOW_FREQ] = static_cast<float>(band ? s.bandLowFreq : s.lowPassFreq);
    r.values[CONTROL_HIGH_FREQ] = static_cast<float>(band ? s.bandHighFreq : s.highPassFreq);
    r.Sanitize();
    std::snprintf(r.path, sizeof r.path, "%s", path ? path : "");
    return r;
}

struct Uris {
    PatchUris patch;
    LV2_URID atomChunk, atomInt, effectState, normalize;

    void Map(LV2_URID_Map* m) {
        patch.Map(m, kCustomFilterUri);
        atomChunk = m->map(m->handle, LV2_ATOM__Chunk);
        atomInt = m->map(m->handle, LV2_ATOM__Int);
        effectState = m->map(m->handle, kEffectStateUri);
        normalize = m->map(m->handle, kNormalizeStateUri);
    }
};

// One build handed to the worker and back. Only one is out at a time.
struct Job {
    ControlSettings asked;
    uint32_t stream = 0;    // the stream (activation) it was asked in
    int64_t position = 0;   // the stream position the new filters are primed up to
    int32_t callLength = 0; // the host's block length
    std::unique_ptr<ChannelFilter> built[kMaxChannels];
    bool failed = false;
    int rounds = 0; // of catching up on the worker
};

// Worker messages: a build, more history for the job's filters, or filters to release.
struct Message {
    enum Kind : uint32_t { Build, CatchUp, Release } kind;
    Job* job;
    ChannelFilter* filters[2 * kMaxChannels];
};

struct Channel {
    InputRing ring;
    std::unique_ptr<ChannelFilter> live;
    std::unique_ptr<ChannelFilter> incoming; // catching up, then fading in
    double wet[kMaxCall], incomingOut[kMaxCall], dry[kMaxCall];
};

// What save() may read while run() goes on: the effect's state, the path and the
// normalize choice, written by the audio thread under a sequence count and read
// again by save() when the count moved. The bytes are atomics, so neither side
// ever reads a torn value without seeing the count move.
struct Published {
    static constexpr size_t kBytes = kStateSize + kMaxPath + 1;
    std::atomic<uint32_t> sequence{0};
    std::atomic<uint8_t> bytes[kBytes] = {};
};

// For hosts without a worker: the work runs inline, its answer is taken at once.
struct InlineWorker {
    LV2_Worker_Schedule schedule{};
    LV2_Handle plugin = nullptr;
};

struct Plugin {
    const PluginKind* kind = nullptr;
    int channels = 1;
    int32_t rate = 0;
    std::unique_ptr<PluginLibrary> library;

    // Ports.
    const float* controls[kControlCount] = {};
    float* latency = nullptr;
    const LV2_Atom_Sequence* control = nullptr;
    LV2_Atom_Sequence* notify = nullptr;
    const float* in[kMaxChannels] = {};
    float* out[kMaxChannels] = {};

    // Host features.
    LV2_URID_Map* map = nullptr;
    LV2_Worker_Schedule* schedule = nullptr;
    LV2_Log_Logger logger{};
    Uris uris{};
    LV2_Atom_Forge forge{};
    InlineWorker inlineWorker;

    // Audio thread.
    std::unique_ptr<Channel[]> channel; // one per audio channel (each ring is 16 MB)
    ControlSettings current;   // controls and path as last seen
    ControlSettings scheduled; // what the last build was asked for
    Job job;
    bool jobOut = false;  // the job is with the worker
    bool started = false; // output produced since activation
    bool buildAgain = false; // the last build came back unusable: ask for it again
    uint32_t stream = 0;     // counts activations
    int32_t callLength = kDefaultCallLength;
    Ramp swap{kFadeLength}, bypass{kFadeLength}, mix{kFadeLength}, gain{kFadeLength};
    float gainDb = NAN;      // output_gain as gainLinear was worked out for
    double gainLinear = 1.0;
    bool announcePath = false;
    ChannelFilter* toRelease[2 * kMaxChannels] = {}; // waiting for the worker

    Published published;
};

// ---- Helpers ----------------------------------------------------------------------------------

std::string LibraryFolder() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&LibraryFolder), &info) || !info.dli_fname) return ".";
    std::string path = info.dli_fname;
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// The state save() stores: the effect's, with the chosen file's path where the effect
// holds the copy it read (cut to what the effect keeps).
void Publish(Plugin* p, const ChannelFilter& f, const ControlSettings& r) {
    Published& s = p->published;
    uint8_t state[kStateSize];
    std::memcpy(state, f.state().data(), kStateSize);
    if (f.state()[kStatePath] != '\0') {
        std::memset(state + kStatePath, 0, kCustomPathSize);
        std::memcpy(state + kStatePath, r.path, std::min(std::strlen(r.path), size_t(kCustomPathSize - 1)));
    }
    s.sequence.fetch_add(1, std::memory_order_acq_rel); // odd: being written
    for (size_t i = 0; i < Published::kBytes; ++i) {
        const uint8_t v = i < kStateSize           ? state[i]
                          : i < kStateSize + kMaxPath ? uint8_t(r.path[i - kStateSize])
                                                      : uint8_t(r.Int(CONTROL_NORMALIZE));
        s.bytes[i].store(v, std::memory_order_relaxed);
    }
    s.sequence.fetch_add(1, std::memory_order_release);
}

void ReadPublished(Plugin* p, uint8_t* state, char* path, int32_t* normalize) {
    Published& s = p->published;
    for (;;) {
        const uint32_t before = s.sequence.load(std::memory_order_acquire);
        if (before & 1) continue;
        for (size_t i = 0; i < Published::kBytes; ++i) {
            const uint8_t v = s.bytes[i].load(std::memory_order_relaxed);
            if (i < kStateSize)
                state[i] = v;
            else if (i < kStateSize + kMaxPath)
                path[i - kStateSize] = static_cast<char>(v);
            else
                *normalize = v;
        }
        // A read-modify-write: the loads above cannot pass it.
        if (s.sequence.fetch_add(0, std::memory_order_acq_rel) == before) return;
    }
}

// Not real time: one filter per channel for r, primed up to position from the rings
// (nothing to prime at 0). False, with the reason logged, when one cannot be made.
bool MakeFilters(Plugin* p, const ControlSettings& r, int32_t callLength, int64_t position,
                 std::unique_ptr<ChannelFilter>* made) {
    std::string error;
    FilterSettings settings = r.ToFilterSettings();
    CustomTaps custom;
    std::unique_ptr<TapsFile> files[kMaxChannels];
    if (settings.filterType == FILTER_CUSTOM) {
        if (r.path[0] == '\0') {
            lv2_log_error(&p->logger, "Filter: no custom filter file is chosen; the filter stays\n");
            return false;
        }
        if (!LoadCustomTaps(r.path, p->channels, p->rate, r.Int(CONTROL_NORMALIZE), &custom,
                            &error)) {
            lv2_log_error(&p->logger, "Filter: %s; the filter stays\n", error.c_str());
            return false;
        }
    }
    for (int c = 0; c < p->channels; ++c) {
        bool linear = true;
        if (settings.filterType == FILTER_CUSTOM) {
            const std::vector<double>& taps = custom.channels[static_cast<size_t>(c)];
            files[c] = std::make_unique<TapsFile>();
            if (!files[c]->write(taps, &error)) {
                lv2_log_error(&p->logger, "Filter: %s; the filter stays\n", error.c_str());
                return false;
            }
            settings.customFile = files[c]->path();
            settings.firLength = static_cast<int32_t>(taps.size());
            linear = LinearPhase(taps);
        }
        made[c] = ChannelFilter::Build(*p->library, p->rate, callLength, settings, linear, &error);
        if (!made[c]) {
            lv2_log_error(&p->logger, "Filter: %s; the filter stays\n", error.c_str());
            return false;
        }
        made[c]->advanceTo(p->channel[c].ring, position);
    }
    return true;
}

// Builds one filter per channel right away and makes them live, dropping any fade.
bool BuildNow(Plugin* p, const ControlSettings& r) {
    std::unique_ptr<ChannelFilter> made[kMaxChannels];
    p->scheduled = r; // asked once, even when the build fails
    if (!MakeFilters(p, r, p->callLength, p->channel[0].ring.position(), made)) return false;
    for (int c = 0; c < p->channels; ++c) {
        p->channel[c].incoming.reset();
        p->channel[c].live = std::move(made[c]);
    }
    p->swap.snapTo(0);
    Publish(p, *p->channel[0].live, r);
    p->announcePath = true;
    return true;
}

// ---- Audio thread: events ------------------------------------------------------------------------

void ReadControls(Plugin* p) {
    for (int i = 0; i < kControlCount; ++i)
        if (p->controls[i] && kControls[i].kind != ControlKind::Latency)
            p->current.values[i] =
                std::isfinite(*p->controls[i]) ? *p->controls[i] : kControls[i].defaultValue;
}

void ReadMessages(Plugin* p) {
    if (!p->control || !p->map) return;
    LV2_ATOM_SEQUENCE_FOREACH(p->control, ev) {
        const PatchMessage m = DecodePatch(p->uris.patch, &ev->body);
        if (m.kind == PatchMessage::SetPath) {
            if (m.length < kMaxPath) {
                std::memcpy(p->current.path, m.path, m.length);
                p->current.path[m.length] = '\0';
            } else {
                lv2_log_warning(&p->logger, "Filter: custom filter path too long, ignored\n");
            }
        } else if (m.kind == PatchMessage::Get) {
            p->announcePath = true;
        }
    }
}

void WriteNotifications(Plugin* p) {
    if (!p->notify || !p->map) return;
    const uint32_t capacity = p->notify->atom.size;
    lv2_atom_forge_set_buffer(&p->forge, reinterpret_cast<uint8_t*>(p->notify), capacity);
    LV2_Atom_Forge_Frame sequence;
    lv2_atom_forge_sequence_head(&p->forge, &sequence, 0);
    if (p->announcePath) {
        EncodePathSet(p->uris.patch, &p->forge, p->scheduled.path);
        p->announcePath = false;
    }
    lv2_atom_forge_pop(&p->forge, &sequence);
}

// ---- Audio thread: builds ------------------------------------------------------------------------

bool Schedule(Plugin* p, const Message& m) {
    return p->schedule->schedule_work(p->schedule->handle, sizeof m, &m) == LV2_WORKER_SUCCESS;
}

void ScheduleBuild(Plugin* p) {
    Job& job = p->job;
    job.asked = p->current;
    job.failed = false;
    job.rounds = 0;
    job.position = p->channel[0].ring.position();
    job.callLength = p->callLength;
    job.stream = p->stream;
    p->scheduled = p->current; // asked once, even when the build fails
    p->buildAgain = false;
    // Out before the call: a host may run the worker and deliver its answer within it.
    p->jobOut = true;
    if (!Schedule(p, Message{Message::Build, &job, {}})) p->jobOut = false;
}

bool Releasing(const Plugin* p) {
    for (const ChannelFilter* f : p->toRelease)
        if (f) return true;
    return false;
}

// Hands a filter to the worker's release list (two of each channel at most: the one
// faded out and one built for settings that were replaced meanwhile).
void QueueRelease(Plugin* p, std::unique_ptr<ChannelFilter> f) {
    if (!f) return;
    for (ChannelFilter*& slot : p->toRelease)
        if (!slot) {
            slot = f.release();
            return;
        }
}

void ReleaseOld(Plugin* p) {
    if (!Releasing(p)) return;
    Message m{Message::Release, nullptr, {}};
    std::copy(std::begin(p->toRelease), std::end(p->toRelease), m.filters);
    if (Schedule(p, m))
        std::fill(std::begin(p->toRelease), std::end(p->toRelease), nullptr); // else next block
}

// The values the ramps move to: the input's share of the output (bypass), the
// filtered signal's share after the filter (dry/wet) and its linear gain.
double BypassTarget(const ControlSettings& r) {
    return r.Bypassed() ? 1.0 : 0.0;
}
double MixTarget(const ControlSettings& r) {
    return 1.0 - std::min(std::max(double(r.values[CONTROL_DRY_WET]), 0.0), 1.0);
}
// The linear gain of the output_gain control, worked out again only when the control
// moved (run() asks for it every block).
double GainTarget(Plugin* p) {
    const float db = p->current.values[CONTROL_OUTPUT_GAIN];
    if (db != p->gainDb) {
        p->gainDb = db;
        p->gainLinear = std::pow(10.0, std::min(double(db), double(kControls[CONTROL_OUTPUT_GAIN].maximum)) / 20.0);
    }
    return p->gainLinear;
}

// Before the first output, settings that differ from the built ones are built here,
// so that the output follows them from its first sample; later ones go to the worker.
void UpdateBuilds(Plugin* p, uint32_t frames) {
    if (frames > 0) p->callLength = static_cast<int32_t>(std::min<uint32_t>(frames, kMaxCall));
    if (!p->started) {
        if (!p->current.SameBuild(p->scheduled)) BuildNow(p, p->current);
        p->bypass.snapTo(BypassTarget(p->current));
        p->mix.snapTo(MixTarget(p->current));
        p->gain.snapTo(GainTarget(p));
        return;
    }
    ReleaseOld(p);
    if (!p->jobOut && !p->channel[0].incoming && !Releasing(p) &&
        (p->buildAgain || !p->current.SameBuild(p->scheduled)))
        ScheduleBuild(p);
}

// ---- Audio thread: ramps and render ------------------------------------------------------------------

void SetRampTargets(Plugin* p) {
    p->bypass.moveTo(BypassTarget(p->current));
    p->mix.moveTo(MixTarget(p->current));
    p->gain.moveTo(GainTarget(p));
}

// A filter that came from the worker catches up with the stream before it fades in,
// by at most kCatchUpPace cycles' length per cycle (at least kCatchUpPace times 256
// samples), so that no cycle costs more than that many filters' cycles and one.
void CatchUp(Plugin* p, int64_t position, uint32_t frames) {
    if (!p->channel[0].incoming || p->swap.moving()) return;
    bool ready = true;
    for (int c = 0; c < p->channels; ++c) {
        Channel& ch = p->channel[c];
        ready = ch.incoming->advanceTo(ch.ring, position, kCatchUpPace * std::max<int64_t>(frames, 256)) && ready;
    }
    if (ready) {
        p->swap.snapTo(0);
        p->swap.moveTo(1);
    }
}

// One piece of at most kMaxCall samples at done.
void RenderPiece(Plugin* p, uint32_t done, int32_t k) {
    const int64_t start = p->channel[0].ring.position();
    // Every input is read before any output is written: a host may hand one buffer
    // to an input and an output.
    for (int c = 0; c < p->channels; ++c) {
        Channel& ch = p->channel[c];
        if (p->in[c])
            ch.ring.write(p->in[c] + done, k);
        else
            ch.ring.writeSilence(k);
    }
    const bool fading = p->swap.moving();
    const Ramp swap = p->swap, bypass = p->bypass, mix = p->mix, gain = p->gain;
    const bool mixing = mix.moving() || mix.value() != 1.0 || gain.moving() || gain.value() != 1.0;
    const bool filteredOnly = !bypass.moving() && bypass.value() == 0.0;
    for (int c = 0; c < p->channels; ++c) {
        Channel& ch = p->channel[c];
        float* out = p->out[c] ? p->out[c] + done : nullptr;
        if (out && filteredOnly && !mixing && !fading) { // the filter alone, straight out
            ch.live->process(ch.ring, start, k, out);
            continue;
        }
        if (mixing || !filteredOnly) ch.ring.read(start, k, ch.dry);
        ch.live->process(ch.ring, start, k, ch.wet);
        if (fading) {
            ch.incoming->process(ch.ring, start, k, ch.incomingOut);
            Ramp g = swap;
            for (int32_t i = 0; i < k; ++i) {
                const double x = g.next();
                ch.wet[i] = ch.wet[i] * (1.0 - x) + ch.incomingOut[i] * x;
            }
        }
        if (mixing) {
            Ramp w = mix, v = gain;
            for (int32_t i = 0; i < k; ++i) {
                const double x = w.next();
                ch.wet[i] = (ch.dry[i] * (1.0 - x) + ch.wet[i] * x) * v.next();
            }
        }
        if (!out) continue;
        if (filteredOnly) {
            for (int32_t i = 0; i < k; ++i)
                out[i] = static_cast<float>(ch.wet[i]);
            continue;
        }
        Ramp b = bypass;
        for (int32_t i = 0; i < k; ++i) {
            const double x = b.next();
            if (x == 1.0)
                out[i] = static_cast<float>(ch.dry[i]); // the input, bit for bit
            else if (x == 0.0)
                out[i] = static_cast<float>(ch.wet[i]);
            else
                out[i] = static_cast<float>(ch.wet[i] * (1.0 - x) + ch.dry[i] * x);
        }
    }
    p->bypass.skip(k);
    p->mix.skip(k);
    p->gain.skip(k);
    if (fading) {
        p->swap.skip(k);
        if (!p->swap.moving()) { // faded in
            for (int c = 0; c < p->channels; ++c) {
                Channel& ch = p->channel[c];
                QueueRelease(p, std::move(ch.live));
                ch.live = std::move(ch.incoming);
            }
            p->swap.snapTo(0);
            ReleaseOld(p);
        }
    }
}

void Render(Plugin* p, uint32_t frames) {
    for (uint32_t done = 0; done < frames;) {
        const int32_t k = static_cast<int32_t>(std::min<uint32_t>(frames - done, kMaxCall));
        RenderPiece(p, done, k);
        done += static_cast<uint32_t>(k);
    }
}

void Run(LV2_Handle instance, uint32_t frames) {
    auto* p = static_cast<Plugin*>(instance);
    ReadControls(p);
    ReadMessages(p);
    UpdateBuilds(p, frames);
    SetRampTargets(p);
    CatchUp(p, p->channel[0].ring.position(), frames);
    Render(p, frames);
    if (frames > 0) p->started = true;

    if (p->latency) {
        const Channel& ch = p->channel[0];
        const ChannelFilter& f = p->swap.moving() ? *ch.incoming : *ch.live;
        *p->latency = p->current.Bypassed() ? 0.0f : static_cast<float>(f.latency());
    }
    WriteNotifications(p);
}

// ---- Worker ------------------------------------------------------------------------------------

LV2_Worker_Status Work(LV2_Handle instance, LV2_Worker_Respond_Function respond,
                       LV2_Worker_Respond_Handle handle, uint32_t size, const void* data) {
    auto* p = static_cast<Plugin*>(instance);
    if (size != sizeof(Message)) return LV2_WORKER_ERR_UNKNOWN;
    Message m;
    std::memcpy(&m, data, sizeof m);
    if (m.kind == Message::Release) {
        for (ChannelFilter* f : m.filters)
            delete f;
        return LV2_WORKER_SUCCESS;
    }
    Job& job = *m.job;
    // The rings up to job.position were written before the job was handed over, and
    // the audio thread writes only after it.
    if (m.kind == Message::Build) {
        try {
            job.failed = !MakeFilters(p, job.asked, job.callLength, job.position, job.built);
        } catch (const std::exception&) { // no memory for the settings
            lv2_log_error(&p->logger, "Filter: out of memory for a new filter\n");
            job.failed = true;
        }
    } else {
        for (int c = 0; c < p->channels; ++c)
            job.built[c]->advanceTo(p->channel[c].ring, job.position);
    }
    if (job.failed)
        for (auto& f : job.built)
            f.reset();
    return respond(handle, sizeof m, &m);
}

LV2_Worker_Status WorkResponse(LV2_Handle instance, uint32_t size, const void* data) {
    auto* p = static_cast<Plugin*>(instance);
    if (size != sizeof(Message)) return LV2_WORKER_ERR_UNKNOWN;
    Message m;
    std::memcpy(&m, data, sizeof m);
    Job& job = *m.job;
    p->jobOut = false;
    if (job.failed) return LV2_WORKER_SUCCESS;
    const int64_t now = p->channel[0].ring.position();
    // A restored state or a new stream replaced the build meanwhile; or the worker took
    // so long that the input it needs is gone, and it is asked for again.
    const bool replaced = !job.asked.SameBuild(p->scheduled) || job.stream != p->stream;
    if (replaced || now - job.position > InputRing::kSize / 2) {
        if (!replaced) p->buildAgain = true;
        for (int c = 0; c < p->channels; ++c)
            QueueRelease(p, std::move(job.built[c]));
        return LV2_WORKER_SUCCESS;
    }
    if (now - job.position > kCatchUpInRun && job.rounds < kCatchUpRounds) {
        // The stream ran on while the worker built: the worker feeds what came since.
        ++job.rounds;
        job.position = now;
        p->jobOut = true;
        if (Schedule(p, Message{Message::CatchUp, &job, {}})) return LV2_WORKER_SUCCESS;
        p->jobOut = false; // the rest is fed here
    }
    for (int c = 0; c < p->channels; ++c) {
        Channel& ch = p->channel[c];
        QueueRelease(p, std::move(ch.incoming));
        ch.incoming = std::move(job.built[c]);
    }
    p->swap.snapTo(0);
    Publish(p, *p->channel[0].incoming, job.asked);
    p->announcePath = true;
    return LV2_WORKER_SUCCESS;
}

const LV2_Worker_Interface kWorker = {Work, WorkResponse, nullptr};

LV2_Worker_Status InlineRespond(LV2_Worker_Respond_Handle handle, uint32_t size, const void* data) {
    return kWorker.work_response(static_cast<InlineWorker*>(handle)->plugin, size, data);
}

LV2_Worker_Status InlineSchedule(LV2_Worker_Schedule_Handle handle, uint32_t size,
                                 const void* data) {
    auto* w = static_cast<InlineWorker*>(handle);
    return kWorker.work(w->plugin, &InlineRespond, w, size, data);
}

// ---- State --------------------------------------------------------------------------------------

LV2_State_Status SaveOrThrow(LV2_Handle instance, LV2_State_Store_Function store,
                             LV2_State_Handle handle, uint32_t,
                             const LV2_Feature* const* features) {
    auto* p = static_cast<Plugin*>(instance);
    if (!p->map) return LV2_STATE_ERR_NO_FEATURE;
    uint8_t state[kStateSize];
    std::unique_ptr<char[]> path(new char[kMaxPath]);
    int32_t normalize = 0;
    ReadPublished(p, state, path.get(), &normalize);
    store(handle, p->uris.effectState, state, kStateSize, p->uris.atomChunk,
          LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    store(handle, p->uris.normalize, &normalize, sizeof normalize, p->uris.atomInt,
          LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    if (path[0] == '\0') return LV2_STATE_SUCCESS;

    LV2_State_Map_Path* mapPath = nullptr;
    LV2_State_Free_Path* freePath = nullptr;
    lv2_features_query(features, LV2_STATE__mapPath, &mapPath, false, LV2_STATE__freePath,
                       &freePath, false, nullptr);
    char* abstract = mapPath ? mapPath->abstract_path(mapPath->handle, path.get()) : nullptr;
    const char* stored = abstract ? abstract : path.get();
    store(handle, p->uris.patch.customFilter, stored, std::strlen(stored) + 1,
          p->uris.patch.atomPath, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    if (abstract) {
        if (freePath)
            freePath->free_path(freePath->handle, abstract);
        else
            std::free(abstract);
    }
    return LV2_STATE_SUCCESS;
}

LV2_State_Status RestoreOrThrow(LV2_Handle instance, LV2_State_Retrieve_Function retrieve,
                                LV2_State_Handle handle, uint32_t,
                                const LV2_Feature* const* features) {
    auto* p = static_cast<Plugin*>(instance);
    if (!p->map) return LV2_STATE_ERR_NO_FEATURE;
    size_t size = 0;
    uint32_t type = 0, flags = 0;
    const void* state = retrieve(handle, p->uris.effectState, &size, &type, &flags);
    if (!state || size != static_cast<size_t>(kStateSize) || type != p->uris.atomChunk)
        return LV2_STATE_ERR_NO_PROPERTY;
    ControlSettings base = p->current;
    const void* normalize = retrieve(handle, p->uris.normalize, &size, &type, &flags);
    if (normalize && size == sizeof(int32_t) && type == p->uris.atomInt) {
        int32_t v;
        std::memcpy(&v, normalize, sizeof v);
        base.values[CONTROL_NORMALIZE] = static_cast<float>(v);
    }

    std::string path;
    const void* stored = retrieve(handle, p->uris.patch.customFilter, &size, &type, &flags);
    if (stored && type == p->uris.patch.atomPath && size > 0) {
        const std::string abstract(static_cast<const char*>(stored),
                                   strnlen(static_cast<const char*>(stored), size));
        LV2_State_Map_Path* mapPath = nullptr;
        lv2_features_query(features, LV2_STATE__mapPath, &mapPath, false, nullptr);
        char* absolute =
            mapPath ? mapPath->absolute_path(mapPath->handle, abstract.c_str()) : nullptr;
        path = absolute ? absolute : abstract;
        std::free(absolute);
    }
    if (path.size() >= kMaxPath) return LV2_STATE_ERR_UNKNOWN;
    const ControlSettings r = FromEffectState(static_cast<const uint8_t*>(state), path.c_str(), base);
    p->current = r;
    if (!BuildNow(p, r)) return LV2_STATE_ERR_UNKNOWN;
    return LV2_STATE_SUCCESS;
}

// ---- Lifetime ---------------------------------------------------------------------------------------

LV2_Handle InstantiateOrThrow(const LV2_Descriptor* descriptor, double rate, const char*,
                              const LV2_Feature* const* features) {
    std::unique_ptr<Plugin> p(new (std::nothrow) Plugin());
    if (!p) return nullptr;
    for (const PluginKind& k : kPlugins)
        if (std::strcmp(descriptor->URI, k.uri) == 0) p->kind = &k;
    if (!p->kind || !(rate >= 1 && rate <= 10000000)) return nullptr;
    p->channels = p->kind->channels;
    p->rate = static_cast<int32_t>(std::lround(rate));
    p->channel.reset(new Channel[static_cast<size_t>(p->channels)]);

    LV2_Log_Log* log = nullptr;
    lv2_features_query(features, LV2_LOG__log, &log, false, LV2_URID__map, &p->map, false,
                       LV2_WORKER__schedule, &p->schedule, false, nullptr);
    lv2_log_logger_init(&p->logger, p->map, log);
    if (p->map) {
        p->uris.Map(p->map);
        lv2_atom_forge_init(&p->forge, p->map);
    }
    if (!p->schedule) {
        p->inlineWorker.plugin = p.get();
        p->inlineWorker.schedule = {&p->inlineWorker, &InlineSchedule};
        p->schedule = &p->inlineWorker.schedule;
    }

    std::string error;
    p->library = PluginLibrary::Open(LibraryFolder() + "/" FILTER_LV2_PLUGIN_FROM_BUNDLE, &error);
    if (!p->library) {
        lv2_log_error(&p->logger, "Filter: %s\n", error.c_str());
        return nullptr;
    }
    p->current = ControlSettings::Defaults();
    if (!BuildNow(p.get(), p->current)) return nullptr;
    return p.release();
}

void ConnectPort(LV2_Handle instance, uint32_t port, void* data) {
    auto* p = static_cast<Plugin*>(instance);
    for (const ControlPort& c : kControls)
        if (ControlPortIndex(c.index, p->channels) == port) {
            if (c.kind == ControlKind::Latency)
                p->latency = static_cast<float*>(data);
            else
                p->controls[c.index] = static_cast<const float*>(data);
            return;
        }
    if (port == PORT_CONTROL) {
        p->control = static_cast<const LV2_Atom_Sequence*>(data);
    } else if (port == PORT_NOTIFY) {
        p->notify = static_cast<LV2_Atom_Sequence*>(data);
    } else {
        const uint32_t c = port - PORT_AUDIO;
        const uint32_t n = static_cast<uint32_t>(p->channels);
        if (c < n)
            p->in[c] = static_cast<const float*>(data);
        else if (c < 2 * n)
            p->out[c - n] = static_cast<float*>(data);
    }
}

// A new stream: the controls as connected take effect at once, the histories start
// from silence (the first call of each filter brings it there). A build still with
// the worker belongs to the old stream, and the worker may still be reading the
// rings' samples up to its position: the new stream then starts just after that
// position one ring's length back, so that its samples land where the worker reads
// none for as long as they would in a running stream (positions are counted, not
// stored: a stream may start below 0).
void ActivateOrThrow(LV2_Handle instance) {
    auto* p = static_cast<Plugin*>(instance);
    ReadControls(p);
    ++p->stream;
    const int64_t start = p->jobOut ? p->job.position + 1 - InputRing::kSize : 0;
    for (int c = 0; c < p->channels; ++c)
        p->channel[c].ring.restart(start);
    if (p->jobOut || !p->current.SameBuild(p->scheduled)) BuildNow(p, p->current);
    for (int c = 0; c < p->channels; ++c) {
        Channel& ch = p->channel[c];
        if (ch.incoming) { // finish the fade at once
            QueueRelease(p, std::move(ch.live));
            ch.live = std::move(ch.incoming);
        }
        ch.live->advanceTo(ch.ring, start);
    }
    p->swap.snapTo(0);
    p->started = false;
}

// The entry points that obtain memory: nothing may unwind into the host.
LV2_State_Status Save(LV2_Handle instance, LV2_State_Store_Function store, LV2_State_Handle handle,
                      uint32_t flags, const LV2_Feature* const* features) {
    try {
        return SaveOrThrow(instance, store, handle, flags, features);
    } catch (const std::exception&) {
        return LV2_STATE_ERR_UNKNOWN;
    }
}

LV2_State_Status Restore(LV2_Handle instance, LV2_State_Retrieve_Function retrieve,
                         LV2_State_Handle handle, uint32_t flags,
                         const LV2_Feature* const* features) {
    try {
        return RestoreOrThrow(instance, retrieve, handle, flags, features);
    } catch (const std::exception&) {
        return LV2_STATE_ERR_UNKNOWN;
    }
}

LV2_Handle Instantiate(const LV2_Descriptor* descriptor, double rate, const char* bundle,
                       const LV2_Feature* const* features) {
    try {
        return InstantiateOrThrow(descriptor, rate, bundle, features);
    } catch (const std::exception&) {
        return nullptr;
    }
}

void Activate(LV2_Handle instance) {
    try {
        ActivateOrThrow(instance);
    } catch (const std::exception&) { // the filters that were live stay
    }
}

void Deactivate(LV2_Handle) {}

void Cleanup(LV2_Handle instance) {
    auto* p = static_cast<Plugin*>(instance);
    for (ChannelFilter* f : p->toRelease)
        delete f;
    delete p;
}

const void* ExtensionData(const char* uri) {
    static const LV2_State_Interface state = {Save, Restore};
    if (!std::strcmp(uri, LV2_WORKER__interface)) return &kWorker;
    if (!std::strcmp(uri, LV2_STATE__interface)) return &state;
    return nullptr;
}

const LV2_Descriptor kDescriptors[] = {
    {kMonoUri, Instantiate, ConnectPort, Activate, Run, Deactivate, Cleanup, ExtensionData},
    {kStereoUri, Instantiate, ConnectPort, Activate, Run, Deactivate, Cleanup, ExtensionData},
};

} // namespace

} // namespace filterlv2

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index < 2 ? &filterlv2::kDescriptors[index] : nullptr;
}
