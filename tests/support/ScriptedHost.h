// A scripted host for the tests, benchmarks and fuzz targets: answers the
// effect's callback requests from its fields, logs every request with copies of
// the records passed by pointer, keeps the state chunks the effect writes and
// serves the chunks it reads. HostOptions holds what differs between users; the
// presets below name the usual sets.
#ifndef FILTER_TESTS_SUPPORT_SCRIPTED_HOST_H
#define FILTER_TESTS_SUPPORT_SCRIPTED_HOST_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "PlugIn.h"

namespace support {

// A Play Buffer pin record of count samples.
inline StreamFormat PlayBuffer(int32_t count, uint8_t infoByte = 0) {
    StreamFormat f{};
    f.flags = FORMAT_PLAY_BUFFER;
    f.infoByte = infoByte;
    f.count = count;
    f.secondCount = count;
    return f;
}

struct HostOptions {
    int32_t blockLength = 512;  // HOST_GET_STREAM_VALUE(0, .)
    int32_t sampleRate = 48000; // HOST_GET_STREAM_VALUE(1, .)
    int32_t running = 0;        // HOST_IS_RUNNING
    int32_t inputCount = 1;
    int32_t outputCount = 1;
    int32_t query2Answer = 0;
    int32_t query3Answer = 0;
    StreamFormat inputFormat = PlayBuffer(512); // what HOST_GET_INPUT_FORMAT copies out
    StreamFormat outputFormat = PlayBuffer(512);
    int32_t inputFormatReply = 0; // the answer to HOST_GET_INPUT_FORMAT
    int32_t stateReply = 0;       // ... to HOST_WRITE_STATE and HOST_READ_STATE
    int32_t acceptReply = 0;      // ... to the format changes, HOST_SUSPEND and HOST_RESUME
    bool logging = true;          // off where nothing may allocate or grow
    bool keepState = false;       // HOST_WRITE_STATE chunks appended to `saved`
    // HOST_SET_*_FORMAT of pin 0 replace the formats the host answers with (data
    // pointer dropped), and SetBlock resizes only Play Buffer formats.
    bool keepFormats = false;
    size_t shortLimit = SIZE_MAX; // a HOST_READ_STATE chunk gets at most this many bytes
};

// The effect tests' host: 48 kHz, stopped, distinct query answers, logging.
inline HostOptions EffectTestOptions() {
    HostOptions o;
    o.query2Answer = 77;
    o.query3Answer = 88;
    return o;
}

// The editor tests' host: 44.1 kHz, running, keeps the state it is given.
inline HostOptions EditorTestOptions() {
    HostOptions o;
    o.sampleRate = 44100;
    o.running = 1;
    o.inputFormatReply = 1;
    o.stateReply = 1;
    o.keepState = true;
    return o;
}

// The benchmarks' host: 44.1 kHz, stopped, no logging.
inline HostOptions BenchOptions() {
    HostOptions o;
    o.sampleRate = 44100;
    o.logging = false;
    return o;
}

// The fuzz targets' host: blocks of 256, 44.1 kHz, running, no logging (nothing
// grows across inputs), keeps the state chunks and the pin formats it is sent.
inline HostOptions FuzzOptions() {
    HostOptions o;
    o.blockLength = 256;
    o.sampleRate = 44100;
    o.running = 1;
    o.inputFormat = o.outputFormat = PlayBuffer(256, 1);
    o.inputFormatReply = 1;
    o.stateReply = 1;
    o.acceptReply = 1;
    o.logging = false;
    o.keepState = true;
    o.keepFormats = true;
    return o;
}

// One request as the host saw it.
struct HostRecord {
    int32_t request = 0;
    HostArg a = 0;
    HostArg b = 0;
    int enabled = -1;      // HOST_UPDATE_PARAMETER: the descriptor's flag
    int32_t index = -1;    // ... and index
    StreamFormat format{}; // HOST_SET_*_FORMAT: the record
};

// One HOST_ADD_PARAMETER request: the descriptor and the records it points at.
struct AddedParameter {
    HostArg second;
    ParameterDescriptor descriptor;
    std::vector<uint8_t> domainBytes;          // the domain record's own bytes
    std::vector<std::vector<uint8_t>> entries; // choice entries, when a choice list
};

class ScriptedHost : public HostOptions {
  public:
    std::vector<HostRecord> calls;
    std::vector<AddedParameter> parameters;
    std::vector<ZelEffect*> callers; // distinct first arguments seen
    std::vector<uint8_t> saved;      // HOST_WRITE_STATE bytes, in order
    std::vector<uint8_t> toLoad;     // HOST_READ_STATE source
    size_t loadPos = 0;
    int32_t suspendDepth = 0;             // HOST_SUSPEND less HOST_RESUME
    std::function<void(int32_t)> onModal; // sees HOST_MODAL_STATE

