// FIR filter and design timings.
//
//   BM_FirFilter/L/block          the effect's call: one FirFilter per block (rates: samples
//                                 and multiply-adds of the direct form per second)
//   BM_FirDirect/L/block/level    direct form forced (block < 512) with a chosen kernel set
//                                 (Kernels.h: 0 SSE2, 1 AVX2, 2 AVX-512, skipped where
//                                 the processor lacks it), with its multiply-add rate as a
//                                 share of the (AVX2) FMA peak
//   BM_FirMethod/L/block/method   overlap-save (one call per block) against the direct form
//                                 (the same block in calls of 511 samples)
//   BM_FirLongFilter/L/call       one FirFilter per call of `call` samples through a long
//                                 filter (filterhost's and real-time hosts' calls), the state
//                                 made for calls of that length as the effect makes it; counters:
//                                 samples per second, the state's block and the heap it took
//                                 (with the first call) in doubles per tap, and what it shares
//                                 with states of the same taps
//   BM_DesignLowpass/N            Hamming low-pass design
#include "Primitives.h"

#include "FirInternal.h"
#include "PrimitiveMemory.h"
#include "Noise.h"
#include "Peak.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif


namespace {


struct Fixture {
    FirState* fir = nullptr;
    std::vector<double> src, dst;
    Fixture(int32_t taps, int32_t block, int32_t level) : src(support::Noise(block, 2)), dst(block) {
        int32_t previous = FirForceKernelLevel(level);
        std::vector<double> h = support::Noise(taps, 1);
        FirInit(&fir, h.data(), taps, nullptr);
        FirForceKernelLevel(previous);
    }
    ~Fixture() { FirFree(fir); }
};

void SetRates(benchmark::State& state, int64_t taps, int64_t samplesPerIteration) {
    const double samples = double(samplesPerIteration) * double(state.iterations());
    state.counters["samples/s"] = benchmark::Counter(samples, benchmark::Counter::kIsRate);
    state.counters["MAC/s"] =
        benchmark::Counter(samples * double(taps), benchmark::Counter::kIsRate);
}

void BM_FirFilter(benchmark::State& state) {
    const int32_t taps = int32_t(state.range(0));
    const int32_t block = int32_t(state.range(1));
    Fixture f(taps, block, -1);
    for (auto _ : state) {
        FirFilter(f.src.data(), f.dst.data(), block, f.fir);
        benchmark::DoNotOptimize(f.dst.data());
        benchmark::ClobberMemory();
    }
    SetRates(state, taps, block);
}
BENCHMARK(BM_FirFilter)
    ->ArgsProduct({{32, 64, 256, 1024, 16384}, {256, 512, 4096}})
    ->ArgsProduct({{64, 256, 1024}, {64, 1024}}) // the LV2 plug-in's host blocks
    ->Args({1024, 7169}) // filterhost's block for 1024 taps (the sox comparison)
    ->ArgNames({"L", "block"});

void BM_FirDirect(benchmark::State& state) {
    const int32_t taps = int32_t(state.range(0));
    const int32_t block = int32_t(state.range(1));
    const int32_t level = int32_t(state.range(2));
    if (!KernelLevelAvailable(level)) {
        state.SkipWithError("kernel set not supported here");
        return;
    }
    Fixture f(taps, block, level);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        FirFilter(f.src.data(), f.dst.data(), block, f.fir);
        benchmark::DoNotOptimize(f.dst.data());
        benchmark::ClobberMemory();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    SetRates(state, taps, block);
    const double peak = PeakMacRate();
    if (peak > 0.0 && seconds > 0.0) {
        const double macs = double(block) * double(taps) * double(state.iterations());
        state.counters["%peak"] = 100.0 * macs / seconds / peak;
    }
}
BENCHMARK(BM_FirDirect)
    ->ArgsProduct({{16, 32, 64, 256, 1024, 4096},
                   {256},
                   {KERNELS_SSE2, KERNELS_AVX2, KERNELS_AVX512}})
    ->ArgNames({"L", "block", "level"});

// method 0: overlap-save (one call of the whole block); 1: direct (calls of 511 samples).
void BM_FirMethod(benchmark::State& state) {
    const int32_t taps = int32_t(state.range(0));
    const int32_t block = int32_t(state.range(1));
    const bool direct = state.range(2) != 0;
    Fixture f(taps, block, -1);
    for (auto _ : state) {
        if (direct) {
            for (int32_t done = 0; done < block; done += 511) {
                int32_t n = block - done < 511 ? block - done : 511;
                FirFilter(f.src.data() + done, f.dst.data() + done, n, f.fir);
            }
        } else {
            FirFilter(f.src.data(), f.dst.data(), block, f.fir);
        }
        benchmark::DoNotOptimize(f.dst.data());
        benchmark::ClobberMemory();
    }
    SetRates(state, taps, block);
}
BENCHMARK(BM_FirMethod)
    ->ArgsProduct({{32, 64, 128, 256, 512, 1024, 2048, 4096, 16384}, {512, 4096}, {0, 1}})
    ->ArgNames({"L", "block", "direct"});

// Bytes the process has obtained from the heap and not returned (-1 where unknown).
int64_t HeapInUse() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
    const struct mallinfo2 m = mallinfo2();
    return int64_t(m.uordblks + m.hblkhd);
#else
    return -1;
#endif
}

