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

std::string FrequencyLabel(double hz) {
    if (hz >= 1000)
        return Num(hz / 1000, hz >= 10000 || std::fmod(hz, 1000) == 0 ? "%.0fk" : "%.1fk");
    return Num(hz, "%.0f");
}

} // namespace

std::vector<double> MeasureImpulseResponse(EffectHost& host, int32_t length) {
    std::vector<double> impulse(static_cast<size_t>(std::max(length, 0)), 0.0);
    if (!impulse.empty()) impulse[0] = 1.0;
    return ProcessSignal(host, impulse, host.blockLength());
}

std::vector<double> ProcessSignal(EffectHost& host, const std::vector<double>& in, int32_t block,
                                  void (*progress)(double, void*), void* context) {
    std::vector<double> out(in.size(), 0.0);
    if (block < 1) return out;
    std::vector<double> inBlock(static_cast<size_t>(block)), outBlock(static_cast<size_t>(block));
    for (size_t start = 0; start < in.size(); start += static_cast<size_t>(block)) {
        size_t n = std::min(static_cast<size_t>(block), in.size() - start);
        std::fill(inBlock.begin(), inBlock.end(), 0.0);
        std::copy(in.begin() + start, in.begin() + start + n, inBlock.begin());
        std::fill(outBlock.begin(), outBlock.end(), 0.0);
        host.process(inBlock.data(), outBlock.data(), block);
        std::copy(outBlock.begin(), outBlock.begin() + n, out.begin() + start);
        if (progress) progress(double(start + n) / double(in.size()), context);
    }
    return out;
}

double MagnitudeDbAt(const std::vector<double>& taps, double rate, double hertz) {
    const double w = 2 * kPi * hertz / rate;
    std::complex<double> sum = 0, phasor = 1;
    const std::complex<double> step = std::polar(1.0, -w);
    for (size_t n = 0; n < taps.size(); ++n) {
        if ((n & 255) == 0) phasor = std::polar(1.0, -w * double(n)); // keep the phasor exact
        sum += taps[n] * phasor;
        phasor *= step;
    }
    double m = std::abs(sum);
    return m > 0 ? std::max(20 * std::log10(m), -300.0) : -300.0;
}

std::vector<ResponsePoint> MagnitudeResponse(const std::vector<double>& taps, double rate,
                                             double low, double high, int points) {
    std::vector<ResponsePoint> r;
    if (points < 2 || low <= 0 || high <= low || taps.empty()) return r;
    int32_t order = 16;
    while ((int64_t(1) << order) < int64_t(taps.size()) && order < 27)
        ++order;
    const size_t n = size_t(1) << order;
    // H from the taps, and from n h[n] the derivative that gives the group delay.
    std::vector<double> h(n, 0.0), ramp(n, 0.0);
    const size_t used = std::min(taps.size(), n);
    for (size_t i = 0; i < used; ++i) {
        h[i] = taps[i];
        ramp[i] = double(i) * taps[i];
    }
    FftSpec* spec = nullptr;
    int32_t bytes = 0;
    if (FftInit(&spec, order, FFT_SCALE_INVERSE, 0) != STATUS_OK ||
        FftGetBufferSize(spec, &bytes) != STATUS_OK) {
        if (spec) FftFree(spec);
        return r;
    }
    std::vector<uint8_t> work(static_cast<size_t>(std::max(bytes, 1)));
    FftForwardInPlace(h.data(), spec, work.data());
    FftForwardInPlace(ramp.data(), spec, work.data());
    FftFree(spec);
    auto bin = [&](const std::vector<double>& x, size_t k, double* re, double* im) {
        if (k == 0) {
            *re = x[0], *im = 0;
        } else if (k >= n / 2) {
            *re = x[n - 1], *im = 0;
        } else {
            *re = x[2 * k - 1], *im = x[2 * k];
        }
    };
    const double ratio = std::log(high / low);
    for (int i = 0; i < points; ++i) {
        double f = low * std::exp(ratio * i / (points - 1));
        size_t k = static_cast<size_t>(std::llround(f / rate * double(n)));
        k = std::min(k, n / 2);
        double re, im, gre, gim;
        bin(h, k, &re, &im);
        bin(ramp, k, &gre, &gim);
        const double power = re * re + im * im;
        const double m = std::sqrt(power);
        ResponsePoint p{f, m > 0 ? std::max(20 * std::log10(m), -300.0) : -300.0};
        p.phase = std::atan2(im, re);
        p.groupDelay = power > 0 ? (gre * re + gim * im) / power : 0;
        r.push_back(p);
    }
    return r;
}

std::string ResponseCsv(const std::vector<double>& taps, double rate) {
    std::string s = "frequency_hz,magnitude_db,phase_rad,group_delay_samples\n";
    char line[128];
    for (const ResponsePoint& p : MagnitudeResponse(taps, rate, 1.0, rate / 2, 2000)) {
        std::snprintf(line, sizeof(line), "%.6f,%.6f,%.9f,%.6f\n", p.hertz, p.db, p.phase,
                      p.groupDelay);
        s += line;
    }
    return s;
}

