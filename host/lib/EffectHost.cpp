/*
 * Runs one effect through its slot table and answers the requests the effect sends back. A request
 * enters at HostCallbackEntry, which finds the host and hands over to answer(); that reads or
 * changes the pin formats, state bytes, parameters or suspend depth and then logs the exchange.
 * Some slot calls get their outcome this way: saveState() collects bytes from write requests, and
 * buildFilter() learns of a failure from a request. Configuration, suspend gate and log have
 * separate mutexes, none of them held during a slot call, so the effect can call back from inside
 * one. create() must succeed before the slots are used.
 */
#include "EffectHost.h"
#include "Text.h"

#include "ReadableFile.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <unordered_map>

namespace filterhost {

namespace {

// Which host owns which effect; the creating host while LoadEffect runs.
std::mutex registryMutex;
// Callers hold registryMutex around every use of the map. The function-local static is built on
// first use, so no start-up order matters.
std::unordered_map<ZelEffect*, EffectHost*>& Registry() {
    static std::unordered_map<ZelEffect*, EffectHost*> map;
    return map;
}
// Thread-local, so two hosts creating effects on different threads at once do not receive each
// other's requests.
thread_local EffectHost* creatingHost = nullptr;

// Longest record a request may pass by byte count; anything above is refused.
constexpr HostArg kMaxStateChunk = 1 << 20;
// Bounds the loop over a choice list, whose length is a number the effect supplies.
constexpr int32_t kMaxChoices = 4096;

// Ends at the first zero byte or after size characters, so a text that fills its field without a
// terminator is not read past the field.
std::string BoundedText(const char* text, size_t size) {
    return std::string(text, strnlen(text, size));
}

// Requests carry addresses as integers. An argument of 0 becomes a null pointer, which the cases
// in answer() test for.
template <typename T> T* AsPointer(HostArg arg) {
    return reinterpret_cast<T*>(arg);
}

} // namespace

int32_t FILTER_CDECL HostCallbackEntry(ZelEffect* effect, int32_t request, HostArg a, HostArg b) {
    EffectHost* host = nullptr;
    {
        // The lock covers the lookup only. Holding it during answer() would stall the other hosts'
        // effects whenever a suspend request waits for a block to end.
        std::lock_guard<std::mutex> lock(registryMutex);
        auto it = Registry().find(effect);
        if (it != Registry().end()) host = it->second;
    }
    bool creating = false;
    // The effect's address enters the map only after LoadEffect returns, so until then an unknown
    // pointer on the creating thread belongs to creatingHost. On other threads an unknown pointer
    // is answered with 0.
    if (!host && creatingHost) {
        host = creatingHost;
        creating = true;
    }
    if (!host) return 0;
    try {
        return host->answer(request, a, b, creating);
    } catch (...) {
        return 0; // nothing may unwind into the effect
    }
}

StreamFormat EffectHost::PlayBufferFormat(int32_t count) {
    return PlayBufferRecord(count);
}

// Starts with one Play Buffer pin each way. The library is held by reference and must outlive the
// host.
EffectHost::EffectHost(const PluginLibrary& library) : library_(library) {
    inputFormats_.assign(1, PlayBufferFormat(blockLength_));
    outputFormats_.assign(1, PlayBufferFormat(blockLength_));
}

EffectHost::~EffectHost() {
    destroy();
}

// ---- Configuration ------------------------------------------------------------------

void EffectHost::setBlockLength(int32_t samples) {
    std::lock_guard<std::mutex> lock(configMutex_);
    blockLength_ = samples;
    for (auto* pins : {&inputFormats_, &outputFormats_}) {
        for (StreamFormat& f : *pins) {
            // Pins without the Play Buffer flag keep the counts they were given.
            if (f.flags & FORMAT_PLAY_BUFFER) f.count = f.secondCount = samples;
        }
    }
}

void EffectHost::setSampleRate(int32_t hertz) {
    std::lock_guard<std::mutex> lock(configMutex_);
    sampleRate_ = hertz;
}

int32_t EffectHost::blockLength() const {
    std::lock_guard<std::mutex> lock(configMutex_);
    return blockLength_;
}

int32_t EffectHost::sampleRate() const {
    std::lock_guard<std::mutex> lock(configMutex_);
    return sampleRate_;
}

void EffectHost::setPinCounts(int32_t inputs, int32_t outputs) {
    std::lock_guard<std::mutex> lock(configMutex_);
    // Existing pins keep their formats; added ones start as Play Buffer pins of the current block
    // length. A negative count is taken as 0.
    inputFormats_.resize(static_cast<size_t>(std::max(inputs, 0)), PlayBufferFormat(blockLength_));
    outputFormats_.resize(static_cast<size_t>(std::max(outputs, 0)),
                          PlayBufferFormat(blockLength_));
}

int32_t EffectHost::inputPinCount() const {
    std::lock_guard<std::mutex> lock(configMutex_);
    return static_cast<int32_t>(inputFormats_.size());
}

int32_t EffectHost::outputPinCount() const {
    std::lock_guard<std::mutex> lock(configMutex_);
    return static_cast<int32_t>(outputFormats_.size());
}

void EffectHost::setInputFormat(int32_t pin, const StreamFormat& format) {
    std::lock_guard<std::mutex> lock(configMutex_);
    if (pin < 0 || pin >= static_cast<int32_t>(inputFormats_.size())) return;
    inputFormats_[static_cast<size_t>(pin)] = format;
    // The sample pointer belongs to the caller's record, so it is not kept; process() sets the
    // pointers anew for each block.
    inputFormats_[static_cast<size_t>(pin)].data = nullptr;
}

void EffectHost::setOutputFormat(int32_t pin, const StreamFormat& format) {
    std::lock_guard<std::mutex> lock(configMutex_);
    if (pin < 0 || pin >= static_cast<int32_t>(outputFormats_.size())) return;
    outputFormats_[static_cast<size_t>(pin)] = format;
    outputFormats_[static_cast<size_t>(pin)].data = nullptr;
}

StreamFormat EffectHost::inputFormat(int32_t pin) const {
    std::lock_guard<std::mutex> lock(configMutex_);
    // An unknown pin reads as a Play Buffer pin of the current block length, so callers get a
    // usable record even with no pins configured.
    if (pin < 0 || pin >= static_cast<int32_t>(inputFormats_.size()))
        return PlayBufferFormat(blockLength_);
    return inputFormats_[static_cast<size_t>(pin)];
}

StreamFormat EffectHost::outputFormat(int32_t pin) const {
    std::lock_guard<std::mutex> lock(configMutex_);
    if (pin < 0 || pin >= static_cast<int32_t>(outputFormats_.size()))
        return PlayBufferFormat(blockLength_);
    return outputFormats_[static_cast<size_t>(pin)];
}

void EffectHost::changeBlockLength(int32_t samples) {
    setBlockLength(samples);
    // The new length is stored and configMutex_ released before the slot runs, so an effect that
    // asks for the stream value during the call gets the new one and does not deadlock.
    if (effect_) slots().blockLengthChanged(effect_, samples, 1);
}

void EffectHost::changeSampleRate(int32_t hertz) {
    setSampleRate(hertz);
    if (effect_) slots().sampleRateChanged(effect_, hertz, 1);
}

int32_t EffectHost::changeInputFormat(const StreamFormat& format) {
    // Nothing is stored here. The host's own format changes only when the effect sends it back by
    // request, so without an effect the call has no result but 0.
    if (!effect_) return 0;
    StreamFormat copy = format; // the effect stores it back through HOST_SET_*_FORMAT
    return slots().pinFormatChanged(effect_, 0, 0, &copy);
}

void EffectHost::setQueryAnswers(int32_t query2, int32_t query3) {
    std::lock_guard<std::mutex> lock(configMutex_);
    // A negative value brings back the pin count as the answer; 0 is a real answer and is given as
    // such.
    query2_ = query2;
    query3_ = query3;
}

// ---- Lifetime -------------------------------------------------------------------------

bool EffectHost::create(int32_t hostValueA, int32_t hostValueB, HostCallback callback) {
    // An existing effect is kept and the arguments of this call are ignored.
    if (effect_) return true;
    // Saved and put back afterwards, so a create() nested inside another on the same thread leaves
    // the outer host in place.
    EffectHost* previous = creatingHost;
    creatingHost = this;
    ZelEffect* made =
        library_.loadEffect()(callback ? callback : &HostCallbackEntry, hostValueA, hostValueB);
    creatingHost = previous;
    if (!made) return false;
    {
        std::lock_guard<std::mutex> lock(registryMutex);
        Registry()[made] = this;
    }
    effect_ = made;
    return true;
}

void EffectHost::destroy() {
    if (!effect_) return;
    ZelEffect* e = effect_;
    // The map entry stays until slot 0 has returned, so requests the effect makes while being
    // destroyed still reach this host.
    e->slots->destroy(e, 1);
    effect_ = nullptr;
    std::lock_guard<std::mutex> lock(registryMutex);
    Registry().erase(e);
}

// ---- Slots ------------------------------------------------------------------------------

std::string EffectHost::effectName() {
    // Twelve characters and a terminator, zeroed beforehand so that an untouched buffer reads as
    // an empty name. This and the slot calls below use effect_ unchecked, so an effect must exist.
    char name[13] = {};
    slots().getEffectName(effect_, name);
    return BoundedText(name, 12);
}

bool EffectHost::buildFilter() {
    // Cleared first because HOST_OUT_OF_MEMORY, arriving during the slot call, sets it; the value
    // read afterwards then speaks for this build alone.
    buildFailed_ = false;
    slots().buildFilter(effect_);
    return !buildFailed_;
}
void EffectHost::releaseFilter() {
    slots().releaseFilter(effect_);
}
void EffectHost::registerParameters() {
    slots().registerParameters(effect_);
}
void EffectHost::setParameter(int32_t index, void* value) {
    slots().setParameter(effect_, index, value, 0);
}
int32_t EffectHost::getParameter(int32_t index, void* value) {
    return slots().getParameter(effect_, index, value);
}

void EffectHost::saveState() {
    // The effect's write requests append to the store, so old bytes left here would end up in
    // front of the new state.
    state_.clear();
    stateCursor_ = 0;
    slots().saveState(effect_);
}

void EffectHost::loadState() {
    // Rewinding lets the same state be loaded repeatedly.
    stateCursor_ = 0;
    slots().loadState(effect_);
}

void EffectHost::setStateBytes(std::vector<uint8_t> bytes) {
    state_ = std::move(bytes);
    stateCursor_ = 0;
}

bool EffectHost::saveStateFile(const std::string& path, std::string* error) const {
    // Checked before the file is opened, so a store of the wrong size leaves an existing file
    // untouched. On failure the reason is written through error, which must not be null.
    if (state_.size() != static_cast<size_t>(kStateSize)) {
        *error = "the state store holds " + std::to_string(state_.size()) + " bytes, not " +
                 std::to_string(kStateSize);
        return false;
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        *error = "cannot write " + path;
        return false;
    }
    bool ok = std::fwrite(state_.data(), 1, state_.size(), f) == state_.size();
    // Closing flushes buffered bytes, so a full disk may show only here. fclose stands first in
    // the condition so that the file is closed even after a short write.
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) {
        *error = "cannot write " + path;
        // A partly written file is removed so that it is not taken for a state later.
        std::remove(path.c_str());
    }
    return ok;
}

