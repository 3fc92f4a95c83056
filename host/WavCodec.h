// A small RIFF/WAVE reader and writer: PCM 16, 24 and 32 bits, IEEE float 32 and
// 64 bits, any channel count. Samples are doubles; integer samples are scaled by
// 1 / 2^(bits-1) both ways, so a file read and written again is unchanged.
#ifndef FILTERHOST_WAV_CODEC_H
#define FILTERHOST_WAV_CODEC_H

#include <cstdint>
#include <string>
#include <vector>

namespace filterhost {

enum class WavEncoding { Pcm16, Pcm24, Pcm32, Float32, Float64 };

struct WavData {
    int32_t sampleRate = 0;
    int32_t channels = 0;
    WavEncoding encoding = WavEncoding::Float32;
    std::vector<double> interleaved; // frames x channels

    int64_t frames() const {
        return channels > 0 ? static_cast<int64_t>(interleaved.size()) / channels : 0;
    }
};

// Both return false with a one-line reason in *error.
bool ReadWav(const std::string& path, WavData* out, std::string* error);
bool WriteWav(const std::string& path, const WavData& data, std::string* error);

const char* WavEncodingName(WavEncoding e);

} // namespace filterhost

#endif
