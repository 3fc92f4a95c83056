// Long filters at host block sizes: the effect's time domain, driven through its slot table,
// against zita-convolver running the same taps at the same period, in one process.
//
//   BM_LongFir/convolver/L/B convolver 0: zita-convolver (float, quantum and minimum partition =
//                           the period, or its smallest minimum partition of 64, process(true));
//                           1: the effect as built (FirFilter's own choice of method);
//                           2: the effect with FirFilter's partitioned part left out (the
//                           direct form below 512 samples per call, as before it existed).
//
// zita-convolver runs its longer partitions on threads of its own, so every run measures the
// CPU time of the whole process (Google Benchmark's MeasureProcessCPUTime); the counter
// ns_per_sample is that time per output sample. Before timing, each zita-convolver run checks
// that its first blocks agree with the effect's output. bench/zita_report.py makes the table.
#include <benchmark/benchmark.h>

#include <zita-convolver.h>

#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "ScriptedHost.h"
#include "FirInternal.h"
#include "Noise.h"
#include "PlugIn.h"

namespace {

// Blocks of input cycled through by both sides, so the filters see a changing signal.
constexpr int32_t kInputBlocks = 16;

// A reverberation-like impulse response: noise decaying by 60 dB over its length.
std::vector<double> DecayingNoise(int32_t taps) {
    std::vector<double> h = support::Noise(size_t(taps), 3);
    for (int32_t k = 0; k < taps; ++k)
        h[size_t(k)] *= 0.1 * std::pow(10.0, -3.0 * k / taps);
    return h;
}

// Writes taps as a custom filter file; its path, or an empty string on failure.
std::string WriteFilterFile(const std::vector<double>& taps) {
    char path[] = "/tmp/zita_compare_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return std::string();
    const size_t bytes = taps.size() * sizeof(double);
    const bool written = write(fd, taps.data(), bytes) == ssize_t(bytes);
    close(fd);
    if (!written) {
        unlink(path);
        return std::string();
    }
    return path;
}

// The effect in the time domain with Play Buffer pins of B doubles, filtering with a custom filter
// file of decaying noise.
struct Effect {
    support::ScriptedHost host{support::BenchOptions()};
    PlugIn* effect = nullptr;
    std::vector<double> x, y;
    StreamFormat in{}, out{};
    StreamFormat* ins[1] = {&in};
    StreamFormat* outs[1] = {&out};
    int32_t block, next = 0;

    Effect(int32_t taps, int32_t blockLength, bool partitioned)
        : x(support::Noise(size_t(blockLength) * kInputBlocks, 7)), y(size_t(blockLength)),
          block(blockLength) {
        host.SetBlock(block);
        int32_t q0 = 0, ratio = 0;
        FirForcePartitionPlan(partitioned ? 0 : -1, 0, &q0, &ratio);
        effect = new (std::nothrow) PlugIn(&support::ScriptedHost::Callback, 0, 0);
        const std::string path = WriteFilterFile(DecayingNoise(taps));
        if (effect != nullptr && !path.empty() && path.size() < sizeof(effect->customPath)) {
            effect->firLength = taps;
            effect->filterType = FILTER_CUSTOM;
            std::snprintf(effect->customPath, sizeof(effect->customPath), "%s", path.c_str());
            effect->filteringMode = FILTERING_TIME;
            effect->slots->buildFilter(effect);
        }
        if (!path.empty()) unlink(path.c_str());
        FirForcePartitionPlan(q0, ratio, nullptr, nullptr);
        in.flags = FORMAT_PLAY_BUFFER;
        in.count = in.secondCount = block;
        out = in;
        out.data = y.data();
    }
    ~Effect() {
        if (effect == nullptr) return;
        effect->slots->releaseFilter(effect);
        effect->slots->destroy(effect, 1);
    }
    bool Ready() const { return effect != nullptr && effect->IsBuilt(); }
    void Run() {
        in.data = x.data() + size_t(next) * block;
        next = (next + 1) % kInputBlocks;
        effect->slots->processBlock(effect, ins, outs, 0);
    }
};

// zita-convolver with one input and one output, fed the effect's taps and input.
struct Zita {
    Convproc conv;
    const std::vector<double>& x;
    int32_t block, next = 0;
    bool ready = false;

