// BM_FmaPeak and PeakMacRate (Peak.h): ten independent chains of 4-wide FMAs held in
// registers.
#include "Peak.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>

namespace {

// Must be true before FmaChains is called: its target attribute lets it compile without global
// AVX2 flags, but the instructions would fault on a processor lacking them.
bool HaveAvx2Fma() {
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

// Returns the multiply-adds done.
__attribute__((target("avx2,fma"))) double FmaChains(int64_t rounds, double* sink) {
    // Each chain starts from a different value, so the compiler cannot merge them into one.
    __m256d a0 = _mm256_set1_pd(1.0), a1 = _mm256_set1_pd(1.1), a2 = _mm256_set1_pd(1.2);
    __m256d a3 = _mm256_set1_pd(1.3), a4 = _mm256_set1_pd(1.4), a5 = _mm256_set1_pd(1.5);
    __m256d a6 = _mm256_set1_pd(1.6), a7 = _mm256_set1_pd(1.7), a8 = _mm256_set1_pd(1.8);
    __m256d a9 = _mm256_set1_pd(1.9);
    // Repeating x * m + c moves every lane towards c / (1 - m) = 1e-7 / 1e-6 = 0.1, so however
    // many rounds run, values neither overflow nor become denormal, which could slow the
    // arithmetic.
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
    // Folding all ten chains into the stored result keeps the compiler from dropping any as
    // unused.
    __m256d s = _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(a0, a1), _mm256_add_pd(a2, a3)),
                              _mm256_add_pd(_mm256_add_pd(a4, a5), _mm256_add_pd(a6, a7)));
    s = _mm256_add_pd(s, _mm256_add_pd(a8, a9));
    _mm256_storeu_pd(sink, s);
    // Ten chains of four lanes give 40 per round: 65536 rounds return 2621440.
    return double(rounds) * 10 * 4;
}

void BM_FmaPeak(benchmark::State& state) {
    if (!HaveAvx2Fma()) {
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

} // namespace

double PeakMacRate() {
    // Measured once, on the first call, which therefore takes much longer; later calls return the
    // stored rate.
    static const double rate = [] {
        // Zero means no known peak; BM_FirDirect then leaves out its %peak counter.
        if (!HaveAvx2Fma()) return 0.0;
        double sink[4];
        FmaChains(1 << 24, sink); // warm up: let the clock settle
        double best = 0.0;
        for (int rep = 0; rep < 10; ++rep) {
            const auto t0 = std::chrono::steady_clock::now();
            const double macs = FmaChains(1 << 21, sink);
            const auto t1 = std::chrono::steady_clock::now();
            // Interruptions only lower a rate, so the highest of the ten runs is kept.
            best = std::max(best, macs / std::chrono::duration<double>(t1 - t0).count());
        }
        benchmark::DoNotOptimize(sink[0]);
        return best;
    }();
    return rate;
}
#else
double PeakMacRate() {
    return 0.0;
}
#endif
