// Reading and writing audio files: libsndfile when the build found it (WAV, FLAC,
// AIFF and every other format it reads), the built-in WAV codec otherwise.
// Whole files (ReadAudio, WriteAudio) and streams read and written block by block
// (AudioReader, AudioWriter).
#ifndef FILTERHOST_AUDIO_FILE_H
#define FILTERHOST_AUDIO_FILE_H

#include "ReadableFile.h"
#include "Tags.h"
#include "WavCodec.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace filterhost {

struct AudioFormat {
    int32_t native = 0; // libsndfile's format word; 0: `container` in `encoding`
    WavEncoding encoding = WavEncoding::Float32;
    WavContainer container = WavContainer::Wav; // of the built-in codec (native 0)
};

// The layout of headerless PCM: "RATE,CHANNELS,ENCODING" as in 48000,2,s24le, with the
// encodings s8, u8, s16le, s24le, s32le, f32le and f64le.
struct RawLayout {
    int32_t sampleRate = 0;
    int32_t channels = 0;
    WavEncoding encoding = WavEncoding::Pcm16;
};
bool ParseRawLayout(const std::string& text, RawLayout* out, std::string* error);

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
    // Frames the input holds as far as its header tells, -1 when it does not say: a pipe
    // (whose header is no promise), a streaming placeholder size, raw PCM.
    int64_t frames = -1;
    // Whether `frames` is a length the input promises, so that fewer frames mean a cut
    // file: a regular file whose header states its length.
    bool lengthPromised = false;
    // The speakers of the channels, in order, as WAVE_FORMAT_EXTENSIBLE's mask names them
    // (0x3F: front left, right, centre, LFE, back left, right); 0 when the input names
    // none, and an output then takes the usual layout of its channel count.
    uint32_t channelMask = 0;
    // A Broadcast Wave input's bext record (description, originator, time reference,
    // loudness, coding history) as libsndfile holds it, empty when there is none. WAV
    // outputs written through libsndfile carry it, with a line of coding history added.
    std::vector<uint8_t> broadcastInfo;
    // Its cue points (markers) and its instrument record (base note, loops), likewise as
    // libsndfile holds them; WAV and AIFF outputs written through libsndfile carry them.
    std::vector<uint8_t> cues;
    std::vector<uint8_t> instrument;
    std::vector<AudioTag> tags;
};

class AudioReader {
  public:
    virtual ~AudioReader() = default;
    // "-" reads standard input. Null with a one-line reason on failure. A named pipe or
    // device is read as a stream where `accept` allows it. With `raw` the input is
    // headerless PCM of that layout.
    static std::unique_ptr<AudioReader>
    Open(const std::string& path, std::string* error,
         filterfiles::Accept accept = filterfiles::Accept::FilesAndStreams,
         const RawLayout* raw = nullptr);
    const StreamInfo& info() const { return info_; }
    // Up to `frames` frames, interleaved: the number read, 0 at the end, -1 on an error.
    virtual int64_t read(double* interleaved, int64_t frames, std::string* error) = 0;
    // The same, each channel's samples into planar[channel] instead.
    virtual int64_t readPlanar(double* const* planar, int64_t frames, std::string* error);

    // Reading from any position, where the input allows it (a regular file of uncompressed
    // samples): the frames it holds, exactly as many as reading front to back gives, or -1
    // when it is read front to back only.
    virtual int64_t seekableFrames() const { return -1; }
    // Moves to frame `frame` (at most seekableFrames()); false with the reason.
    virtual bool seek(int64_t frame, std::string* error);
    // Another reader of the same open file, with a position of its own, for reading from
    // several threads at once; null where this reader has none to give (and `error` left
    // empty), or with the reason where it fails.
    virtual std::unique_ptr<AudioReader> openAgain(std::string* error) const;

  protected:
    StreamInfo info_;

  private:
    std::vector<double> interleaved_; // readPlanar's frames before they are taken apart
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

    // The same writing in two steps, so that the per-sample work can run on other threads
    // than the writing: encode() lays frames out as the output stores them (rounded and
    // clipped to its integer type, interleaved), touching nothing of the writer's, and
    // writeEncoded() then only writes them, in stream order. The bytes written are those
    // write() would write. The default lays out the doubles write() takes.
    // Bytes one sample takes in encode()'s layout.
    virtual int encodedBytes() const { return int(sizeof(double)); }
    // `frames` frames of `channels` planar channels into `out` (frames * channels *
    // encodedBytes() bytes, aligned for doubles); returns the samples clipped. Safe to
    // call from several threads at once.
    int64_t encode(const double* const* planar, int channels, int64_t frames,
                   uint8_t* out) const {
        return encodeChannels(planar, channels, 0, channels, frames, out);
    }
    // encode() of channels first .. first + count - 1 alone (planar[i] is channel first + i):
    // their samples go to their places in the frames at `out`, the other channels' bytes
    // stay as they are, so threads may encode different channels of the same frames.
    virtual int64_t encodeChannels(const double* const* planar, int channels, int first,
                                   int count, int64_t frames, uint8_t* out) const;
    // Writes `frames` frames encode() laid out, `clipped` of whose samples were clipped.
    virtual bool writeEncoded(const uint8_t* data, int64_t frames, int64_t clipped,
                              std::string* error);
    // Whether writeEncodedAt() can place encoded frames anywhere in the output, in any
    // order (a regular file that stores samples as encode() lays them out). The output is
    // then as long as the furthest frame written, and its bytes are those writeEncoded()
    // would have written front to back.
    virtual bool positioned() const { return false; }
    // Writes `frames` encoded frames as the output's frames at..at + frames - 1.
    virtual bool writeEncodedAt(const uint8_t* data, int64_t frames, int64_t at,
                                int64_t clipped, std::string* error);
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
// The kind of tags a file of this format carries (None: this build carries none).
TagKind TagKindOf(const AudioFormat& format);
// Whether the format can be written front to back, without rewinding (pipes, devices).
bool CanStream(const AudioFormat& format);
// Whether a writer that AudioWriter::Open makes for `format` on the descriptor `fd` is
// positioned().
bool WritesPositioned(int fd, const AudioFormat& format);
// Why a format CanStream refuses cannot go to a pipe, and what to ask for instead: another
// container, or (a container that streams, with samples the stream writer has no
// encoding for, such as u-law in WAV) another sample type.
std::string StreamRefusal(const AudioFormat& format);
// The container a --type name chooses ("wav", "w64", "au", "raw", "flac"), with `input`'s
// sample type where it takes it; false with a reason for a name this build does not write.
bool FormatForType(const std::string& type, const AudioFormat& input, AudioFormat* out,
                   std::string* error);
// The WAV data size beyond which a regular WAV output is written as RF64 (libsndfile
// builds; the built-in codec refuses it). Tests lower it to try the switch on small files.
void SetWavLimitForTesting(uint64_t bytes);

} // namespace filterhost

#endif
