// filterhost's sample conversions, on one thread, in memory that stays in the cache:
//
//   BM_EncodePcm16/channels   planar doubles rounded, clipped and interleaved into 16-bit
//                             little-endian bytes (EncodeIntegers, as the workers encode a
//                             WAV output), 16384 frames per iteration
//   BM_DecodePcm16/channels   16-bit little-endian frames into planar doubles (DecodePcm16,
//                             as the reader takes a WAV input apart), 16384 frames
// Counter: samples per second (frames times channels).
#if defined(FILTER_BENCH_HAVE_HOST)

#include "WavCodec.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

constexpr int64_t kFrames = 16384;

std::vector<std::vector<double>> Channels(int channels) {
    std::mt19937_64 g(7);
    std::uniform_real_distribution<double> u(-0.6, 0.6);
    std::vector<std::vector<double>> x(static_cast<size_t>(channels),
                                       std::vector<double>(static_cast<size_t>(kFrames)));
    for (auto& c : x)
        for (double& v : c)
            v = u(g);
    return x;
}

void BM_EncodePcm16(benchmark::State& state) {
    const int channels = int(state.range(0));
    const auto x = Channels(channels);
    std::vector<const double*> planar;
    for (const auto& c : x)
        planar.push_back(c.data());
    std::vector<uint8_t> out(size_t(kFrames * channels * 2));
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            filterhost::EncodeIntegers(planar.data(), channels, kFrames, 16, 2, 0, 0, out.data()));
        benchmark::ClobberMemory();
    }
    state.counters["samples/s"] = benchmark::Counter(
        double(kFrames * channels) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EncodePcm16)->Arg(1)->Arg(2)->Arg(6)->Arg(12)->ArgName("channels");

void BM_DecodePcm16(benchmark::State& state) {
    const int channels = int(state.range(0));
    std::vector<uint8_t> in(size_t(kFrames * channels * 2));
    std::mt19937 g(8);
    for (uint8_t& b : in)
        b = uint8_t(g());
    auto x = Channels(channels);
    std::vector<double*> planar;
    for (auto& c : x)
        planar.push_back(c.data());
    for (auto _ : state) {
        filterhost::DecodePcm16(in.data(), channels, kFrames, planar.data());
        benchmark::ClobberMemory();
    }
    state.counters["samples/s"] = benchmark::Counter(
        double(kFrames * channels) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodePcm16)->Arg(1)->Arg(2)->Arg(6)->Arg(12)->ArgName("channels");

} // namespace

#endif