    explicit ScriptedHost(const HostOptions& options = {}) : HostOptions(options) {
        current = this;
    }
    ~ScriptedHost() {
        if (current == this) current = nullptr;
    }
    ScriptedHost(const ScriptedHost&) = delete;
    ScriptedHost& operator=(const ScriptedHost&) = delete;

    // Sets the block length both as the stream value and as the formats' counts.
    void SetBlock(int32_t n) {
        blockLength = n;
        for (StreamFormat* f : {&inputFormat, &outputFormat})
            if (!keepFormats || (f->flags & FORMAT_PLAY_BUFFER)) f->count = f->secondCount = n;
    }

    std::vector<int32_t> Requests() const {
        std::vector<int32_t> r;
        for (const HostRecord& c : calls)
            r.push_back(c.request);
        return r;
    }
    std::vector<HostRecord> Of(int32_t request) const {
        std::vector<HostRecord> out;
        for (const HostRecord& r : calls)
            if (r.request == request) out.push_back(r);
        return out;
    }
    void Clear() { calls.clear(); }

    // The requests of the given kinds, as short tokens: "C2" parameter changed 2,
    // "U5=1" update of 5 to enabled, "S"/"R" suspend/resume, "M0"/"M1" modal state,
    // "O0"/"I0" output/input format of pin 0.
    std::string Trace() const {
        std::string out;
        for (const HostRecord& r : calls) {
            char t[32] = "";
            switch (r.request) {
            case HOST_PARAMETER_CHANGED:
                std::snprintf(t, sizeof t, "C%d ", int(r.a));
                break;
            case HOST_UPDATE_PARAMETER:
                std::snprintf(t, sizeof t, "U%d=%d ", r.index, r.enabled);
                break;
            case HOST_SUSPEND:
                std::snprintf(t, sizeof t, "S ");
                break;
            case HOST_RESUME:
                std::snprintf(t, sizeof t, "R ");
                break;
            case HOST_MODAL_STATE:
                std::snprintf(t, sizeof t, "M%d ", int(r.a));
                break;
            case HOST_SET_OUTPUT_FORMAT:
                std::snprintf(t, sizeof t, "O%d ", int(r.a));
                break;
            case HOST_SET_INPUT_FORMAT:
                std::snprintf(t, sizeof t, "I%d ", int(r.a));
                break;
            default:
                break;
            }
            out += t;
        }
        if (!out.empty()) out.pop_back();
        return out;
    }

    static int32_t FILTER_CDECL Callback(ZelEffect* effect, int32_t request, HostArg a, HostArg b) {
        return current ? current->Answer(effect, request, a, b) : 0;
    }

    static inline ScriptedHost* current = nullptr;

  private:
    int32_t Answer(ZelEffect* effect, int32_t request, HostArg a, HostArg b) {
        if (logging) Log(effect, request, a, b);
        switch (request) {
        case HOST_QUERY_2:
            return query2Answer;
        case HOST_QUERY_3:
            return query3Answer;
        case HOST_GET_INPUT_FORMAT:
            if (b) std::memcpy(reinterpret_cast<void*>(b), &inputFormat, sizeof inputFormat);
            return inputFormatReply;
        case HOST_SET_INPUT_FORMAT:
        case HOST_SET_OUTPUT_FORMAT:
            if (keepFormats && b && a == 0) {
                StreamFormat f;
                std::memcpy(&f, reinterpret_cast<const void*>(b), sizeof f);
                f.data = nullptr;
                (request == HOST_SET_INPUT_FORMAT ? inputFormat : outputFormat) = f;
            }
            return acceptReply;
        case HOST_GET_STREAM_VALUE:
            return a == 0 ? blockLength : sampleRate;
        case HOST_IS_RUNNING:
            return running;
        case HOST_INPUT_COUNT:
            return inputCount;
        case HOST_OUTPUT_COUNT:
            return outputCount;
        case HOST_WRITE_STATE:
            if (keepState && b && a > 0 && a <= 4096) {
                const uint8_t* p = reinterpret_cast<const uint8_t*>(b);
                saved.insert(saved.end(), p, p + a);
            }
            return stateReply;
        case HOST_READ_STATE:
            if (b && a > 0) {
                const size_t have = toLoad.size() > loadPos ? toLoad.size() - loadPos : 0;
                const size_t want = size_t(a) < have ? size_t(a) : have;
                const size_t n = want < shortLimit ? want : shortLimit;
                if (n) std::memcpy(reinterpret_cast<void*>(b), toLoad.data() + loadPos, n);
                loadPos += want; // a short chunk skips the rest of what was asked
            }
            return stateReply;
        case HOST_SUSPEND:
            ++suspendDepth;
            return acceptReply;
        case HOST_RESUME:
            --suspendDepth;
            return acceptReply;
        case HOST_MODAL_STATE:
            if (onModal) onModal(int32_t(a));
            return 0;
        default:
            return 0;
        }
    }

    void Log(ZelEffect* effect, int32_t request, HostArg a, HostArg b) {
        HostRecord r;
        r.request = request;
        r.a = a;
        r.b = b;
        if (b && request == HOST_UPDATE_PARAMETER) {
            const auto* d = reinterpret_cast<const ParameterDescriptor*>(b);
            r.enabled = d->enabled;
            r.index = d->index;
        } else if (b && (request == HOST_SET_INPUT_FORMAT || request == HOST_SET_OUTPUT_FORMAT)) {
            std::memcpy(&r.format, reinterpret_cast<const void*>(b), sizeof r.format);
        }
        calls.push_back(r);
        if (callers.empty() || callers.back() != effect) callers.push_back(effect);
        if (request == HOST_ADD_PARAMETER) LogParameter(a, b);
    }

    void LogParameter(HostArg second, HostArg pointer) {
        AddedParameter p;
        p.second = second;
        std::memcpy(&p.descriptor, reinterpret_cast<const void*>(pointer), sizeof p.descriptor);
        if (p.descriptor.domain != nullptr) {
            int32_t head[2];
            std::memcpy(head, p.descriptor.domain, sizeof head);
            const uint8_t* d = static_cast<const uint8_t*>(p.descriptor.domain);
            p.domainBytes.assign(d, d + head[1]);
            if (head[0] == DOMAIN_CHOICES) {
                const ChoiceDomain* c = static_cast<const ChoiceDomain*>(p.descriptor.domain);
                for (int32_t i = 0; i < c->choiceCount; ++i) {
                    const uint8_t* e = reinterpret_cast<const uint8_t*>(&c->choices[i]);
                    p.entries.emplace_back(e, e + sizeof(ChoiceEntry));
                }
            }
        }
        parameters.push_back(std::move(p));
    }
};

// Owns an effect and destroys it through slot 0 like a host.
struct EffectDeleter {
    void operator()(PlugIn* p) const {
        if (p) p->slots->destroy(p, 1);
    }
};
using EffectPtr = std::unique_ptr<PlugIn, EffectDeleter>;

// A new effect on the current scripted host.
inline EffectPtr MakeEffect(int32_t hostValueA = 11, int32_t hostValueB = 22) {
    return EffectPtr(new (std::nothrow) PlugIn(&ScriptedHost::Callback, hostValueA, hostValueB));
}

// A pin record over a caller's buffer.
inline StreamFormat Pin(void* data, int32_t flags, int32_t count) {
    StreamFormat f{};
    f.data = data;
    f.flags = flags;
    f.count = count;
    f.secondCount = count;
    return f;
}

// One block through slot 3.
inline int32_t RunBlock(PlugIn* effect, StreamFormat& in, StreamFormat& out) {
    StreamFormat* ins[1] = {&in};
    StreamFormat* outs[1] = {&out};
    return effect->slots->processBlock(effect, ins, outs, 0);
}

} // namespace support

#endif // FILTER_TESTS_SUPPORT_SCRIPTED_HOST_H
