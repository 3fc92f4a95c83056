/*
 * Measures a filter by running signals through the effect, and computes and draws its frequency
 * response. ProcessBlocks feeds the effect in calls of one fixed length, for the impulse response
 * as well as for whole signals. From a filter's taps MagnitudeResponse computes magnitude, phase
 * and group delay at log-spaced points. ResponseCsv and ResponseSvg write such points out, and
 * Crossings searches them for band edges, going back to the taps to refine what it finds.
 */
#include "Response.h"
#include "Text.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>

#include "Primitives.h"

namespace filterhost {

namespace {

constexpr double kPi = 3.14159265358979323846;

std::string Num(double v, const char* format = "%.1f") {
    char text[48];
    std::snprintf(text, sizeof(text), format, v);
    return text;
}

// Whole thousands and everything from 10 kHz up lose the decimal: 1500 gives 1.5k, 2000 gives 2k
// and 20000 gives 20k.
std::string FrequencyLabel(double hz) {
    if (hz >= 1000)
        return Num(hz / 1000, hz >= 10000 || std::fmod(hz, 1000) == 0 ? "%.0fk" : "%.1fk");
    return Num(hz, "%.0f");
}

} // namespace

GroupDelayAxis MakeGroupDelayAxis(double low, double high) {
    GroupDelayAxis a;
    // At least one sample of range, centred on the values; steps of 1, 2 or 5 times a
    // power of ten giving four to ten ticks.
    if (high - low < 1) {
        // A constant delay of 100 becomes 99.5 to 100.5. Without this the span would be 0 and its
        // logarithm infinite.
        const double mid = 0.5 * (low + high);
        low = mid - 0.5, high = mid + 0.5;
    }
    const double span = high - low;
    // The power of ten at or below span / 4, so the span is 4 to 40 of these steps and a
    // multiplier from the list brings it to 8 or fewer.
    double step = std::pow(10.0, std::floor(std::log10(span / 4)));
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        if (span / (step * m) <= 8) {
            step *= m;
            break;
        }
    }
    a.low = std::floor(low / step) * step;
    a.high = std::ceil(high / step) * step;
    if (a.high - a.low < 2 * step) a.high += step, a.low -= step;
    // The extra half step keeps the last tick when repeated addition has rounded slightly past
    // a.high. A tick that should be zero but came out as a tiny remainder is stored as 0, which
    // avoids a label such as -0.0.
    for (double t = a.low; t <= a.high + step / 2; t += step)
        a.ticks.push_back(std::fabs(t) < step / 1e6 ? 0.0 : t);
    // The small addend lifts a logarithm that rounding left just under a whole number, so that a
    // step of 0.1 gets one decimal and not two. A step of 0.02 gets two.
    const int decimals = std::max(0, -static_cast<int>(std::floor(std::log10(step) + 1e-9)));
    a.format = "%." + std::to_string(decimals) + "f";
    return a;
}

namespace {

// The effect's output for `total` input samples in calls of `block`, each block's input
// written by fill(start, n, block's first sample) over a cleared block.
template <class Fill>
std::vector<double> ProcessBlocks(EffectHost& host, size_t total, int32_t block, const Fill& fill,
                                  void (*progress)(double, void*), void* context) {
    std::vector<double> out(total, 0.0);
    // Tested before block sizes the buffers and advances the loop: zero would never advance, and a
    // negative length would become a huge size. The caller gets zeros.
    if (block < 1) return out;
    std::vector<double> inBlock(static_cast<size_t>(block)), outBlock(static_cast<size_t>(block));
    for (size_t start = 0; start < total; start += static_cast<size_t>(block)) {
        // The effect gets full blocks throughout; in the last one only n samples count. With total
        // 1000 and block 256 that is 232, and the output after them is dropped.
        size_t n = std::min(static_cast<size_t>(block), total - start);
        std::fill(inBlock.begin(), inBlock.end(), 0.0);
        fill(start, n, inBlock.data());
        // Cleared so that an effect which writes nothing yields zeros and not the previous block's
        // output again.
        std::fill(outBlock.begin(), outBlock.end(), 0.0);
        host.process(inBlock.data(), outBlock.data(), block);
        std::copy(outBlock.begin(), outBlock.begin() + n, out.begin() + start);
        if (progress) progress(double(start + n) / double(total), context);
    }
    return out;
}

} // namespace

