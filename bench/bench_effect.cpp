// Block processing of the effect with its default filter (1024 taps, blocks of
// 512 doubles, and filterhost's blocks: 7169 in the time domain, 1025 in the frequency
// domain) in both domains, at 44.1 and 48 kHz.
//
//   BM_EffectProcessBlock/domain/rate/block   one slot-3 call per iteration; counters:
//                                       samples per second, and the multiple of real
//                                       time at 48 kHz (seconds of audio per second,
//                                       printed with a "/s" suffix)
#if defined(FILTER_BENCH_HAVE_EFFECT)

#include <benchmark/benchmark.h>

#include <cstdint>
#include <new>
#include <random>
#include <vector>

#include "ScriptedHost.h"
#include "PlugIn.h"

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

} // namespace

#endif // FILTER_BENCH_HAVE_EFFECT
