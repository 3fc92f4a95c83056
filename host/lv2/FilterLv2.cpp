// The LV2 plug-ins (mono and stereo) over the Filter effect: each channel runs one
// effect instance, loaded from libFilter.so (beside this library, or in the installed
// package's private folder: FILTER_LV2_PLUGIN_FROM_BUNDLE) and driven through its
// exported table. Settings reach the effect only through a new instance, built
// by the worker and swapped in with a short crossfade; run() never allocates, locks,
// opens a file or builds.
//
// Threads: instantiate, activate, deactivate, restore and cleanup on the host's
// instantiation thread; run and work_response on the audio thread; work on the
// worker thread; save may run beside run() and reads only what run() publishes.
#include "Engine.h"
#include "OwnWorker.h"
#include "Ports.h"

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/log/logger.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

using filterhost::PluginLibrary;

namespace filterlv2 {

namespace {

constexpr int32_t kChunk = 1024;     // samples worked through at a time
constexpr int32_t kFadeLength = 512; // crossfade between instances, and for bypass
constexpr size_t kMaxPath = 4096;
// A new time-domain instance further behind the stream than this goes back to the
// worker to catch up, so that run() never feeds it more.
constexpr int64_t kCatchUpInRun = 2048;

// ---- Settings as the audio thread holds them ---------------------------------------------------

// The control values and the custom filter path: fixed-size, so run() copies and
// compares them without allocating.
struct Request {
    float values[kControlInputCount] = {};
    char path[kMaxPath] = {};

    int32_t Int(uint32_t port) const {
        return static_cast<int32_t>(std::lround(std::min(std::max(values[port], -1e7f), 1e7f)));
    }
    int32_t FilterType() const { return Int(PORT_FILTER_TYPE); }

    // True when the two give the same build: the values the filter type leaves
    // unused do not count.
    bool SameBuild(const Request& o) const {
        if (Int(PORT_FILTERING) != o.Int(PORT_FILTERING) || FilterType() != o.FilterType())
            return false;
        const int32_t t = FilterType();
        if (t == 3) return std::strcmp(path, o.path) == 0;
        if (Int(PORT_FIR_LENGTH) != o.Int(PORT_FIR_LENGTH)) return false;
        if (t != 2 && values[PORT_LOW_FREQ] != o.values[PORT_LOW_FREQ]) return false;
        if (t != 0 && values[PORT_HIGH_FREQ] != o.values[PORT_HIGH_FREQ]) return false;
        return true;
    }

    // The controls that stand for effect parameters, in the table's order (the
    // filter type before the frequencies that stand for its cutoffs).
    Settings ToSettings() const {
        Settings s;
        for (const ControlPort& c : kControls)
            if (c.parameter >= 0) s.assignments.push_back({c.parameter, values[c.index]});
        s.customPath = path;
        return s;
    }

    static Request Defaults() {
        Request r;
        for (const ControlPort& c : kControls)
            if (c.kind != ControlKind::Latency) r.values[c.index] = c.defaultValue;
        return r;
    }
};

// The controls as the effect's state holds them (chunk offsets of the 306 bytes).
Request FromEffectState(const uint8_t* s, const char* path) {
    auto f64 = [&](size_t at) {
        double v;
        std::memcpy(&v, s + at, 8);
        return v;
    };
    auto i32 = [&](size_t at) {
        int32_t v;
        std::memcpy(&v, s + at, 4);
        return v;
    };
    Request r = Request::Defaults();
    const int32_t type = i32(36);
    r.values[PORT_FILTERING] = i32(40) == 0 ? 0.0f : 1.0f;
    r.values[PORT_FILTER_TYPE] = static_cast<float>(std::min(std::max(type, 0), 3));
    r.values[PORT_FIR_LENGTH] = static_cast<float>(i32(32));
    if (type == 1) {
        r.values[PORT_LOW_FREQ] = static_cast<float>(f64(8));
        r.values[PORT_HIGH_FREQ] = static_cast<float>(f64(16));
    } else {
        r.values[PORT_LOW_FREQ] = static_cast<float>(f64(0));
        r.values[PORT_HIGH_FREQ] = static_cast<float>(f64(24));
    }
    std::snprintf(r.path, sizeof r.path, "%s", path ? path : "");
    return r;
}

struct Uris {
    LV2_URID atomPath, atomChunk, atomUrid, atomSequence, atomObject, atomBlank;
    LV2_URID patchSet, patchGet, patchProperty, patchValue;
    LV2_URID customFilter, effectState;