bool EffectHost::loadStateFile(const std::string& path, std::string* error) {
    // A state may come through a pipe (`--state-in <(...)`): read as a stream.
    filterfiles::Opened opened;
    FILE* f = filterfiles::OpenFileForReading(path.c_str(), filterfiles::Accept::FilesAndStreams,
                                              &opened);
    if (!f) {
        *error = "cannot read " + path + ": " + filterfiles::Describe(opened);
        return false;
    }
    // One byte more than a state, so that a longer input is noticed: it yields kStateSize + 1
    // bytes and is refused, as a shorter one is. The length of a pipe cannot be asked for in
    // advance.
    std::vector<uint8_t> bytes(static_cast<size_t>(kStateSize) + 1);
    size_t n = std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    if (n != static_cast<size_t>(kStateSize)) {
        *error = path + " is not a saved state (" + std::to_string(kStateSize) + " bytes)";
        return false;
    }
    bytes.resize(n);
    setStateBytes(std::move(bytes));
    return true;
}

// ---- Processing and the suspend gate ------------------------------------------------------

int32_t EffectHost::process(const PinBuffer* inputs, int32_t inputCount, const PinBuffer* outputs,
                            int32_t outputCount) {
    // The records and their pointer arrays live in members and keep their room from one
    // block to the next: a block obtains no memory once the pin counts have been seen.
    std::vector<StreamFormat>& in = blockInputs_;
    std::vector<StreamFormat>& out = blockOutputs_;
    {
        // Takes a snapshot, so a configuration change from another thread affects the next block
        // and not the one being prepared.
        std::lock_guard<std::mutex> lock(configMutex_);
        in = inputFormats_;
        out = outputFormats_;
    }
    // Every array has at least one record, so pin 0 always exists for the effect.
    in.resize(std::max<size_t>(in.size(), std::max(inputCount, 1)), PlayBufferFormat(0));
    out.resize(std::max<size_t>(out.size(), std::max(outputCount, 1)), PlayBufferFormat(0));
    // A pin with a buffer takes the buffer's count; one without keeps its stored count and gets
    // null data. With two stored pins and one buffer, the second record is passed with a null
    // pointer.
    auto fill = [](std::vector<StreamFormat>& records, const PinBuffer* buffers, int32_t n) {
        for (size_t i = 0; i < records.size(); ++i) {
            bool given = buffers && static_cast<int32_t>(i) < n;
            records[i].data = given ? buffers[i].data : nullptr;
            if (given) records[i].count = records[i].secondCount = buffers[i].count;
        }
    };
    fill(in, inputs, inputCount);
    fill(out, outputs, outputCount);
    std::vector<StreamFormat*>& inPtrs = blockInputPointers_;
    std::vector<StreamFormat*>& outPtrs = blockOutputPointers_;
    // The pointers are gathered only after the resizes, since growing a vector can move its
    // records.
    inPtrs.clear();
    outPtrs.clear();
    for (StreamFormat& f : in)
        inPtrs.push_back(&f);
    for (StreamFormat& f : out)
        outPtrs.push_back(&f);

    {
        std::unique_lock<std::mutex> lock(gateMutex_);
        // Waiting and marking the block as begun happen under one lock, so a suspension cannot
        // slip in between and believe that no block is running.
        gateChanged_.wait(lock, [this] { return suspendDepth_ == 0; });
        blockInProgress_ = true;
        processingThread_ = std::this_thread::get_id();
    }
    // Runs without gateMutex_, so the effect can suspend or resume from inside its own block.
    int32_t result = slots().processBlock(effect_, inPtrs.data(), outPtrs.data(), 0);
    {
        std::lock_guard<std::mutex> lock(gateMutex_);
        blockInProgress_ = false;
        processingThread_ = std::thread::id();
        ++blocksProcessed_;
    }
    // Blocks and suspensions wait on the same condition, so all waiters are woken and each tests
    // its own predicate.
    gateChanged_.notify_all();
    return result;
}

