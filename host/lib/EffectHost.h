// A host for one effect instance: creates it through LoadEffect, answers every
// callback request, drives its slots and streams blocks through slot 3.
//
// Requests reach the host through one C callback that receives only the effect
// pointer. A process-wide map finds the EffectHost that owns an effect; while
// LoadEffect runs (the effect already calls back from its constructor), a
// thread-local pointer names the host that is creating it.
#ifndef FILTERHOST_EFFECT_HOST_H
#define FILTERHOST_EFFECT_HOST_H

#include "PluginLibrary.h"
#include "EffectSettings.h"
#include "ZelEffect.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace filterhost {

// The host's own copy of a registered parameter: the descriptor with its
// domain and, for choices, every entry with the value its valueRef pointed at.
struct ParameterInfo {
    struct Choice {
        std::string label;
        int32_t value = 0;
        ChoiceEntry entry{}; // as passed, valueRef kept as the effect's address
    };

    ParameterDescriptor descriptor{}; // as passed (domain pointer is the effect's, do not follow)
    int32_t addArgument = 0;          // first argument of HOST_ADD_PARAMETER
    std::string name;
    int32_t index = -1;
    int32_t valueType = 0;
    int32_t valueSize = 0;
    bool enabled = false;

    int32_t domainKind = 0; // 0 none, else DomainKind
    RangeDomain range{};
    ChoiceDomain choiceHeader{};
    std::vector<Choice> choices;
    SwitchDomain switchDomain{};
};

// One request as the effect made it, with copies of the records it passed.
struct RecordedRequest {
    int32_t code = 0;
    HostArg a = 0;
    HostArg b = 0;
    int32_t result = 0;
    bool onCreatingThread = false;              // made while LoadEffect was running on this thread
    std::shared_ptr<const StreamFormat> format; // requests 6, 7, 8 (8: as filled)
    std::shared_ptr<const ParameterInfo> parameter;    // requests 27, 30
    std::shared_ptr<const std::vector<uint8_t>> bytes; // requests 13, 14 (14: as delivered)
};

// A caller-owned sample buffer for one pin of one block.
struct PinBuffer {
    void* data = nullptr;
    int32_t count = 0;
};

class EffectHost {
  public:
    explicit EffectHost(const PluginLibrary& library);
    ~EffectHost(); // destroys the effect if it still exists
    EffectHost(const EffectHost&) = delete;
    EffectHost& operator=(const EffectHost&) = delete;

    // ---- Stream and pin configuration (before or after create) ----------------
    // Play Buffer pins follow the block length in their counts.
    void setBlockLength(int32_t samples);
    void setSampleRate(int32_t hertz);
    int32_t blockLength() const;
    int32_t sampleRate() const;
    void setPinCounts(int32_t inputs, int32_t outputs);
    int32_t inputPinCount() const;
    int32_t outputPinCount() const;
    void setInputFormat(int32_t pin, const StreamFormat& format);
    void setOutputFormat(int32_t pin, const StreamFormat& format);
    StreamFormat inputFormat(int32_t pin) const;
    StreamFormat outputFormat(int32_t pin) const;
    static StreamFormat PlayBufferFormat(int32_t count);

    // A real host's changes: store the new value, then notify the effect with flag 1
    // (slot 20 for the block length, slot 19 for the sample rate, slot 22 for a pin format).
    void changeBlockLength(int32_t samples);
    void changeSampleRate(int32_t hertz);
    int32_t changeInputFormat(const StreamFormat& format);

    // ---- Lifetime ----------------------------------------------------------------
    // LoadEffect. A front end may hand the effect its own callback, which must pass
    // every request it does not answer itself on to HostCallbackEntry.
    bool create(int32_t hostValueA = 0, int32_t hostValueB = 0,
                HostCallback callback = nullptr);
    void destroy();                                              // slot 0, flags 1
    ZelEffect* effect() const { return effect_; }
    const EffectSlots& slots() const { return *effect_->slots; }