    void Map(LV2_URID_Map* m) {
        auto u = [&](const char* uri) { return m->map(m->handle, uri); };
        atomPath = u(LV2_ATOM__Path);
        atomChunk = u(LV2_ATOM__Chunk);
        atomUrid = u(LV2_ATOM__URID);
        atomSequence = u(LV2_ATOM__Sequence);
        atomObject = u(LV2_ATOM__Object);
        atomBlank = u(LV2_ATOM__Blank);
        patchSet = u(LV2_PATCH__Set);
        patchGet = u(LV2_PATCH__Get);
        patchProperty = u(LV2_PATCH__property);
        patchValue = u(LV2_PATCH__value);
        customFilter = u(kCustomFilterUri);
        effectState = u(kEffectStateUri);
    }
};

// One build handed to the worker and back. Only one is out at a time.
struct Job {
    Request request;
    int64_t position = 0; // stream position at which the history ends
    int32_t history = 0;  // samples of history per channel
    std::unique_ptr<double[]> snapshot[kMaxChannels];
    std::unique_ptr<Engine> built[kMaxChannels];
    bool failed = false;
    bool caughtUp = false; // had its one round of catching up
};

// Worker messages: a build, more history for the job's engines, or engines to release.
struct Message {
    enum Kind : uint32_t { Build, CatchUp, Release } kind;
    Job* job;
    Engine* engines[2 * kMaxChannels];
};

struct Channel {
    InputRing ring;
    std::unique_ptr<Engine> live;
    std::unique_ptr<Engine> incoming; // fading in
    double wet[kChunk], fresh[kChunk], dry[kChunk];
};

// What save() may read while run() goes on: the effect's state and the path,
// written by the audio thread under a sequence count and read again by save() when
// the count moved. The bytes are atomics, so neither side ever reads a torn value
// without seeing the count move.
struct Published {
    static constexpr size_t kBytes = kStateSize + kMaxPath;
    std::atomic<uint32_t> sequence{0};
    std::atomic<uint8_t> bytes[kBytes] = {};
};

struct Plugin {
    const PluginKind* kind = nullptr;
    int channels = 1;
    int32_t rate = 0;
    std::unique_ptr<PluginLibrary> library;

    // Ports.
    const float* controls[kControlInputCount] = {};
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

    // Audio thread.
    Channel channel[kMaxChannels];
    Request current;   // controls and path as last seen
    Request scheduled; // what the last build was asked for
    Job job;
    bool jobOut = false;  // the job is with the worker
    int32_t fade = 0;     // samples of the instance crossfade done; active while incoming
    float bypassGain = 0; // 0 filtered ... 1 input
    bool announcePath = false;
    Engine* toRelease[2 * kMaxChannels] = {}; // waiting for the worker

    Published published;
    // For hosts without a worker; destroyed first, so its thread ends before the rest.
    std::unique_ptr<OwnWorker<sizeof(Message)>> ownWorker;
};

// ---- Helpers ----------------------------------------------------------------------------------

std::string LibraryFolder() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&LibraryFolder), &info) || !info.dli_fname) return ".";
    std::string path = info.dli_fname;
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

void Publish(Plugin* p, const Engine& e, const char* path) {
    Published& s = p->published;
    s.sequence.fetch_add(1, std::memory_order_acq_rel); // odd: being written
    for (size_t i = 0; i < Published::kBytes; ++i) {
        const uint8_t v = i < kStateSize ? e.state()[i] : uint8_t(path[i - kStateSize]);
        s.bytes[i].store(v, std::memory_order_relaxed);
    }
    s.sequence.fetch_add(1, std::memory_order_release);
}

void ReadPublished(Plugin* p, uint8_t* state, char* path) {
    Published& s = p->published;
    for (;;) {
        const uint32_t before = s.sequence.load(std::memory_order_acquire);
        if (before & 1) continue;
        for (size_t i = 0; i < Published::kBytes; ++i) {
            const uint8_t v = s.bytes[i].load(std::memory_order_relaxed);
            if (i < kStateSize)
                state[i] = v;
            else
                path[i - kStateSize] = static_cast<char>(v);
        }
        // A read-modify-write: the loads above cannot pass it.
        if (s.sequence.fetch_add(0, std::memory_order_acq_rel) == before) return;
    }
}

