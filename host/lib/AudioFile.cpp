/*
 * Turns audio files, pipes and raw PCM into blocks of double samples and back, through libsndfile
 * where the build has it and through a built-in WAV codec otherwise. AudioReader::Open and
 * AudioWriter::Open pick the implementation from the path or descriptor, the format and whether
 * the output is a regular file; the caller then loops over read or write, and a writer must be
 * ended with finish before its output counts as written. A reader fills its StreamInfo while
 * opening, and that record (format, length, channel mask, tags, cues) is what a writer is later
 * opened with. An AudioFormat carries either a libsndfile format word in `native` or, when that is
 * 0, an encoding and container of the built-in codec, and the format functions near the end
 * translate names, types and bit depths into it. Failures come back as false, null or -1 with a
 * sentence in *error.
 */
#include "AudioFile.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#if defined(_WIN32)
#include <io.h>
// The Windows C runtime has these calls under underscore names, so the code below can use one
// spelling on both platforms.
#define dup _dup
#define fdopen _fdopen
#define fileno _fileno
#else
#include <unistd.h>
#endif

#if FILTERHOST_HAVE_SNDFILE
#include <sndfile.h>
#endif

namespace filterhost {

namespace {

// The channel count must be at least 1, since it divides the sample count. Samples after the last
// whole frame are dropped: 7 samples of 2 channels give 3 frames.
std::vector<std::vector<double>> Deinterleave(const std::vector<double>& x, int32_t channels) {
    std::vector<std::vector<double>> out(static_cast<size_t>(channels));
    size_t frames = x.size() / static_cast<size_t>(channels);
    for (auto& c : out)
        c.resize(frames);
    for (size_t i = 0; i < frames; ++i) {
        for (int32_t c = 0; c < channels; ++c)
            out[c][i] = x[i * channels + c];
    }
    return out;
}

// The first channel sets the frame count, so the others must be at least as long. No channels at
// all gives an empty result.
std::vector<double> Interleave(const std::vector<std::vector<double>>& channels) {
    size_t n = channels.size(), frames = channels.empty() ? 0 : channels[0].size();
    std::vector<double> x(n * frames);
    for (size_t i = 0; i < frames; ++i) {
        for (size_t c = 0; c < n; ++c)
            x[i * n + c] = channels[c][i];
    }
    return x;
}

// A descriptor that fstat cannot examine counts as not regular, so its output is treated like a
// pipe and nothing relies on seeking in it.
bool IsRegularFd(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && (st.st_mode & S_IFMT) == S_IFREG;
}

// Lower-case text after the last dot of the file name, without the dot: "a/B.WAV" gives "wav". A
// dot before the last slash belongs to a directory, so "mix.d/take" gives an empty string, as does
// a name ending in a dot.
std::string Extension(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string e = path.substr(dot + 1);
    // The step through unsigned char is needed because tolower is undefined for negative values,
    // which the bytes of a UTF-8 name can be where char is signed.
    for (char& c : e)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return e;
}

// The 1024 bytes kept below the 32-bit maximum leave room for the header, because a RIFF size
// counts the other chunks along with the samples. SndfileWriter::open reads the value, so a change
// reaches only outputs opened afterwards.
uint64_t WavLimit = 0xFFFFFFFFull - 1024; // data bytes a plain WAV output may hold

// ---- Lengths that headers declare --------------------------------------------------------

// What a header says about the length of its data.
struct HeaderClaim {
    // Unknown means that no length could be derived, and the reader then stays with libsndfile's
    // own count. `frames` is to be used with the kind Frames only.
    enum Kind { Unknown, Open, Frames } kind = Unknown; // Open: a streaming placeholder
    int64_t frames = 0;
};

// Big-endian integer of n bytes, n at most 8: the bytes 00 00 01 00 give 256.
uint64_t Be(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v = v << 8 | p[i];
    return v;
}
// The little-endian counterpart starts at the last byte, which is the most significant: 00 01 00
// 00 also gives 256.
uint64_t Le(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

// Reads the chunks of a RIFF, RF64, Wave64, AIFF, CAF or AU header up to the start of the
// samples and returns the frames it declares. libsndfile counts the frames a file holds,
// not the ones its header claims, so the claim comes from here: a cut file shows.
HeaderClaim ReadHeaderClaim(std::FILE* f) {
    HeaderClaim none;
    // Twelve bytes are enough to tell the containers apart. The room up to 40 is for Wave64, whose
    // opening part is completed in the same buffer.
    uint8_t head[40];
    if (std::fread(head, 1, 12, f) != 12) return none;
    auto read = [&](uint8_t* p, size_t n) { return std::fread(p, 1, n, f) == n; };
    auto skip = [&](uint64_t n) {
        // Sizes come from the file, so a huge one is refused before the cast to a signed offset,
        // where it could turn negative and move the scan backwards.
        return n < (uint64_t(1) << 62) && SeekFile(f, static_cast<int64_t>(n), SEEK_CUR);
    };
    // Whole frames in a number of data bytes, rounded down: 1001 bytes at 4 bytes a frame are 250.
    // A frame size of 0, as when no format chunk came before the data, leaves the claim Unknown
    // instead of dividing by zero.
    auto frames = [](uint64_t bytes, uint64_t frameBytes, bool open) {
        HeaderClaim c;
        if (open) {
            c.kind = HeaderClaim::Open;
        } else if (frameBytes > 0) {
            c.kind = HeaderClaim::Frames;
            c.frames = static_cast<int64_t>(bytes / frameBytes);
        }
        return c;
    };
    const bool riff = !std::memcmp(head, "RIFF", 4),
               rf64 = !std::memcmp(head, "RF64", 4) || !std::memcmp(head, "BW64", 4);
    if ((riff || rf64) && !std::memcmp(head + 8, "WAVE", 4)) {
        uint64_t blockAlign = 0, ds64Data = 0;
        // The chunk limit bounds the work on a damaged file made of countless tiny chunks; the
        // other containers below use the same limit.
        for (int guard = 0; guard < 1000; ++guard) {
            uint8_t c[8];
            if (!read(c, 8)) return none;
            const uint64_t size = Le(c + 4, 4);
            if (!std::memcmp(c, "data", 4)) {
                // RF64 sets the 32-bit size to all ones and keeps the real one in the ds64 chunk,
                // which comes earlier. If ds64 was absent or holds 0, the length is taken as open,
                // not as an empty file.
                if (rf64 && size == 0xFFFFFFFFu)
                    return frames(ds64Data, blockAlign, ds64Data == 0 || ds64Data >= (1ull << 62));
                // Both values are taken as placeholders of a writer that could not go back to fill
                // in the size. Any other size is believed, 0 included.
                return frames(size, blockAlign, size == 0xFFFFFFFFu || size == 0x7FFFF000u);
            }
            if (!std::memcmp(c, "fmt ", 4) && size >= 16) {
                uint8_t fmt[16];
                // RIFF chunks are padded to an even length that the size does not count. For a
                // size of 17, 16 bytes are read here and 17 - 16 + 1 = 2 are skipped; without the
                // pad byte the next chunk name would be read one byte off.
                if (!read(fmt, 16) || !skip(size - 16 + (size & 1))) return none;
                // Bytes 12 and 13 of the format chunk hold the block size, the bytes of one frame
                // over all channels.
                blockAlign = Le(fmt + 12, 2);
            } else if (!std::memcmp(c, "ds64", 4) && size >= 16) {
                uint8_t ds[16];
                if (!read(ds, 16) || !skip(size - 16 + (size & 1))) return none;
                // The data size is the second 64-bit field of ds64, after the size of the whole
                // file.
                ds64Data = Le(ds + 8, 8);
            } else if (!skip(size + (size & 1))) {
                return none;
            }
        }
        return none;
    }
    // Only 12 of the GUID's 16 bytes have been read at this point, so four letters and these first
    // eight bytes are compared. The last four bytes and the wave GUID are read past without a
    // check.
    static const uint8_t w64Riff[12] = {0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6,
                                        0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
    if (!std::memcmp(head, "riff", 4) && !std::memcmp(head + 4, w64Riff, 8)) {
        // GUID (16) and 64-bit size; the size counts the chunk's 24-byte header.
        if (!read(head + 12, 28)) return none; // rest of riff, then the wave GUID
        uint64_t blockAlign = 0;
        for (int guard = 0; guard < 1000; ++guard) {
            uint8_t c[24];
            if (!read(c, 24)) return none;
            // A size below 24 cannot even cover the chunk's own header. For the data chunk it
            // means an open length, and the wrapped result of size - 24 is then ignored; for
            // another chunk it ends the scan.
            const uint64_t size = Le(c + 16, 8);
            if (!std::memcmp(c, "data", 4))
                return frames(size - 24, blockAlign, size < 24 || size >= (1ull << 62));
            if (size < 24) return none;
            // Wave64 chunks start on multiples of 8 bytes: a body of 18 is padded to (18 + 7) & ~7
            // = 24. With a format body of at least 16 the padded length is at least 16 too, so the
            // subtraction below cannot wrap.
            const uint64_t body = size - 24, padded = (body + 7) & ~uint64_t(7);
            if (!std::memcmp(c, "fmt ", 4) && body >= 16) {
                uint8_t fmt[16];
                if (!read(fmt, 16) || !skip(padded - 16)) return none;
                blockAlign = Le(fmt + 12, 2);
            } else if (!skip(padded)) {
                return none;
            }
        }
        return none;
    }
    if (!std::memcmp(head, "FORM", 4) &&
        (!std::memcmp(head + 8, "AIFF", 4) || !std::memcmp(head + 8, "AIFC", 4))) {
        for (int guard = 0; guard < 1000; ++guard) {
            uint8_t c[8];
            if (!read(c, 8)) return none;
            const uint64_t size = Be(c + 4, 4);
            // AIFF states its length directly as a frame count, after the two bytes of the channel
            // count. The scan can therefore stop at COMM without looking for the sound data or
            // working out a frame size.
            if (!std::memcmp(c, "COMM", 4) && size >= 6) {
                uint8_t comm[6];
                if (!read(comm, 6)) return none;
                const uint64_t n = Be(comm + 2, 4);
                HeaderClaim claim;
                claim.kind = n == 0xFFFFFFFFu ? HeaderClaim::Open : HeaderClaim::Frames;
                claim.frames = static_cast<int64_t>(n);
                return claim;
            }
            if (!skip(size + (size & 1))) return none;
        }
        return none;
    }
    if (!std::memcmp(head, "caff", 4)) {
        // A CAF file header is 8 bytes, but 12 have been read. Without going back, the first
        // chunk's name would be taken from its size field.
        SeekFile(f, 8, SEEK_SET);
        uint64_t packetBytes = 0, framesPerPacket = 0;
        for (int guard = 0; guard < 1000; ++guard) {
            uint8_t c[12];
            if (!read(c, 12)) return none;
            const uint64_t size = Be(c + 4, 8);
            if (!std::memcmp(c, "data", 4)) {
                // A size of -1, all bits set, says that the data runs to the end of the file.
                // Otherwise the size includes a 4-byte edit count before the samples: 4004 bytes
                // in packets of 4 bytes and one frame are (4004 - 4) * 1 / 4 = 1000 frames.
                const bool open = size == ~uint64_t(0);
                if (!open && size < 4) return none;
                return frames((open ? 0 : size - 4) * (framesPerPacket ? framesPerPacket : 1),
                              packetBytes, open);
            }
            if (!std::memcmp(c, "desc", 4) && size >= 32) {
                uint8_t d[32];
                if (!read(d, 32) || !skip(size - 32)) return none;
                // Bytes per packet and frames per packet follow the sample rate, format name and
                // flags. Codecs with packets of varying size put 0 in the first, which makes the
                // claim Unknown.
                packetBytes = Be(d + 16, 4);
                framesPerPacket = Be(d + 20, 4);
            } else if (!skip(size)) {
                return none;
            }
        }
        return none;
    }
    if (!std::memcmp(head, ".snd", 4)) {
        uint8_t rest[12];
        if (!read(rest, 12)) return none;
        // AU has a fixed header, so no chunks are walked: the data size sits at byte 8, the
        // encoding at 12 and the channels at 20.
        const uint64_t size = Be(head + 8, 4), encoding = Be(rest, 4), channels = Be(rest + 8, 4);
        // Bytes per sample, indexed by the AU encoding number; 27 is A-law with one byte. Encoding
        // 3 with 2 channels has 4-byte frames, so 1600 bytes are 400 frames. An encoding outside
        // the table gets width 0 and with it an Unknown claim.
        static const int widths[] = {0, 1, 1, 2, 3, 4, 4, 8};
        const uint64_t width = encoding < 8 ? widths[encoding] : encoding == 27 ? 1 : 0;
        return frames(size, width * channels, size == 0xFFFFFFFFu);
    }
    return none;
}

// Opens the file separately, so the decoder's position does not move. A file that cannot be opened
// gives an Unknown claim, not an error. It must not be used on a pipe, which would lose the bytes
// read here.
[[maybe_unused]] HeaderClaim FileHeaderClaim(const std::string& path) {
    std::FILE* f = filterfiles::OpenFileForReading(path.c_str());
    if (!f) return {};
    HeaderClaim c = ReadHeaderClaim(f);
    std::fclose(f);
    return c;
}

// Leaves *e alone when the text is none of these, so the caller can still report the value it was
// given.
[[maybe_unused]] bool EncodingForBits(const std::string& bits, WavEncoding* e) {
    if (bits == "8")
        *e = WavEncoding::PcmU8;
    else if (bits == "16")
        *e = WavEncoding::Pcm16;
    else if (bits == "24")
        *e = WavEncoding::Pcm24;
    else if (bits == "32")
        *e = WavEncoding::Pcm32;
    else if (bits == "float")
        *e = WavEncoding::Float32;
    else if (bits == "double")
        *e = WavEncoding::Float64;
    else
        return false;
    return true;
}

// 0 stands for floating-point samples, which have no integer width.
int EncodingBits(WavEncoding e) {
    switch (e) {
    case WavEncoding::PcmU8:
    case WavEncoding::PcmS8:
        return 8;
    case WavEncoding::Pcm16:
        return 16;
    case WavEncoding::Pcm24:
        return 24;
    case WavEncoding::Pcm32:
        return 32;
    default:
        return 0;
    }
}

// The built-in writer over a duplicate of the caller's descriptor.
class WavStreamWriter : public AudioWriter {
  public:
    bool open(int fd, const std::string& name, const StreamInfo& info, WavEncoding encoding,
              WavContainer container, std::string* error) {
        // The duplicate shares the file position with the caller's descriptor, but closing it
        // leaves that one open. WriteAudio relies on this when it closes its own descriptor after
        // the writer is gone.
        int copy = dup(fd);
        std::FILE* f = copy >= 0 ? fdopen(copy, "wb") : nullptr;
        if (!f) {
            *error = "cannot write " + name + ": " + std::strerror(errno);
            return false;
        }
        writer_.setChannelMask(info.channelMask);
        return writer_.open(f, true, name, info.sampleRate, info.channels, encoding, info.frames,
                            error, container);
    }
    bool write(const double* x, int64_t frames, std::string* error) override {
        return writer_.write(x, frames, error);
    }
    bool finish(std::string* error) override { return writer_.finish(error); }
    int64_t clipped() const override { return writer_.clipped(); }
    int encodedBytes() const override { return writer_.bytesPerSample(); }
    int64_t encodeChannels(const double* const* planar, int, int first, int count,
                           int64_t frames, uint8_t* out) const override {
        return writer_.encode(planar, frames, out, first, count);
    }
    bool writeEncoded(const uint8_t* data, int64_t frames, int64_t clipped,
                      std::string* error) override {
        return writer_.writeEncoded(data, frames, clipped, error);
    }

  private:
    WavWriter writer_;
};

class WavStreamReader : public AudioReader {
  public:
    // A WAV header, or raw PCM of the given layout.
    bool open(std::FILE* f, bool owns, const std::string& name, const RawLayout* raw,
              std::string* error) {
        // Raw PCM has no header to read, so its rate, channels and encoding come from the layout;
        // otherwise they come from the WAV header. In both cases info_ is filled only after the
        // opening worked.
        if (raw ? !reader_.openRaw(f, owns, name, raw->sampleRate, raw->channels, raw->encoding,
                                   error)
                : !reader_.open(f, owns, name, error))
            return false;
        info_.sampleRate = reader_.sampleRate();
        info_.channels = reader_.channels();
        // 0 marks the format as one of the built-in codec, which makes the encoding and container
        // below count.
        info_.format.native = 0;
        info_.format.encoding = reader_.encoding();
        info_.format.container = raw ? WavContainer::Raw : WavContainer::Wav;
        info_.channelMask = reader_.channelMask();
        // A pipe's header is no promise: it is read to its end.
        const bool regular = RegularFileSize(f) >= 0;
        // -1 is an unknown length. On a regular file the declared count is passed on, and it is
        // promised only if it is known.
        info_.frames = regular ? reader_.declaredFrames() : -1;
        info_.lengthPromised = regular && info_.frames >= 0;
        return true;
    }
    int64_t read(double* x, int64_t frames, std::string* error) override {
        return reader_.read(x, frames, error);
    }

  private:
    WavReader reader_;
};

#if FILTERHOST_HAVE_SNDFILE
// The last return serves a value outside the enumeration; the cases cover its named members.
int SndfileSubtype(WavEncoding e) {
    switch (e) {
    case WavEncoding::Pcm16:
        return SF_FORMAT_PCM_16;
    case WavEncoding::Pcm24:
        return SF_FORMAT_PCM_24;
    case WavEncoding::Pcm32:
        return SF_FORMAT_PCM_32;
    case WavEncoding::Float32:
        return SF_FORMAT_FLOAT;
    case WavEncoding::Float64:
        return SF_FORMAT_DOUBLE;
    case WavEncoding::PcmU8:
        return SF_FORMAT_PCM_U8;
    case WavEncoding::PcmS8:
        return SF_FORMAT_PCM_S8;
    }
    return SF_FORMAT_FLOAT;
}

// A libsndfile word is used as it is. Without one it is built from container and encoding: Wave64
// with Pcm24 gives SF_FORMAT_W64 | SF_FORMAT_PCM_24. No byte order is set, which leaves the
// container's usual one.
int FormatWord(const AudioFormat& f) {
    if (f.native) return f.native;
    const int major = f.container == WavContainer::Raw      ? SF_FORMAT_RAW
                      : f.container == WavContainer::Wave64 ? SF_FORMAT_W64
                                                            : SF_FORMAT_WAV;
    return major | SndfileSubtype(f.encoding);
}

// Bits of an integer PCM subtype, 0 for every other subtype (those stay normalised
// by libsndfile itself).

int PcmBits(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
        return 8;
    case SF_FORMAT_PCM_16:
        return 16;
    case SF_FORMAT_PCM_24:
        return 24;
    case SF_FORMAT_PCM_32:
        return 32;
    default:
        return 0;
    }
}

// A subtype without a counterpart, such as Vorbis, returns false and leaves *e unchanged. Callers
// that ignore the result therefore keep the encoding they had before.
bool WavEncodingOf(int format, WavEncoding* e) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_U8:
        *e = WavEncoding::PcmU8;
        return true;
    case SF_FORMAT_PCM_S8:
        *e = WavEncoding::PcmS8;
        return true;
    case SF_FORMAT_PCM_16:
        *e = WavEncoding::Pcm16;
        return true;
    case SF_FORMAT_PCM_24:
        *e = WavEncoding::Pcm24;
        return true;
    case SF_FORMAT_PCM_32:
        *e = WavEncoding::Pcm32;
        return true;
    case SF_FORMAT_FLOAT:
        *e = WavEncoding::Float32;
        return true;
    case SF_FORMAT_DOUBLE:
        *e = WavEncoding::Float64;
        return true;
    default:
        return false;
    }
}

// libsndfile's channel positions for the speaker bits of WAVE_FORMAT_EXTENSIBLE, bit 0
// (front left) first.
constexpr int kSpeakerPositions[] = {
    SF_CHANNEL_MAP_LEFT,          SF_CHANNEL_MAP_RIGHT,
    SF_CHANNEL_MAP_CENTER,        SF_CHANNEL_MAP_LFE,
    SF_CHANNEL_MAP_REAR_LEFT,     SF_CHANNEL_MAP_REAR_RIGHT,
    SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER, SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER,
    SF_CHANNEL_MAP_REAR_CENTER,   SF_CHANNEL_MAP_SIDE_LEFT,
    SF_CHANNEL_MAP_SIDE_RIGHT,    SF_CHANNEL_MAP_TOP_CENTER,
    SF_CHANNEL_MAP_TOP_FRONT_LEFT, SF_CHANNEL_MAP_TOP_FRONT_CENTER,
    SF_CHANNEL_MAP_TOP_FRONT_RIGHT, SF_CHANNEL_MAP_TOP_REAR_LEFT,
    SF_CHANNEL_MAP_TOP_REAR_CENTER, SF_CHANNEL_MAP_TOP_REAR_RIGHT};
constexpr int kSpeakerCount = int(sizeof(kSpeakerPositions) / sizeof(kSpeakerPositions[0]));

// libsndfile has two names each for front left, right and centre; the switch catches those the
// table does not hold. Mono is put on the centre speaker, bit 2. A position without a speaker bit
// gives -1.
int SpeakerBit(int position) {
    switch (position) {
    case SF_CHANNEL_MAP_FRONT_LEFT:
        return 0;
    case SF_CHANNEL_MAP_FRONT_RIGHT:
        return 1;
    case SF_CHANNEL_MAP_MONO:
    case SF_CHANNEL_MAP_FRONT_CENTER:
        return 2;
    }
    for (int bit = 0; bit < kSpeakerCount; ++bit)
        if (kSpeakerPositions[bit] == position) return bit;
    return -1;
}

// The file's channel positions as a speaker mask; 0 when it has none, or when they are
// not speakers in the mask's own order (a WAV header cannot say otherwise).
uint32_t ChannelMaskOf(SNDFILE* file, int channels) {
    std::vector<int> map(static_cast<size_t>(channels));
    if (sf_command(file, SFC_GET_CHANNEL_MAP_INFO, map.data(), int(map.size() * sizeof(int))) !=
        SF_TRUE)
        return 0;
    uint32_t mask = 0;
    int last = -1;
    for (int position : map) {
        const int bit = SpeakerBit(position);
        // Bits must rise from channel to channel. Left, right and LFE are bits 0, 1 and 3 and give
        // the mask 11; right before left stops at 0 <= 1. The test also turns away repeated
        // positions and, since `last` starts at -1, unknown ones before they reach the shift.
        if (bit <= last) return 0;
        mask |= 1u << bit;
        last = bit;
    }
    return mask;
}

// The channel positions a speaker mask names, one per channel; none when the mask
// names another number of channels.
std::vector<int> PositionsOf(uint32_t mask, int channels) {
    std::vector<int> map;
    for (int bit = 0; bit < kSpeakerCount; ++bit)
        if (mask & (1u << bit)) map.push_back(kSpeakerPositions[bit]);
    // Speakers past the table have no libsndfile position, so a mask with such a bit names
    // nothing. An empty result tells the writer to set no channel map.
    if (int(map.size()) != channels || (mask >> kSpeakerCount) != 0) map.clear();
    return map;
}

// A bext record with the longest coding history libsndfile takes.
typedef SF_BROADCAST_INFO_VAR(16384) BroadcastRecord;
// The size of a bext record's fixed part. The byte vectors passed between reader and writer are
// this part followed by as much coding history as there is.
constexpr size_t kCodingHistoryOffset = offsetof(BroadcastRecord, coding_history);

std::vector<uint8_t> BroadcastInfoOf(SNDFILE* file) {
    auto record = std::make_unique<BroadcastRecord>();
    std::memset(record.get(), 0, sizeof(BroadcastRecord));
    if (sf_command(file, SFC_GET_BROADCAST_INFO, record.get(), int(sizeof(BroadcastRecord))) !=
        SF_TRUE)
        return {};
    // libsndfile takes back a record only when it is smaller than its 16 KiB type.
    const size_t history =
        std::min<size_t>(record->coding_history_size, sizeof(record->coding_history) - 1);
    // The stored length is set to what is really copied, at most 16383 bytes. The vector then
    // stays one byte or more below the full type and agrees with its own size field.
    record->coding_history_size = static_cast<uint32_t>(history);
    const auto* bytes = reinterpret_cast<const uint8_t*>(record.get());
    return std::vector<uint8_t>(bytes, bytes + kCodingHistoryOffset + history);
}

// An empty vector, meaning that the input had no record, falls under the size test and is ignored.
// The bytes are copied into a zeroed record so that libsndfile gets properly aligned memory with
// no stray content after the history.
void SetBroadcastInfo(SNDFILE* file, const std::vector<uint8_t>& info) {
    if (info.size() < kCodingHistoryOffset) return;
    auto record = std::make_unique<BroadcastRecord>();
    std::memset(record.get(), 0, sizeof(BroadcastRecord));
    const size_t size = std::min(info.size(), sizeof(BroadcastRecord) - 1);
    std::memcpy(record.get(), info.data(), size);
    // Derived from the number of bytes held, not from the copied field, so the length cannot point
    // past the data.
    record->coding_history_size = static_cast<uint32_t>(size - kCodingHistoryOffset);
    sf_command(file, SFC_SET_BROADCAST_INFO, record.get(), int(size));
}

// Cue points and the instrument record, as libsndfile hands them over.
std::vector<uint8_t> CuesOf(SNDFILE* file) {
    uint32_t count = 0;
    if (sf_command(file, SFC_GET_CUE_COUNT, &count, int(sizeof(count))) != SF_TRUE || count == 0)
        return {};
    // SF_CUES is declared with a fixed array, while a file may have more or fewer points. The size
    // is therefore the part before the array plus one entry for each point counted.
    const size_t bytes = offsetof(SF_CUES, cue_points) + size_t(count) * sizeof(SF_CUE_POINT);
    std::vector<uint8_t> cues(bytes);
    if (sf_command(file, SFC_GET_CUE, cues.data(), int(bytes)) != SF_TRUE) return {};
    return cues;
}

// The record travels as plain bytes so that StreamInfo needs no libsndfile type.
// SndfileWriter::open recognises it by its exact size.
std::vector<uint8_t> InstrumentOf(SNDFILE* file) {
    SF_INSTRUMENT record{};
    if (sf_command(file, SFC_GET_INSTRUMENT, &record, int(sizeof(record))) != SF_TRUE) return {};
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    return std::vector<uint8_t>(bytes, bytes + sizeof(record));
}

// Reader over one SNDFILE handle, which it owns. Opening decides once how samples are fetched:
// bits_ tells read to scale integers, raw16_ lets readPlanar take the file's bytes, and
// seekableFrames_ tells whether seek and openAgain may be used.
class SndfileReader : public AudioReader {
  public:
    ~SndfileReader() override {
        if (file_) sf_close(file_);
    }
    bool open(const std::string& path, std::string* error, filterfiles::Accept accept) {
        SF_INFO info{};
        const bool standardInput = path == "-";
        const std::string name = standardInput ? "standard input" : path;
        bool stream = standardInput;
        if (standardInput) {
            // SF_FALSE leaves standard input open when the handle is closed. A file opened below
            // is passed with SF_TRUE instead, so its descriptor lives as long as the handle, and
            // fd_ is valid just as long.
            file_ = sf_open_fd(0, SFM_READ, &info, SF_FALSE);
        } else {
            const filterfiles::Opened opened = filterfiles::OpenForReading(path.c_str(), accept);
            if (opened.fd < 0) {
                *error = "cannot read " + name + ": " + filterfiles::Describe(opened);
                return false;
            }
            // A negative size marks something other than a regular file. It is handled like
            // standard input from here on: no promised length, no second opening and no seeking.
            stream = opened.size < 0;
            file_ = sf_open_fd(opened.fd, SFM_READ, &info, SF_TRUE);
            if (file_) fd_ = opened.fd;
            if (!file_) close(opened.fd);
        }
        if (!file_) {
            // In our words where libsndfile's would puzzle ("Format not recognised.").
            const int code = sf_error(nullptr);
            const std::string why =
                code == SF_ERR_UNRECOGNISED_FORMAT
                    ? "not an audio file this build reads (WAV, FLAC, AIFF, Ogg, CAF, W64, RF64, "
                      "AU, ...)"
                : code == SF_ERR_UNSUPPORTED_ENCODING
                    ? "its audio encoding is not one libsndfile reads"
                : code == SF_ERR_MALFORMED_FILE
                    ? std::string("a damaged audio file (") + sf_strerror(nullptr) + ")"
                    : std::string(sf_strerror(nullptr));
            *error = "cannot read " + name + ": " + why +
                     (stream ? " (a pipe takes WAV, or --raw PCM; name other files)" : "");
            return false;
        }
        if (info.channels <= 0 || info.samplerate <= 0) {
            *error = name + " has no channels or no sample rate";
            return false;
        }
        name_ = name;
        const int major = info.format & SF_FORMAT_TYPEMASK;
        if (stream &&
            (major == SF_FORMAT_FLAC || major == SF_FORMAT_OGG || major == SF_FORMAT_MPEG)) {
            // The word holds the container alone, so the description has no sample type. Cut at
            // its first space it is just the short name for the message.
            AudioFormat container{major, WavEncoding::Float32};
            const std::string kind = DescribeFormat(container);
            *error = "cannot read " + kind.substr(0, kind.find(' ')) + " from " +
                     (standardInput ? std::string("standard input") : name) +
                     " (libsndfile loses its place in a pipe): name "
                     "the file, or send WAV";
            return false;
        }
        bits_ = PcmBits(info.format);
        // With normalising off, libsndfile delivers the integer values themselves, and read scales
        // them. The two belong together: turning off only one of them would give samples wrong by
        // a factor of 2^(bits - 1).
        if (bits_) sf_command(file_, SFC_SET_NORM_DOUBLE, nullptr, SF_FALSE);
        // The raw path needs 16-bit samples in little-endian order. A WAV with big-endian samples
        // is left out and goes through libsndfile's conversion.
        raw16_ = (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64 ||
                  major == SF_FORMAT_W64) &&
                 (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16 &&
                 (info.format & SF_FORMAT_ENDMASK) != SF_ENDIAN_BIG;
        info_.sampleRate = info.samplerate;
        info_.channels = info.channels;
        info_.format.native = info.format;
        WavEncodingOf(info.format, &info_.format.encoding);
        info_.channelMask = ChannelMaskOf(file_, info.channels);
        // libsndfile reports a huge count when it cannot tell the length. Such a value becomes -1
        // here, so it never serves as a length or seek limit.
        const int64_t holds = info.frames >= 0 && info.frames < SF_COUNT_MAX / 2 ? info.frames : -1;
        // A stream is read to its end: its header's count is no promise (ffmpeg and sox
        // stream placeholders). In a regular file the header's own claim is the length,
        // so that a cut file shows; with a placeholder there the length is what libsndfile
        // finds in the file. (Only a regular file is opened a second time: a FIFO would
        // lose what it gave.)
        info_.frames = stream ? -1 : holds;
        info_.lengthPromised = !stream && holds >= 0;
        if (!stream) {
            const HeaderClaim claim = FileHeaderClaim(path);
            if (claim.kind == HeaderClaim::Open) info_.lengthPromised = false;
            // If the header claims 1000 frames and the file holds 600, the length becomes 1000 and
            // stays promised, so the reader's end at 600 can be recognised as a cut. A claim below
            // what the file holds is ignored and libsndfile's count stays.
            if (claim.kind == HeaderClaim::Frames && claim.frames > holds)
                info_.frames = claim.frames;
        }
        // Goes through the string fields libsndfile defines and keeps those with text, each with
        // its id so that the writer can set the same field again.
        for (int id = SF_STR_FIRST; id <= SF_STR_LAST; ++id) {
            if (const char* text = sf_get_string(file_, id); text && *text)
                info_.tags.push_back({id, text});
        }
        info_.broadcastInfo = BroadcastInfoOf(file_);
        info_.cues = CuesOf(file_);
        info_.instrument = InstrumentOf(file_);
        // Uncompressed samples in a regular file: libsndfile counts the frames the file
        // holds and finds any of them from the data's start.
        const int sub = info.format & SF_FORMAT_SUBMASK;
        const bool uncompressed =
            (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64 ||
             major == SF_FORMAT_W64 || major == SF_FORMAT_AIFF || major == SF_FORMAT_AU) &&
            (sub == SF_FORMAT_PCM_S8 || sub == SF_FORMAT_PCM_U8 || sub == SF_FORMAT_PCM_16 ||
             sub == SF_FORMAT_PCM_24 || sub == SF_FORMAT_PCM_32 || sub == SF_FORMAT_FLOAT ||
             sub == SF_FORMAT_DOUBLE);
        seekableFrames_ = !stream && uncompressed && info.seekable ? holds : -1;
        return true;
    }
    int64_t seekableFrames() const override { return seekableFrames_; }
    // The same file opened once more through its descriptor's name in /proc (a file
    // renamed or replaced since is still the one read), where it is read from any position.
    std::unique_ptr<AudioReader> openAgain(std::string* error) const override {
        // Null has two meanings here. With *error left alone, a second reader is not to be had and
        // the caller goes on with this one; with *error set, the reopening itself failed.
        if (seekableFrames_ < 0 || fd_ < 0) return nullptr;
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        // Device and inode must match on both sides, which shows that the /proc name really leads
        // to the file already open.
        struct stat mine, there;
        if (fstat(fd_, &mine) != 0 || stat(self.c_str(), &there) != 0 ||
            mine.st_dev != there.st_dev || mine.st_ino != there.st_ino)
            return nullptr; // no /proc: the caller shares this reader
        auto again = std::make_unique<SndfileReader>();
        if (!again->open(self, error, filterfiles::Accept::RegularFiles)) {
            *error = "cannot read " + name_ + " again: " + *error;
            return nullptr;
        }
        // Frames are later addressed by number in both readers, so they must agree on length,
        // channels and the way samples are fetched. A file that grew or shrank in between is
        // turned away here.
        if (again->seekableFrames_ != seekableFrames_ || again->raw16_ != raw16_ ||
            again->info_.channels != info_.channels) {
            *error = "cannot read " + name_ + " again: it reads differently the second time";
            return nullptr;
        }
        // The new reader was opened under its /proc name; from here its messages use the name the
        // user gave.
        again->name_ = name_;
        return again;
    }
    bool seek(int64_t frame, std::string* error) override {
        // A position equal to the frame count is allowed and leaves nothing to read. The range is
        // tested first, so libsndfile is not asked about a position outside the file or in an
        // input without seeking.
        if (seekableFrames_ < 0 || frame < 0 || frame > seekableFrames_ ||
            sf_seek(file_, frame, SEEK_SET) != frame) {
            *error = "cannot read " + name_ + " at frame " + std::to_string(frame) + ": " +
                     (seekableFrames_ < 0 ? "it is read front to back only" : sf_strerror(file_));
            return false;
        }
        return true;
    }
    int64_t read(double* x, int64_t frames, std::string* error) override {
        sf_count_t n = sf_readf_double(file_, x, frames);
        // Zero frames can mean the end or a failure, and only the handle's error tells which.
        // After a partly successful read the frames are returned first, without looking at the
        // error.
        if (n < 0 || (n == 0 && sf_error(file_) != SF_ERR_NO_ERROR)) {
            *error = "cannot read " + name_ + ": " + sf_strerror(file_);
            return -1;
        }
        if (bits_) {
            // For 16 bits the factor is 2^-15, so -32768 becomes -1.0 and 32767 becomes 0.999969.
            // A power of two changes just the exponent, so the integers survive exactly.
            const double scale = std::ldexp(1.0, -(bits_ - 1));
            for (sf_count_t i = 0; i < n * info_.channels; ++i)
                x[i] *= scale;
        }
        return n;
    }
    // 16-bit little-endian samples are taken as the file's bytes and converted in one pass;
    // every other kind through libsndfile's doubles.
    int64_t readPlanar(double* const* planar, int64_t frames, std::string* error) override {
        if (!raw16_) return AudioReader::readPlanar(planar, frames, error);
        const sf_count_t frameBytes = sf_count_t(info_.channels) * 2;
        // The buffer is a member so that blocks after the first reuse its memory.
        bytes_.resize(static_cast<size_t>(frames * frameBytes));
        const sf_count_t got = sf_read_raw(file_, bytes_.data(), frames * frameBytes);
        if (got < 0 || (got == 0 && sf_error(file_) != SF_ERR_NO_ERROR)) {
            *error = "cannot read " + name_ + ": " + sf_strerror(file_);
            return -1;
        }
        // Bytes of an incomplete last frame are left out: 10 bytes at 4 a frame give 2 frames.
        const int64_t n = got / frameBytes;
        DecodePcm16(bytes_.data(), info_.channels, n, planar);
        return n;
    }

  private:
    SNDFILE* file_ = nullptr;
    int fd_ = -1; // libsndfile's, closed with it
    std::string name_;
    // Integer width of the file's samples, or 0 when libsndfile already delivers them normalised.
    int bits_ = 0;
    int64_t seekableFrames_ = -1;
    bool raw16_ = false;         // 16-bit little-endian samples: read as the file's bytes
    std::vector<uint8_t> bytes_; // readPlanar's
};

// 16, 24 and 32 bits in a WAV are the integers' little-endian bytes, as written.
bool RawWavFormat(int format) {
    // A word without a byte order counts as little-endian, which is the default of these
    // containers. Only an explicit big-endian flag is excluded.
    const int major = format & SF_FORMAT_TYPEMASK, sub = format & SF_FORMAT_SUBMASK;
    return (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64) &&
           (sub == SF_FORMAT_PCM_16 || sub == SF_FORMAT_PCM_24 || sub == SF_FORMAT_PCM_32) &&
           (format & SF_FORMAT_ENDMASK) != SF_ENDIAN_BIG;
}

// Writer over one SNDFILE handle on the caller's descriptor. Samples arrive as doubles through
// write, or already packed by encodeChannels and handed to writeEncoded or writeEncodedAt. The
// destructor only closes the handle of an output that was given up; errors while closing are
// reported by finish alone.
class SndfileWriter : public AudioWriter {
  public:
    ~SndfileWriter() override {
        if (file_) sf_close(file_);
    }
    bool open(int fd, const std::string& name, const StreamInfo& stream, std::string* error) {
        SF_INFO info{};
        info.samplerate = stream.sampleRate;
        info.channels = stream.channels;
        info.format = FormatWord(stream.format);
        name_ = name;
        // A layout, or more than two channels, needs WAVE_FORMAT_EXTENSIBLE in a WAV.
        const std::vector<int> positions = PositionsOf(stream.channelMask, stream.channels);
        if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV &&
            (!positions.empty() || stream.channels > 2))
            info.format = SF_FORMAT_WAVEX | (info.format & SF_FORMAT_SUBMASK);
        // A WAV's sizes are 32 bits: an output that may pass the limit is written as RF64,
        // which libsndfile turns back into a plain WAV when it ends below 4 GiB.
        const int major = info.format & SF_FORMAT_TYPEMASK;
        bool downgrade = false;
        if ((major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX) && IsRegularFd(fd)) {
            // For 16-bit stereo a frame is 2 * 2 = 4 bytes, so with the normal limit 4294966271 /
            // 4 = 1073741567 frames fit. The lower bounds keep the divisor above zero.
            const uint64_t frameBytes = uint64_t(std::max(info.channels, 1)) *
                                        uint64_t(std::max(PcmBits(info.format), 8) / 8);
            // An unknown length counts as one that does not fit, because the header type has to be
            // settled before the first sample.
            const bool fits =
                stream.frames >= 0 && uint64_t(stream.frames) <= WavLimit / frameBytes;
            if (!fits) {
                info.format = SF_FORMAT_RF64 | (info.format & SF_FORMAT_SUBMASK);
                // Only an output of unknown length may shrink back to a plain WAV at the end. One
                // known to be too long stays RF64.
                downgrade = stream.frames < 0;
            } else {
                // The announced length fits, but the input may deliver more than it said. The
                // capacity is kept so that each write can be checked against it.
                wavLimitFrames_ = static_cast<int64_t>(WavLimit / frameBytes);
            }
        }
        if (info.channels <= 0 || !sf_format_check(&info)) {
            *error = "cannot write " + name + ": " + DescribeFormat(stream.format) +
                     " with this channel count or rate is not a format libsndfile writes";
            return false;
        }
        // SF_FALSE keeps the descriptor the caller's: finish closes the handle, and the caller
        // closes the file afterwards.
        file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
        if (!file_) {
            *error = "cannot write " + name + ": " + sf_strerror(nullptr);
            return false;
        }
        if (downgrade) sf_command(file_, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
        // Containers without channel positions (FLAC, AIFF) refuse this; theirs then follow
        // the channel count.
        if (!positions.empty())
            sf_command(file_, SFC_SET_CHANNEL_MAP_INFO, const_cast<int*>(positions.data()),
                       int(positions.size() * sizeof(int)));
        // Before any sample: the record goes into the header.
        const int written = info.format & SF_FORMAT_TYPEMASK;
        if (written == SF_FORMAT_WAV || written == SF_FORMAT_WAVEX || written == SF_FORMAT_RF64)
            SetBroadcastInfo(file_, stream.broadcastInfo);
        // Containers without them (FLAC, Ogg, CAF) refuse these and go without.
        if (!stream.cues.empty())
            sf_command(file_, SFC_SET_CUE, const_cast<uint8_t*>(stream.cues.data()),
                       int(stream.cues.size()));
        // An input without an instrument leaves the vector empty, which fails this test. Only a
        // complete record is handed to libsndfile as one.
        if (stream.instrument.size() == sizeof(SF_INSTRUMENT))
            sf_command(file_, SFC_SET_INSTRUMENT, const_cast<uint8_t*>(stream.instrument.data()),
                       int(stream.instrument.size()));
        channels_ = info.channels;
        bits_ = PcmBits(info.format);
        raw_ = RawWavFormat(info.format);
        seekable_ = IsRegularFd(fd);
        if (bits_) sf_command(file_, SFC_SET_NORM_DOUBLE, nullptr, SF_FALSE);
        sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
        // libsndfile's string fields where TagLib does not carry the tags.
        if (TagKindOf(stream.format) == TagKind::None) {
            for (const AudioTag& t : stream.tags)
                sf_set_string(file_, t.id, t.text.c_str());
        }
        return true;
    }
    bool write(const double* x, int64_t frames, std::string* error) override {
        // Floating-point and lossy outputs take the doubles directly; nothing is rounded here and
        // no clipping is counted.
        if (!bits_) return writeFrames(x, frames, false, error);
        // Handed over as the top bits of 32-bit integers, which libsndfile only packs (its
        // own conversion of doubles truncates).
        const size_t n = static_cast<size_t>(frames) * static_cast<size_t>(channels_);
        ints_.resize(n);
        Rounding r(bits_);
        int32_t* out = ints_.data();
        // At 16 bits, 0.5 rounds to 16384 and is shifted by 16 to 1073741824, half of the 32-bit
        // range. The shift is done unsigned because moving a negative signed value left is
        // undefined before C++20.
        for (size_t i = 0; i < n; ++i)
            out[i] = static_cast<int32_t>(static_cast<uint32_t>(r.round(x[i])) << r.shift);
        if (!writeFrames(ints_.data(), frames, false, error)) return false;
        // Clipped samples are added only once their block is written.
        clipped_ += r.clipped;
        return true;
    }
    // The integer types of a little-endian WAV are written as their bytes, packed here;
    // other integer outputs as libsndfile's 32-bit integers, floating-point ones as doubles.
    int encodedBytes() const override {
        // Bytes for each sample of a packed block, which callers need to size their buffer: 3 for
        // a 24-bit WAV, 4 for 24-bit FLAC and 8 for a floating-point output.
        return raw_ ? bits_ / 8 : bits_ ? int(sizeof(int32_t)) : int(sizeof(double));
    }
    int64_t encodeChannels(const double* const* planar, int channels, int first, int count,
                           int64_t frames, uint8_t* out) const override {
        if (!bits_)
            return AudioWriter::encodeChannels(planar, channels, first, count, frames, out);
        // libsndfile takes 32-bit integers in the machine's order: little-endian here.
        static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "integers laid out LSB first");
        // The output pointer starts at this group's first sample within a frame, so several groups
        // of channels can fill one interleaved block: at 3 bytes a sample, channel 2 begins at
        // byte 6. The clipped count is returned and not added to clipped_, so encoding changes no
        // state of the writer; writeEncoded adds it later.
        const int width = raw_ ? bits_ / 8 : 4;
        return EncodeChannelIntegers(planar, count, channels, frames, bits_, width,
                                     raw_ ? 0 : 32 - bits_, 0, out + size_t(first) * width);
    }
    // The block must come from this writer's encodeChannels, since raw_ and bits_ decide how its
    // bytes are understood.
    bool writeEncoded(const uint8_t* data, int64_t frames, int64_t clipped,
                      std::string* error) override {
        if (!writeFrames(data, frames, raw_, error)) return false;
        clipped_ += clipped;
        return true;
    }
    // A frame can be placed on its own only if it has a fixed size in the file and the file can be
    // moved about in.
    bool positioned() const override { return raw_ && seekable_; }
    // libsndfile places the bytes (sf_seek in write mode, then sf_write_raw), so that its
    // header counts up to the furthest frame written. Its header is written out first:
    // libsndfile writes the records set after opening (bext, cues) at the first write,
    // and that write has to find the file at its start.
    bool writeEncodedAt(const uint8_t* data, int64_t frames, int64_t at, int64_t clipped,
                        std::string* error) override {
        if (!positioned()) return AudioWriter::writeEncodedAt(data, frames, at, clipped, error);
        if (!headerWritten_) {
            sf_command(file_, SFC_UPDATE_HEADER_NOW, nullptr, 0);
            headerWritten_ = true;
        }
        // The furthest frame counts here, not the sum of what was written, because blocks may
        // arrive in any order.
        if (wavLimitFrames_ >= 0 && at + frames > wavLimitFrames_) {
            *error = "cannot write " + name_ + ": this WAV cannot take more than 4 GiB";
            return false;
        }
        const sf_count_t bytes = sf_count_t(frames) * channels_ * (bits_ / 8);
        if (sf_seek(file_, at, SEEK_SET | SFM_WRITE) != at ||
            sf_write_raw(file_, data, bytes) != bytes) {
            *error = "cannot write " + name_ + ": " + sf_strerror(file_);
            return false;
        }
        // Keeps the furthest end: a block at 4096 followed by one at 0, both of 4096 frames,
        // leaves 8192.
        written_ = std::max(written_, at + frames);
        clipped_ += clipped;
        return true;
    }
    bool finish(std::string* error) override {
        // Closing completes the header, so it can still fail, on a full disk for instance. The
        // pointer is cleared at once, which keeps the destructor from closing the handle again,
        // and the text comes from the status because there is no handle left to ask.
        int status = sf_close(file_);
        file_ = nullptr;
        if (status != 0) {
            *error = "cannot write " + name_ + ": " + sf_error_number(status);
            return false;
        }
        return true;
    }
    int64_t clipped() const override { return clipped_; }

