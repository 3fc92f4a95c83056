/*
 * Loads an LV2 plugin from one bundle through lilv and plays the host for it. World owns the lilv
 * data and the URI to URID table; Instance borrows both, so the World has to outlive it. Instance
 * connects the ports to its own buffers, and run() moves audio and atom messages through them.
 * Work requests pass from Schedule() to workerLoop() or work(), their answers queue up through
 * Respond(), and the end of run() hands them to the plugin. The queues_ mutex guards both queues
 * against the worker thread. State goes either through lilv to a folder or straight through the
 * plugin's state interface as raw bytes.
 */
#include "LilvHost.h"

#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace lv2test {

// ---- World -----------------------------------------------------------------------------------

World::World(const std::string& bundle) {
    world_ = lilv_world_new();
    names_.push_back(""); // URID 0 is no URI
    LilvNode* uri = lilv_new_file_uri(world_, nullptr, bundle.c_str());
    // Only this bundle is loaded, not everything installed on the system. lilv expects a bundle
    // URI to name the directory with its trailing slash, so the path given must end in one.
    lilv_world_load_bundle(world_, uri);
    lilv_node_free(uri);
    lilv_world_load_specifications(world_);
}

World::~World() {
    // Frees the plugin descriptions too, so pointers handed out by plugin() end here.
    lilv_world_free(world_);
}

// The result belongs to the world and must not be freed by the caller. It is null when the loaded
// bundle has no plugin of that URI.
const LilvPlugin* World::plugin(const char* uri) const {
    LilvNode* node = lilv_new_uri(world_, uri);
    const LilvPlugin* p = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), node);
    lilv_node_free(node);
    return p;
}

// A URI's URID is its index in names_. With slot 0 taken by the constructor, the first URI mapped
// gets 1 and the next 2, and asking again for a known one returns the same number. names_ and ids_
// must therefore grow together, and entries must not be removed or reordered.
LV2_URID World::Urid(const char* uri) {
    auto it = ids_.find(uri);
    if (it != ids_.end()) return it->second;
    const LV2_URID id = static_cast<LV2_URID>(names_.size());
    names_.push_back(uri);
    ids_[uri] = id;
    return id;
}

LV2_URID World::Map(LV2_URID_Map_Handle h, const char* uri) {
    return static_cast<World*>(h)->Urid(uri);
}

// The reverse lookup is a plain index into names_; a URID that was not handed out yet gives null.
const char* World::Unmap(LV2_URID_Unmap_Handle h, LV2_URID urid) {
    const World* w = static_cast<World*>(h);
    return urid < w->names_.size() ? w->names_[urid].c_str() : nullptr;
}

// ---- Instance ----------------------------------------------------------------------------------

Instance::Instance(World& world, const char* uri, double rate, bool withWorker)
    : Instance(world, uri, rate, Options{withWorker, true}) {}

