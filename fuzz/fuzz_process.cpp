// ProcessBlock (slot 3) with any pin flags, counts and block-length answers, over
// buffers that hold exactly the counts the records give, in both domains and
// with bypass switching, after builds of any small size.
//
// Input: the build (FIR length, block length, filter type, mode), then blocks:
// input flags, output flags, input count, output count, the block-length
// answer, bypass and mode, and the first input bytes.
#include <cstdlib>

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteReader r(data, size);
    support::ScriptedHost host{support::FuzzOptions()};
    host.running = 0;
    FuzzEffect e = MakeFuzzEffect();
    if (!e) return 0;
    e->firLength = r.Range(1, kFuzzMaxTaps);
    e->filterType = r.Range(-1, 4);
    host.SetBlock(r.Range(-2, kFuzzMaxCount));
    e->slots->buildFilter(e.get());
    CheckInvariants(e.get());
    int blocks = 0;
    while (!r.Empty() && blocks++ < kFuzzMaxSteps) {
        StreamFormat in{}, out{};
        in.flags = r.Get<int32_t>();
        out.flags = r.Get<int32_t>();
        // Counts up to twice the longest build's block length (FuzzSupport.h).
        const int32_t inCount = r.Range(-4, 2 * kFuzzMaxCount);
        const int32_t outCount = r.Range(-4, 2 * kFuzzMaxCount);
        host.blockLength = r.Range(-2, 2 * kFuzzMaxCount);
        const uint8_t switches = r.U8();
        e->bypass = (switches & 1) ? int32_t(switches) : 0;
        e->filteringMode = (switches >> 1) & 1;
        if (switches & 0x80) {
            // A rebuild at the host's current input count between blocks.
            host.inputFormat.count = inCount;
            e->slots->buildFilter(e.get());
            CheckInvariants(e.get());
        }
        RunHostBlock(e.get(), in, inCount, out, outCount, &r);
    }
    e->slots->releaseFilter(e.get());
    return 0;
}
