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

// H(f) of the taps at `points` log-spaced frequencies from low to high hertz, read from
// one transform of the zero-padded taps (the project's FFT, at least 65536 points and
// at least the tap count), each frequency at its nearest bin.
std::vector<ResponsePoint> MagnitudeResponse(const std::vector<double>& taps, double rate,
                                             double low, double high, int points);
// The response as CSV: frequency [Hz], magnitude [dB], phase [rad], group delay
// [samples], at 2000 log-spaced frequencies up to half the rate.
std::string ResponseCsv(const std::vector<double>& taps, double rate);
double MagnitudeDbAt(const std::vector<double>& taps, double rate, double hertz);

// The frequencies where the response first falls below (peak - drop) dB, searched
// upwards and downwards from the peak: at most two crossings.
std::vector<double> Crossings(const std::vector<ResponsePoint>& response, double drop);

struct Marker {
    double hertz;
    std::string label;
};

// A self-contained SVG: log-frequency axis, dB axis, grid, the curve and the markers.
std::string ResponseSvg(const std::vector<ResponsePoint>& response, double rate,
                        const std::vector<Marker>& markers, const std::string& title);

} // namespace filterhost

#endif