// An unknown URI or a failed instantiation returns early, before any port is connected or the
// thread is started. The destructor relies on instance_ being null in that case.
Instance::Instance(World& world, const char* uri, double rate, Options options) : world_(world) {
    const bool withWorker = options.worker;
    plugin_ = world.plugin(uri);
    if (!plugin_) return;
    // Mapping these once here lets run() compare and write plain integers instead of looking up
    // strings for each block.
    patchSet_ = world.Urid(LV2_PATCH__Set);
    patchProperty_ = world.Urid(LV2_PATCH__property);
    patchValue_ = world.Urid(LV2_PATCH__value);
    patchGet_ = world.Urid(LV2_PATCH__Get);
    atomPath_ = world.Urid(LV2_ATOM__Path);
    atomUrid_ = world.Urid(LV2_ATOM__URID);
    atomSequence_ = world.Urid(LV2_ATOM__Sequence);
    customFilter_ = world.Urid("urn:firfilter:lv2#customFilter");
    effectStateKey_ = world.Urid("urn:firfilter:lv2#effectState");
    lv2_atom_forge_init(&forge_, world.map());
    mapFeature_ = {LV2_URID__map, world.map()};
    scheduleFeature_ = {LV2_WORKER__schedule, &schedule_};
    logFeature_ = {LV2_LOG__log, &logApi_};
    features_.push_back(&mapFeature_);
    features_.push_back(&logFeature_);
    if (withWorker) features_.push_back(&scheduleFeature_);
    // LV2 passes features as an array ended by a null pointer, so this must stay the last push
    // before instantiation.
    features_.push_back(nullptr);
    instance_ = lilv_plugin_instantiate(plugin_, rate, features_.data());
    if (!instance_) return;
    if (withWorker)
        worker_ = static_cast<const LV2_Worker_Interface*>(
            lilv_instance_get_extension_data(instance_, LV2_WORKER__interface));

    const uint32_t ports = lilv_plugin_get_num_ports(plugin_);
    // Sized once, before the loop below gives the plugin addresses inside it. Resizing it later
    // would leave the connected ports pointing at freed memory; the same holds for the two atom
    // buffers.
    controls_.assign(ports, 0.0f);
    symbols_.resize(ports);
    std::vector<float> minimum(ports), maximum(ports), defaults(ports);
    lilv_plugin_get_port_ranges_float(plugin_, minimum.data(), maximum.data(), defaults.data());
    LilvNode* audioClass = lilv_new_uri(world.world(), LV2_CORE__AudioPort);
    LilvNode* controlClass = lilv_new_uri(world.world(), LV2_CORE__ControlPort);
    LilvNode* atomClass = lilv_new_uri(world.world(), LV2_ATOM__AtomPort);
    LilvNode* inputClass = lilv_new_uri(world.world(), LV2_CORE__InputPort);
    controlAtoms_.assign(8192, 0);
    notifyAtoms_.assign(8192, 0);
    for (uint32_t i = 0; i < ports; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin_, i);
        symbols_[i] = lilv_node_as_string(lilv_port_get_symbol(plugin_, port));
        const bool input = lilv_port_is_a(plugin_, port, inputClass);
        if (lilv_port_is_a(plugin_, port, controlClass)) {
            // lilv reports NaN for a port that declares no default; such a port starts at 0.
            controls_[i] = std::isnan(defaults[i]) ? 0.0f : defaults[i];
            // Without connectControls the plugin gets no address for its control ports, while
            // controls_ still holds the defaults for control() and GetValue().
            if (options.connectControls) lilv_instance_connect_port(instance_, i, &controls_[i]);
        } else if (lilv_port_is_a(plugin_, port, audioClass)) {
            audio_.emplace_back(kMaxBlock, 0.0f);
            // audio_ and audioPorts_ grow in step, in port order, so entry k of one belongs to
            // entry k of the other.
            audioPorts_.push_back(i);
            if (input) ++inputCount_;
            lilv_instance_connect_port(instance_, i, audio_.back().data());
        } else if (lilv_port_is_a(plugin_, port, atomClass)) {
            if (input) {
                controlPort_ = i;
                lilv_instance_connect_port(instance_, i, controlAtoms_.data());
            } else {
                notifyPort_ = i;
                lilv_instance_connect_port(instance_, i, notifyAtoms_.data());
            }
        }
    }
    lilv_node_free(audioClass);
    lilv_node_free(controlClass);
    lilv_node_free(atomClass);
    lilv_node_free(inputClass);
    channels_ = inputCount_;
    // The thread keeps this pointer, so the object must stay at its address from here on. With the
    // thread running, work() does nothing.
    if (worker_ && options.workerThread) workerThread_ = std::thread(&Instance::workerLoop, this);
    activate();
}

Instance::~Instance() {
    if (!instance_) return;
    if (workerThread_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(queues_);
            // Set under the lock so that the thread cannot miss it between testing its condition
            // and going to sleep.
            stopping_ = true;
        }
        requested_.notify_one();
        // Joining comes before deactivating and freeing, because the thread may still be inside
        // the plugin's work() with this instance.
        workerThread_.join();
    }
    deactivate();
    lilv_instance_free(instance_);
}