  private:
    // To the nearest integer of `bits` bits (ties to even), clipped to its range and counted.
    // Held within a step of the range first (NaN below it), where adding and taking away
    // 1.5 * 2^52 rounds as nearbyint does in the default rounding mode: no branches.
    struct Rounding {
        // At 16 bits the scale is 32768, the range -32768 to 32767 and the shift 16, which brings
        // the result to the top of a 32-bit integer.
        explicit Rounding(int bits)
            : scale(std::ldexp(1.0, bits - 1)), low(-scale), high(scale - 1),
              shift(static_cast<unsigned>(32 - bits)) {}
        int32_t round(double x) {
            // Between 2^52 and 2^53 neighbouring doubles lie 1 apart, so adding this constant
            // drops the fraction and subtracting it gives back the rounded value. The compiler
            // must keep both operations; options that let it rearrange floating-point sums would
            // remove the rounding.
            constexpr double kShift = 6755399441055744.0;
            double v = x * scale;
            // Every comparison with NaN is false, so NaN takes low - 1 and ends as the lowest
            // value, counted as clipped. The order of the operands matters for this.
            v = v >= low - 1 ? v : low - 1;
            v = v <= high + 1 ? v : high + 1;
            v = (v + kShift) - kShift;
            // The range is tested after rounding. At 16 bits, 32767.4 rounds to 32767 and is not
            // clipped, while 32767.5 rounds to the even 32768, is brought back to 32767 and
            // counts. Full scale, 1.0, gives 32768 and counts too.
            const bool under = v < low, over = v > high;
            clipped += int64_t(under) + int64_t(over);
            v = under ? low : v;
            v = over ? high : v;
            return static_cast<int32_t>(v);
        }
        double scale, low, high;
        unsigned shift;
        int64_t clipped = 0;
    };

