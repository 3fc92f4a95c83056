// SetParameter (slot 10) with any index and any value bytes, interleaved with
// blocks, sample-rate and block-length changes, while the host reports that it
// is processing (so the setters rebuild under suspension). GetParameter reads
// every index back after each step.
//
// Input: a sequence of commands; each starts with one byte:
//   0..7    SetParameter(byte % 16 - 4 .. : index from the next byte, signed) with
//           the next 64 bytes as the value record (a StreamFormat for index 0);
//           FIR lengths and pin counts are folded into the fuzz bounds
//   8       a block in the host's current formats
//   9       SampleRateChanged with the next int32 (the host's rate follows)
//   10      BlockLengthChanged with the next byte * 4 (the host's length follows)
//   11      BuildFilter
#include <cstdlib>

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteReader r(data, size);
    support::ScriptedHost host{support::FuzzOptions()};
    host.SetBlock(128);
    host.running = 1;
    FuzzEffect e = MakeFuzzEffect();
    if (!e) return 0;
    e->slots->registerParameters(e.get());
    e->firLength = FoldAbove(e->firLength, kFuzzMaxTaps);
    e->slots->buildFilter(e.get());
    int steps = 0;
    while (!r.Empty() && steps++ < kFuzzMaxSteps) {
        const uint8_t op = r.U8() % 12;
        if (op < 8) {
            const int32_t index = int32_t(int8_t(r.U8()));
            alignas(8) uint8_t value[sizeof(StreamFormat) + 8] = {};
            r.Bytes(value, 64);
            // A value record's data pointer is the host's; the effect never follows it.
            StreamFormat f;
            std::memcpy(&f, value, sizeof f);
            f.data = nullptr;
            // Pin counts and FIR lengths within the fuzz bounds (FuzzSupport.h).
            f.count = int32_t(uint32_t(f.count) % (kFuzzMaxCount + 5)) - 4;
            f.secondCount = int32_t(uint32_t(f.secondCount) % (kFuzzMaxCount + 5)) - 4;
            if (index == PARAM_PIN_TYPE) std::memcpy(value, &f, sizeof f);
            if (index == PARAM_FIRLEN) {
                int32_t n;
                std::memcpy(&n, value, sizeof n);
                n = FoldAbove(n, kFuzzMaxTaps);
                std::memcpy(value, &n, sizeof n);
            }
            e->slots->setParameter(e.get(), index, value, 0);
        } else if (op == 8) {
            const int32_t in = host.inputFormat.count < 0 ? 0 : host.inputFormat.count % 4097;
            const int32_t out = host.outputFormat.count < 0 ? 0 : host.outputFormat.count % 4097;
            RunHostBlock(e.get(), host.inputFormat, in, host.outputFormat, out, &r);
        } else if (op == 9) {
            host.sampleRate = r.Get<int32_t>();
            e->slots->sampleRateChanged(e.get(), host.sampleRate, 1);
        } else if (op == 10) {
            host.SetBlock(r.U8() * 4);
            e->slots->blockLengthChanged(e.get(), host.blockLength, 1);
        } else {
            e->slots->buildFilter(e.get());
        }
        if (host.suspendDepth != 0) std::abort(); // every suspend has its resume
        CheckInvariants(e.get());
        for (int32_t i = -1; i <= PARAM_COUNT; ++i) {
            alignas(8) uint8_t value[512];
            e->slots->getParameter(e.get(), i, value);
        }
    }
    e->slots->releaseFilter(e.get());
    return 0;
}