std::vector<double> Crossings(const std::vector<ResponsePoint>& response, double drop) {
    std::vector<double> found;
    if (response.empty()) return found;
    size_t peak = 0;
    for (size_t i = 1; i < response.size(); ++i) {
        if (response[i].db > response[peak].db) peak = i;
    }
    const double level = response[peak].db - drop;
    auto between = [&](size_t a, size_t b) { // log-linear interpolation
        double t = (level - response[a].db) / (response[b].db - response[a].db);
        return std::exp(std::log(response[a].hertz) +
                        t * (std::log(response[b].hertz) - std::log(response[a].hertz)));
    };
    for (size_t i = peak; i > 0; --i) {
        if (response[i - 1].db < level) {
            found.push_back(between(i, i - 1));
            break;
        }
    }
    for (size_t i = peak; i + 1 < response.size(); ++i) {
        if (response[i + 1].db < level) {
            found.push_back(between(i, i + 1));
            break;
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::string ResponseSvg(const std::vector<ResponsePoint>& response, double rate,
                        const std::vector<Marker>& markers, const std::string& title) {
    // Magnitude on top; group delay in a panel below it.
    const double width = 860, panel = 180, height = 480 + panel + 40, left = 70, right = 30,
                 top = 50, bottom = 60 + panel + 40;
    const double plotW = width - left - right, plotH = height - top - bottom;
    double fLow = response.empty() ? 10 : response.front().hertz;
    double fHigh = response.empty() ? rate / 2 : response.back().hertz;
    double peak = -300;
    for (const auto& p : response)
        peak = std::max(peak, p.db);
    const double dbTop = std::max(10.0, 10 * std::ceil(peak / 10 + 0.05));
    const double dbBottom = std::min(dbTop - 40, -140.0);
    auto x = [&](double f) { return left + plotW * std::log(f / fLow) / std::log(fHigh / fLow); };
    auto y = [&](double db) {
        db = std::min(std::max(db, dbBottom), dbTop);
        return top + plotH * (dbTop - db) / (dbTop - dbBottom);
    };

    std::string s;
    s += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Num(width, "%.0f") +
         "\" height=\"" + Num(height, "%.0f") + "\" viewBox=\"0 0 " + Num(width, "%.0f") + " " +
         Num(height, "%.0f") + "\" font-family=\"sans-serif\" font-size=\"12\">\n";
    s += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    s += "<text x=\"" + Num(width / 2) + "\" y=\"28\" text-anchor=\"middle\" font-size=\"16\">" +
         EscapeXml(title) + "</text>\n";
    // Grid: decades and their multiples, every 20 dB.
    s += "<g stroke=\"#ddd\" stroke-width=\"1\">\n";
    for (double decade = std::pow(10.0, std::floor(std::log10(fLow))); decade <= fHigh;
         decade *= 10) {
        for (int m = 1; m <= 9; ++m) {
            double f = decade * m;
            if (f < fLow || f > fHigh) continue;
            s += "<line x1=\"" + Num(x(f)) + "\" y1=\"" + Num(top) + "\" x2=\"" + Num(x(f)) +
                 "\" y2=\"" + Num(top + plotH) + "\"" + (m == 1 ? " stroke=\"#bbb\"" : "") + "/>\n";
        }
    }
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
    s += "<text transform=\"translate(18 " + Num(top + plotH / 2) +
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
        if (!(m.hertz >= fLow && m.hertz <= fHigh)) continue;
        s += "<line x1=\"" + Num(x(m.hertz)) + "\" y1=\"" + Num(top) + "\" x2=\"" +
             Num(x(m.hertz)) + "\" y2=\"" + Num(top + plotH) +
             "\" stroke=\"#c62828\" stroke-dasharray=\"5,4\"/>\n";
        s += "<text x=\"" + Num(x(m.hertz) + 4) + "\" y=\"" + Num(top + 14) +
             "\" fill=\"#c62828\">" + EscapeXml(m.label) + "</text>\n";
    }
    // Group delay where the magnitude is within 60 dB of its peak (elsewhere it is noise).
    const double gTop = top + plotH + 60, gH = panel;
    double gLow = 1e300, gHigh = -1e300;
    for (const auto& p : response) {
        if (p.db < peak - 60) continue;
        gLow = std::min(gLow, p.groupDelay);
        gHigh = std::max(gHigh, p.groupDelay);
    }
    if (gLow > gHigh) gLow = gHigh = 0;
    const double margin = std::max(1.0, 0.1 * (gHigh - gLow));
    gLow -= margin, gHigh += margin;
    auto gy = [&](double d) { return gTop + gH * (gHigh - d) / (gHigh - gLow); };
    s += "<rect x=\"" + Num(left) + "\" y=\"" + Num(gTop) + "\" width=\"" + Num(plotW) +
         "\" height=\"" + Num(gH) + "\" fill=\"none\" stroke=\"#333\"/>\n";
    s += "<g fill=\"#333\">\n<text x=\"" + Num(left - 8) + "\" y=\"" + Num(gTop + 4) +
         "\" text-anchor=\"end\">" + Num(gHigh, "%.4g") + "</text>\n<text x=\"" + Num(left - 8) +
         "\" y=\"" + Num(gTop + gH + 4) + "\" text-anchor=\"end\">" + Num(gLow, "%.4g") +
         "</text>\n<text transform=\"translate(18 " + Num(gTop + gH / 2) +
         ") rotate(-90)\" text-anchor=\"middle\">group delay [samples]</text>\n</g>\n";
    s += "<polyline class=\"group-delay\" fill=\"none\" stroke=\"#2e7d32\" stroke-width=\"1.4\" "
         "points=\"";
    for (const auto& p : response) {
        if (p.db < peak - 60) continue;
        s += Num(x(p.hertz)) + "," + Num(gy(p.groupDelay)) + " ";
    }
    s += "\"/>\n</svg>\n";
    return s;
}

} // namespace filterhost