    // Frames as the file's bytes (`raw`), else as 32-bit integers or doubles.
    bool writeFrames(const void* data, int64_t frames, bool raw, std::string* error) {
        // Tested before anything is handed over, so a block that would pass the limit is refused
        // whole and not written in part.
        if (wavLimitFrames_ >= 0 && written_ + frames > wavLimitFrames_) {
            *error = "cannot write " + name_ +
                     ": the input holds more than its header said, "
                     "and this WAV cannot take more than 4 GiB";
            return false;
        }
        written_ += frames;
        sf_count_t done;
        if (raw) {
            const sf_count_t bytes = sf_count_t(frames) * channels_ * (bits_ / 8);
            // A short raw write is turned into 0 frames, so that the one comparison below serves
            // the three ways of writing.
            done = sf_write_raw(file_, data, bytes) == bytes ? frames : 0;
        } else if (bits_) {
            done = sf_writef_int(file_, static_cast<const int*>(data), frames);
        } else {
            done = sf_writef_double(file_, static_cast<const double*>(data), frames);
        }
        if (done != frames) {
            *error = "cannot write " + name_ + ": " + sf_strerror(file_);
            return false;
        }
        return true;
    }

    SNDFILE* file_ = nullptr;
    std::string name_;
    int channels_ = 0;
    // Integer width in the file, or 0 for floating-point and lossy outputs, which take doubles.
    int bits_ = 0;
    bool raw_ = false; // integers written as the file's own bytes
    bool seekable_ = false;
    bool headerWritten_ = false;
    int64_t clipped_ = 0;
    // Scratch for write, kept so that later blocks reuse the memory.
    std::vector<int32_t> ints_;
    // Frames written front to back, or the furthest end reached when blocks are placed by
    // position; it is compared with wavLimitFrames_.
    int64_t written_ = 0;
    int64_t wavLimitFrames_ = -1; // a plain WAV's capacity, -1 when not a plain WAV
};
#endif

// The built-in codec's encoding and container for a format, when it writes it.
bool BuiltInLayout(const AudioFormat& format, WavEncoding* e, WavContainer* c) {
#if FILTERHOST_HAVE_SNDFILE
    // A libsndfile word is taken apart into the two values. Containers such as FLAC, AIFF and RF64
    // return false, and so does a WAV with a compressed subtype, where *c is already set; the
    // outputs therefore count only on true.
    if (format.native) {
        const int major = format.native & SF_FORMAT_TYPEMASK;
        if (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX)
            *c = WavContainer::Wav;
        else if (major == SF_FORMAT_W64)
            *c = WavContainer::Wave64;
        else if (major == SF_FORMAT_RAW && (format.native & SF_FORMAT_ENDMASK) != SF_ENDIAN_BIG)
            *c = WavContainer::Raw;
        else
            return false;
        return WavEncodingOf(format.native, e);
    }
#endif
    *e = format.encoding;
    *c = format.container;
    return true;
}

} // namespace