int32_t EffectHost::process(const double* in, double* out, int32_t count) {
    // PinBuffer serves both directions and has no const pointer, hence the cast; the host itself
    // does not write to the input.
    PinBuffer i{const_cast<double*>(in), count};
    PinBuffer o{out, count};
    return process(&i, 1, &o, 1);
}

void EffectHost::suspend() {
    std::unique_lock<std::mutex> lock(gateMutex_);
    // Raised before the wait, so no new block can start meanwhile. Suspensions nest: two calls
    // need two resumes before blocks run again.
    ++suspendDepth_;
    // A suspension asked from inside slot 3 cannot wait for its own block to end.
    if (blockInProgress_ && processingThread_ == std::this_thread::get_id()) return;
    gateChanged_.wait(lock, [this] { return !blockInProgress_; });
}

void EffectHost::resume() {
    {
        std::lock_guard<std::mutex> lock(gateMutex_);
        // A resume without a matching suspend is ignored; a negative depth would hold blocks off,
        // as the gate opens at exactly 0.
        if (suspendDepth_ > 0) --suspendDepth_;
    }
    gateChanged_.notify_all();
}

int32_t EffectHost::suspendDepth() const {
    std::lock_guard<std::mutex> lock(gateMutex_);
    return suspendDepth_;
}

