// Block processing of the effect with its default filter (1024 taps, blocks of
// 512 doubles, and filterhost's blocks: 7169 in the time domain, 1025 in the frequency
// domain) in both domains, at 44.1 and 48 kHz.
//
//   BM_EffectProcessBlock/domain/rate/block   one slot-3 call per iteration; counters:
//                                       samples per second, and the multiple of real
//                                       time at 48 kHz (seconds of audio per second,
//                                       printed with a "/s" suffix)
//   BM_EffectInstanceMemory/L/B         what a second instance of the same L-tap filter,
//                                       built for blocks of B in the time domain and run
//                                       until every part of it is in use, adds to the
//                                       process: counters own_resident and own_obtained
//                                       (bytes), and the same per tap in doubles; fit
//                                       a*L + b*B + c over the family (docs/performance.md)
#if defined(FILTER_BENCH_HAVE_EFFECT)

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <random>
#include <vector>

#include "ScriptedHost.h"
#include "PlugIn.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

void BM_EffectProcessBlock(benchmark::State& state) {
    const int32_t block = int32_t(state.range(2));
    support::ScriptedHost host(support::BenchOptions());
    host.SetBlock(block);
    host.sampleRate = int32_t(state.range(1));
    PlugIn* effect = new (std::nothrow) PlugIn(&support::ScriptedHost::Callback, 0, 0);
    if (effect == nullptr) {
        state.SkipWithError("no effect");
        return;
    }
    effect->filteringMode = int32_t(state.range(0));
    effect->slots->buildFilter(effect);

    std::mt19937 rng(1);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> x(block), y(block);
    for (double& v : x)
        v = u(rng);
    StreamFormat in{}, out{};
    in.data = x.data();
    in.flags = FORMAT_PLAY_BUFFER;
    in.count = in.secondCount = block;
    out = in;
    out.data = y.data();
    StreamFormat* ins[1] = {&in};
    StreamFormat* outs[1] = {&out};

    for (auto _ : state) {
        effect->slots->processBlock(effect, ins, outs, 0);
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
    const double samples = double(state.iterations()) * block;
    state.counters["samples/s"] = benchmark::Counter(samples, benchmark::Counter::kIsRate);
    state.counters["x_realtime_48k"] =
        benchmark::Counter(samples / 48000.0, benchmark::Counter::kIsRate);
    state.SetLabel(state.range(0) == FILTERING_TIME ? "time domain" : "frequency domain");
    effect->slots->releaseFilter(effect);
    effect->slots->destroy(effect, 1);
}

BENCHMARK(BM_EffectProcessBlock)
    ->ArgNames({"domain", "rate", "block"})
    ->Args({FILTERING_TIME, 44100, 512})
    ->Args({FILTERING_TIME, 48000, 512})
    ->Args({FILTERING_FREQUENCY, 44100, 512})
    ->Args({FILTERING_FREQUENCY, 48000, 512})
    ->Args({FILTERING_TIME, 44100, 7169})
    ->Args({FILTERING_FREQUENCY, 44100, 7169})
    ->Args({FILTERING_FREQUENCY, 44100, 1025});

// A number of kB from a "Name:   123 kB" line of /proc/self/status, in bytes; -1 elsewhere.
// The heap's free memory is given back first, so that it counts for no one.
int64_t StatusBytes(const char* name) {
    int64_t value = -1;
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
#if defined(__linux__)
    if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        const size_t n = std::strlen(name);
        while (std::fgets(line, sizeof(line), f))
            if (std::strncmp(line, name, n) == 0 && line[n] == ':') {
                value = std::strtoll(line + n + 1, nullptr, 10) * 1024;
                break;
            }
        std::fclose(f);
    }
#endif
    return value;
}

// An effect of L taps (a designed low-pass) built for blocks of B on the current scripted
// host, fed noise block by block
// until its filter has seen L + 2B samples, so that every buffer it writes in the time
// domain has been written. Null when it cannot be made.
PlugIn* RunInstance(int32_t taps, int32_t block,
                    const std::vector<double>& x, std::vector<double>& y) {
    PlugIn* effect = new (std::nothrow) PlugIn(&support::ScriptedHost::Callback, 0, 0);
    if (effect == nullptr) return nullptr;
    effect->firLength = taps;
    effect->filteringMode = FILTERING_TIME;
    effect->slots->buildFilter(effect);
    StreamFormat in = support::PlayBuffer(block), out = support::PlayBuffer(block);
    in.data = const_cast<double*>(x.data());
    out.data = y.data();
    StreamFormat* ins[1] = {&in};
    StreamFormat* outs[1] = {&out};
    for (int64_t done = 0; done < int64_t(taps) + 2 * int64_t(block); done += block)
        effect->slots->processBlock(effect, ins, outs, 0);
    return effect;
}

void Destroy(PlugIn* effect) {
    if (effect == nullptr) return;
    effect->slots->releaseFilter(effect);
    effect->slots->destroy(effect, 1);
}

// What one more instance of a filter costs the process: the first instance makes what the
// instances of the same taps share (the taps, the kernel spectra, the transforms' tables);
// the second's growth of the resident set and of the private writable memory (heap and
// mapped blocks) is its own. The family spans L at a fixed B and B at a fixed L, for a fit
// of a*L + b*B + c.
void BM_EffectInstanceMemory(benchmark::State& state) {
    const int32_t taps = int32_t(state.range(0));
    const int32_t block = int32_t(state.range(1));
    support::ScriptedHost host(support::BenchOptions());
    host.SetBlock(block);
    std::mt19937 rng(2);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> x(static_cast<size_t>(block)), y(x.size());
    for (double& v : x)
        v = u(rng);
    PlugIn* first = RunInstance(taps, block, x, y);
    const int64_t residentBefore = StatusBytes("VmRSS"), obtainedBefore = StatusBytes("VmData");
    PlugIn* second = RunInstance(taps, block, x, y);
    const int64_t resident = StatusBytes("VmRSS") - residentBefore;
    const int64_t obtained = StatusBytes("VmData") - obtainedBefore;
    if (first == nullptr || second == nullptr || residentBefore < 0) {
        Destroy(first);
        Destroy(second);
        state.SkipWithError("no effect, or no memory figures here");
        return;
    }
    StreamFormat in = support::PlayBuffer(block), out = support::PlayBuffer(block);
    in.data = x.data();
    out.data = y.data();
    StreamFormat* ins[1] = {&in};
    StreamFormat* outs[1] = {&out};
    for (auto _ : state) {
        second->slots->processBlock(second, ins, outs, 0);
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
    state.counters["own_resident"] = double(resident);
    state.counters["own_obtained"] = double(obtained);
    state.counters["resident/tap"] = double(resident) / 8.0 / taps;
    state.counters["obtained/tap"] = double(obtained) / 8.0 / taps;
    Destroy(second);
    Destroy(first);
}

BENCHMARK(BM_EffectInstanceMemory)
    ->ArgNames({"L", "B"})
    ->ArgsProduct({{65536, 1 << 18, 1 << 20, 1 << 21}, {512, 4096, 1 << 18}})
    ->ArgsProduct({{1 << 20}, {16384, 65536}})
    ->Iterations(16)
    ->Unit(benchmark::kMicrosecond);

} // namespace

#endif // FILTER_BENCH_HAVE_EFFECT