    // ---- Slots ---------------------------------------------------------------------
    std::string effectName();                         // slot 1
    // Slot 2; false when the effect reported that the build could not obtain its memory
    // (the effect is then unbuilt and its blocks are silent).
    bool buildFilter();
    // Whether a build since the last buildFilter() call (a rebuild the effect made for a
    // changed setting or stream) reported that it could not obtain its memory.
    bool buildFailed() const { return buildFailed_; }
    void releaseFilter();                             // slot 4
    void registerParameters();                        // slot 25
    void setParameter(int32_t index, void* value);    // slot 10
    int32_t getParameter(int32_t index, void* value); // slot 11
    void saveState();                                 // slot 17 into a cleared state store
    void loadState();                                 // slot 18 from the start of the state store

    // ---- Processing (any thread, one at a time; held off while suspended) --------------
    // One block: records built from the stored pin formats with the given buffers
    // (pins without a buffer get a null data pointer), slot 3 under the suspend gate.
    int32_t process(const PinBuffer* inputs, int32_t inputCount, const PinBuffer* outputs,
                    int32_t outputCount);
    // Pin 0 in and out, count samples each.
    int32_t process(const double* in, double* out, int32_t count);
    void setRunning(bool running) { running_ = running; }
    bool running() const { return running_; }
    uint64_t blocksProcessed() const { return blocksProcessed_; }

    // The suspend gate, as HOST_SUSPEND and HOST_RESUME use it.
    void suspend();
    void resume();
    int32_t suspendDepth() const;

    // ---- State store -------------------------------------------------------------------
    const std::vector<uint8_t>& stateBytes() const { return state_; }
    void setStateBytes(std::vector<uint8_t> bytes);
    bool saveStateFile(const std::string& path, std::string* error) const;
    bool loadStateFile(const std::string& path, std::string* error);

    // ---- Parameter registry ------------------------------------------------------------
    // In registration order.
    const std::vector<ParameterInfo>& parameters() const { return parameters_; }
    const ParameterInfo* parameter(int32_t index) const;
    const ParameterInfo* findParameter(const std::string& name) const; // case-insensitive

    // ---- Other host state -----------------------------------------------------------------
    bool inModalDialog() const { return modal_; }
    void setQueryAnswers(int32_t query2, int32_t query3);

    // ---- Request log ------------------------------------------------------------------------
    void setRecording(bool on) { recording_ = on; }
    std::vector<RecordedRequest> requests() const;
    void clearRequests();

  private:
    friend int32_t FILTER_CDECL HostCallbackEntry(ZelEffect*, int32_t, HostArg, HostArg);
    int32_t answer(int32_t request, HostArg a, HostArg b, bool creating);
    void record(RecordedRequest&& r);
    static ParameterInfo CopyParameter(const ParameterDescriptor& d, int32_t addArgument);

    const PluginLibrary& library_;
    ZelEffect* effect_ = nullptr;

    mutable std::mutex configMutex_;
    int32_t blockLength_ = 512;
    int32_t sampleRate_ = 44100;
    std::vector<StreamFormat> inputFormats_;
    std::vector<StreamFormat> outputFormats_;
    // What process() hands slot 3, kept between blocks (the processing thread's own).
    std::vector<StreamFormat> blockInputs_, blockOutputs_;
    std::vector<StreamFormat*> blockInputPointers_, blockOutputPointers_;
    int32_t query2_ = -1; // -1: answer the pin counts
    int32_t query3_ = -1;

    std::vector<uint8_t> state_;
    size_t stateCursor_ = 0;
    std::vector<ParameterInfo> parameters_;
    bool modal_ = false;
    std::atomic<bool> running_{false};
    std::atomic<bool> buildFailed_{false};

    // Suspend gate.
    mutable std::mutex gateMutex_;
    std::condition_variable gateChanged_;
    int32_t suspendDepth_ = 0;
    bool blockInProgress_ = false;
    std::thread::id processingThread_;
    std::atomic<uint64_t> blocksProcessed_{0};

    mutable std::mutex logMutex_;
    std::atomic<bool> recording_{true};
    std::vector<RecordedRequest> log_;
};

// The callback handed to LoadEffect.
int32_t FILTER_CDECL HostCallbackEntry(ZelEffect* effect, int32_t request, HostArg a, HostArg b);

} // namespace filterhost

#endif