// ---- Parameter registry ---------------------------------------------------------------------

ParameterInfo EffectHost::CopyParameter(const ParameterDescriptor& d, int32_t addArgument) {
    ParameterInfo p;
    p.descriptor = d;
    p.addArgument = addArgument;
    p.name = BoundedText(d.name, sizeof(d.name));
    p.index = d.index;
    p.valueType = d.valueType;
    p.valueSize = d.valueSize;
    p.enabled = d.enabled != 0;
    // Without a domain, domainKind stays 0.
    if (!d.domain) return p;
    // The kind is read from the start of the domain record and decides which record type is copied
    // in full.
    std::memcpy(&p.domainKind, d.domain, sizeof(p.domainKind));
    switch (p.domainKind) {
    case DOMAIN_RANGE:
        std::memcpy(&p.range, d.domain, sizeof(p.range));
        break;
    case DOMAIN_CHOICES: {
        std::memcpy(&p.choiceHeader, d.domain, sizeof(p.choiceHeader));
        // The count is clamped to 0 through kMaxChoices: -3 gives no entries and 5000 gives 4096.
        // choiceHeader keeps the number as passed.
        int32_t n = std::min(std::max(p.choiceHeader.choiceCount, 0), kMaxChoices);
        const ChoiceEntry* entries = p.choiceHeader.choices;
        for (int32_t i = 0; entries && i < n; ++i) {
            ParameterInfo::Choice c;
            c.entry = entries[i];
            c.label = BoundedText(c.entry.label, sizeof(c.entry.label));
            // The value is read now, during the request, so later users need not follow the
            // effect's pointer. An entry without a reference counts as 0.
            c.value = c.entry.valueRef ? *c.entry.valueRef : 0;
            p.choices.push_back(std::move(c));
        }
        break;
    }
    case DOMAIN_SWITCH:
        std::memcpy(&p.switchDomain, d.domain, sizeof(p.switchDomain));
        break;
    default:
        break;
    }
    return p;
}

