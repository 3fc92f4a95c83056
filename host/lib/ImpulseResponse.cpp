/*
 * Turns a file on disk into filter taps ready for use. LoadImpulseResponse picks a reader by the
 * path's extension, resamples audio whose rate differs from the requested one, refuses non-finite
 * taps and normalises last. The stages share one ImpulseResponse and change its channels in place;
 * a stage that fails returns false with a sentence in *error. The order matters: resampling needs
 * the file rate the audio reader stores, and it changes the peak and the sums that normalisation
 * measures.
 */
#include "ImpulseResponse.h"

#include "AudioFile.h"
#include "ReadableFile.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#if FILTERHOST_HAVE_SOXR
#include <dlfcn.h>
#include <mutex>
#include <soxr.h>
#endif

namespace filterhost {

namespace {

// The note in brackets is fixed text that holds for one value only (2,097,152 / 48,000 is about
// 43.7 s), so a caller's own limit prints as a bare count. Change it together with the constant.
std::string LimitText(int64_t maxTaps) {
    std::string text = std::to_string(maxTaps) + " taps";
    if (maxTaps == kMaxImpulseTaps) text += " (2^21, about 43 s at 48 kHz)";
    return text;
}

// The file has no header, so its bytes are taken as doubles in the machine's own byte order, and
// fileRate and rate stay 0.
bool ReadRawTaps(const IrSource& r, ImpulseResponse* out, std::string* error) {
    filterfiles::Opened opened;
    std::FILE* f = filterfiles::OpenFileForReading(r.path.c_str(), filterfiles::Accept::RegularFiles,
                                                   &opened);
    if (!f) {
        *error = "cannot read the custom filter " + r.path + ": " + filterfiles::Describe(opened);
        return false;
    }
    // Integer division ignores a trailing partial tap: 20 bytes count as 2 taps. The limit is
    // tested before the vector is allocated, so an oversized file costs no memory.
    const int64_t count = opened.size / int64_t(sizeof(double));
    if (count > r.maxTaps) {
        std::fclose(f);
        *error = "the custom filter " + r.path + " holds " + std::to_string(count) +
                 " taps, more than the limit of " + LimitText(r.maxTaps);
        return false;
    }
    std::vector<double> taps(static_cast<size_t>(count));
    const size_t n = count > 0 ? std::fread(taps.data(), sizeof(double), taps.size(), f) : 0;
    std::fclose(f);
    // Drops the slots fread did not fill, which would otherwise stay behind as zero taps.
    taps.resize(n);
    if (n == 0) {
        *error = "the custom filter " + r.path + " holds no taps (a .flt file is a sequence of "
                 "8-byte doubles)";
        return false;
    }
    // Any bytes can be read as doubles, so a renamed audio file would pass for noise-like taps
    // unless its signature were checked here.
    if (const char* kind = AudioContainerOf(reinterpret_cast<const unsigned char*>(taps.data()),
                                       n * sizeof(double))) {
        *error = "the custom filter " + r.path + " is a " + kind +
                 " audio file, not raw 64-bit taps: give it a name that does not end in .flt";
        return false;
    }
    // Both 0 (every channel) and 1 select the single channel there is.
    if (r.channel > 1) {
        *error = "the custom filter " + r.path + " holds one channel of taps, not channel " +
                 std::to_string(r.channel);
        return false;
    }
    out->channels.assign(1, std::move(taps));
    out->rawTaps = true;
    return true;
}

bool ReadAudioResponse(const IrSource& r, ImpulseResponse* out, std::string* error) {
    std::string why;
    auto reader = AudioReader::Open(r.path, &why, filterfiles::Accept::RegularFiles);
    if (!reader) {
        *error = "cannot use the impulse response: " + why;
        return false;
    }
    const StreamInfo& info = reader->info();
    if (r.channel > info.channels) {
        *error = "the impulse response " + r.path + " has " + std::to_string(info.channels) +
                 " channel" + (info.channels == 1 ? "" : "s") + ", not channel " +
                 std::to_string(r.channel);
        return false;
    }
    out->fileRate = info.sampleRate;
    // A response to be resampled may hold as many frames as fit the limit at the target rate.
    const bool resampling = r.targetRate > 0 && r.targetRate != info.sampleRate;
    // Rounding down keeps the resampled length within maxTaps. With maxTaps 1000 and 44100 to
    // 48000 Hz, 918.75 becomes 918 frames, which resample to 1000 taps; 919 would give 1001.
    const int64_t limit =
        resampling ? static_cast<int64_t>(double(r.maxTaps) * info.sampleRate / r.targetRate)
                   : r.maxTaps;
    const std::string atRates =
        resampling ? " at " + std::to_string(info.sampleRate) + " Hz, more than the limit of " +
                         LimitText(r.maxTaps) + " at " + std::to_string(r.targetRate) + " Hz"
                   : ", more than the limit of " + LimitText(r.maxTaps);
    // Refuses on the announced length before anything is decoded; the read loop counts again as
    // frames arrive.
    if (info.frames > limit) {
        *error = "the impulse response " + r.path + " holds " + std::to_string(info.frames) +
                 " frames" + atRates;
        return false;
    }
    const size_t channels = static_cast<size_t>(info.channels);
    std::vector<double> block(4096 * channels);
    // A single chosen channel is stored at index 0, whatever its number in the file.
    std::vector<std::vector<double>> taps(r.channel > 0 ? 1 : channels);
    int64_t frames = 0;
    for (;;) {
        const int64_t n = reader->read(block.data(), 4096, &why);
        if (n < 0) {
            *error = why;
            return false;
        }
        if (n == 0) break;
        frames += n;
        if (frames > limit) { // a header that understated its length
            *error = "the impulse response " + r.path + " holds more than " +
                     std::to_string(limit) + " frames" + atRates;
            return false;
        }
        for (int64_t i = 0; i < n; ++i) {
            if (r.channel > 0) {
                // Samples are interleaved by frame and r.channel counts from 1: in a stereo file,
                // channel 2 of frame 3 is at 3 * 2 + 1 = 7.
                taps[0].push_back(block[size_t(i) * channels + size_t(r.channel - 1)]);
            } else {
                for (size_t c = 0; c < channels; ++c)
                    taps[c].push_back(block[size_t(i) * channels + c]);
            }
        }
    }
    if (frames == 0) {
        *error = "the impulse response " + r.path + " holds no samples";
        return false;
    }
    out->channels = std::move(taps);
    out->rate = info.sampleRate;
    return true;
}

#if FILTERHOST_HAVE_SOXR
// libsoxr's three functions this file uses, from the library loaded the first time a
// response is resampled (and kept): most runs never resample, and a program that links
// libsoxr maps it and its OpenMP run-time at every start.
struct Soxr {
    // decltype takes only the type from the header, so these fields create no link-time reference
    // to the library.
    decltype(&soxr_oneshot) oneshot = nullptr;
    decltype(&soxr_io_spec) ioSpec = nullptr;
    decltype(&soxr_quality_spec) qualitySpec = nullptr;
};

// Leaves *fn null when the library or the symbol is absent, which LoadSoxr tests afterwards. The
// bits are copied because C++ does not guarantee a cast from an object pointer to a function
// pointer.
template <typename Fn> void Bind(void* library, const char* name, Fn* fn) {
    // On glibc a null handle means RTLD_DEFAULT, so without this test dlsym would search the whole
    // process.
    void* symbol = library ? dlsym(library, name) : nullptr;
    static_assert(sizeof(*fn) == sizeof(symbol), "function pointer size");
    std::memcpy(fn, &symbol, sizeof(*fn));
}

// The first call decides for the life of the process: a failure is kept and reported again, not
// retried. The library handle is never closed, so the pointers stay valid.
const Soxr* LoadSoxr(std::string* why) {
    static std::once_flag once;
    static Soxr soxr;
    static std::string failure;
    std::call_once(once, [] {
        void* library = dlopen(FILTERHOST_SOXR_SONAME, RTLD_NOW | RTLD_LOCAL);
        Bind(library, "soxr_oneshot", &soxr.oneshot);
        Bind(library, "soxr_io_spec", &soxr.ioSpec);
        Bind(library, "soxr_quality_spec", &soxr.qualitySpec);
        if (!soxr.oneshot || !soxr.ioSpec || !soxr.qualitySpec) {
            // When dlopen failed, Bind made no dlsym call, so dlerror still describes that
            // failure.
            const char* e = dlerror();
            failure = e ? e : "no soxr_oneshot, soxr_io_spec or soxr_quality_spec in " FILTERHOST_SOXR_SONAME;
            // Clearing this one pointer makes it the flag for success, even if only another symbol
            // was absent.
            soxr.oneshot = nullptr;
        }
    });
    if (!soxr.oneshot) {
        *why = failure;
        return nullptr;
    }
    return &soxr;
}
#endif

// Relies on ReadAudioResponse having filled fileRate and channels, which are used unchecked. A
// failure midway can leave some channels converted and others not; the caller then drops the whole
// response.
bool Resample(const IrSource& r, ImpulseResponse* ir, std::string* error) {
#if FILTERHOST_HAVE_SOXR
    const double ratio = double(r.targetRate) / double(ir->fileRate);
    const size_t in = ir->channels[0].size();
    // Rounds up so that a fractional last sample has room: 1000 samples from 44100 to 48000 Hz
    // give 1088.4, hence 1089.
    const size_t length = static_cast<size_t>(std::ceil(double(in) * ratio));
    if (int64_t(length) > r.maxTaps) {
        *error = "the impulse response " + r.path + " holds " + std::to_string(length) +
                 " taps at " + std::to_string(r.targetRate) + " Hz, more than the limit of " +
                 LimitText(r.maxTaps);
        return false;
    }
    std::string why;
    const Soxr* soxr = LoadSoxr(&why);
    if (!soxr) {
        *error = "cannot resample the impulse response " + r.path + ": " + why;
        return false;
    }
    const soxr_io_spec_t io = soxr->ioSpec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    const soxr_quality_spec_t quality = soxr->qualitySpec(SOXR_VHQ, 0);
    // The sum of the taps approximates the response's integral times the rate: scaling
    // by the rates' ratio keeps every gain where it was.
    const double scale = double(ir->fileRate) / double(r.targetRate);
    for (auto& c : ir->channels) {
        std::vector<double> y(length);
        size_t done = 0;
        soxr_error_t e = soxr->oneshot(ir->fileRate, r.targetRate, 1, c.data(), c.size(), nullptr,
                                       y.data(), y.size(), &done, &io, &quality, nullptr);
        if (e) {
            *error = "cannot resample the impulse response " + r.path + ": " + e;
            return false;
        }
        // The converter reports how many samples it wrote; the unwritten rest of the buffer is cut
        // off.
        y.resize(done);
        // From 44100 to 88200 Hz there are twice as many taps, each halved, so their sum stays
        // about the same.
        for (double& v : y)
            v *= scale;
        c = std::move(y);
    }
    // Channels are converted separately, so their lengths are cut to the shortest to keep them
    // equal, as taps() and users of the response expect.
    const size_t shortest =
        std::min_element(ir->channels.begin(), ir->channels.end(),
                         [](const auto& a, const auto& b) { return a.size() < b.size(); })->size();
    for (auto& c : ir->channels)
        c.resize(shortest);
    if (shortest == 0) {
        *error = "the impulse response " + r.path + " resamples to no samples";
        return false;
    }
    ir->rate = r.targetRate;
    ir->resampled = true;
    return true;
#else
    *error = "the impulse response " + r.path + " is at " + std::to_string(ir->fileRate) +
             " Hz, not " + std::to_string(r.targetRate) +
             " Hz, and this build cannot resample (it was built without libsoxr)";
    return false;
#endif
}

// Works in two passes: the first finds the largest measure over the channels, the second
// multiplies every tap by its reciprocal.
bool Normalize(const IrSource& r, ImpulseResponse* ir, std::string* error) {
    if (r.normalize == IrNormalize::Off) return true;
    // One gain for every channel, from the channel that needs the smallest: the
    // balance between channels stays.
    // Each measure is taken relative to the channel's peak, so that taps near the ends
    // of the double range neither overflow nor sink into subnormal squares: their
    // energy and sum are then as exact as those of taps near 1.
    double measure = 0;
    for (const auto& c : ir->channels) {
        double peak = 0;
        for (double v : c)
            peak = std::max(peak, std::fabs(v));
        // A silent channel has no say in the gain, and skipping it avoids dividing by zero. If all
        // are silent, measure stays 0 and is refused below.
        if (!(peak > 0)) continue;
        double m = 0;
        for (double v : c) {
            switch (r.normalize) {
            case IrNormalize::Peak:
                break;
            case IrNormalize::Dc:
                m += v / peak;
                break;
            case IrNormalize::Energy:
                m += (v / peak) * (v / peak);
                break;
            case IrNormalize::Off:
                break;
            }
        }
        if (r.normalize == IrNormalize::Peak) m = 1;
        // The absolute value keeps the gain positive, so polarity survives: taps that sum to -2
        // end up summing to -1.
        if (r.normalize == IrNormalize::Dc) m = std::fabs(m);
        if (r.normalize == IrNormalize::Energy) m = std::sqrt(m);
        // Multiplying by the peak undoes the relative scaling. For energy, taps 3 and 4 give
        // sqrt(0.5625 + 1) * 4 = 5, so the gain is 0.2 and the taps become 0.6 and 0.8.
        measure = std::max(measure, m * peak);
    }
    // Indexed by the enum's value, so the order must follow IrNormalize.
    static const char* const kWhat[] = {"", "peak", "gain at DC", "energy"};
    // Measures up to 1e-300 count as zero, which keeps the reciprocal finite. The product above
    // can also overflow: four taps of 1e308 have an energy measure of 2e308, which is infinite.
    if (!(measure > 1e-300) || !std::isfinite(measure)) {
        *error = std::string("cannot normalise the impulse response ") + r.path + ": its " +
                 kWhat[int(r.normalize)] +
                 (std::isfinite(measure) ? " is zero" : " is past the range of a double");
        return false;
    }
    ir->gain = 1.0 / measure;
    for (auto& c : ir->channels) {
        for (double& v : c) {
            v *= ir->gain;
            // Unity gain at DC from taps that nearly cancel: the gain it takes can carry
            // the largest of them past the range of a double.
            if (!std::isfinite(v)) {
                *error = std::string("cannot normalise the impulse response ") + r.path +
                         ": its " + kWhat[int(r.normalize)] + " is too small beside its taps";
                return false;
            }
        }
    }
    return true;
}

} // namespace

// Each length test comes before its memcmp, so a short buffer is not read past its end. RIFF also
// wraps other formats, hence the second look at offset 8.
const char* AudioContainerOf(const unsigned char* head, size_t n) {
    if (n >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0)
        return "WAV";
    if (n >= 4 && std::memcmp(head, "RF64", 4) == 0) return "WAV";
    if (n >= 4 && std::memcmp(head, "fLaC", 4) == 0) return "FLAC";
    if (n >= 4 && std::memcmp(head, "FORM", 4) == 0) return "AIFF";
    if (n >= 4 && std::memcmp(head, "OggS", 4) == 0) return "Ogg";
    return nullptr;
}

// Ignores case, so "DC" matches "dc". Unknown text returns false and leaves *out as it was.
bool ParseIrNormalize(const std::string& text, IrNormalize* out) {
    static const struct {
        const char* name;
        IrNormalize value;
    } kNames[] = {{"off", IrNormalize::Off},
                  {"peak", IrNormalize::Peak},
                  {"dc", IrNormalize::Dc},
                  {"energy", IrNormalize::Energy}};
    std::string lower;
    // tolower is undefined for negative values other than EOF, which a plain char can hold; the
    // cast prevents that.
    for (char ch : text)
        lower += char(std::tolower(static_cast<unsigned char>(ch)));
    for (const auto& n : kNames) {
        if (lower == n.name) {
            *out = n.value;
            return true;
        }
    }
    return false;
}

const char* IrNormalizeName(IrNormalize n) {
    // Positions must match the order of IrNormalize, as the value is used as an index without a
    // range check.
    static const char* const kNames[] = {"off", "peak", "dc", "energy"};
    return kNames[int(n)];
}

bool IsRawTapsPath(const std::string& path) {
    if (path.size() < 4) return false;
    std::string tail = path.substr(path.size() - 4);
    for (char& ch : tail)
        ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return tail == ".flt";
}

bool HaveResampler() {
    // Tells what was compiled in, not that the library can be loaded: LoadSoxr can still fail at
    // run time.
    return FILTERHOST_HAVE_SOXR != 0;
}

bool LoadImpulseResponse(const IrSource& source, ImpulseResponse* out, std::string* error) {
    // Built in a local and moved to *out at the end, so a failed load leaves the caller's response
    // untouched.
    ImpulseResponse ir;
    // The readers test only for channel > 0 and an upper bound, so a negative number would pass
    // there as "every channel".
    if (source.channel < 0) {
        *error = "channel " + std::to_string(source.channel) + " of " + source.path +
                 ": channels count from 1";
        return false;
    }
    // Raw taps carry no rate, so targetRate is not applied to them.
    if (IsRawTapsPath(source.path)) {
        if (!ReadRawTaps(source, &ir, error)) return false;
    } else {
        if (!ReadAudioResponse(source, &ir, error)) return false;
        if (source.targetRate > 0 && ir.fileRate != source.targetRate &&
            !Resample(source, &ir, error))
            return false;
    }
    // Runs after resampling, so it covers converted taps too, and before Normalize, whose peak
    // search would pass over a NaN. With normalisation off it is the only such check.
    for (const auto& c : ir.channels) {
        for (size_t i = 0; i < c.size(); ++i) {
            if (!std::isfinite(c[i])) {
                *error = "the impulse response " + source.path + " holds a tap that is not a "
                         "finite number (tap " + std::to_string(i) + "): it is not a filter";
                return false;
            }
        }
    }
    if (!Normalize(source, &ir, error)) return false;
    *out = std::move(ir);
    return true;
}

} // namespace filterhost
