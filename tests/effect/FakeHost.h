// A test host: answers the effect's callback requests from its fields and logs
// every request with copies of the records passed by pointer.
#ifndef FILTER_TESTS_FAKE_HOST_H
#define FILTER_TESTS_FAKE_HOST_H

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "PlugIn.h"

struct HostCall {
    int32_t request;
    HostArg a;
    HostArg b;
};

// One HOST_ADD_PARAMETER request: the descriptor and the records it points at.
struct AddedParameter {
    HostArg second;
    ParameterDescriptor descriptor;
    std::vector<uint8_t> domainBytes;          // the domain record's own bytes
    std::vector<std::vector<uint8_t>> entries; // choice entries, when a choice list
};

class FakeHost {
  public:
    int32_t blockLength = 512;  // HOST_GET_STREAM_VALUE(0, .)
    int32_t sampleRate = 48000; // HOST_GET_STREAM_VALUE(1, .)
    int32_t inputCount = 1;
    int32_t outputCount = 1;
    int32_t running = 0;
    int32_t query2Answer = 77;
    int32_t query3Answer = 88;
    StreamFormat inputFormat{}; // what HOST_GET_INPUT_FORMAT copies out
    bool logging = true;        // off where the test must not allocate
    std::vector<HostCall> calls;
    std::vector<AddedParameter> parameters;
    std::vector<ZelEffect*> callers; // distinct first arguments seen

    FakeHost() {
        inputFormat.flags = FORMAT_PLAY_BUFFER;
        inputFormat.count = 512;
        inputFormat.secondCount = 512;
        current = this;
    }
    ~FakeHost() {
        if (current == this) current = nullptr;
    }
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    // Sets the block length both as the stream value and as the input count.
    void SetBlock(int32_t n) {
        blockLength = n;
        inputFormat.count = n;
        inputFormat.secondCount = n;
    }

    std::vector<int32_t> Requests() const {
        std::vector<int32_t> r;
        for (const HostCall& c : calls)
            r.push_back(c.request);
        return r;
    }

    static int32_t FILTER_CDECL Callback(ZelEffect* effect, int32_t request, HostArg a, HostArg b) {
        return current ? current->Answer(effect, request, a, b) : 0;
    }

    static FakeHost* current;

  private:
    int32_t Answer(ZelEffect* effect, int32_t request, HostArg a, HostArg b) {
        if (logging) {
            calls.push_back({request, a, b});
            if (callers.empty() || callers.back() != effect) callers.push_back(effect);
            if (request == HOST_ADD_PARAMETER) LogParameter(a, b);
        }
        switch (request) {
        case HOST_QUERY_2:
            return query2Answer;
        case HOST_QUERY_3:
            return query3Answer;
        case HOST_GET_INPUT_FORMAT:
            std::memcpy(reinterpret_cast<void*>(b), &inputFormat, sizeof inputFormat);
            return 0;
        case HOST_GET_STREAM_VALUE:
            return a == 0 ? blockLength : sampleRate;
        case HOST_IS_RUNNING:
            return running;
        case HOST_INPUT_COUNT:
            return inputCount;
        case HOST_OUTPUT_COUNT:
            return outputCount;
        default:
            return 0;
        }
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

inline FakeHost* FakeHost::current = nullptr;

// Owns an effect and destroys it through slot 0 like a host.
struct EffectDeleter {
    void operator()(PlugIn* p) const {
        if (p) p->slots->destroy(p, 1);
    }
};
using EffectPtr = std::unique_ptr<PlugIn, EffectDeleter>;

inline EffectPtr MakeEffect(int32_t hostValueA = 11, int32_t hostValueB = 22) {
    return EffectPtr(new (std::nothrow) PlugIn(&FakeHost::Callback, hostValueA, hostValueB));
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

#endif // FILTER_TESTS_FAKE_HOST_H