const ParameterInfo* EffectHost::parameter(int32_t index) const {
    for (const ParameterInfo& p : parameters_) {
        // The returned pointer leads into parameters_, so a later registration that grows the
        // vector can invalidate it.
        if (p.index == index) return &p;
    }
    return nullptr;
}

const ParameterInfo* EffectHost::findParameter(const std::string& name) const {
    for (const ParameterInfo& p : parameters_) {
        // Where names differ only in case, the one registered first is found.
        if (SameTextIgnoringCase(p.name, name)) return &p;
    }
    return nullptr;
}

// ---- Requests ----------------------------------------------------------------------------------

std::vector<RecordedRequest> EffectHost::requests() const {
    std::lock_guard<std::mutex> lock(logMutex_);
    return log_;
}

void EffectHost::clearRequests() {
    std::lock_guard<std::mutex> lock(logMutex_);
    log_.clear();
}

void EffectHost::record(RecordedRequest&& r) {
    // Switching recording off stops new entries but keeps those already logged.
    if (!recording_) return;
    std::lock_guard<std::mutex> lock(logMutex_);
    log_.push_back(std::move(r));
}

int32_t EffectHost::answer(int32_t request, HostArg a, HostArg b, bool creating) {
    RecordedRequest r;
    r.code = request;
    r.a = a;
    r.b = b;
    r.onCreatingThread = creating;
    int32_t result = 0;

    switch (request) {
    case HOST_QUERY_2: {
        std::lock_guard<std::mutex> lock(configMutex_);
        // With query2_ at -1 and two input pins the answer is 2; with query2_ at 0 it is 0.
        result = query2_ >= 0 ? query2_ : static_cast<int32_t>(inputFormats_.size());
        break;
    }
    case HOST_QUERY_3: {
        std::lock_guard<std::mutex> lock(configMutex_);
        result = query3_ >= 0 ? query3_ : static_cast<int32_t>(outputFormats_.size());
        break;
    }
    case HOST_SET_INPUT_FORMAT:
    case HOST_SET_OUTPUT_FORMAT:
        if (const StreamFormat* f = AsPointer<const StreamFormat>(b)) {
            r.format = std::make_shared<StreamFormat>(*f);
            int32_t pin = static_cast<int32_t>(a);
            if (request == HOST_SET_INPUT_FORMAT)
                setInputFormat(pin, *f);
            else
                setOutputFormat(pin, *f);
            result = 1;
        }
        break;
    case HOST_GET_INPUT_FORMAT:
        // The reply is the format of pin 0, whatever the first argument says.
        if (StreamFormat* f = AsPointer<StreamFormat>(b)) {
            *f = inputFormat(0);
            r.format = std::make_shared<StreamFormat>(*f);
            result = 1;
        }
        break;
    case HOST_GET_STREAM_VALUE:
        result = a == 0 ? blockLength() : a == 1 ? sampleRate() : 0;
        break;
    case HOST_WRITE_STATE:
        if (a > 0 && a <= kMaxStateChunk && b) {
            const uint8_t* p = AsPointer<const uint8_t>(b);
            r.bytes = std::make_shared<std::vector<uint8_t>>(p, p + a);
            // Appended, so a state written in several requests is joined in the order of the
            // calls.
            state_.insert(state_.end(), p, p + a);
            result = 1;
        }
        break;
    case HOST_READ_STATE:
        if (a > 0 && a <= kMaxStateChunk && b) {
            size_t want = static_cast<size_t>(a);
            // A short read delivers what is left and answers 0. With 100 bytes stored, the cursor
            // at 96 and 8 wanted, 4 are copied, the cursor moves to 100 and the last 4 bytes of
            // the effect's buffer stay as they were.
            size_t have = state_.size() > stateCursor_ ? state_.size() - stateCursor_ : 0;
            size_t n = std::min(want, have);
            uint8_t* p = AsPointer<uint8_t>(b);
            if (n > 0) std::memcpy(p, state_.data() + stateCursor_, n); // no source when empty
            stateCursor_ += n;
            r.bytes = std::make_shared<std::vector<uint8_t>>(p, p + n);
            result = n == want ? 1 : 0;
        }
        break;
    case HOST_IS_RUNNING:
        result = running_ ? 1 : 0;
        break;
    case HOST_ADD_PARAMETER:
        if (const ParameterDescriptor* d = AsPointer<const ParameterDescriptor>(b)) {
            ParameterInfo p = CopyParameter(*d, static_cast<int32_t>(a));
            // Copied for the log first, because p is moved into the registry below.
            r.parameter = std::make_shared<ParameterInfo>(p);
            // An index registered again replaces its old entry in place, so the registration order
            // holds and indexes stay unique.
            auto same = std::find_if(parameters_.begin(), parameters_.end(),
                                     [&](const ParameterInfo& q) { return q.index == p.index; });
            if (same != parameters_.end())
                *same = std::move(p);
            else
                parameters_.push_back(std::move(p));
            result = 1;
        }
        break;
    case HOST_PARAMETER_CHANGED:
        result = 1;
        break;
    case HOST_UPDATE_PARAMETER:
        if (const ParameterDescriptor* d = AsPointer<const ParameterDescriptor>(b)) {
            r.parameter = std::make_shared<ParameterInfo>(CopyParameter(*d, 0));
            for (ParameterInfo& p : parameters_) {
                if (p.index == d->index) {
                    // Only the enabled state is taken over; name, domain and choices stay as
                    // registered. The log entry holds the full record as passed.
                    p.enabled = d->enabled != 0;
                    p.descriptor.enabled = d->enabled;
                }
            }
            result = 1;
        }
        break;
    case HOST_MODAL_STATE:
        // An argument of 0 means that a modal dialog opens; other values mean that it has closed.
        modal_ = a == 0;
        result = 1;
        break;
    case HOST_INPUT_COUNT:
        // Gives the real pin count; the answers set by setQueryAnswers() do not apply here.
        result = inputPinCount();
        break;
    case HOST_OUTPUT_COUNT:
        result = outputPinCount();
        break;
    case HOST_SUSPEND:
        // The effect gets its answer only when no block is running, unless it asks from the
        // processing thread itself.
        suspend();
        result = 1;
        break;
    case HOST_RESUME:
        resume();
        result = 1;
        break;
    case HOST_OUT_OF_MEMORY:
        // Stays set until the next buildFilter(), so failures of rebuilds the effect starts itself
        // can be seen through buildFailed().
        buildFailed_ = true;
        result = 1;
        break;
    default:
        break;
    }
    r.result = result;
    // Logged once answered, so entries stand in order of completion: a suspend that had to wait
    // comes after requests finished meanwhile. Unknown codes are logged too, with result 0.
    record(std::move(r));
    return result;
}

} // namespace filterhost
