// The effect's block processing beside outside references, and its cost per
// output sample across tap counts and block lengths.
//
//   BM_CmpFreqEffect        frequency-domain ProcessBlock, default filter (L = 1024,
//                           B = 512, N = 2048), Play Buffer doubles, through the slot table
//   BM_CmpFreqFftw          the same overlap-save written on FFTW (r2c, complex product
//                           with the kernel spectrum, c2r, 1/N scale, history move;
//                           FFTW_MEASURE, one thread), same taps, same data movement
//   BM_CmpFreqParts/part    the pieces of that block: transform pair, spectrum product, copies
//   BM_CmpTimeEffect/B      time-domain ProcessBlock, L = 1024, blocks of B (511 keeps
//                           the FIR filter in its direct form, 512 lets it convolve by FFT)
//   BM_CmpTimeScalar/B      plain scalar direct form with a history buffer, same taps
//   BM_CostPerSample/domain/L/B
//                           ns per output sample of ProcessBlock (counter ns_per_sample)
//
// The time-domain runs carry "%peak": multiply-adds of the direct form (L per output
// sample) per second as a share of the peak measured in the same process (BM_FmaPeak,
// Peak.h). Above 100 the filter does less work than the direct form would (fast
// convolution).
// bench/perf_report.py turns a JSON run of these into the ratio and cost tables.
#if defined(FILTER_BENCH_HAVE_EFFECT)

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <random>
#include <vector>

#include "ScriptedHost.h"
#include "Noise.h"
#include "Peak.h"
#include "PlugIn.h"

#ifdef FILTER_BENCH_HAVE_FFTW
#include <fftw3.h>
#endif


namespace {

// One built effect with Play Buffer pins of B doubles, fed the same block each call.
struct EffectRig {
    support::ScriptedHost host{support::BenchOptions()};
    PlugIn* effect = nullptr;
    std::vector<double> x, y;
    StreamFormat in{}, out{};
    StreamFormat* ins[1] = {&in};
    StreamFormat* outs[1] = {&out};