// The worker thread: each request as soon as it comes, the queue unlocked meanwhile.
void Instance::workerLoop() {
    std::unique_lock<std::mutex> lock(queues_);
    for (;;) {
        // The condition is tested before sleeping as well, so requests that arrived while the last
        // one was being worked on are picked up without another notify.
        requested_.wait(lock, [this] { return stopping_ || requestCount_ > 0; });
        // Stopping takes precedence over the queue: requests still waiting are dropped.
        if (stopping_) return;
        // A copy is needed because Schedule() may overwrite the slot once the lock is released.
        Message m = requests_[0];
        // Moves the rest of the queue down by one, keeping its order. With three requests, slots 1
        // and 2 move to 0 and 1 and the count becomes 2; with one, the range is empty.
        std::copy(requests_.begin() + 1, requests_.begin() + static_cast<long>(requestCount_),
                  requests_.begin());
        --requestCount_;
        // Respond() takes the same mutex from inside work(), so holding it across the call would
        // deadlock.
        lock.unlock();
        worker_->work(lilv_instance_get_handle(instance_), &Instance::Respond, this, m.size,
                      m.data.data());
        lock.lock();
    }
}

// The flag makes repeated calls harmless; LV2 wants activate and deactivate to come in pairs.
void Instance::activate() {
    if (!active_) lilv_instance_activate(instance_);
    active_ = true;
}

void Instance::deactivate() {
    if (active_) lilv_instance_deactivate(instance_);
    active_ = false;
}

// The result also indexes controls_, since both tables have one entry per port. An unknown symbol
// gives -1.
int Instance::portIndex(const char* symbol) const {
    for (size_t i = 0; i < symbols_.size(); ++i)
        if (symbols_[i] == symbol) return static_cast<int>(i);
    return -1;
}

// The plugin sees the value at its next run(), through the connected port. An unknown symbol is
// ignored.
void Instance::setControl(const char* symbol, float value) {
    const int i = portIndex(symbol);
    if (i >= 0) controls_[static_cast<size_t>(i)] = value;
}

// NaN marks an unknown symbol, which keeps it apart from a real value of 0.
float Instance::control(const char* symbol) const {
    const int i = portIndex(symbol);
    return i >= 0 ? controls_[static_cast<size_t>(i)] : NAN;
}

// Nothing is sent until the next run(). A second call before that replaces the first path, so one
// message goes out, not two.
void Instance::setCustomFilter(const std::string& path) {
    pendingPath_ = path;
    pathPending_ = true;
}

// The next run() sends a patch:Get. If the plugin answers with a patch:Set for the filter in that
// block, its path ends up in notifiedPath_.
void Instance::askProperties() {
    getPending_ = true;
}