std::unique_ptr<AudioReader> AudioReader::Open(const std::string& path, std::string* error,
                                               filterfiles::Accept accept, const RawLayout* raw) {
#if FILTERHOST_HAVE_SNDFILE
    // With libsndfile, everything except raw PCM goes to it, standard input included. The built-in
    // reader below serves raw layouts and builds without the library.
    if (!raw) {
        auto r = std::make_unique<SndfileReader>();
        if (!r->open(path, error, accept)) return nullptr;
        return r;
    }
#endif
    std::FILE* f = nullptr;
    if (path == "-") {
#if defined(_WIN32)
        // In text mode Windows would change line-end bytes and stop at a Ctrl-Z byte, both of
        // which occur in samples.
        _setmode(_fileno(stdin), _O_BINARY);
#endif
        f = stdin;
    } else {
        filterfiles::Opened opened;
        f = filterfiles::OpenFileForReading(path.c_str(), accept, &opened);
        if (!f) {
            *error = "cannot read " + path + ": " + filterfiles::Describe(opened);
            return nullptr;
        }
    }
    auto r = std::make_unique<WavStreamReader>();
    // Standard input is passed as not owned, so the reader leaves it open.
    if (!r->open(f, f != stdin, path == "-" ? "standard input" : path, raw, error)) return nullptr;
    return r;
}