    Zita(const double* taps, int32_t count, int32_t blockLength, const std::vector<double>& input)
        : x(input), block(blockLength) {
        const uint32_t minpart = std::max<uint32_t>(uint32_t(block), Convproc::MINPART);
        if (conv.configure(1, 1, uint32_t(count), uint32_t(block), minpart, Convproc::MAXPART,
                           0.0f) != 0)
            return;
        std::vector<float> h(taps, taps + count);
        if (conv.impdata_create(0, 0, 1, h.data(), 0, count) != 0) return;
        ready = conv.start_process(0, SCHED_OTHER) == 0;
        // Its threads must be waiting before the first period: periods processed right after
        // the start were seen to come out wrong, or to block for good.
        if (ready) usleep(50000);
    }
    ~Zita() {
        if (ready) {
            conv.stop_process();
            while (!conv.check_stop())
                usleep(1000);
        }
        conv.cleanup();
    }
    void Run() {
        float* in = conv.inpdata(0);
        const double* src = x.data() + size_t(next) * block;
        next = (next + 1) % kInputBlocks;
        for (int32_t i = 0; i < block; ++i)
            in[i] = float(src[i]);
        conv.process(true);
    }
    const float* Output() const { return conv.outdata(0); }
};

void SetCounters(benchmark::State& state, int32_t block) {
    const double samples = double(state.iterations()) * double(block);
    state.counters["ns_per_sample"] = benchmark::Counter(
        samples * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_LongFir(benchmark::State& state) {
    const int32_t convolver = int32_t(state.range(0));
    const int32_t taps = int32_t(state.range(1));
    const int32_t block = int32_t(state.range(2));
    Effect rig(taps, block, convolver != 2);
    if (!rig.Ready()) {
        state.SkipWithError("effect not built");
        return;
    }
    if (convolver != 0) {
        for (auto _ : state) {
            rig.Run();
            benchmark::DoNotOptimize(rig.y.data());
            benchmark::ClobberMemory();
        }
        SetCounters(state, block);
        return;
    }
    Zita zita(rig.effect->taps, taps, block, rig.x);
    if (!zita.ready) {
        state.SkipWithError("zita-convolver not configured");
        return;
    }
    // Same filter, same stream: over the first blocks both agree with a direct convolution,
    // the effect to double and zita-convolver to float precision. Below its smallest minimum
    // partition zita-convolver delays its output; that delay is found here.
    const double* h = rig.effect->taps;
    const int32_t samples = kInputBlocks * block;
    std::vector<double> want(size_t(samples), 0.0), effectOut, zitaOut;
    for (int32_t n = 0; n < samples; ++n)
        for (int32_t k = 0; k < taps && k <= n; ++k)
            want[size_t(n)] += h[k] * rig.x[size_t(n - k)];
    for (int32_t b = 0; b < kInputBlocks; ++b) {
        rig.Run();
        zita.Run();
        effectOut.insert(effectOut.end(), rig.y.begin(), rig.y.end());
        zitaOut.insert(zitaOut.end(), zita.Output(), zita.Output() + block);
    }
    double scale = 0.0, effectError = 0.0, zitaError = 0.0;
    for (int32_t n = 0; n < samples; ++n) {
        scale = std::max(scale, std::fabs(want[size_t(n)]));
        effectError = std::max(effectError, std::fabs(effectOut[size_t(n)] - want[size_t(n)]));
    }
    int32_t delay = 0;
    for (; delay < samples / 2; delay += 32) {
        zitaError = 0.0;
        for (int32_t n = delay; n < samples; ++n)
            zitaError = std::max(zitaError, std::fabs(zitaOut[size_t(n)] - want[size_t(n - delay)]));
        if (zitaError <= 1e-4 * scale) break;
    }
    if (!(effectError <= 1e-9 * scale) || !(zitaError <= 1e-4 * scale)) {
        std::fprintf(stderr, "L %d B %d: effect error %g, zita-convolver error %g, scale %g\n",
                     taps, block, effectError, zitaError, scale);
        state.SkipWithError("a filter's output is wrong");
        return;
    }
    state.counters["zita_delay"] = delay;
    for (auto _ : state) {
        zita.Run();
        benchmark::DoNotOptimize(zita.Output());
        benchmark::ClobberMemory();
    }
    SetCounters(state, block);
}

void LongFirArguments(benchmark::internal::Benchmark* b) {
    for (int64_t taps : {4096, 16384, 65536, 131072})
        for (int64_t block : {32, 64, 128, 256, 512})
            for (int64_t convolver : {0, 1, 2})
                b->Args({convolver, taps, block});
    // Short filters: the effect as built against the direct form it had.
    for (int64_t taps : {16, 64, 256, 1024})
        for (int64_t block : {32, 64, 128, 256, 512})
            for (int64_t convolver : {1, 2})
                b->Args({convolver, taps, block});
}

BENCHMARK(BM_LongFir)
    ->Apply(LongFirArguments)
    ->ArgNames({"convolver", "L", "B"})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace
