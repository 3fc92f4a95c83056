// PinFormatChanged (slot 22) with any record (or none): the editor shows it,
// sends its format to the pins and the filter is rebuilt under suspension; then
// a block runs in the formats the host now holds, over buffers of their counts.
//
// Input: commands of 1 + 20 bytes: a selector (bit 0: null record, bit 1:
// frequency domain, bit 2: the host's input pin takes the record first, as a
// host that changes its pin before telling the effect, bit 3: counts above the
// pin maximum), then flags, count,
// secondCount, a block-length answer and a sample rate (int32 each).
#include <cstdlib>

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteReader r(data, size);
    support::ScriptedHost host{support::FuzzOptions()};
    host.SetBlock(64);
    host.running = 1;
    FuzzEffect e = MakeFuzzEffect();
    if (!e) return 0;
    e->firLength = 33;
    e->slots->buildFilter(e.get());
    int steps = 0;
    while (!r.Empty() && steps++ < kFuzzMaxSteps) {
        const uint8_t selector = r.U8();
        StreamFormat f{};
        f.flags = r.Get<int32_t>();
        // Counts within the fuzz bounds (FuzzSupport.h), negative ones, and with
        // selector bit 3 counts just above the most a pin may carry (refused).
        auto count = [&](int32_t v) { return (selector & 8) ? kMaxPinCount + 1 + (v & 0xffff) : v; };
        f.count = count(r.Range(-4, kFuzzMaxCount));
        f.secondCount = count(r.Range(-4, kFuzzMaxCount));
        host.blockLength = r.Range(-2, kFuzzMaxCount);
        host.sampleRate = r.Get<int32_t>();
        if (selector & 4) {
            host.inputFormat = f;
            host.inputFormat.data = nullptr;
        }
        e->filteringMode = (selector >> 1) & 1;
        e->slots->pinFormatChanged(e.get(), 0, 0, (selector & 1) ? nullptr : &f);
        if (host.suspendDepth != 0) std::abort();
        CheckInvariants(e.get());
        // The host's buffers hold what its records say, within what it can provide.
        auto bounded = [](int32_t c) { return c < 0 ? 0 : c % 4097; };
        RunHostBlock(e.get(), host.inputFormat, bounded(host.inputFormat.count), host.outputFormat,
                     bounded(host.outputFormat.count), &r);
        alignas(8) uint8_t value[512];
        e->slots->getParameter(e.get(), PARAM_PIN_TYPE, value);
    }
    e->slots->releaseFilter(e.get());
    return 0;
}