// Reads interleaved samples through read and spreads them over the channels. A result of 0 or -1
// skips the loops and is returned unchanged. Each channel needs room for `frames` samples.
int64_t AudioReader::readPlanar(double* const* planar, int64_t frames, std::string* error) {
    const int channels = info_.channels;
    // One channel is already planar, so it is read straight into its place without the buffer.
    if (channels == 1) return read(planar[0], frames, error);
    const size_t samples = static_cast<size_t>(frames) * static_cast<size_t>(channels);
    // The buffer grows when needed and is not shrunk, so equal blocks allocate once.
    if (interleaved_.size() < samples) interleaved_.resize(samples);
    const int64_t n = read(interleaved_.data(), frames, error);
    const double* v = interleaved_.data();
    if (channels == 2) {
        double* x = planar[0];
        double* y = planar[1];
        for (int64_t i = 0; i < n; ++i) {
            x[i] = v[2 * i];
            y[i] = v[2 * i + 1];
        }
        return n;
    }
    for (int ch = 0; ch < channels; ++ch) {
        double* x = planar[ch];
        for (int64_t i = 0; i < n; ++i)
            x[i] = v[i * channels + ch];
    }
    return n;
}

// The general form of a packed block is interleaved doubles, so `out` must be aligned for them and
// hold 8 bytes a sample. With 6 channels, first 2 and count 2, slots 2 and 3 of each frame are
// filled and the others left to further calls. Nothing is clipped here, hence 0.
int64_t AudioWriter::encodeChannels(const double* const* planar, int channels, int first,
                                    int count, int64_t frames, uint8_t* out) const {
    double* x = reinterpret_cast<double*>(out) + first;
    for (int64_t i = 0; i < frames; ++i, x += channels)
        for (int k = 0; k < count; ++k)
            x[k] = planar[k][i];
    return 0;
}