// For a linear filter the output is its taps, provided nothing sent earlier is still sounding in
// the effect. Taps beyond length are cut off, and a length of zero or less gives an empty result.
std::vector<double> MeasureImpulseResponse(EffectHost& host, int32_t length) {
    // A unit impulse made block by block: a long filter's impulse is never held whole.
    return ProcessBlocks(
        host, static_cast<size_t>(std::max(length, 0)), host.blockLength(),
        [](size_t start, size_t, double* x) {
            if (start == 0) x[0] = 1.0;
        },
        nullptr, nullptr);
}

// The output has the length of the input and is not shifted: the filter's delay stays in it, and
// the tail that would follow the last input sample is not fetched.
std::vector<double> ProcessSignal(EffectHost& host, const std::vector<double>& in, int32_t block,
                                  void (*progress)(double, void*), void* context) {
    return ProcessBlocks(
        host, in.size(), block,
        [&in](size_t start, size_t n, double* x) {
            std::copy(in.begin() + start, in.begin() + start + n, x);
        },
        progress, context);
}

namespace {

// H at one frequency, summed directly (the phasor is recomputed every 256 taps so that
// its rounding does not build up over long filters).
std::complex<double> ResponseAt(const std::vector<double>& taps, double rate, double hertz) {
    // Radians per sample: 12000 Hz at a rate of 48000 gives pi / 2, so the phasor runs through 1,
    // -j, -1 and j.
    const double w = 2 * kPi * hertz / rate;
    std::complex<double> sum = 0, phasor = 1;
    const std::complex<double> step = std::polar(1.0, -w);
    for (size_t n = 0; n < taps.size(); ++n) {
        if ((n & 255) == 0) phasor = std::polar(1.0, -w * double(n));
        sum += taps[n] * phasor;
        phasor *= step;
    }
    return sum;
}

// The floor of -300 keeps a magnitude of zero finite, so it can be compared and drawn. 0.5 gives
// about -6.02.
double Decibels(double magnitude) {
    return magnitude > 0 ? std::max(20 * std::log10(magnitude), -300.0) : -300.0;
}

} // namespace

// Works at any frequency, not just at a transform bin, but each call runs over all the taps.
double MagnitudeDbAt(const std::vector<double>& taps, double rate, double hertz) {
    return Decibels(std::abs(ResponseAt(taps, rate, hertz)));
}

// The smallest order from 22 to 27 whose transform holds the taps: 4194304 taps still fit order
// 22, and one more needs 23. Above 2^27 taps the answer stays 27, and MagnitudeResponse turns such
// a filter away by its own size check.
int32_t ResponseTransformOrder(size_t taps) {
    int32_t order = 22;
    while ((size_t(1) << order) < taps && order < 27)
        ++order;
    return order;
}

std::vector<ResponsePoint> MagnitudeResponse(const std::vector<double>& taps, double rate,
                                             double low, double high, int points) {
    std::vector<ResponsePoint> r;
    // The spacing divides by points - 1 and takes the logarithm of high / low, hence these
    // conditions. A refusal is an empty result, which Crossings and ResponseSvg accept.
    if (points < 2 || low <= 0 || high <= low || taps.empty()) return r;
    const int32_t order = ResponseTransformOrder(taps.size());
    const size_t n = size_t(1) << order;
    if (taps.size() > n) return r;
    // H from the taps, and from n h[n] the derivative that gives the group delay. With
    // at least as many points as taps, bin k is the DTFT at k rate / n exactly (the
    // transform's rounding aside): no value is interpolated.
    std::vector<double> h(n, 0.0), ramp(n, 0.0);
    for (size_t i = 0; i < taps.size(); ++i) {
        h[i] = taps[i];
        ramp[i] = double(i) * taps[i];
    }
    FftSpec* spec = nullptr;
    int32_t bytes = 0;
    // The second call can fail after the first has created the spec, so it is freed here if it
    // exists.
    if (FftInit(&spec, order, FFT_SCALE_INVERSE, 0) != STATUS_OK ||
        FftGetBufferSize(spec, &bytes) != STATUS_OK) {
        if (spec) FftFree(spec);
        return r;
    }
    std::vector<uint8_t> work(static_cast<size_t>(std::max(bytes, 1)));
    FftForwardInPlace(h.data(), spec, work.data());
    FftForwardInPlace(ramp.data(), spec, work.data());
    FftFree(spec);
    // Reads the packed spectrum of a real signal: bin 0 comes first, then pairs of real and
    // imaginary parts, and the purely real bin n / 2 last. For n = 8, bin 1 is in x[1] and x[2],
    // bin 3 in x[5] and x[6], and bin 4 in x[7].
    auto bin = [&](const std::vector<double>& x, size_t k, double* re, double* im) {
        if (k == 0) {
            *re = x[0], *im = 0;
        } else if (k >= n / 2) {
            *re = x[n - 1], *im = 0;
        } else {
            *re = x[2 * k - 1], *im = x[2 * k];
        }
    };
    // Log-spaced frequencies, each moved to its bin; where bins are sparser than the
    // spacing (the lowest frequencies), each bin is written once.
    const double ratio = std::log(high / low);
    // No bin has this number, so the first point is kept whatever its bin.
    size_t last = SIZE_MAX;
    for (int i = 0; i < points; ++i) {
        const double target = low * std::exp(ratio * i / (points - 1));
        // At a rate of 48000 and n = 2^22 the bins are about 0.0114 Hz apart: a target of 1 Hz
        // falls at 87.4, takes bin 87 and is reported as about 0.9956 Hz. The limits below leave
        // out bin 0, whose frequency has no logarithm, and end at half the rate.
        size_t k = static_cast<size_t>(std::llround(target / rate * double(n)));
        k = std::min(std::max<size_t>(k, 1), n / 2);
        if (k == last) continue;
        last = k;
        double re, im, gre, gim;
        bin(h, k, &re, &im);
        bin(ramp, k, &gre, &gim);
        const double power = re * re + im * im;
        ResponsePoint p{rate * double(k) / double(n), Decibels(std::sqrt(power))};
        // The phase is wrapped to the range from -pi to pi, so it jumps where the true phase runs
        // on.
        p.phase = std::atan2(im, re);
        // The real part of G / H, where G is the transform of n h[n]. A single tap at n = 3 has G
        // = 3 H, which gives a delay of 3 at every frequency. Where H is zero the quotient has no
        // value and 0 is stored.
        p.groupDelay = power > 0 ? (gre * re + gim * im) / power : 0;
        r.push_back(p);
    }
    return r;
}