// range(1): the call length, or -1 for L + 1 and -3 for 3L + 1.
void BM_FirLongFilter(benchmark::State& state) {
    const int32_t taps = int32_t(state.range(0));
    const int64_t given = state.range(1);
    const int32_t call = int32_t(given < 0 ? -given * taps + 1 : given);
    const std::vector<double> h = support::Noise(taps, 1);
    std::vector<double> src = support::Noise(call, 2), dst(call);
    const int64_t heapBefore = HeapInUse();
    const int64_t sharedBefore = SharedBlockBytes();
    FirState* fir = nullptr;
    if (FirInitForCalls(&fir, h.data(), taps, nullptr, call) != STATUS_OK) {
        state.SkipWithError("no state");
        return;
    }
    FirFilter(src.data(), dst.data(), call, fir);
    const int64_t heapAfter = HeapInUse();
    for (auto _ : state) {
        FirFilter(src.data(), dst.data(), call, fir);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    SetRates(state, taps, call);
    state.counters["state/tap"] = double(FirStateBytes(fir)) / 8.0 / taps;
    // The heap's growth leaves out the state's block where it is fresh pages (large blocks).
    if (heapBefore >= 0) state.counters["heap/tap"] = double(heapAfter - heapBefore) / 8.0 / taps;
    // What the state shares with every state of the same taps (its taps, reversed taps and
    // kernels), once per process.
    state.counters["shared/tap"] = double(SharedBlockBytes() - sharedBefore) / 8.0 / taps;
    state.counters["fft"] = FirStateFftLength(fir);
    int32_t q0 = 0, ratio = 0, levels = 0;
    FirStatePartitionPlan(fir, &q0, &ratio, &levels);
    state.counters["q0"] = q0;
    state.counters["levels"] = levels;
    FirFree(fir);
}
BENCHMARK(BM_FirLongFilter)
    ->ArgsProduct({{1024, 65536, 1 << 18, 1 << 19, 1 << 20, 1 << 21}, {512, 65536, 1 << 18, 1 << 19, 1 << 20, -1, -3}})
    ->ArgNames({"L", "call"})
    ->Unit(benchmark::kMicrosecond);
// filterhost's time-domain blocks (a power of two of at least 4L and 8192, less L - 1: 7L + 1 at
// 1024 taps, 3L + 1 from 2048 on) and blocks of L + 1, for filters of a power of two of taps and
// of other counts, whose frames cannot be 2L long.
BENCHMARK(BM_FirLongFilter)
    ->Args({1024, -7})->Args({1024, -1})->Args({2048, -3})->Args({2048, -1})
    ->Args({4096, -3})->Args({4096, -1})->Args({16384, -3})->Args({16384, -1})
    ->Args({65536, -3})->Args({65536, -1})
    ->Args({1000, 7193})->Args({1000, 1001})->Args({1500, 6693})->Args({1500, 1501})
    ->Args({3000, 13385})->Args({3000, 3001})->Args({40000, 122881})->Args({40000, 40001})
    ->ArgNames({"L", "call"})
    ->Unit(benchmark::kMicrosecond);

void BM_DesignLowpass(benchmark::State& state) {
    const int32_t taps = int32_t(state.range(0));
    std::vector<double> h(taps);
    for (auto _ : state) {
        DesignLowpass(100.0 / 44100.0, h.data(), taps, FIR_WINDOW_HAMMING, 0);
        benchmark::DoNotOptimize(h.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * taps);
}
BENCHMARK(BM_DesignLowpass)->Arg(1024)->Arg(65536);

} // namespace