// Fits the encodeChannels above: the bytes are the doubles it stored and go back to write as such.
// The clipped count is dropped because that encoder returns 0.
bool AudioWriter::writeEncoded(const uint8_t* data, int64_t frames, int64_t,
                               std::string* error) {
    return write(reinterpret_cast<const double*>(data), frames, error);
}

// Refusal for writers that do not place blocks by position; SndfileWriter also falls back on it
// when positioned() is false.
bool AudioWriter::writeEncodedAt(const uint8_t*, int64_t, int64_t, int64_t, std::string* error) {
    *error = "this output is written front to back only";
    return false;
}

bool AudioReader::seek(int64_t, std::string* error) {
    *error = "this input is read front to back only";
    return false;
}

// Null without a message, meaning that there is no second reader and the caller has to share this
// one.
std::unique_ptr<AudioReader> AudioReader::openAgain(std::string*) const {
    return nullptr;
}

// Answers from the descriptor and format alone, before a writer exists. A format without a
// libsndfile word gives false.
bool WritesPositioned(int fd, const AudioFormat& format) {
#if FILTERHOST_HAVE_SNDFILE
    return IsRegularFd(fd) && format.native && RawWavFormat(format.native);
#else
    (void)fd;
    (void)format;
    return false;
#endif
}

std::unique_ptr<AudioWriter> AudioWriter::Open(int fd, const std::string& name,
                                               const StreamInfo& info, std::string* error) {
    const bool regular = IsRegularFd(fd);
    WavEncoding e = WavEncoding::Float32;
    WavContainer c = WavContainer::Wav;
    const bool builtIn = BuiltInLayout(info.format, &e, &c);
    // Tested before any writer is made, so a pipe gets a message with usable alternatives instead
    // of a failure in the middle of the output.
    if (!regular && !CanStream(info.format)) {
        *error = "cannot write " + name + ": " + StreamRefusal(info.format);
        return nullptr;
    }
#if FILTERHOST_HAVE_SNDFILE
    // libsndfile writes files, and AU on pipes; it cannot write WAV, Wave64 or raw PCM
    // without rewinding, so the built-in writer streams those.
    if (regular || !builtIn) {
        auto w = std::make_unique<SndfileWriter>();
        if (!w->open(fd, name, info, error)) return nullptr;
        return w;
    }
#endif
    if (!builtIn) {
        *error = "cannot write " + name + ": " + DescribeFormat(info.format) +
                 " is not a format this build writes";
        return nullptr;
    }
    auto w = std::make_unique<WavStreamWriter>();
    if (!w->open(fd, name, info, e, c, error)) return nullptr;
    return w;
}