// Plays one block: writes the control sequence, copies the inputs in, runs the plugin, reads its
// notifications, copies the outputs out and delivers worker answers. Each audio buffer holds
// kMaxBlock frames, so n must not be larger.
void Instance::run(const float* const* inputs, float* const* outputs, uint32_t n) {
    // The control sequence: empty, or the pending patch:Set.
    LV2_Atom_Forge& forge = forge_;
    lv2_atom_forge_set_buffer(&forge, controlAtoms_.data(), controlAtoms_.size());
    LV2_Atom_Forge_Frame sequence;
    lv2_atom_forge_sequence_head(&forge, &sequence, 0);
    if (pathPending_) {
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_frame_time(&forge, 0);
        lv2_atom_forge_object(&forge, &object, 0, patchSet_);
        lv2_atom_forge_key(&forge, patchProperty_);
        lv2_atom_forge_urid(&forge, customFilter_);
        lv2_atom_forge_key(&forge, patchValue_);
        lv2_atom_forge_path(&forge, pendingPath_.c_str(),
                            static_cast<uint32_t>(pendingPath_.size() + 1));
        lv2_atom_forge_pop(&forge, &object);
        pathPending_ = false;
    }
    // Both messages carry frame time 0. When both are pending, the Set stands first in the
    // sequence, so a plugin reading in order meets the new path before the question.
    if (getPending_) {
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_frame_time(&forge, 0);
        lv2_atom_forge_object(&forge, &object, 0, patchGet_);
        lv2_atom_forge_pop(&forge, &object);
        getPending_ = false;
    }
    lv2_atom_forge_pop(&forge, &sequence);
    auto* notify = reinterpret_cast<LV2_Atom*>(notifyAtoms_.data());
    // An output atom port tells the plugin its capacity through the size field, here 8192 less the
    // 8-byte header, or 8184. This has to be redone for each block because the plugin overwrites
    // the header. Type 0 is no valid URID, so a sequence type found after the run was written by
    // the plugin.
    notify->type = 0;
    notify->size = static_cast<uint32_t>(notifyAtoms_.size() - sizeof(LV2_Atom));

    for (int c = 0; c < inputCount_; ++c)
        std::copy(inputs[c], inputs[c] + n, audio_[static_cast<size_t>(c)].data());
    lilv_instance_run(instance_, n);
    const auto* events = reinterpret_cast<const LV2_Atom_Sequence*>(notifyAtoms_.data());
    // Cleared for each block, so a path found here was announced in this very block. If several
    // events match, the last one wins.
    notifiedPath_.clear();
    if (notify->type == atomSequence_) {
        LV2_ATOM_SEQUENCE_FOREACH(events, ev) {
            const auto* obj = reinterpret_cast<const LV2_Atom_Object*>(&ev->body);
            if (obj->body.otype != patchSet_) continue;
            const LV2_Atom* property = nullptr;
            const LV2_Atom* value = nullptr;
            lv2_atom_object_get(obj, patchProperty_, &property, patchValue_, &value, 0);
            if (property && property->type == atomUrid_ &&
                reinterpret_cast<const LV2_Atom_URID*>(property)->body == customFilter_ && value &&
                value->type == atomPath_)
                notifiedPath_.assign(static_cast<const char*>(LV2_ATOM_BODY_CONST(value)),
                                     strnlen(static_cast<const char*>(LV2_ATOM_BODY_CONST(value)),
                                             value->size));
        }
    }
    // Outputs are taken to follow all the inputs in audio_, so the plugin must declare its audio
    // inputs before its audio outputs. With two inputs, audio_[2] goes to outputs[0].
    for (size_t c = static_cast<size_t>(inputCount_); c < audio_.size(); ++c)
        std::copy(audio_[c].data(), audio_[c].data() + n,
                  outputs[c - static_cast<size_t>(inputCount_)]);

    if (worker_) {
        size_t n;
        {
            std::lock_guard<std::mutex> lock(queues_);
            n = responseCount_;
            // Answers are copied out so that work_response() runs without the lock. It may
            // schedule new work, and Schedule() locks the same mutex.
            std::copy(responses_.begin(), responses_.begin() + static_cast<long>(n), delivering_.begin());
            responseCount_ = 0;
        }
        for (size_t i = 0; i < n; ++i)
            worker_->work_response(lilv_instance_get_handle(instance_), delivering_[i].size,
                                   delivering_[i].data.data());
    }
}

// Runs the queued requests on the calling thread, for tests that want to choose the moment, and
// returns how many it ran. The answers wait for the end of the next run(). The queue is read here
// without a lock, so this must not overlap with run().
int Instance::work() {
    if (!worker_ || workerThread_.joinable()) return 0;
    int done = 0;
    while (requestCount_ > 0) {
        Message m = requests_[0];
        std::copy(requests_.begin() + 1, requests_.begin() + static_cast<long>(requestCount_),
                  requests_.begin());
        --requestCount_;
        worker_->work(lilv_instance_get_handle(instance_), &Instance::Respond, this, m.size,
                      m.data.data());
        ++done;
    }
    return done;
}

