// A small LV2 host on lilv for the plug-in's tests: one instance, its ports in
// buffers of the host, a worker whose requests wait until the test runs them (as
// a worker thread that finishes between two blocks) or, as real hosts have it, a
// worker thread of its own, and state saved to and loaded from folders through lilv.
//
// Nothing on the audio path allocates: run(), the worker's schedule and respond
// calls and the delivery of responses use buffers made in the constructor.
#ifndef FILTER_TESTS_LILV_HOST_H
#define FILTER_TESTS_LILV_HOST_H

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/log/log.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lv2test {

class World {
  public:
    explicit World(const std::string& bundle); // folder of filter.lv2, with its final '/'
    ~World();
    LilvWorld* world() const { return world_; }
    const LilvPlugin* plugin(const char* uri) const;
    LV2_URID_Map* map() { return &map_; }
    LV2_URID_Unmap* unmap() { return &unmap_; }
    LV2_URID Urid(const char* uri);

  private:
    static LV2_URID Map(LV2_URID_Map_Handle h, const char* uri);
    static const char* Unmap(LV2_URID_Unmap_Handle h, LV2_URID urid);
    LilvWorld* world_ = nullptr;
    std::map<std::string, LV2_URID> ids_;
    std::vector<std::string> names_;
    LV2_URID_Map map_{this, &World::Map};
    LV2_URID_Unmap unmap_{this, &World::Unmap};
};

class Instance {
  public:
    static constexpr uint32_t kMaxBlock = 8192;

    struct Options {
        bool worker = true;          // false: no work:schedule, as hosts without a worker
        bool connectControls = true; // false: the control ports stay unconnected
        // true: the worker's requests run on a thread of the host's own as soon as they
        // come, and run() delivers the responses that came meanwhile (work() does nothing).
        bool workerThread = false;
    };
    // withWorker false leaves out work:schedule, as hosts without a worker do.
    Instance(World& world, const char* uri, double rate, bool withWorker = true);
    Instance(World& world, const char* uri, double rate, Options options);
    ~Instance();
    bool ok() const { return instance_ != nullptr; }
    int channels() const { return channels_; }

    void setControl(const char* symbol, float value);
    float control(const char* symbol) const;
    // A patch:Set of the custom filter path, delivered with the next run.
    void setCustomFilter(const std::string& path);
    // A patch:Get (of every property), delivered with the next run.
    void askProperties();
    // The path in the patch:Set of the custom filter the plug-in sent on its notify
    // port in the last run ("" when it sent none); a path longer than the string's own
    // room allocates on the thread that runs the block.
    const std::string& notifiedPath() const { return notifiedPath_; }

    // Runs one block: inputs[c] and outputs[c] hold n samples (n <= kMaxBlock),
    // then delivers the worker's responses, as a host does after run().
    void run(const float* const* inputs, float* const* outputs, uint32_t n);
    // Runs the waiting worker requests (the worker thread's turn).
    int work();
    void activate();
    void deactivate();

    // The plug-in's effect state as its state interface saves it (306 bytes), through
    // no other host function: it may be called beside run().
    bool saveEffectState(std::vector<uint8_t>* bytes);

    // Saves the state into folder (state.ttl) and restores one from there.
    bool save(const std::string& folder);
    bool restore(const std::string& folder);
    // Applies a preset of the bundle (its port values) as hosts do, through lilv.
    bool applyPreset(const std::string& uri);
    // Restores the plug-in's effect state key alone (306 bytes), through its state
    // interface.
    bool restoreEffectState(const std::vector<uint8_t>& bytes);

    // What the plug-in wrote to the host's log (log:log), one entry per call.
    std::vector<std::string> log() const {
        std::lock_guard<std::mutex> lock(logLock_);
        return log_;
    }
    // Requests scheduled on the worker since the instance was made.
    int scheduled() const { return scheduled_; }

  private:
    struct Message {
        uint32_t size = 0;
        std::array<uint8_t, 256> data{};
    };
    static LV2_Worker_Status Schedule(LV2_Worker_Schedule_Handle h, uint32_t size,
                                      const void* data);
    static LV2_Worker_Status Respond(LV2_Worker_Respond_Handle h, uint32_t size, const void* data);
    static int Printf(LV2_Log_Handle h, LV2_URID type, const char* format, ...);
    static int Vprintf(LV2_Log_Handle h, LV2_URID type, const char* format, va_list ap);
    static const void* GetValue(const char* symbol, void* user, uint32_t* size, uint32_t* type);
    static void SetValue(const char* symbol, void* user, const void* value, uint32_t size,
                         uint32_t type);
    int portIndex(const char* symbol) const;
    void workerLoop();

    World& world_;
    const LilvPlugin* plugin_ = nullptr;
    LilvInstance* instance_ = nullptr;
    const LV2_Worker_Interface* worker_ = nullptr;
    int channels_ = 0;
    bool active_ = false;

    std::vector<float> controls_; // by port index
    std::vector<std::string> symbols_;
    std::vector<std::vector<float>> audio_;
    std::vector<uint32_t> audioPorts_;
    int inputCount_ = 0;
    std::vector<uint8_t> controlAtoms_, notifyAtoms_;
    uint32_t controlPort_ = UINT32_MAX, notifyPort_ = UINT32_MAX;
    LV2_Atom_Forge forge_{};
    LV2_URID patchSet_ = 0, patchProperty_ = 0, patchValue_ = 0, customFilter_ = 0;
    std::string pendingPath_;
    bool pathPending_ = false, getPending_ = false;
    std::string notifiedPath_;
    LV2_URID patchGet_ = 0, atomPath_ = 0, atomUrid_ = 0, atomSequence_ = 0;

    std::array<Message, 16> requests_, responses_, delivering_;
    size_t requestCount_ = 0, responseCount_ = 0;
    // The queues' lock, for the worker thread (uncontended without it).
    std::mutex queues_;
    std::condition_variable requested_;
    std::thread workerThread_;
    bool stopping_ = false;
    LV2_URID effectStateKey_ = 0;

    LV2_Worker_Schedule schedule_{this, &Instance::Schedule};
    LV2_Log_Log logApi_{this, &Instance::Printf, &Instance::Vprintf};
    mutable std::mutex logLock_;
    std::vector<std::string> log_;
    int scheduled_ = 0;
    LV2_Feature mapFeature_, scheduleFeature_, logFeature_;
    std::vector<const LV2_Feature*> features_;
};

} // namespace lv2test

#endif