// Builds one engine per channel right away (not on the audio thread) and makes them
// live, dropping any fade.
bool BuildNow(Plugin* p, const Request& r) {
    std::unique_ptr<Engine> made[kMaxChannels];
    std::string error;
    const Settings settings = r.ToSettings();
    for (int c = 0; c < p->channels; ++c) {
        made[c] = Engine::Build(*p->library, p->rate, settings, &error);
        if (!made[c]) {
            lv2_log_error(&p->logger, "Filter: %s\n", error.c_str());
            return false;
        }
    }
    for (int c = 0; c < p->channels; ++c) {
        p->channel[c].incoming.reset();
        p->channel[c].live = std::move(made[c]);
    }
    p->fade = 0;
    p->scheduled = r;
    Publish(p, *p->channel[0].live, r.path);
    return true;
}

// ---- Audio thread -------------------------------------------------------------------------------

// A value that is not a number counts as the port's default.
void ReadControls(Plugin* p) {
    for (int i = 0; i < kControlInputCount; ++i)
        if (p->controls[i])
            p->current.values[i] =
                std::isfinite(*p->controls[i]) ? *p->controls[i] : kControls[i].defaultValue;
}

const LV2_Atom* PatchValue(const Plugin* p, const LV2_Atom_Object* obj, LV2_URID* property) {
    const LV2_Atom* prop = nullptr;
    const LV2_Atom* value = nullptr;
    lv2_atom_object_get(obj, p->uris.patchProperty, &prop, p->uris.patchValue, &value, 0);
    *property = 0;
    if (prop && prop->type == p->uris.atomUrid)
        *property = reinterpret_cast<const LV2_Atom_URID*>(prop)->body;
    return value;
}

