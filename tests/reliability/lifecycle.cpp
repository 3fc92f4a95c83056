// The effect's whole life repeated through the plug-in library as a host loads
// it: LoadEffect, registration, a parameter, a build, blocks in both domains, a
// state save and load, release, destruction. Whatever memory one cycle keeps
// shows after many: with glibc the bytes in use after the cycles must equal
// those after a few warm-up cycles. Under valgrind (the memcheck label) the
// same program runs fewer cycles and memcheck reports leaks and bad accesses.
//
// usage: reliability_lifecycle PLUGIN [CYCLES]   (exit status 0: nothing kept)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "EffectHost.h"
#include "PluginLibrary.h"

namespace {

size_t BytesInUse() {
#if defined(__GLIBC__)
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
#else
    return 0;
#endif
}

bool Cycle(const filterhost::PluginLibrary& library, int k) {
    filterhost::EffectHost host(library);
    host.setRecording(false);
    host.setBlockLength(64);
    if (!host.create()) return false;
    host.registerParameters();
    int32_t length = 17 + k % 48;
    host.setParameter(PARAM_FIRLEN, &length);
    int32_t type = k % 3;
    host.setParameter(PARAM_FILTER_TYPE, &type);
    host.buildFilter();
    std::vector<double> in(64, 0.5), out(64);
    bool finite = true;
    for (int32_t mode = 0; mode < 2; ++mode) {
        host.setParameter(PARAM_FILTERING, &mode);
        host.process(in.data(), out.data(), 64);
        for (double v : out)
            finite = finite && std::isfinite(v);
    }
    host.saveState();
    host.loadState();
    host.releaseFilter();
    if (k % 7 == 0) host.buildFilter(); // destroyed while built: the effect frees it
    host.destroy();
    return finite;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: reliability_lifecycle PLUGIN [CYCLES]\n");
        return 2;
    }
    const int cycles = argc > 2 ? std::atoi(argv[2]) : 10000;
    std::string error;
    auto library = filterhost::PluginLibrary::Open(argv[1], &error);
    if (!library) {
        std::fprintf(stderr, "cannot load %s: %s\n", argv[1], error.c_str());
        return 2;
    }
    const int warmUp = 8;
    for (int k = 0; k < warmUp; ++k)
        if (!Cycle(*library, k)) return 1;
    const size_t before = BytesInUse();
    for (int k = 0; k < cycles; ++k) {
        if (!Cycle(*library, k)) {
            std::fprintf(stderr, "cycle %d failed (no effect or non-finite output)\n", k);
            return 1;
        }
    }
    const size_t after = BytesInUse();
    std::printf("%d cycles: %zu bytes in use before, %zu after\n", cycles, before, after);
    // A leak of anything per cycle (the smallest block the effect makes is more
    // than 8 bytes) would pass this bound within 10 000 cycles.
    const size_t bound = 64 * 1024;
    if (after > before + bound) {
        std::fprintf(stderr, "%zu bytes kept by %d cycles\n", after - before, cycles);
        return 1;
    }
    return 0;
}