// Asks for 2000 points, but at the low end several can share a bin and become one row. If no
// response can be computed, the header line stands alone.
std::string ResponseCsv(const std::vector<double>& taps, double rate) {
    std::string s = "frequency_hz,magnitude_db,phase_rad,group_delay_samples\n";
    char line[160];
    for (const ResponsePoint& p : MagnitudeResponse(taps, rate, 1.0, rate / 2, 2000)) {
        // The frequency in full: it is the one the values belong to.
        std::snprintf(line, sizeof(line), "%.17g,%.9f,%.12f,%.9f\n", p.hertz, p.db, p.phase,
                      p.groupDelay);
        s += line;
    }
    return s;
}

// Returns at most two frequencies in rising order, the nearest crossing on each side of the
// highest point. A side that stays at or above the level adds none, so a low pass may give just
// one. taps and rate must be those the response was computed from, because the bisection evaluates
// them again.
std::vector<double> Crossings(const std::vector<ResponsePoint>& response, double drop,
                              const std::vector<double>& taps, double rate) {
    std::vector<double> found;
    if (response.empty()) return found;
    size_t peak = 0;
    for (size_t i = 1; i < response.size(); ++i) {
        if (response[i].db > response[peak].db) peak = i;
    }
    const double level = response[peak].db - drop;
    // The first point below the level on each side of the peak brackets a crossing;
    // bisection on the response itself (log frequency) narrows it to 1e-9 of the
    // frequency.
    auto root = [&](size_t above, size_t below) {
        double a = std::log(response[above].hertz), b = std::log(response[below].hertz);
        // a stays on the side at or above the level and b below it, whichever has the higher
        // frequency. A bracket 0.005 wide in log frequency takes about 23 halvings; the cap ends
        // the loop in any case.
        for (int i = 0; i < 200 && std::fabs(a - b) > 1e-9; ++i) {
            const double mid = 0.5 * (a + b);
            (MagnitudeDbAt(taps, rate, std::exp(mid)) >= level ? a : b) = mid;
        }
        return std::exp(0.5 * (a + b));
    };
    // i ends at 1, so the unsigned i - 1 cannot wrap; a peak at index 0 has no left side to
    // search.
    for (size_t i = peak; i > 0; --i) {
        if (response[i - 1].db < level) {
            found.push_back(root(i, i - 1));
            break;
        }
    }
    for (size_t i = peak; i + 1 < response.size(); ++i) {
        if (response[i + 1].db < level) {
            found.push_back(root(i, i + 1));
            break;
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::string ResponseSvg(const std::vector<ResponsePoint>& response, double rate,
                        const std::vector<Marker>& markers, const std::string& title) {
    // Magnitude on top; group delay in a panel below it.
    const double width = 860, panel = 180, height = 480 + panel + 40, left = 104, right = 30,
                 top = 50, bottom = 60 + panel + 40;
    const double plotW = width - left - right, plotH = height - top - bottom;
    // Without points the axes still need two ends, so that an empty response gives a frame and a
    // grid.
    double fLow = response.empty() ? 10 : response.front().hertz;
    double fHigh = response.empty() ? rate / 2 : response.back().hertz;
    double peak = -300;
    for (const auto& p : response)
        peak = std::max(peak, p.db);
    // The next multiple of 10 at least half a decibel above the peak, so the curve stays off the
    // upper edge: a peak of 0 gives 10, and a peak of 9.8 gives 20.
    const double dbTop = std::max(10.0, 10 * std::ceil(peak / 10 + 0.05));
    const double dbBottom = std::min(dbTop - 40, -140.0);
    // Equal ratios take equal widths: between 10 and 1000 Hz, 100 Hz lies in the middle.
    auto x = [&](double f) { return left + plotW * std::log(f / fLow) / std::log(fHigh / fLow); };
    auto y = [&](double db) {
        // Values outside the axis are drawn on its edge, so a point at -300 dB does not leave the
        // frame.
        db = std::min(std::max(db, dbBottom), dbTop);
        return top + plotH * (dbTop - db) / (dbTop - dbBottom);
    };

    std::string s;
    s += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Num(width, "%.0f") +
         "\" height=\"" + Num(height, "%.0f") + "\" viewBox=\"0 0 " + Num(width, "%.0f") + " " +
         Num(height, "%.0f") + "\" font-family=\"sans-serif\" font-size=\"12\">\n";
    s += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    // The title and the marker labels are free text; an unescaped & or < would make the SVG
    // unreadable as XML.
    s += "<text x=\"" + Num(width / 2) + "\" y=\"28\" text-anchor=\"middle\" font-size=\"16\">" +
         EscapeXml(title) + "</text>\n";
    // Grid: decades and their multiples, every 20 dB.
    s += "<g stroke=\"#ddd\" stroke-width=\"1\">\n";
    // Starts at the power of ten at or below fLow so that multiples inside the range are not
    // missed: with fLow at 30 the loop begins at 10, skips 10 and 20 and draws 30.
    for (double decade = std::pow(10.0, std::floor(std::log10(fLow))); decade <= fHigh;
         decade *= 10) {
        for (int m = 1; m <= 9; ++m) {
            double f = decade * m;
            if (f < fLow || f > fHigh) continue;
            s += "<line x1=\"" + Num(x(f)) + "\" y1=\"" + Num(top) + "\" x2=\"" + Num(x(f)) +
                 "\" y2=\"" + Num(top + plotH) + "\"" + (m == 1 ? " stroke=\"#bbb\"" : "") + "/>\n";
        }
    }
    // The first line is the multiple of 20 at or below the top: 0 when dbTop is 10.
    for (double db = 20 * std::floor(dbTop / 20); db >= dbBottom; db -= 20) {
        s += "<line x1=\"" + Num(left) + "\" y1=\"" + Num(y(db)) + "\" x2=\"" + Num(left + plotW) +
             "\" y2=\"" + Num(y(db)) + "\"/>\n";
    }
    s += "</g>\n<g fill=\"#333\">\n";
    for (double decade = std::pow(10.0, std::floor(std::log10(fLow))); decade <= fHigh;
         decade *= 10) {
        if (decade < fLow) continue;
        s += "<text x=\"" + Num(x(decade)) + "\" y=\"" + Num(top + plotH + 18) +
             "\" text-anchor=\"middle\">" + FrequencyLabel(decade) + "</text>\n";
    }
    for (double db = 20 * std::floor(dbTop / 20); db >= dbBottom; db -= 20) {
        s += "<text x=\"" + Num(left - 8) + "\" y=\"" + Num(y(db) + 4) + "\" text-anchor=\"end\">" +
             Num(db, "%.0f") + "</text>\n";
    }
    s += "<text x=\"" + Num(left + plotW / 2) + "\" y=\"" + Num(height - 14) +
         "\" text-anchor=\"middle\">frequency [Hz]</text>\n";
    s += "<text transform=\"translate(16 " + Num(top + plotH / 2) +
         ") rotate(-90)\" text-anchor=\"middle\">magnitude [dB]</text>\n</g>\n";
    s += "<rect x=\"" + Num(left) + "\" y=\"" + Num(top) + "\" width=\"" + Num(plotW) +
         "\" height=\"" + Num(plotH) + "\" fill=\"none\" stroke=\"#333\"/>\n";
    // Curve.
    if (!response.empty()) {
        s += "<polyline fill=\"none\" stroke=\"#1565c0\" stroke-width=\"1.6\" points=\"";
        for (const auto& p : response)
            s += Num(x(p.hertz)) + "," + Num(y(p.db)) + " ";
        s += "\"/>\n";
    }
    // Markers.
    for (const auto& m : markers) {
        // Written as a negated range test so that a frequency that is not a number is skipped too.
        if (!(m.hertz >= fLow && m.hertz <= fHigh)) continue;
        s += "<line x1=\"" + Num(x(m.hertz)) + "\" y1=\"" + Num(top) + "\" x2=\"" +
             Num(x(m.hertz)) + "\" y2=\"" + Num(top + plotH) +
             "\" stroke=\"#c62828\" stroke-dasharray=\"5,4\"/>\n";
        s += "<text x=\"" + Num(x(m.hertz) + 4) + "\" y=\"" + Num(top + 14) +
             "\" fill=\"#c62828\">" + EscapeXml(m.label) + "</text>\n";
    }
    // Group delay where the magnitude is within 60 dB of its peak (elsewhere it is noise),
    // on an axis of round steps with enough digits that its labels differ; the panel has
    // its own frequency labels.
    const double gTop = top + plotH + 60, gH = panel;
    // The ends start crossed over, so the first point admitted sets both. If they are still
    // crossed after the loop, no point was admitted, and the axis is built around 0.
    double gLow = 1e300, gHigh = -1e300;
    for (const auto& p : response) {
        if (p.db < peak - 60) continue;
        gLow = std::min(gLow, p.groupDelay);
        gHigh = std::max(gHigh, p.groupDelay);
    }
    if (gLow > gHigh) gLow = gHigh = 0;
    const GroupDelayAxis axis = MakeGroupDelayAxis(gLow, gHigh);
    // The curve and the ticks must use the rounded ends of the axis. These also differ, so the
    // division in gy is by more than zero.
    gLow = axis.low, gHigh = axis.high;
    auto gy = [&](double d) { return gTop + gH * (gHigh - d) / (gHigh - gLow); };
    s += "<rect x=\"" + Num(left) + "\" y=\"" + Num(gTop) + "\" width=\"" + Num(plotW) +
         "\" height=\"" + Num(gH) + "\" fill=\"none\" stroke=\"#333\"/>\n";
    s += "<g stroke=\"#ddd\" stroke-width=\"1\">\n";
    for (double t : axis.ticks)
        s += "<line x1=\"" + Num(left) + "\" y1=\"" + Num(gy(t)) + "\" x2=\"" + Num(left + plotW) +
             "\" y2=\"" + Num(gy(t)) + "\"/>\n";
    for (double decade = std::pow(10.0, std::floor(std::log10(fLow))); decade <= fHigh;
         decade *= 10) {
        if (decade < fLow) continue;
        s += "<line x1=\"" + Num(x(decade)) + "\" y1=\"" + Num(gTop) + "\" x2=\"" + Num(x(decade)) +
             "\" y2=\"" + Num(gTop + gH) + "\" stroke=\"#bbb\"/>\n";
    }
    s += "</g>\n<g fill=\"#333\" class=\"group-delay-axis\">\n";
    for (double t : axis.ticks)
        s += "<text x=\"" + Num(left - 8) + "\" y=\"" + Num(gy(t) + 4) + "\" text-anchor=\"end\">" +
             Num(t, axis.format.c_str()) + "</text>\n";
    for (double decade = std::pow(10.0, std::floor(std::log10(fLow))); decade <= fHigh;
         decade *= 10) {
        if (decade < fLow) continue;
        s += "<text x=\"" + Num(x(decade)) + "\" y=\"" + Num(gTop + gH + 16) +
             "\" text-anchor=\"middle\">" + FrequencyLabel(decade) + "</text>\n";
    }
    s += "<text transform=\"translate(16 " + Num(gTop + gH / 2) +
         ") rotate(-90)\" text-anchor=\"middle\">group delay [samples]</text>\n</g>\n";
    s += "<polyline class=\"group-delay\" fill=\"none\" stroke=\"#2e7d32\" stroke-width=\"1.4\" "
         "points=\"";
    for (const auto& p : response) {
        // The same limit as in the search for gLow and gHigh. gy does not clamp, so a point
        // admitted only here could be drawn outside the panel. The line runs straight across
        // points left out between two others.
        if (p.db < peak - 60) continue;
        s += Num(x(p.hertz)) + "," + Num(gy(p.groupDelay)) + " ";
    }
    s += "\"/>\n</svg>\n";
    return s;
}

} // namespace filterhost
