// A small RIFF/WAVE reader and writer: PCM 8 (unsigned), 16, 24 and 32 bits, IEEE float
// 32 and 64 bits, any channel count; the writer also streams Sony Wave64 and headerless
// (raw) PCM, and the reader takes raw PCM whose layout the caller names. Samples are
// doubles; integer samples are scaled by 1 / 2^(bits-1) both ways, so a file read and
// written again is unchanged.
#ifndef FILTERHOST_WAV_CODEC_H
#define FILTERHOST_WAV_CODEC_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace filterhost {

// PcmU8 is WAV's 8-bit type (unsigned, offset 128); PcmS8 is signed (raw PCM only).
enum class WavEncoding { Pcm16, Pcm24, Pcm32, Float32, Float64, PcmU8, PcmS8 };

// The container a WavWriter writes.
enum class WavContainer { Wav, Wave64, Raw };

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
int WavBytesPerSample(WavEncoding e);

// 64-bit positions in a stdio stream (the stream must be seekable).
bool SeekFile(std::FILE* f, int64_t offset, int whence);
int64_t TellFile(std::FILE* f);
// The length of a regular file behind the stream, -1 for pipes, devices and the like.
int64_t RegularFileSize(std::FILE* f);

// Planar channels of doubles (full scale 1) as integer samples of `bits` bits (8 to 32),
// frame after frame: each rounded to the nearest integer (ties to even) and clipped to the
// type's range (NaN to its lowest value), shifted left by `shift`, plus `offset`, and stored
// as the `width` (1 to 4) low bytes of that, little-endian. Returns the samples clipped.
int64_t EncodeIntegers(const double* const* planar, int channels, int64_t frames, int bits,
                       int width, int shift, int offset, uint8_t* out);
// The same for `channels` of the frames' `frameChannels` channels alone: out points at the
// first one's sample in frame 0, each frame is frameChannels * width bytes on, and the
// other channels' bytes stay as they are.
int64_t EncodeChannelIntegers(const double* const* planar, int channels, int frameChannels,
                              int64_t frames, int bits, int width, int shift, int offset,
                              uint8_t* out);

// `frames` frames of `channels` channels of 16-bit little-endian samples, interleaved as a
// file stores them, into planar channels of doubles (full scale 1).
void DecodePcm16(const uint8_t* in, int channels, int64_t frames, double* const* planar);

// Reads a WAV stream from its start, sample by sample, seekable or not (a pipe).
// Every chunk before the samples must fit in the file; a data chunk that claims more
// than the file holds is read up to the end, and declaredFrames() keeps the claim.
class WavReader {
  public:
    WavReader() = default;
    ~WavReader();
    WavReader(const WavReader&) = delete;
    WavReader& operator=(const WavReader&) = delete;

    // Reads the header up to the first sample; `name` names the stream in messages.
    // With `owns` the stream is closed with the reader.
    bool open(std::FILE* file, bool owns, const std::string& name, std::string* error);
    int32_t sampleRate() const { return sampleRate_; }
    int32_t channels() const { return channels_; }
    WavEncoding encoding() const { return encoding_; }
    // The speaker mask of an extensible header, 0 for other headers and raw PCM.
    uint32_t channelMask() const { return channelMask_; }
    // Headerless PCM of the given layout from the stream's start (open() reads a header).
    bool openRaw(std::FILE* file, bool owns, const std::string& name, int32_t sampleRate,
                 int32_t channels, WavEncoding encoding, std::string* error);
    // Frames the data chunk declares; -1 when its size is a streaming placeholder that
    // leaves the length open (0xFFFFFFFF as ffmpeg writes it, 0x7FFFF000 as sox does) and
    // for raw PCM.
    int64_t declaredFrames() const { return declaredFrames_; }
    // Up to `frames` frames into `interleaved`: the number read, 0 at the end, -1 on a
    // read error (with the reason).
    int64_t read(double* interleaved, int64_t frames, std::string* error);

  private:
    std::FILE* file_ = nullptr;
    bool owns_ = false;
    std::string name_;
    int32_t sampleRate_ = 0;
    int32_t channels_ = 0;
    WavEncoding encoding_ = WavEncoding::Float32;
    uint32_t channelMask_ = 0;
    int64_t declaredFrames_ = -1;
    uint64_t remaining_ = 0; // bytes of the data chunk still to read
    std::vector<uint8_t> raw_;
};

// Writes a WAV (or Wave64, or raw) stream front to back. The header carries `frames`
// (when known, -1 when not); finish() corrects it on a seekable stream when another count
// was written, and leaves a streamed header on a pipe when the count was not known (WAV
// sizes 0xFFFFFFFF, as ffmpeg streams them; Wave64 sizes of 2^63 - 1). WAV headers use
// WAVE_FORMAT_EXTENSIBLE for more than two channels or more than 16 bits per integer
// sample, as Microsoft's rules ask. A WAV that would pass 4 GiB is refused on a
// seekable stream (its sizes would wrap); a pipe with a streamed header goes on.
class WavWriter {
  public:
    WavWriter() = default;
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    bool open(std::FILE* file, bool owns, const std::string& name, int32_t sampleRate,
              int32_t channels, WavEncoding encoding, int64_t frames, std::string* error,
              WavContainer container = WavContainer::Wav);
    // The speaker mask the header names, set before open(); 0 (the default) names the
    // usual layout of the channel count. A mask other than that one makes the header
    // extensible whatever the channel count.
    void setChannelMask(uint32_t mask) { channelMask_ = mask; }
    bool write(const double* interleaved, int64_t frames, std::string* error);
    // write() in two steps: the frames of planar channels encoded into `out` (bytes as the
    // file stores them, frames * channels * bytesPerSample()), returning the samples
    // clipped, on any thread; then those bytes written, in order.
    int bytesPerSample() const;
    // Channels first .. first + count - 1 alone (planar[i] is channel first + i; count -1:
    // all), each sample at its place in the frames; the other channels' bytes stay.
    int64_t encode(const double* const* planar, int64_t frames, uint8_t* out, int first = 0,
                   int count = -1) const;
    bool writeEncoded(const uint8_t* data, int64_t frames, int64_t clipped, std::string* error);
    bool finish(std::string* error);
    // Integer samples outside the range, clipped so far.
    int64_t clipped() const { return clipped_; }

  private:
    bool writeHeader(int64_t frames);
    bool fits(int64_t frames) const;

    std::FILE* file_ = nullptr;
    WavContainer container_ = WavContainer::Wav;
    bool seekable_ = false;
    bool owns_ = false;
    std::string name_;
    int32_t sampleRate_ = 0;
    int32_t channels_ = 0;
    WavEncoding encoding_ = WavEncoding::Float32;
    uint32_t channelMask_ = 0;
    int64_t headerFrames_ = -1;
    int64_t written_ = 0;
    int64_t clipped_ = 0;
    std::vector<uint8_t> buffer_;
};

} // namespace filterhost

#endif
