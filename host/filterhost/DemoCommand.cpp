// filterhost demo: a synthetic signal filtered in both domains, with the response plot.
#include "Commands.h"
#include "Messages.h"
#include "Outputs.h"
#include "Session.h"

#include "AudioFile.h"
#include "EffectHost.h"
#include "Response.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace filterhost::cli {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Amplitude of the component at `hertz` over x[from ...], Hann-weighted so that the
// other tone does not leak into the estimate.
double ToneAmplitude(const std::vector<double>& x, size_t from, double hertz, double rate) {
    const size_t n = x.size() > from ? x.size() - from : 0;
    if (n < 2) return 0;
    double re = 0, im = 0, weights = 0;
    for (size_t i = 0; i < n; ++i) {
        double w = 0.5 - 0.5 * std::cos(2 * kPi * double(i) / double(n - 1));
        // The phase counts from the start of x, but only the magnitude is used below, so a delay
        // added by the filter does not change the result.
        double phase = 2 * kPi * hertz * double(from + i) / rate;
        re += w * x[from + i] * std::cos(phase);
        im -= w * x[from + i] * std::sin(phase);
        weights += w;
    }
    // A tone of amplitude A correlates to A / 2 times the weights: 0.5 gives about 0.25 * weights,
    // and the factor 2 restores 0.5.
    return 2 * std::sqrt(re * re + im * im) / weights;
}

// Decibels of an amplitude ratio: 0.1 gives -20. Zero has no logarithm, so -300 stands for
// silence.
double Db(double ratio) {
    return ratio > 0 ? 20 * std::log10(ratio) : -300;
}

} // namespace

// Filters one signal twice, each time in a fresh instance, so that neither run inherits the
// other's state. The files are written before the figures are worked out.
int RunDemo(const Options& o) {
    const int32_t rate = kDefaultRate, block = kDefaultBlock;
    const double seconds = 3.0;
    auto lib = OpenPlugin(o);
    if (!MakeDirectory(o.outDir))
        Fail("cannot create the folder " + o.outDir + ": " + std::strerror(errno));

    // Test signal: 50 Hz and 5 kHz tones and a little white noise (fixed seed).
    const size_t frames = static_cast<size_t>(seconds * rate);
    std::vector<double> signal(frames);
    uint32_t seed = 12345;
    for (size_t i = 0; i < frames; ++i) {
        // The unsigned product wraps modulo 2^32, as this generator needs. The low 8 bits, which
        // repeat soonest, are discarded below.
        seed = seed * 1664525u + 1013904223u;
        // 24 bits over 2^24 lie in [0, 1), so the noise lies in [-0.01, 0.01). With both tones the
        // signal stays within 0.81 of full scale.
        double noise = (double(seed >> 8) / double(1 << 24) - 0.5) * 0.02;
        double t = double(i) / rate;
        signal[i] = 0.5 * std::sin(2 * kPi * 50 * t) + 0.3 * std::sin(2 * kPi * 5000 * t) + noise;
    }

    struct Run {
        const char* name;
        const char* file;
        int32_t mode;
        int32_t modeReported = -1;
        std::vector<double> out;
    };
    Run runs[2] = {{"time", "output-time.wav", FILTERING_TIME, -1, {}},
                   {"frequency", "output-frequency.wav", FILTERING_FREQUENCY, -1, {}}};
    Measured measured;
    for (Run& r : runs) {
        auto host = NewInstance(*lib, rate, block, nullptr);
        // The time run sets nothing and keeps the mode that NewInstance left.
        if (r.mode != FILTERING_TIME) {
            int32_t mode = r.mode;
            host->setParameter(PARAM_FILTERING, &mode);
        }
        // Read back instead of assumed, because the note at the end depends on what the effect
        // accepted.
        r.modeReported = ReadInt(*host, PARAM_FILTERING);
        // Measured in the time run only; this one result serves the plot, the description and the
        // settling length for both runs.
        if (r.mode == FILTERING_TIME) measured = MeasureResponse(*host, rate);
        BuildOrFail(*host);
        // Processing happens between the two setRunning calls, after the build and before the
        // filter is released.
        host->setRunning(true);
        r.out = ProcessSignal(*host, signal, block);
        host->setRunning(false);
        host->releaseFilter();
        host->destroy();
    }

    Audio audio;
    audio.sampleRate = rate;
    audio.format.encoding = WavEncoding::Float32;
    audio.channels = {signal};
    const std::string inputPath = JoinPath(o.outDir, "input.wav");
    WriteAudioFile(inputPath, audio);
    for (Run& r : runs) {
        // Only the samples change; rate and format carry over from the input file.
        audio.channels = {r.out};
        WriteAudioFile(JoinPath(o.outDir, r.file), audio);
    }
    const std::string svgPath = JoinPath(o.outDir, "response.svg");
    WriteTextFile(svgPath, ResponseSvg(measured.curve, rate, measured.filter.cutoffs,
                                       ResponseTitle(measured, rate)));

    if (quiet) return 0;
    // Figures: tones measured after the filter has filled its history.
    const size_t settle = static_cast<size_t>(std::max(measured.filter.taps, 0));
    // The input is measured over the same stretch as the outputs, so the ratios compare like with
    // like.
    double in50 = ToneAmplitude(signal, settle, 50, rate);
    double in5k = ToneAmplitude(signal, settle, 5000, rate);
    std::printf("filterhost demo: %s, %.0f s at %d Hz in blocks of %d\n",
                DescribeFilter(measured.filter).c_str(), seconds, rate, block);
    std::printf("  input: 50 Hz tone (amplitude 0.5) + 5 kHz tone (0.3) + noise (0.01)\n\n");
    std::printf("  %-16s %18s %16s\n", "domain", "5 kHz attenuation", "50 Hz gain");
    for (const Run& r : runs) {
        double a5k = ToneAmplitude(r.out, settle, 5000, rate);
        double a50 = ToneAmplitude(r.out, settle, 50, rate);
        // The sign is turned for attenuation: a ratio of 0.001 is -60 dB and prints as 60.0.
        std::printf("  %-16s %15.1f dB %13.2f dB\n", r.name, -Db(a5k / in5k), Db(a50 / in50));
    }
    // Compares sample by sample without any shift, and relies on both outputs holding at least
    // `frames` samples.
    double largest = 0;
    for (size_t i = 0; i < frames; ++i)
        largest = std::max(largest, std::fabs(runs[0].out[i] - runs[1].out[i]));
    std::printf("\n  largest difference between the two domains: %.3g", largest);
    if (largest > 0) std::printf(" (%.1f dB below full scale)", -Db(largest));
    std::printf("\n");
    if (runs[1].modeReported != FILTERING_FREQUENCY) {
        std::printf("  note: the effect still reports Filtering = %d after being set to 1, so both "
                    "runs used the same domain%s\n",
                    runs[1].modeReported, largest == 0 ? " (the outputs are identical)" : "");
    }
    std::printf("\n  wrote %s, %s, %s and %s\n", inputPath.c_str(),
                JoinPath(o.outDir, runs[0].file).c_str(), JoinPath(o.outDir, runs[1].file).c_str(),
                svgPath.c_str());
    return 0;
}

} // namespace filterhost::cli