// Called by the plugin, normally from inside its run(). A full queue or an oversized payload is
// refused with nothing stored and scheduled_ unchanged.
LV2_Worker_Status Instance::Schedule(LV2_Worker_Schedule_Handle h, uint32_t size,
                                     const void* data) {
    auto* self = static_cast<Instance*>(h);
    {
        std::lock_guard<std::mutex> lock(self->queues_);
        if (self->requestCount_ == self->requests_.size() || size > self->requests_[0].data.size())
            return LV2_WORKER_ERR_NO_SPACE;
        Message& m = self->requests_[self->requestCount_++];
        m.size = size;
        std::memcpy(m.data.data(), data, size);
    }
    ++self->scheduled_;
    // Without a worker thread nobody is waiting and this does nothing; the request stays queued
    // for work().
    self->requested_.notify_one();
    return LV2_WORKER_SUCCESS;
}

// Called by the plugin from within work(), on whichever thread runs it. The data is copied, so the
// plugin may reuse its buffer as soon as this returns.
LV2_Worker_Status Instance::Respond(LV2_Worker_Respond_Handle h, uint32_t size, const void* data) {
    auto* self = static_cast<Instance*>(h);
    std::lock_guard<std::mutex> lock(self->queues_);
    if (self->responseCount_ == self->responses_.size() || size > self->responses_[0].data.size())
        return LV2_WORKER_ERR_NO_SPACE;
    Message& m = self->responses_[self->responseCount_++];
    m.size = size;
    std::memcpy(m.data.data(), data, size);
    return LV2_WORKER_SUCCESS;
}

// ---- Log -------------------------------------------------------------------------------------

int Instance::Printf(LV2_Log_Handle h, LV2_URID type, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    const int n = Vprintf(h, type, format, ap);
    va_end(ap);
    return n;
}

int Instance::Vprintf(LV2_Log_Handle h, LV2_URID, const char* format, va_list ap) {
    char text[1024];
    // Longer messages are cut to 1023 characters, but n is the full length: a message of 2000
    // characters logs 1023 and returns 2000.
    const int n = std::vsnprintf(text, sizeof text, format, ap);
    auto* self = static_cast<Instance*>(h);
    // The worker thread may log at the same time as the thread calling run().
    std::lock_guard<std::mutex> lock(self->logLock_);
    self->log_.emplace_back(text);
    return n;
}

// ---- State
// -----------------------------------------------------------------------------------------

const void* Instance::GetValue(const char* symbol, void* user, uint32_t* size, uint32_t* type) {
    // lilv calls this for the plugin's control ports while save() builds the state. The pointer
    // leads straight into controls_.
    auto* self = static_cast<Instance*>(user);
    const int i = self->portIndex(symbol);
    if (i < 0) return nullptr;
    *size = sizeof(float);
    *type = self->world_.Urid(LV2_ATOM__Float);
    return &self->controls_[static_cast<size_t>(i)];
}

void Instance::SetValue(const char* symbol, void* user, const void* value, uint32_t size,
                        uint32_t type) {
    auto* self = static_cast<Instance*>(user);
    const int i = self->portIndex(symbol);
    // Anything but a single float is ignored and the control keeps its value.
    if (i < 0 || size != sizeof(float) || type != self->world_.Urid(LV2_ATOM__Float)) return;
    std::memcpy(&self->controls_[static_cast<size_t>(i)], value, sizeof(float));
}

