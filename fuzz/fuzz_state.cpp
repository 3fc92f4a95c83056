// LoadState with any bytes: the 306-byte state (or any shorter or longer run of
// bytes), delivered whole or in short pieces, then a build and blocks in both
// domains, and a save of what was loaded.
//
// Input: byte 0 chooses the delivery (0: whole chunks; otherwise at most that
// many bytes per chunk), byte 1 the block length, the rest is the state.
// Paths in the state are resolved inside a private scratch folder (the target
// changes into it), with '/' and '\' turned into '_', so the fuzzer never opens
// files outside it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string folder = scratch::MakeFolder("fuzz_state");
    if (chdir(folder.c_str()) != 0) std::abort();
    // A few names a state may point at: a short custom filter and an empty one.
    const double taps[3] = {0.5, 0.25, 0.125};
    if (FILE* f = std::fopen("a.flt", "wb")) {
        std::fwrite(taps, sizeof taps, 1, f);
        std::fclose(f);
    }
    if (FILE* f = std::fopen("e.flt", "wb")) std::fclose(f);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteReader r(data, size);
    const uint8_t delivery = r.U8();
    const int32_t block = r.U8() * 4;
    size_t n = 0;
    const uint8_t* rest = r.Rest(&n);
    std::vector<uint8_t> state(rest, rest + n);
    // Keep path bytes inside the scratch folder.
    constexpr size_t kPathAt = offsetof(PersistedState, customPath);
    for (size_t i = kPathAt; i < state.size() && i < kPathAt + kCustomPathSize; ++i)
        if (state[i] == '/' || state[i] == '\\') state[i] = '_';

    support::ScriptedHost host{support::FuzzOptions()};
    host.SetBlock(block);
    host.toLoad = std::move(state);
    host.shortLimit = delivery == 0 ? SIZE_MAX : delivery;
    FuzzEffect e = MakeFuzzEffect();
    if (!e) return 0;
    e->slots->registerParameters(e.get());
    e->slots->loadState(e.get());
    CheckInvariants(e.get());

    // Parameters read back without fault.
    for (int32_t i = 0; i < PARAM_COUNT; ++i) {
        alignas(8) uint8_t value[512];
        e->slots->getParameter(e.get(), i, value);
    }

    // The save gives back what was loaded; the build then runs at a length within the
    // fuzz bounds (FuzzSupport.h), since long filters are allowed by the state but make
    // each run slow.
    e->slots->saveState(e.get());
    if (host.saved.size() != size_t(kStateSize)) std::abort();
    e->firLength = FoldAbove(e->firLength, kFuzzMaxTaps);
    e->slots->buildFilter(e.get());
    CheckInvariants(e.get());
    for (int mode = 0; mode < 2; ++mode) {
        e->filteringMode = mode;
        RunHostBlock(e.get(), host.inputFormat, block, host.outputFormat, block, nullptr);
    }
    e->slots->releaseFilter(e.get());
    return 0;
}
