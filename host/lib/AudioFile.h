// Reading and writing audio files: libsndfile when the build found it (WAV, FLAC,
// AIFF and every other format it reads), the built-in WAV codec otherwise.
// Whole files (ReadAudio, WriteAudio) and streams read and written block by block
// (AudioReader, AudioWriter).
#ifndef FILTERHOST_AUDIO_FILE_H
#define FILTERHOST_AUDIO_FILE_H

#include "ReadableFile.h"
#include "WavCodec.h"

#include <cstdint>
#include <memory>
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

// A text tag of a file (title, artist, ...): libsndfile's string number and the text.
struct AudioTag {
    int32_t id = 0;
    std::string text;
};

struct StreamInfo {
    int32_t sampleRate = 0;
    int32_t channels = 0;
    AudioFormat format;
    int64_t frames = -1; // frames the file declares; -1 when it does not say (a pipe)
    std::vector<AudioTag> tags;
};

class AudioReader {
  public:
    virtual ~AudioReader() = default;
    // "-" reads standard input. Null with a one-line reason on failure. A named pipe or
    // device is read as a stream where `accept` allows it.
    static std::unique_ptr<AudioReader> Open(
        const std::string& path, std::string* error,
        filterfiles::Accept accept = filterfiles::Accept::FilesAndStreams);
    const StreamInfo& info() const { return info_; }
    // Up to `frames` frames, interleaved: the number read, 0 at the end, -1 on an error.
    virtual int64_t read(double* interleaved, int64_t frames, std::string* error) = 0;

  protected:
    StreamInfo info_;
};

class AudioWriter {
  public:
    virtual ~AudioWriter() = default;
    // Writes `info`'s format, rate, channels and tags into the open descriptor `fd`, which
    // stays the caller's. `name` names the output in messages. `info.frames` (or -1) is
    // the count the header announces on outputs that cannot be rewound.
    static std::unique_ptr<AudioWriter> Open(int fd, const std::string& name,
                                             const StreamInfo& info, std::string* error);
    virtual bool write(const double* interleaved, int64_t frames, std::string* error) = 0;
    virtual bool finish(std::string* error) = 0;
    // Integer samples clipped to the type's range so far.
    virtual int64_t clipped() const = 0;
};

// The format a file named `path` gets from its extension (libsndfile's table; the built-in
// codec knows .wav): the container of the extension with `input`'s sample type where it
// takes it. False when the extension names no format this build writes.
bool FormatForName(const std::string& path, const AudioFormat& input, AudioFormat* out);
// `format` with the sample type "8", "16", "24", "32", "float" or "double"; false with a
// reason when the container cannot hold it.
bool FormatWithBits(const AudioFormat& format, const std::string& bits, AudioFormat* out,
                    std::string* error);
// Bits of an integer sample type, 0 for floating-point and compressed types.
int IntegerBits(const AudioFormat& format);
// Whether the format can be written front to back, without rewinding (pipes, devices).
bool CanStream(const AudioFormat& format);

} // namespace filterhost

#endif