// Asks the plugin's own state interface, bypassing lilv and files. The result is true when the
// plugin reports success, even if it stored nothing under effectStateKey_; bytes is then empty.
// Without a state interface bytes is left untouched.
bool Instance::saveEffectState(std::vector<uint8_t>* bytes) {
    const auto* state = static_cast<const LV2_State_Interface*>(
        lilv_instance_get_extension_data(instance_, LV2_STATE__interface));
    if (!state) return false;
    // The store callback is a plain function pointer, so its lambda cannot capture; what it needs
    // travels through the handle.
    struct Sink {
        std::vector<uint8_t>* bytes;
        LV2_URID key;
    } sink{bytes, effectStateKey_};
    bytes->clear();
    auto store = [](LV2_State_Handle h, uint32_t key, const void* value, size_t size, uint32_t,
                    uint32_t) -> LV2_State_Status {
        const auto* s = static_cast<const Sink*>(h);
        // Other keys are accepted but dropped, so the plugin does not see an error for them.
        if (key == s->key)
            s->bytes->assign(static_cast<const uint8_t*>(value), static_cast<const uint8_t*>(value) + size);
        return LV2_STATE_SUCCESS;
    };
    return state->save(lilv_instance_get_handle(instance_), store, &sink, LV2_STATE_IS_POD, nullptr) ==
           LV2_STATE_SUCCESS;
}

// Collects the control values through GetValue() and the plugin's own state, then writes
// state.ttl. The folder also serves lilv as the place for copies of and links to files the state
// refers to.
bool Instance::save(const std::string& folder) {
    LilvState* state = lilv_state_new_from_instance(
        plugin_, instance_, world_.map(), nullptr, folder.c_str(), folder.c_str(), folder.c_str(),
        &Instance::GetValue, this, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);
    if (!state) return false;
    const int status = lilv_state_save(world_.world(), world_.map(), world_.unmap(), state, nullptr,
                                       folder.c_str(), "state.ttl");
    lilv_state_free(state);
    return status == 0;
}

// Looks for the file name that save() writes. Control values come back through SetValue(), so they
// reach the plugin at the next run(). False means the file could not be loaded.
bool Instance::restore(const std::string& folder) {
    const std::string file = folder + "/state.ttl";
    LilvState* state =
        lilv_state_new_from_file(world_.world(), world_.map(), nullptr, file.c_str());
    if (!state) return false;
    lilv_state_restore(state, instance_, &Instance::SetValue, this, 0, nullptr);
    lilv_state_free(state);
    return true;
}

bool Instance::applyPreset(const std::string& uri) {
    LilvNode* node = lilv_new_uri(world_.world(), uri.c_str());
    // A preset's contents often sit in a file of their own that the bundle's manifest only points
    // to. They must be in the world before a state can be built from them.
    lilv_world_load_resource(world_.world(), node);
    LilvState* state = lilv_state_new_from_world(world_.world(), world_.map(), node);
    lilv_node_free(node);
    if (!state) return false;
    lilv_state_restore(state, instance_, &Instance::SetValue, this, 0, nullptr);
    lilv_state_free(state);
    return true;
}

// The counterpart of saveEffectState(): offers the bytes to the plugin as an atom chunk under the
// same key. The caller's vector is passed by pointer, not copied, and has to stay unchanged during
// the call.
bool Instance::restoreEffectState(const std::vector<uint8_t>& bytes) {
    const auto* state = static_cast<const LV2_State_Interface*>(
        lilv_instance_get_extension_data(instance_, LV2_STATE__interface));
    if (!state) return false;
    struct Source {
        const std::vector<uint8_t>* bytes;
        LV2_URID key, chunk;
    } source{&bytes, world_.Urid("urn:firfilter:lv2#effectState"), world_.Urid(LV2_ATOM__Chunk)};
    auto retrieve = [](LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type,
                       uint32_t* flags) -> const void* {
        const auto* s = static_cast<const Source*>(h);
        // Null tells the plugin that the state holds no such key.
        if (key != s->key) return nullptr;
        *size = s->bytes->size();
        *type = s->chunk;
        *flags = LV2_STATE_IS_POD;
        return s->bytes->data();
    };
    return state->restore(lilv_instance_get_handle(instance_), retrieve, &source, 0, nullptr) ==
           LV2_STATE_SUCCESS;
}

} // namespace lv2test
