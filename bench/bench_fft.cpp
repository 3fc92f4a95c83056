// Real FFT round trip (forward + inverse) for N = 2^6 .. 2^17, ours and, when FFTW is
// available, FFTW's r2c + c2r pair on the same data. The ratio ours / FFTW per N is
// printed when the run ends. Also the cost of making a spec (its twiddle tables) for
// N = 2^10 .. 2^22.
#include "FftInternal.h"
#include "Primitives.h"

#include <benchmark/benchmark.h>

#ifdef FILTER_BENCH_HAVE_FFTW
#include <fftw3.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

namespace {

const int kMinOrder = 6;
const int kMaxOrder = 17;

std::map<int, double> oursNs, avx2Ns, fftwNs;

void Fill(double* x, size_t n) {
    for (size_t i = 0; i < n; ++i)
        x[i] = std::sin(0.001 * (double)(i * i % 7919)) + 0.25;
}

template <int Level> void BM_FftRoundTrip(benchmark::State& state) {
    const int order = (int)state.range(0);
    const size_t n = size_t(1) << order;
    const int32_t previous = FftForceKernelLevel(Level);
    FftSpec* spec = nullptr;
    FftInit(&spec, order, FFT_SCALE_INVERSE, 0);
    FftForceKernelLevel(previous);
    int32_t workSize = 0;
    FftGetBufferSize(spec, &workSize);
    uint8_t* work = static_cast<uint8_t*>(PrimitiveAlloc((size_t)workSize + 1));
    double* src = static_cast<double*>(PrimitiveAlloc(n * sizeof(double)));
    double* buf = static_cast<double*>(PrimitiveAlloc(n * sizeof(double)));
    Fill(src, n);
    for (auto _ : state) {
        FftForward(src, buf, spec, work);
        FftInverse(buf, spec, work);
        benchmark::DoNotOptimize(buf);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)n);
    PrimitiveFree(buf);
    PrimitiveFree(src);
    PrimitiveFree(work);
    FftFree(spec);
}

// The kernel set FftInit chooses on this processor.
void BM_Ours(benchmark::State& state) {
    BM_FftRoundTrip<-1>(state);
}

#ifdef FILTER_BENCH_HAVE_FFTW
void BM_Fftw(benchmark::State& state) {
    const int order = (int)state.range(0);
    const size_t n = size_t(1) << order;
    double* in = fftw_alloc_real(n);
    double* back = fftw_alloc_real(n);
    fftw_complex* spectrum = fftw_alloc_complex(n / 2 + 1);
    fftw_plan forward = fftw_plan_dft_r2c_1d((int)n, in, spectrum, FFTW_MEASURE);
    fftw_plan inverse = fftw_plan_dft_c2r_1d((int)n, spectrum, back, FFTW_MEASURE);
    Fill(in, n);
    for (auto _ : state) {
        fftw_execute(forward);
        fftw_execute(inverse);
        benchmark::DoNotOptimize(back);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)n);
    fftw_destroy_plan(forward);
    fftw_destroy_plan(inverse);
    fftw_free(spectrum);
    fftw_free(back);
    fftw_free(in);
}
#endif

void BM_OursSse2(benchmark::State& state) {
    BM_FftRoundTrip<KERNELS_SSE2>(state);
}

// The AVX2+FMA kernels forced (the best level on processors without AVX-512).
void BM_OursAvx2(benchmark::State& state) {
    BM_FftRoundTrip<KERNELS_AVX2>(state);
}

// Making an FftSpec, FftInit and FftFree of the only one of its order, so that every iteration
// computes the shared twiddle tables in fresh memory, as the first effect instance of a
// filter length does.
void BM_FftInit(benchmark::State& state) {
    const int order = (int)state.range(0);
    for (auto _ : state) {
        FftSpec* spec = nullptr;
        if (FftInit(&spec, order, FFT_SCALE_INVERSE, 0) != STATUS_OK) {
            state.SkipWithError("FftInit failed");
            break;
        }
        benchmark::DoNotOptimize(spec);
        FftFree(spec);
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)(size_t(1) << order));
}

// The tables alone: a spec built again and again in memory already touched.
void BM_FftBuildAt(benchmark::State& state) {
    const int order = (int)state.range(0);
    void* memory = PrimitiveAlloc(FftSpecFootprint(order));
    std::memset(memory, 0, FftSpecFootprint(order));
    for (auto _ : state) {
        FftSpec* spec = nullptr;
        FftSpecBuildAt(memory, order, FFT_SCALE_INVERSE, 0, &spec);
        benchmark::DoNotOptimize(spec);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)(size_t(1) << order));
    PrimitiveFree(memory);
}

BENCHMARK(BM_FftInit)->DenseRange(10, 22, 2)->ArgName("order")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FftBuildAt)->DenseRange(10, 22, 2)->ArgName("order")->Unit(benchmark::kMicrosecond);

// The fastest repetition: on a shared machine the other loads only ever add time.
double Fastest(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}

#define FFT_SIZES(b)                                                                               \
    BENCHMARK(b)                                                                                   \
        ->DenseRange(kMinOrder, kMaxOrder)                                                         \
        ->ArgName("order")                                                                         \
        ->ComputeStatistics("min", Fastest)
FFT_SIZES(BM_Ours);
FFT_SIZES(BM_OursSse2);
FFT_SIZES(BM_OursAvx2);
#ifdef FILTER_BENCH_HAVE_FFTW
FFT_SIZES(BM_Fftw);
#endif

// The binary's main (instead of benchmark_main) installs this reporter: it collects the
// times of the round trips and prints ours / FFTW per N at the end.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const std::string name = run.benchmark_name();
            const size_t slash = name.find("order:");
            if (slash == std::string::npos || run.iterations == 0) continue;
            // With --benchmark_repetitions the fastest repetition stands for the size.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "min") continue;
            const int order = std::atoi(name.c_str() + slash + 6);
            const double ns = run.GetAdjustedRealTime();
            if (name.rfind("BM_Ours/", 0) == 0) oursNs[order] = ns;
            if (name.rfind("BM_OursAvx2/", 0) == 0) avx2Ns[order] = ns;
            if (name.rfind("BM_Fftw/", 0) == 0) fftwNs[order] = ns;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        if (fftwNs.empty()) return;
        std::printf("\nRound trip forward + inverse in ns, ours (best level, AVX2 forced) / FFTW\n"
                    "(FFTW_MEASURE, one thread):\n");
        std::printf("%8s %12s %12s %12s %8s %8s\n", "N", "best", "AVX2", "FFTW", "best", "AVX2");
        for (const auto& entry : oursNs) {
            const auto other = fftwNs.find(entry.first);
            if (other == fftwNs.end()) continue;
            const auto avx2 = avx2Ns.find(entry.first);
            const double a = avx2 == avx2Ns.end() ? 0.0 : avx2->second;
            std::printf("%8zu %12.1f %12.1f %12.1f %8.2f %8.2f\n", size_t(1) << entry.first,
                        entry.second, a, other->second, entry.second / other->second,
                        a / other->second);
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
