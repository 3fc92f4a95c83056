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
//   BM_FmaPeak                    independent AVX2 FMA chains in registers: the machine's peak
//   BM_DesignLowpass/N            Hamming low-pass design
#include "Primitives.h"

#include "FirInternal.h"
#include "Noise.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define BENCH_HAVE_AVX2_PEAK 1
#endif

namespace {

#ifdef BENCH_HAVE_AVX2_PEAK
// Ten independent chains of 4-wide FMAs held in registers: returns multiply-adds done.
__attribute__((target("avx2,fma"))) double FmaChains(int64_t rounds, double* sink) {
    __m256d a0 = _mm256_set1_pd(1.0), a1 = _mm256_set1_pd(1.1), a2 = _mm256_set1_pd(1.2);
    __m256d a3 = _mm256_set1_pd(1.3), a4 = _mm256_set1_pd(1.4), a5 = _mm256_set1_pd(1.5);
    __m256d a6 = _mm256_set1_pd(1.6), a7 = _mm256_set1_pd(1.7), a8 = _mm256_set1_pd(1.8);
    __m256d a9 = _mm256_set1_pd(1.9);
    const __m256d m = _mm256_set1_pd(0.999999);
    const __m256d c = _mm256_set1_pd(1e-7);
    for (int64_t r = 0; r < rounds; ++r) {
        a0 = _mm256_fmadd_pd(a0, m, c);
        a1 = _mm256_fmadd_pd(a1, m, c);
        a2 = _mm256_fmadd_pd(a2, m, c);
        a3 = _mm256_fmadd_pd(a3, m, c);
        a4 = _mm256_fmadd_pd(a4, m, c);
        a5 = _mm256_fmadd_pd(a5, m, c);
        a6 = _mm256_fmadd_pd(a6, m, c);
        a7 = _mm256_fmadd_pd(a7, m, c);
        a8 = _mm256_fmadd_pd(a8, m, c);
        a9 = _mm256_fmadd_pd(a9, m, c);
    }
    __m256d s = _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(a0, a1), _mm256_add_pd(a2, a3)),
                              _mm256_add_pd(_mm256_add_pd(a4, a5), _mm256_add_pd(a6, a7)));
    s = _mm256_add_pd(s, _mm256_add_pd(a8, a9));
    _mm256_storeu_pd(sink, s);
    return double(rounds) * 10 * 4;
}

// Peak multiply-adds per second, measured once.
double PeakMacRate() {
    static const double rate = [] {
        if (BestKernelLevel() < KERNELS_AVX2) return 0.0;
        double sink[4];
        FmaChains(1 << 24, sink); // warm up: let the clock settle
        double best = 0.0;
        for (int rep = 0; rep < 10; ++rep) {
            auto t0 = std::chrono::steady_clock::now();
            double macs = FmaChains(1 << 21, sink);
            auto t1 = std::chrono::steady_clock::now();
            best = std::max(best, macs / std::chrono::duration<double>(t1 - t0).count());
        }
        benchmark::DoNotOptimize(sink[0]);
        return best;
    }();
    return rate;
}

void BM_FmaPeak(benchmark::State& state) {
    if (BestKernelLevel() < KERNELS_AVX2) {
        state.SkipWithError("no AVX2+FMA");
        return;
    }
    double sink[4];
    double macs = 0.0;
    for (auto _ : state) {
        macs += FmaChains(1 << 16, sink);
        benchmark::DoNotOptimize(sink[0]);
    }
    state.counters["MAC/s"] = benchmark::Counter(macs, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FmaPeak);
#else
double PeakMacRate() {
    return 0.0;
}
#endif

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