// The built-in codec can write its formats without going back; beyond those only AU is accepted. A
// format without a libsndfile word is answered by the first test, so `native` is set when AU is
// looked for.
bool CanStream(const AudioFormat& format) {
    WavEncoding e;
    WavContainer c;
    if (BuiltInLayout(format, &e, &c)) return true;
#if FILTERHOST_HAVE_SNDFILE
    return (format.native & SF_FORMAT_TYPEMASK) == SF_FORMAT_AU;
#else
    return false;
#endif
}

std::string StreamRefusal(const AudioFormat& format) {
    const std::string what = DescribeFormat(format) + " cannot be written to a pipe or device";
#if FILTERHOST_HAVE_SNDFILE
    // A WAV, Wave64 or raw format lands here because of its sample type or byte order, since the
    // plain ones can be streamed. The advice is therefore to change the samples with --bits, not
    // the container.
    const int major = format.native & SF_FORMAT_TYPEMASK;
    if (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_W64 ||
        major == SF_FORMAT_RAW)
        return what + " (name a file, or use --bits 8, 16, 24, 32, float or double" +
               (major == SF_FORMAT_RAW ? std::string(")") : std::string(", or --type au)"));
#endif
    return what + " (name a file, or use --type wav, w64, au or raw)";
}

// None means that the tags do not go through TagLib, either because the build lacks it or because
// the container is not handled; SndfileWriter then uses libsndfile's string fields. In Ogg the
// codec decides, as Vorbis and Opus keep their tags differently.
TagKind TagKindOf(const AudioFormat& format) {
#if FILTERHOST_HAVE_SNDFILE
    if (!HaveTagLibrary()) return TagKind::None;
    const int word = FormatWord(format);
    switch (word & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
        return TagKind::Wav;
    case SF_FORMAT_AIFF:
        return TagKind::Aiff;
    case SF_FORMAT_FLAC:
        return TagKind::Flac;
    case SF_FORMAT_OGG:
        return (word & SF_FORMAT_SUBMASK) == SF_FORMAT_VORBIS ? TagKind::OggVorbis
               : (word & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS ? TagKind::OggOpus
                                                              : TagKind::None;
    default:
        return TagKind::None;
    }
#else
    (void)format;
    return TagKind::None;
#endif
}

void SetWavLimitForTesting(uint64_t bytes) {
    WavLimit = bytes;
}

bool FormatForType(const std::string& type, const AudioFormat& input, AudioFormat* out,
                   std::string* error) {
    std::string name = type;
    for (char& ch : name)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
#if FILTERHOST_HAVE_SNDFILE
    // The type is turned into a made-up file name, so that --type and an output name's extension
    // choose the sample type by the same rules in FormatForName.
    const char* extension = name == "wav"    ? "out.wav"
                            : name == "w64"  ? "out.w64"
                            : name == "au"   ? "out.au"
                            : name == "raw"  ? "out.raw"
                            : name == "flac" ? "out.flac"
                                             : nullptr;
    if (extension && FormatForName(extension, input, out)) return true;
    *error = "unknown --type \"" + type + "\" (wav, w64, au, raw, flac)";
    return false;
#else
    WavEncoding e;
    WavContainer c;
    if (!BuiltInLayout(input, &e, &c)) e = WavEncoding::Float32;
    if (name != "wav" && name != "w64" && name != "raw") {
        *error = "this build of filterhost writes --type wav, w64 or raw, not \"" + type + "\"";
        return false;
    }
    out->native = 0;
    out->encoding = e;
    out->container = name == "w64"   ? WavContainer::Wave64
                     : name == "raw" ? WavContainer::Raw
                                     : WavContainer::Wav;
    return true;
#endif
}

// 0 for floating-point and compressed formats.
int IntegerBits(const AudioFormat& format) {
#if FILTERHOST_HAVE_SNDFILE
    if (format.native) return PcmBits(format.native);
#endif
    return EncodingBits(format.encoding);
}

// Picks the format for an output name, starting from the input's. It returns false for a name
// without an extension, an unknown one, or a container that takes none of the sample types tried.
bool FormatForName(const std::string& path, const AudioFormat& input, AudioFormat* out) {
    const std::string ext = Extension(path);
    if (ext.empty()) return false;
#if FILTERHOST_HAVE_SNDFILE
    int major = 0;
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof(count));
    for (int i = 0; i < count && !major; ++i) {
        SF_FORMAT_INFO f{};
        // libsndfile takes the index in the `format` field and replaces it with the container's
        // word. The loop ends at the first entry whose extension matches.
        f.format = i;
        if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &f, sizeof(f)) == 0 && f.extension &&
            ext == f.extension)
            major = f.format;
    }
    // Names the table lists under another extension.
    if (ext == "aif" || ext == "aifc") major = SF_FORMAT_AIFF;
    if (ext == "ogg" || ext == "opus") major = SF_FORMAT_OGG;
    if (ext == "mp3" || ext == "mp2") major = SF_FORMAT_MPEG;
    if (!major) return false;
    const int word = FormatWord(input);
    // The same container keeps the input's format untouched, sample type included.
    if ((word & SF_FORMAT_TYPEMASK) == major) {
        *out = input;
        return true;
    }
    // A common rate and one channel, so that the check is about container and sample type only.
    // SndfileWriter::open repeats it with the real values.
    SF_INFO check{};
    check.samplerate = 44100;
    check.channels = 1;
    // The input's sample type if the container takes it, else the nearest it does:
    // floating-point becomes 24-bit where it cannot stay (FLAC, as sox does).
    const int sub = word & SF_FORMAT_SUBMASK;
    const int bits = sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE ? 24 : PcmBits(word);
    // Lossy containers: the codec the extension names.
    const int lossy = ext == "opus"  ? SF_FORMAT_OPUS
                      : ext == "mp2" ? SF_FORMAT_MPEG_LAYER_II
                      : ext == "mp3" ? SF_FORMAT_MPEG_LAYER_III
                                     : SF_FORMAT_VORBIS;
    // A lossy codec is never carried into another container: libsndfile's format check
    // passes WAV with MPEG Layer III, which it cannot write. Its decoded samples become
    // 16-bit PCM there, as they would for ffmpeg.
    const bool lossyInput = sub == SF_FORMAT_VORBIS || sub == SF_FORMAT_OPUS ||
                            sub == SF_FORMAT_MPEG_LAYER_I || sub == SF_FORMAT_MPEG_LAYER_II ||
                            sub == SF_FORMAT_MPEG_LAYER_III;
    // Tried in order until one is accepted. Float input to FLAC fails as float and becomes 24-bit;
    // unsigned 8-bit input to FLAC fails as such and becomes 16-bit. For Ogg the PCM types are
    // refused, which leads down to Vorbis.
    const int candidates[] = {ext == "opus" ? lossy : lossyInput ? SF_FORMAT_PCM_16 : sub,
                              bits > 16 ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_16,
                              SF_FORMAT_PCM_24,
                              SF_FORMAT_PCM_16,
                              lossy,
                              SF_FORMAT_FLOAT};
    for (int sub : candidates) {
        check.format = major | sub;
        if (sf_format_check(&check)) {
            out->native = check.format;
            WavEncodingOf(check.format, &out->encoding);
            return true;
        }
    }
    return false;