void ReadMessages(Plugin* p) {
    if (!p->control || !p->map) return;
    LV2_ATOM_SEQUENCE_FOREACH(p->control, ev) {
        if (ev->body.type != p->uris.atomObject && ev->body.type != p->uris.atomBlank) continue;
        const auto* obj = reinterpret_cast<const LV2_Atom_Object*>(&ev->body);
        LV2_URID property = 0;
        const LV2_Atom* value = PatchValue(p, obj, &property);
        if (obj->body.otype == p->uris.patchSet && property == p->uris.customFilter && value &&
            value->type == p->uris.atomPath) {
            const char* text = static_cast<const char*>(LV2_ATOM_BODY_CONST(value));
            const size_t n = strnlen(text, value->size);
            if (n < kMaxPath) {
                std::memcpy(p->current.path, text, n);
                p->current.path[n] = '\0';
            } else {
                lv2_log_warning(&p->logger, "Filter: custom filter path too long, ignored\n");
            }
        } else if (obj->body.otype == p->uris.patchGet) {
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
        LV2_Atom_Forge_Frame frame;
        lv2_atom_forge_frame_time(&p->forge, 0);
        lv2_atom_forge_object(&p->forge, &frame, 0, p->uris.patchSet);
        lv2_atom_forge_key(&p->forge, p->uris.patchProperty);
        lv2_atom_forge_urid(&p->forge, p->uris.customFilter);
        lv2_atom_forge_key(&p->forge, p->uris.patchValue);
        lv2_atom_forge_path(&p->forge, p->scheduled.path,
                            static_cast<uint32_t>(std::strlen(p->scheduled.path)));
        lv2_atom_forge_pop(&p->forge, &frame);
        p->announcePath = false;
    }
    lv2_atom_forge_pop(&p->forge, &sequence);
}

void ScheduleBuild(Plugin* p) {
    Job& job = p->job;
    job.request = p->current;
    job.failed = false;
    job.caughtUp = false;
    job.position = p->channel[0].ring.position();
    const Request& r = p->current;
    job.history =
        Engine::HistoryNeeded(r.Int(PORT_FILTERING), r.FilterType(), r.Int(PORT_FIR_LENGTH));
    for (int c = 0; c < p->channels; ++c)
        p->channel[c].ring.read(job.position - job.history, job.history, job.snapshot[c].get());
    Message m{Message::Build, &job, {}};
    p->scheduled = p->current; // asked once, even when the build fails
    // Out before the call: a host may run the worker and deliver its answer within it.
    p->jobOut = true;
    if (p->schedule->schedule_work(p->schedule->handle, sizeof m, &m) != LV2_WORKER_SUCCESS)
        p->jobOut = false;
}

bool Releasing(const Plugin* p) {
    for (const Engine* e : p->toRelease)
        if (e) return true;
    return false;
}

// Hands an engine to the worker's release list (two of each channel at most: the
// one faded out and one built for settings that were replaced meanwhile).
void QueueRelease(Plugin* p, std::unique_ptr<Engine> e) {
    for (Engine*& slot : p->toRelease)
        if (!slot) {
            slot = e.release();
            return;
        }
}

void ReleaseOld(Plugin* p) {
    if (!Releasing(p)) return;
    Message m{Message::Release, nullptr, {}};
    std::copy(std::begin(p->toRelease), std::end(p->toRelease), m.engines);
    if (p->schedule->schedule_work(p->schedule->handle, sizeof m, &m) == LV2_WORKER_SUCCESS)
        std::fill(std::begin(p->toRelease), std::end(p->toRelease), nullptr); // else next block
}

void Run(LV2_Handle instance, uint32_t frames) {
    auto* p = static_cast<Plugin*>(instance);
    if (p->ownWorker) p->ownWorker->deliver();
    ReadControls(p);
    ReadMessages(p);
    if (p->schedule) {
        ReleaseOld(p);
        if (!p->jobOut && !p->channel[0].incoming && !Releasing(p) &&
            !p->current.SameBuild(p->scheduled))
            ScheduleBuild(p);
    }
    const bool bypass = p->current.values[PORT_BYPASS] >= 0.5f;
    const float bypassTarget = bypass ? 1.0f : 0.0f;
    const float step = 1.0f / kFadeLength;

    for (uint32_t done = 0; done < frames;) {
        const int32_t k = static_cast<int32_t>(std::min<uint32_t>(frames - done, kChunk));
        const int64_t start = p->channel[0].ring.position();
        const int32_t fadeAt = p->fade;
        float gainAt = p->bypassGain;
        // Every input is read before any output is written: a host may hand one
        // buffer to an input and an output.
        for (int c = 0; c < p->channels; ++c) {
            Channel& ch = p->channel[c];
            if (p->in[c]) {
                ch.ring.write(p->in[c] + done, k);
            } else {
                std::fill(ch.dry, ch.dry + k, 0.0);
                ch.ring.write(ch.dry, k);
            }
        }
        for (int c = 0; c < p->channels; ++c) {
            Channel& ch = p->channel[c];
            ch.ring.read(start, k, ch.dry);
            ch.live->process(ch.ring, start, k, ch.wet);
            if (ch.incoming) {
                ch.incoming->process(ch.ring, start, k, ch.fresh);
                for (int32_t i = 0; i < k; ++i) {
                    const double g = std::min(fadeAt + i, kFadeLength) / double(kFadeLength);
                    ch.wet[i] = ch.wet[i] * (1.0 - g) + ch.fresh[i] * g;
                }
            }
            float* out = p->out[c] ? p->out[c] + done : nullptr;
            if (!out) continue;
            float gain = p->bypassGain;
            for (int32_t i = 0; i < k; ++i) {
                if (gain != bypassTarget)
                    gain = bypassTarget > gain ? std::min(gain + step, 1.0f)
                                               : std::max(gain - step, 0.0f);
                if (gain == 1.0f)
                    out[i] = static_cast<float>(ch.dry[i]); // the input, bit for bit
                else if (gain == 0.0f)
                    out[i] = static_cast<float>(ch.wet[i]);
                else
                    out[i] = static_cast<float>(ch.wet[i] * (1.0 - gain) + ch.dry[i] * gain);
            }
            gainAt = gain;
        }
        p->bypassGain = gainAt;
        if (p->channel[0].incoming) {
            p->fade = fadeAt + k;
            if (p->fade >= kFadeLength) {
                for (int c = 0; c < p->channels; ++c) {
                    Channel& ch = p->channel[c];
                    QueueRelease(p, std::move(ch.live));
                    ch.live = std::move(ch.incoming);
                }
                p->fade = 0;
                if (p->schedule) ReleaseOld(p);
            }
        }
        done += static_cast<uint32_t>(k);
    }

    if (p->latency) {
        const Engine& e = p->channel[0].incoming ? *p->channel[0].incoming : *p->channel[0].live;
        *p->latency = bypass ? 0.0f : static_cast<float>(e.latency());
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
        for (Engine* e : m.engines)
            delete e;
        return LV2_WORKER_SUCCESS;
    }
    Job& job = *m.job;
    try {
        const Settings settings = job.request.ToSettings();
        std::string error;
        InputRing history;
        for (int c = 0; c < p->channels && !job.failed; ++c) {
            if (m.kind == Message::Build)
                job.built[c] = Engine::Build(*p->library, p->rate, settings, &error);
            if (!job.built[c]) {
                lv2_log_error(&p->logger, "Filter: %s\n", error.c_str());
                job.failed = true;
                break;
            }
            // Primed with the input before the request, so that the new instance
            // continues the stream; the audio thread adds what came since.
            history.restart(job.position - job.history);
            history.write(job.snapshot[c].get(), job.history);
            job.built[c]->advanceTo(history, job.position);
        }
    } catch (const std::exception&) { // no memory for the settings or the history
        lv2_log_error(&p->logger, "Filter: out of memory for a new filter\n");
        job.failed = true;
    }
    if (job.failed)
        for (auto& e : job.built)
            e.reset();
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
    if (!job.request.SameBuild(p->scheduled)) { // a restored state replaced them meanwhile
        for (int c = 0; c < p->channels; ++c)
            QueueRelease(p, std::move(job.built[c]));
        return LV2_WORKER_SUCCESS;
    }
    const int64_t now = p->channel[0].ring.position();
    if (job.built[0]->filtering() == 0 && now - job.position > kCatchUpInRun && !job.caughtUp) {
        // The stream ran on while the worker built: hand it what came since, once (a
        // worker that stays slow would never let it in).
        job.caughtUp = true;
        job.history = static_cast<int32_t>(std::min<int64_t>(now - job.position, kMaxTaps - 1));
        job.position = now;
        for (int c = 0; c < p->channels; ++c)
            p->channel[c].ring.read(now - job.history, job.history, job.snapshot[c].get());
        Message more{Message::CatchUp, &job, {}};
        p->jobOut = true;
        if (p->schedule->schedule_work(p->schedule->handle, sizeof more, &more) ==
            LV2_WORKER_SUCCESS)
            return LV2_WORKER_SUCCESS;
        p->jobOut = false; // the rest is fed here
    }
    for (int c = 0; c < p->channels; ++c) {
        Channel& ch = p->channel[c];
        ch.incoming = std::move(job.built[c]);
        ch.incoming->advanceTo(ch.ring, ch.ring.position());
    }
    p->fade = 0;
    Publish(p, *p->channel[0].incoming, job.request.path);
    p->announcePath = true;
    return LV2_WORKER_SUCCESS;
}

const LV2_Worker_Interface kWorker = {Work, WorkResponse, nullptr};

// ---- State --------------------------------------------------------------------------------------

const LV2_Feature* FindFeature(const LV2_Feature* const* features, const char* uri) {
    for (int i = 0; features && features[i]; ++i)
        if (std::strcmp(features[i]->URI, uri) == 0) return features[i];
    return nullptr;
}

LV2_State_Status SaveOrThrow(LV2_Handle instance, LV2_State_Store_Function store,
                             LV2_State_Handle handle, uint32_t,
                             const LV2_Feature* const* features) {
    auto* p = static_cast<Plugin*>(instance);
    if (!p->map) return LV2_STATE_ERR_NO_FEATURE;
    uint8_t state[kStateSize];
    std::unique_ptr<char[]> path(new char[kMaxPath]);
    ReadPublished(p, state, path.get());
    store(handle, p->uris.effectState, state, kStateSize, p->uris.atomChunk,
          LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    if (path[0] == '\0') return LV2_STATE_SUCCESS;

    const LV2_Feature* f = FindFeature(features, LV2_STATE__mapPath);
    const auto* mapPath = f ? static_cast<const LV2_State_Map_Path*>(f->data) : nullptr;
    const LV2_Feature* fr = FindFeature(features, LV2_STATE__freePath);
    const auto* freePath = fr ? static_cast<const LV2_State_Free_Path*>(fr->data) : nullptr;
    char* abstract = mapPath ? mapPath->abstract_path(mapPath->handle, path.get()) : nullptr;
    const char* stored = abstract ? abstract : path.get();
    store(handle, p->uris.customFilter, stored, std::strlen(stored) + 1, p->uris.atomPath,
          LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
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

    std::string path;
    const void* stored = retrieve(handle, p->uris.customFilter, &size, &type, &flags);
    if (stored && type == p->uris.atomPath && size > 0) {
        const std::string abstract(static_cast<const char*>(stored),
                                   strnlen(static_cast<const char*>(stored), size));
        const LV2_Feature* f = FindFeature(features, LV2_STATE__mapPath);
        const auto* mapPath = f ? static_cast<const LV2_State_Map_Path*>(f->data) : nullptr;
        char* absolute =
            mapPath ? mapPath->absolute_path(mapPath->handle, abstract.c_str()) : nullptr;
        path = absolute ? absolute : abstract;
        std::free(absolute);
    }
    if (path.size() >= kMaxPath) return LV2_STATE_ERR_UNKNOWN;
    const Request r = FromEffectState(static_cast<const uint8_t*>(state), path.c_str());
    if (!BuildNow(p, r)) return LV2_STATE_ERR_UNKNOWN;
    p->current = r;
    p->announcePath = true;
    return LV2_STATE_SUCCESS;
}

// ---- Lifetime
// -------------------------------------------------------------------------------------

LV2_Handle InstantiateOrThrow(const LV2_Descriptor* descriptor, double rate, const char*,
                              const LV2_Feature* const* features) {
    std::unique_ptr<Plugin> p(new (std::nothrow) Plugin());
    if (!p) return nullptr;
    for (const PluginKind& k : kPlugins)
        if (std::strcmp(descriptor->URI, k.uri) == 0) p->kind = &k;
    if (!p->kind || !(rate >= 1 && rate <= 10000000)) return nullptr;
    p->channels = p->kind->channels;
    p->rate = static_cast<int32_t>(std::lround(rate));

    LV2_Log_Log* log = nullptr;
    for (int i = 0; features && features[i]; ++i) {
        const char* uri = features[i]->URI;
        if (!std::strcmp(uri, LV2_URID__map))
            p->map = static_cast<LV2_URID_Map*>(features[i]->data);
        if (!std::strcmp(uri, LV2_WORKER__schedule))
            p->schedule = static_cast<LV2_Worker_Schedule*>(features[i]->data);
        if (!std::strcmp(uri, LV2_LOG__log)) log = static_cast<LV2_Log_Log*>(features[i]->data);
    }
    lv2_log_logger_init(&p->logger, p->map, log);
    if (p->map) {
        p->uris.Map(p->map);
        lv2_atom_forge_init(&p->forge, p->map);
    }

    std::string error;
    p->library = PluginLibrary::Open(LibraryFolder() + "/" FILTER_LV2_PLUGIN_FROM_BUNDLE, &error);
    if (!p->library) {
        lv2_log_error(&p->logger, "Filter: %s\n", error.c_str());
        return nullptr;
    }
    try {
        for (int c = 0; c < p->channels; ++c)
            p->job.snapshot[c].reset(new double[kMaxTaps]);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    p->current = Request::Defaults();
    if (!BuildNow(p.get(), p->current)) return nullptr;
    if (!p->schedule) {
        try {
            p->ownWorker = std::make_unique<OwnWorker<sizeof(Message)>>(p.get(), &kWorker);
        } catch (const std::exception&) {
            return nullptr; // no thread
        }
        p->schedule = p->ownWorker->schedule();
    }
    return p.release();
}

void ConnectPort(LV2_Handle instance, uint32_t port, void* data) {
    auto* p = static_cast<Plugin*>(instance);
    if (port < static_cast<uint32_t>(kControlInputCount)) {
        p->controls[port] = static_cast<const float*>(data);
    } else if (port == PORT_LATENCY) {
        p->latency = static_cast<float*>(data);
    } else if (port == PORT_CONTROL) {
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
// from silence.
void ActivateOrThrow(LV2_Handle instance) {
    auto* p = static_cast<Plugin*>(instance);
    ReadControls(p);
    if (!p->current.SameBuild(p->scheduled) && !p->jobOut) BuildNow(p, p->current);
    for (int c = 0; c < p->channels; ++c) {
        Channel& ch = p->channel[c];
        ch.ring.restart(0);
        if (ch.incoming) { // finish the fade at once
            ch.live = std::move(ch.incoming);
        }
    }
    p->fade = 0;
    p->bypassGain = p->current.values[PORT_BYPASS] >= 0.5f ? 1.0f : 0.0f;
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
    } catch (const std::exception&) { // the instances that were live stay
    }
}

void Deactivate(LV2_Handle) {}

void Cleanup(LV2_Handle instance) {
    auto* p = static_cast<Plugin*>(instance);
    for (Engine* e : p->toRelease)
        delete e;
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
