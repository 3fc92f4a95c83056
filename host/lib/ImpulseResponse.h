// Impulse responses for custom filters, shared by filterhost and the LV2 plug-in:
// raw 64-bit taps (a .flt file) or an audio file (WAV, FLAC, AIFF, ... through
// libsndfile; WAV alone where the build has no libsndfile), one channel or all of
// them, resampled to the rate the filter will run at and, on request, normalised.
//
// An audio file's taps are its samples as read (integer PCM scaled to ±1). A
// resampled response is scaled by (file rate / target rate), so that its gain at
// every frequency, DC included, stays what it was at the file's rate.
#ifndef FILTERHOST_IMPULSE_RESPONSE_H
#define FILTERHOST_IMPULSE_RESPONSE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "EffectSettings.h"

namespace filterhost {

// The longest response a custom filter may have: the effect's own limit.
constexpr int64_t kMaxImpulseTaps = kMaxCustomTaps;

enum class IrNormalize {
    Off,    // the taps as they are
    Peak,   // the largest tap magnitude becomes 1
    Dc,     // unity gain at DC: the taps sum to 1
    Energy, // unit energy: the squares of the taps sum to 1 (white noise keeps its power)
};

// "off", "peak", "dc", "energy".
bool ParseIrNormalize(const std::string& text, IrNormalize* out);
const char* IrNormalizeName(IrNormalize n);

struct IrSource {
    std::string path;
    int32_t channel = 0;     // 0: every channel; 1 … N: that channel alone
    int32_t targetRate = 0;  // the rate the filter runs at; 0 keeps the file's own
    IrNormalize normalize = IrNormalize::Off;
    int64_t maxTaps = kMaxImpulseTaps;
};

struct ImpulseResponse {
    std::vector<std::vector<double>> channels; // one response per channel, equal lengths
    int32_t fileRate = 0;  // the audio file's rate; 0 for raw taps, which have none
    int32_t rate = 0;      // the rate of `channels`: targetRate once resampled, else fileRate
    bool resampled = false;
    double gain = 1;       // the factor the normalisation applied
    bool rawTaps = false;  // read from a .flt file

    int64_t taps() const { return channels.empty() ? 0 : int64_t(channels[0].size()); }
};

// False with a one-line reason that names the path (and the limit, for one that is
// too long). Files are opened only through the checked opener: a FIFO, a device or a
// directory is refused without waiting. Taps that are not finite, an empty response,
// a channel the file lacks, a response longer than `maxTaps` (after resampling) and a
// normalisation whose measure is zero are refused.
bool LoadImpulseResponse(const IrSource& source, ImpulseResponse* out, std::string* error);

// "WAV", "FLAC", "AIFF" or "Ogg" when the first n bytes open an audio container;
// null otherwise (raw taps, for instance).
const char* AudioContainerOf(const unsigned char* head, size_t n);

// Whether files are read as raw taps: the .flt extension, in any case.
bool IsRawTapsPath(const std::string& path);

// Whether this build resamples (libsoxr); without it a rate mismatch is refused.
bool HaveResampler();

} // namespace filterhost

#endif
