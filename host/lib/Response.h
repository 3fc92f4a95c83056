// Measuring a built filter through the host and drawing its magnitude response.
#ifndef FILTERHOST_RESPONSE_H
#define FILTERHOST_RESPONSE_H

#include "EffectHost.h"

#include <string>
#include <vector>

namespace filterhost {

// Pushes a unit impulse followed by silence through slot 3 in blocks of the host's
// block length and returns the first `length` output samples. The filter must be built
// and its history silent.
std::vector<double> MeasureImpulseResponse(EffectHost& host, int32_t length);

// Streams a whole signal through pin 0 in blocks of `block` samples. A final partial
// block is padded with silence to the block length and only its own samples are kept,
// so that every call of slot 3 sees the block length the filter was built for.
std::vector<double> ProcessSignal(EffectHost& host, const std::vector<double>& in, int32_t block,
                                  void (*progress)(double fraction, void* context) = nullptr,
                                  void* context = nullptr);

struct ResponsePoint {
    double hertz;
    double db;             // 20 log10 |H|, floored at -300
    double phase = 0;      // arg H, radians
    double groupDelay = 0; // samples (0 where |H| is 0)
};

// H(f) of the taps at up to `points` log-spaced frequencies from low to high hertz, from
// one transform of the zero-padded taps (the project's FFT, 2^ResponseTransformOrder
// points, at least 2^22 and at least the tap count). Each point's frequency is its bin's,
// k rate / n, where the transform is the DTFT exactly (to rounding): every value belongs
// to the frequency beside it. Where bins are sparser than the spacing, each bin comes
// once, so fewer points may return.
std::vector<ResponsePoint> MagnitudeResponse(const std::vector<double>& taps, double rate,
                                             double low, double high, int points);
int32_t ResponseTransformOrder(size_t taps);
// The response as CSV: frequency [Hz], magnitude [dB], phase [rad], group delay
// [samples], at up to 2000 log-spaced frequencies from 1 Hz to half the rate (each
// frequency written in full, as MagnitudeResponse gives it).
std::string ResponseCsv(const std::vector<double>& taps, double rate);
// 20 log10 |H| at any frequency, summed directly from the taps.
double MagnitudeDbAt(const std::vector<double>& taps, double rate, double hertz);

// The frequencies where the response of `taps` first falls below (peak - drop) dB,
// searched upwards and downwards from the peak of `response` (points of those taps): at
// most two crossings, each found by bisection on the directly summed response between
// the points that bracket it.
std::vector<double> Crossings(const std::vector<ResponsePoint>& response, double drop,
                              const std::vector<double>& taps, double rate);

struct Marker {
    double hertz;
    std::string label;
};

// The group-delay panel's axis: from low to high in round steps, each tick's label
// printed with `format` (digits enough to tell neighbouring ticks apart).
struct GroupDelayAxis {
    double low = 0, high = 0;
    std::vector<double> ticks;
    std::string format;
};
GroupDelayAxis MakeGroupDelayAxis(double low, double high);

// A self-contained SVG: log-frequency axis, dB axis, grid, the curve and the markers.
std::string ResponseSvg(const std::vector<ResponsePoint>& response, double rate,
                        const std::vector<Marker>& markers, const std::string& title);

} // namespace filterhost

#endif