#else
    if (ext != "wav" && ext != "w64" && ext != "raw") return false;
    *out = input;
    out->container = ext == "w64"   ? WavContainer::Wave64
                     : ext == "raw" ? WavContainer::Raw
                                    : WavContainer::Wav;
    // Eight-bit samples in WAV and Wave64 are unsigned, so signed ones, which raw PCM may have,
    // change their encoding here.
    if (out->container != WavContainer::Raw && out->encoding == WavEncoding::PcmS8)
        out->encoding = WavEncoding::PcmU8;
    return true;
#endif
}

bool FormatWithBits(const AudioFormat& format, const std::string& bits, AudioFormat* out,
                    std::string* error) {
#if FILTERHOST_HAVE_SNDFILE
    const int word = FormatWord(format);
    const int major = word & SF_FORMAT_TYPEMASK;
    // 0 stays for a text that is none of the known depths and is reported as such below.
    int sub = 0;
    // Eight bits are unsigned in WAV and Wave64; the other containers are asked for the signed
    // kind.
    if (bits == "8")
        sub = major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_W64
                  ? SF_FORMAT_PCM_U8
                  : SF_FORMAT_PCM_S8;
    else if (bits == "16")
        sub = SF_FORMAT_PCM_16;
    else if (bits == "24")
        sub = SF_FORMAT_PCM_24;
    else if (bits == "32")
        sub = SF_FORMAT_PCM_32;
    else if (bits == "float")
        sub = SF_FORMAT_FLOAT;
    else if (bits == "double")
        sub = SF_FORMAT_DOUBLE;
    SF_INFO check{};
    check.samplerate = 44100;
    check.channels = 1;
    check.format = major | sub;
    if (!sub || !sf_format_check(&check)) {
        AudioFormat container{major, WavEncoding::Float32};
        std::string name = DescribeFormat(container);
        // The description is cut at the comma, which leaves the container's name for the message.
        name = name.substr(0, name.find(','));
        *error = name + " cannot hold " + bits + (sub ? "-bit samples" : " (--bits)");
        if (bits == "float" || bits == "double")
            *error = name + " cannot hold " + bits + " samples";
        return false;
    }
    out->native = check.format;
    WavEncodingOf(check.format, &out->encoding);
    return true;
#else
    (void)format;
    WavEncoding e;
    if (!EncodingForBits(bits, &e)) {
        *error = "this build of filterhost writes WAV with 8, 16, 24 or 32 bits, float or "
                 "double, not " +
                 bits;
        return false;
    }
    out->native = 0;
    out->container = format.container;
    // Raw PCM of 8 bits is signed, the same choice as in the libsndfile branch above.
    if (e == WavEncoding::PcmU8 && format.container == WavContainer::Raw) e = WavEncoding::PcmS8;
    out->encoding = e;
    return true;
#endif
}

// ---- Whole files ------------------------------------------------------------------------

bool HaveSndfile() {
    return FILTERHOST_HAVE_SNDFILE != 0;
}

// Reads 4096 frames at a time until read returns 0, without relying on the declared length, which
// may be unknown or wrong. *out is filled only after the whole file was read, so a failure leaves
// it as it was.
bool ReadAudio(const std::string& path, Audio* out, std::string* error) {
    auto reader = AudioReader::Open(path, error);
    if (!reader) return false;
    const StreamInfo& info = reader->info();
    std::vector<double> x, block(static_cast<size_t>(4096) * static_cast<size_t>(info.channels));
    for (;;) {
        int64_t n = reader->read(block.data(), 4096, error);
        if (n < 0) return false;
        if (n == 0) break;
        x.insert(x.end(), block.begin(), block.begin() + n * info.channels);
    }
    out->sampleRate = info.sampleRate;
    out->format = info.format;
    out->channels = Deinterleave(x, info.channels);
    return true;
}

bool WriteAudio(const std::string& path, const Audio& audio, std::string* error) {
#if defined(_WIN32)
    int fd = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0666);
#else
    // An existing file is emptied here, before the format is checked.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
#endif
    if (fd < 0) {
        *error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    StreamInfo info;
    info.sampleRate = audio.sampleRate;
    info.channels = static_cast<int32_t>(audio.channels.size());
    info.format = audio.format;
    info.frames = audio.frames();
    bool ok = false;
    // The writer lives inside this block so that it is destroyed before the descriptor is closed.
    // After a failed write its destructor still closes the libsndfile handle, which needs the
    // descriptor open.
    if (auto w = AudioWriter::Open(fd, path, info, error)) {
        std::vector<double> x = Interleave(audio.channels);
        ok = w->write(x.data(), audio.frames(), error) && w->finish(error);
    }
#if defined(_WIN32)
    ok = _close(fd) == 0 && ok;
#else
    // The close stands first so that it happens even when the writing failed. Its own failure
    // counts as well, because some file systems report a write error only then.
    ok = ::close(fd) == 0 && ok;
#endif
    return ok;
}

bool ParseRawLayout(const std::string& text, RawLayout* out, std::string* error) {
    // For "48000,2,s24le" the commas are at 5 and 7. With no comma at all, b takes over npos from
    // a, so one test below covers both missing fields. Text after a third comma stays part of the
    // encoding and is refused there.
    const size_t a = text.find(','), b = a == std::string::npos ? a : text.find(',', a + 1);
    auto bad = [&](const std::string& why) {
        *error = "bad value \"" + text + "\" for --raw: " + why +
                 " (RATE,CHANNELS,ENCODING as in 48000,2,s24le; encodings s8, u8, s16le, "
                 "s24le, s32le, f32le, f64le)";
        return false;
    };
    if (b == std::string::npos) return bad("three fields are needed");
    // Takes decimal numbers from 1 to `high`. errno catches values too large for long long, *end
    // catches trailing characters such as the k in "48k", and the range test comes before the cast
    // to 32 bits.
    auto number = [](const std::string& t, long long high, int32_t* v) {
        char* end = nullptr;
        errno = 0;
        long long n = std::strtoll(t.c_str(), &end, 10);
        if (t.empty() || errno || *end || n < 1 || n > high) return false;
        *v = static_cast<int32_t>(n);
        return true;
    };
    // Filled locally first, so *out changes only when the three fields are valid.
    RawLayout r;
    if (!number(text.substr(0, a), 10000000, &r.sampleRate)) return bad("the rate");
    if (!number(text.substr(a + 1, b - a - 1), 65535, &r.channels)) return bad("the channels");
    std::string e = text.substr(b + 1);
    for (char& ch : e)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    static const struct {
        const char* name;
        WavEncoding encoding;
    } kEncodings[] = {{"s8", WavEncoding::PcmS8},     {"u8", WavEncoding::PcmU8},
                      {"s16le", WavEncoding::Pcm16},  {"s24le", WavEncoding::Pcm24},
                      {"s32le", WavEncoding::Pcm32},  {"f32le", WavEncoding::Float32},
                      {"f64le", WavEncoding::Float64}};
    for (const auto& k : kEncodings) {
        if (e == k.name) {
            r.encoding = k.encoding;
            *out = r;
            return true;
        }
    }
    return bad("the encoding");
}

// Container and sample type in libsndfile's words, such as "WAV (Microsoft), Signed 16 bit PCM". A
// word without a subtype gives the container alone, which the error messages above make use of; a
// word libsndfile cannot name gives "audio".
std::string DescribeFormat(const AudioFormat& format) {
#if FILTERHOST_HAVE_SNDFILE
    int word = FormatWord(format);
    SF_FORMAT_INFO major{}, sub{};
    major.format = word & SF_FORMAT_TYPEMASK;
    sub.format = word & SF_FORMAT_SUBMASK;
    std::string text;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof(major)) == 0 && major.name)
        text = major.name;
    if (sub.format && sf_command(nullptr, SFC_GET_FORMAT_INFO, &sub, sizeof(sub)) == 0 && sub.name)
        text += (text.empty() ? "" : ", ") + std::string(sub.name);
    return text.empty() ? std::string("audio") : text;
#else
    const char* container = format.container == WavContainer::Wave64 ? "Wave64 "
                            : format.container == WavContainer::Raw  ? "raw "
                                                                     : "WAV ";
    return container + std::string(WavEncodingName(format.encoding));
#endif
}

} // namespace filterhost