    EffectRig(int32_t taps, int32_t block, int32_t domain)
        : x(support::Noise(size_t(block), 7)), y(size_t(block)) {
        host.SetBlock(block);
        effect = new (std::nothrow) PlugIn(&support::ScriptedHost::Callback, 0, 0);
        if (effect == nullptr) return;
        effect->firLength = taps;
        effect->filteringMode = domain;
        effect->slots->buildFilter(effect);
        in.data = x.data();
        in.flags = FORMAT_PLAY_BUFFER;
        in.count = in.secondCount = block;
        out = in;
        out.data = y.data();
    }
    ~EffectRig() {
        if (effect == nullptr) return;
        effect->slots->releaseFilter(effect);
        effect->slots->destroy(effect, 1);
    }
    bool Ready() const { return effect != nullptr && effect->IsBuilt(); }
    void Run() { effect->slots->processBlock(effect, ins, outs, 0); }
};

double MaxDifference(const std::vector<double>& a, const std::vector<double>& b) {
    double worst = 0.0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        worst = std::max(worst, a[i] > b[i] ? a[i] - b[i] : b[i] - a[i]);
    return worst;
}

void SetSampleCounters(benchmark::State& state, int64_t block) {
    const double samples = double(state.iterations()) * double(block);
    state.counters["samples/s"] = benchmark::Counter(samples, benchmark::Counter::kIsRate);
    // Seconds per sample, shown in ns.
    state.counters["ns_per_sample"] = benchmark::Counter(
        samples * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}


// Share of the peak for a direct form of `taps` multiply-adds per sample.
void SetPeakShare(benchmark::State& state, int64_t taps, int64_t block, double seconds) {
    const double peak = PeakMacRate();
    if (peak <= 0.0 || seconds <= 0.0) return;
    const double macs = double(state.iterations()) * double(block) * double(taps);
    state.counters["%peak"] = 100.0 * macs / seconds / peak;
}

constexpr int32_t kTaps = 1024;
constexpr int32_t kBlock = 512;

// ---- Frequency domain --------------------------------------------------------------
void BM_CmpFreqEffect(benchmark::State& state) {
    EffectRig rig(kTaps, kBlock, FILTERING_FREQUENCY);
    if (!rig.Ready() || rig.effect->builtFftSize != 2048) {
        state.SkipWithError("effect not built with N = 2048");
        return;
    }
    for (auto _ : state) {
        rig.Run();
        benchmark::DoNotOptimize(rig.y.data());
        benchmark::ClobberMemory();
    }
    SetSampleCounters(state, kBlock);
}
BENCHMARK(BM_CmpFreqEffect);

// Where a frequency-domain block goes: part 0 the transform pair on the effect's own
// spec and buffers, part 1 the spectrum product, part 2 the data movement of the block
// (history move, input copy, output copy).
void BM_CmpFreqParts(benchmark::State& state) {
    EffectRig rig(kTaps, kBlock, FILTERING_FREQUENCY);
    if (!rig.Ready()) {
        state.SkipWithError("effect not built");
        return;
    }
    PlugIn& e = *rig.effect;
    const int32_t part = int32_t(state.range(0));
    const int32_t history = e.builtTapCount - 1;
    rig.Run(); // real data in both buffers
    FftForward(e.timeBuffer, e.resultBuffer, e.fftSpec, e.fftWork);
    // The product is repeated in place, so it uses a factor of unit modulus per bin: the
    // values neither grow to infinity nor sink into subnormals.
    const int32_t n = e.builtFftSize;
    std::vector<double> unit(e.kernelSpectrum, e.kernelSpectrum + n);
    unit[0] = 1.0;
    unit[size_t(n - 1)] = -1.0;
    for (int32_t k = 1; k + 1 < n; k += 2) {
        const double mag = std::sqrt(unit[size_t(k)] * unit[size_t(k)] +
                                     unit[size_t(k + 1)] * unit[size_t(k + 1)]);
        unit[size_t(k)] = mag > 0.0 ? unit[size_t(k)] / mag : 1.0;
        unit[size_t(k + 1)] = mag > 0.0 ? unit[size_t(k + 1)] / mag : 0.0;
    }
    for (auto _ : state) {
        if (part == 0) {
            FftForward(e.timeBuffer, e.resultBuffer, e.fftSpec, e.fftWork);
            FftInverse(e.resultBuffer, e.fftSpec, e.fftWork);
        } else if (part == 1) {
            SpectrumMultiply(unit.data(), e.resultBuffer, n);
        } else {
            std::memmove(e.timeBuffer, e.timeBuffer + kBlock, size_t(history) * sizeof(double));
            std::memcpy(e.timeBuffer + history, rig.x.data(), size_t(kBlock) * sizeof(double));
            std::memcpy(rig.y.data(), e.resultBuffer + (e.builtConvLength - kBlock),
                        size_t(kBlock) * sizeof(double));
        }
        benchmark::DoNotOptimize(e.resultBuffer);
        benchmark::ClobberMemory();
    }
    state.SetLabel(part == 0   ? "FftForward + FftInverse"
                   : part == 1 ? "SpectrumMultiply"
                               : "copies");
}
BENCHMARK(BM_CmpFreqParts)->DenseRange(0, 2)->ArgName("part");

#ifdef FILTER_BENCH_HAVE_FFTW
// Overlap-save on FFTW with the effect's own taps: the frame holds L - 1 samples of
// history then the block; its first C = L + B - 1 circular results past L - 2 are linear.
void BM_CmpFreqFftw(benchmark::State& state) {
    EffectRig rig(kTaps, kBlock, FILTERING_FREQUENCY); // for the default design's taps
    if (!rig.Ready()) {
        state.SkipWithError("effect not built");
        return;
    }
    const int n = 2048;
    const int history = kTaps - 1;
    const int conv = kTaps + kBlock - 1;
    double* frame = fftw_alloc_real(size_t(n));
    double* result = fftw_alloc_real(size_t(n));
    fftw_complex* spectrum = fftw_alloc_complex(size_t(n / 2 + 1));
    fftw_complex* kernel = fftw_alloc_complex(size_t(n / 2 + 1));
    const fftw_plan forward = fftw_plan_dft_r2c_1d(n, frame, spectrum, FFTW_MEASURE);
    const fftw_plan inverse = fftw_plan_dft_c2r_1d(n, spectrum, result, FFTW_MEASURE);
    // Kernel spectrum: taps zero-padded to N (planning with MEASURE clobbers the arrays,
    // so they are filled afterwards).
    std::fill(frame, frame + n, 0.0);
    std::memcpy(frame, rig.effect->taps, size_t(kTaps) * sizeof(double));
    fftw_execute(forward);
    std::memcpy(kernel, spectrum, sizeof(fftw_complex) * size_t(n / 2 + 1));
    std::fill(frame, frame + n, 0.0);
    const double scale = 1.0 / n;
    const double* x = rig.x.data();
    std::vector<double> out(static_cast<size_t>(kBlock));
    double* y = out.data();
    const auto block = [&] {
        std::memmove(frame, frame + kBlock, size_t(history) * sizeof(double));
        std::memcpy(frame + history, x, size_t(kBlock) * sizeof(double));
        fftw_execute(forward);
        for (int k = 0; k <= n / 2; ++k) {
            const double re = spectrum[k][0] * kernel[k][0] - spectrum[k][1] * kernel[k][1];
            const double im = spectrum[k][0] * kernel[k][1] + spectrum[k][1] * kernel[k][0];
            spectrum[k][0] = re;
            spectrum[k][1] = im;
        }
        fftw_execute(inverse);
        for (int j = 0; j < kBlock; ++j)
            y[j] = result[conv - kBlock + j] * scale;
    };
    // Both start from silence: after three blocks they must agree to rounding.
    for (int i = 0; i < 3; ++i) {
        block();
        rig.Run();
    }
    if (MaxDifference(out, rig.y) > 1e-9) {
        state.SkipWithError("FFTW overlap-save disagrees with the effect");
    } else {
        for (auto _ : state) {
            block();
            benchmark::DoNotOptimize(y);
            benchmark::ClobberMemory();
        }
        SetSampleCounters(state, kBlock);
    }
    SetSampleCounters(state, kBlock);
    fftw_destroy_plan(forward);
    fftw_destroy_plan(inverse);
    fftw_free(kernel);
    fftw_free(spectrum);
    fftw_free(result);
    fftw_free(frame);
}
BENCHMARK(BM_CmpFreqFftw);
#endif

// ---- Time domain -------------------------------------------------------------------
void BM_CmpTimeEffect(benchmark::State& state) {
    const int32_t block = int32_t(state.range(0));
    EffectRig rig(kTaps, block, FILTERING_TIME);
    if (!rig.Ready()) {
        state.SkipWithError("effect not built");
        return;
    }
    PeakMacRate();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        rig.Run();
        benchmark::DoNotOptimize(rig.y.data());
        benchmark::ClobberMemory();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    SetSampleCounters(state, block);
    SetPeakShare(state, kTaps, block, seconds);
}
BENCHMARK(BM_CmpTimeEffect)->Arg(511)->Arg(512)->ArgName("B");

// y[j] = sum_k h[k] x[j - k] over a buffer of L - 1 history samples and the block.
void BM_CmpTimeScalar(benchmark::State& state) {
    const int32_t block = int32_t(state.range(0));
    EffectRig rig(kTaps, block, FILTERING_TIME); // for the default design's taps
    if (!rig.Ready()) {
        state.SkipWithError("effect not built");
        return;
    }
    const std::vector<double> h(rig.effect->taps, rig.effect->taps + kTaps);
    const int32_t history = kTaps - 1;
    std::vector<double> line(size_t(history + block), 0.0);
    const double* x = rig.x.data();
    std::vector<double> out(static_cast<size_t>(block));
    double* y = out.data();
    const auto filter = [&] {
        std::memcpy(line.data() + history, x, size_t(block) * sizeof(double));
        const double* newest = line.data() + history;
        for (int32_t j = 0; j < block; ++j) {
            double acc = 0.0;
            for (int32_t k = 0; k < kTaps; ++k)
                acc += h[size_t(k)] * newest[j - k];
            y[j] = acc;
        }
        std::memmove(line.data(), line.data() + block, size_t(history) * sizeof(double));
    };
    for (int i = 0; i < 3; ++i) {
        filter();
        rig.Run();
    }
    if (MaxDifference(out, rig.y) > 1e-9) {
        state.SkipWithError("scalar direct form disagrees with the effect");
        return;
    }
    PeakMacRate();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        filter();
        benchmark::DoNotOptimize(y);
        benchmark::ClobberMemory();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    SetSampleCounters(state, block);
    SetPeakShare(state, kTaps, block, seconds);
}
BENCHMARK(BM_CmpTimeScalar)->Arg(511)->Arg(512)->ArgName("B");

// ---- Cost per output sample across L and B -----------------------------------------
void BM_CostPerSample(benchmark::State& state) {
    const int32_t domain = int32_t(state.range(0));
    const int32_t taps = int32_t(state.range(1));
    const int32_t block = int32_t(state.range(2));
    EffectRig rig(taps, block, domain);
    if (!rig.Ready()) {
        state.SkipWithError("effect not built");
        return;
    }
    for (auto _ : state) {
        rig.Run();
        benchmark::DoNotOptimize(rig.y.data());
        benchmark::ClobberMemory();
    }
    SetSampleCounters(state, block);
    state.counters["N"] = double(rig.effect->builtFftSize);
}
BENCHMARK(BM_CostPerSample)
    ->ArgsProduct({{FILTERING_TIME, FILTERING_FREQUENCY},
                   {16, 64, 256, 1024, 4096, 16384},
                   {64, 256, 512, 1024, 4096}})
    ->ArgNames({"domain", "L", "B"});

} // namespace

#endif // FILTER_BENCH_HAVE_EFFECT
