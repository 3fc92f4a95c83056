// Impulse responses for custom filters from files of any content: raw taps (.flt) or
// an audio file (here the built-in WAV reader, as in builds without libsndfile), one
// channel or all, resampled or not, normalised each way, under a tap limit. A
// response loaded is non-empty, its channels of one length within the limit, every
// tap finite and the normalisation's measure 1; a refusal is one line naming the file.
//
// Input: byte 0 bits 0-1 the normalisation, bit 2 raw taps (.flt), bits 3-4 the
// channel (0 all); byte 1 the target rate (0 keeps the file's); bytes 2-3 the tap
// limit - 1; the rest is the file.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "ImpulseResponse.h"

namespace {
std::string folder;

// Printable throughout: no line break, NUL or escape from the file's bytes.
bool IsOneLine(const std::string& s) {
    for (unsigned char ch : s)
        if (ch < 0x20 || ch == 0x7F) return false;
    return true;
}

double Measure(const std::vector<double>& c, filterhost::IrNormalize n, double* scale) {
    double m = 0;
    *scale = 0;
    for (double v : c) {
        *scale += std::fabs(v);
        if (n == filterhost::IrNormalize::Peak) m = std::max(m, std::fabs(v));
        if (n == filterhost::IrNormalize::Dc) m += v;
        if (n == filterhost::IrNormalize::Energy) m += v * v;
    }
    if (n == filterhost::IrNormalize::Dc) m = std::fabs(m);
    if (n == filterhost::IrNormalize::Energy) m = std::sqrt(m);
    return m;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    folder = scratch::MakeFolder("fuzz_ir");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using filterhost::IrNormalize;
    ByteReader r(data, size);
    const uint8_t mode = r.U8();
    static const int32_t kRates[] = {0, 44100, 48000, 8000, 96000, 22050, 192000, 11025};
    const int32_t rate = kRates[r.U8() % 8];
    const int64_t maxTaps = 1 + int64_t(r.U8()) + 256 * int64_t(r.U8());
    size_t n = 0;
    const uint8_t* file = r.Rest(&n);

    filterhost::IrSource source;
    source.path = folder + ((mode & 4) ? "/ir.flt" : "/ir.wav");
    source.normalize = IrNormalize(mode & 3);
    source.channel = (mode >> 3) & 3;
    source.targetRate = rate;
    source.maxTaps = maxTaps;
    std::FILE* f = std::fopen(source.path.c_str(), "wb");
    if (!f) std::abort();
    if (n && std::fwrite(file, 1, n, f) != n) std::abort();
    std::fclose(f);

    filterhost::ImpulseResponse ir;
    std::string error;
    const bool ok = filterhost::LoadImpulseResponse(source, &ir, &error);
    std::remove(source.path.c_str());
    if (!ok) {
        if (error.empty() || error.find(source.path) == std::string::npos ||
            !IsOneLine(error)) {
            std::fprintf(stderr, "refusal: [%s]\n", error.c_str());
            std::abort();
        }
        return 0;
    }
    if (ir.channels.empty() || ir.taps() < 1 || ir.taps() > maxTaps) std::abort();
    if (source.channel > 0 && ir.channels.size() != 1) std::abort();
    if (ir.rawTaps != bool(mode & 4)) std::abort();
    if (!(ir.gain > 0) || !std::isfinite(ir.gain)) std::abort();
    double measure = 0, scale = 0;
    for (const auto& c : ir.channels) {
        if (int64_t(c.size()) != ir.taps()) std::abort();
        for (double v : c)
            if (!std::isfinite(v)) std::abort();
        double s = 0;
        measure = std::max(measure, Measure(c, source.normalize, &s));
        scale = std::max(scale, s);
    }
    // The largest channel's measure is 1, up to the rounding of the sums.
    if (source.normalize != IrNormalize::Off &&
        !(std::fabs(measure - 1) <= 1e-9 * std::max(1.0, scale)))
        std::abort();
    return 0;
}
