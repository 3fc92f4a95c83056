// Reading and writing audio files: libsndfile when the build found it (WAV, FLAC,
// AIFF and every other format it reads), the built-in WAV codec otherwise.
#ifndef FILTERHOST_AUDIO_FILE_H
#define FILTERHOST_AUDIO_FILE_H

#include "WavCodec.h"

#include <cstdint>
#include <string>
#include <vector>

namespace filterhost {

struct AudioFormat {
    int32_t native = 0; // libsndfile's format word of a file it read; 0: WAV in `encoding`
    WavEncoding encoding = WavEncoding::Float32;
};

struct Audio {
    int32_t sampleRate = 0;
    AudioFormat format;
    std::vector<std::vector<double>> channels; // one vector per channel, equal lengths

    int64_t frames() const { return channels.empty() ? 0 : int64_t(channels[0].size()); }
};

// Integer samples are scaled by 1 / 2^(bits-1) both ways: unchanged data round-trips exactly.
bool ReadAudio(const std::string& path, Audio* out, std::string* error);
bool WriteAudio(const std::string& path, const Audio& audio, std::string* error);

// "WAV PCM 16-bit", "FLAC PCM 24-bit", ...
std::string DescribeFormat(const AudioFormat& format);
bool HaveSndfile();

} // namespace filterhost

#endif
