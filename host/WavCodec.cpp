/*
 * Turns RIFF/WAVE bytes into interleaved doubles and back. ReadWav walks the chunks until it meets
 * the sample data; the format chunk, which must come earlier, settles the encoding that picks the
 * branch of DecodeSample. WriteWav works out the sizes first, builds the header in memory, then
 * encodes the samples block by block through EncodeSample. Bytes are joined and split by shifts,
 * so the host's byte order does not matter. Nothing is kept between calls.
 */
#include "WavCodec.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace filterhost {

namespace {

constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagFloat = 3;
constexpr uint16_t kTagExtensible = 0xFFFE;

// unique_ptr calls this only for a non-null pointer, so a failed fopen never reaches fclose, and
// every early return closes the file.
struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

uint32_t Le32(const uint8_t* p) {
    // Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more would not
    // fit after the shift by 24.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}

// Keeps only the low 16 bits of x; higher bits are dropped silently.
void Put16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
    Put16(v, x & 0xFFFF);
    Put16(v, x >> 16);
}
void PutTag(std::vector<uint8_t>& v, const char* tag) {
    v.insert(v.end(), tag, tag + 4);
}

int BytesOf(WavEncoding e) {
    switch (e) {
    case WavEncoding::Pcm16:
        return 2;
    case WavEncoding::Pcm24:
        return 3;
    case WavEncoding::Pcm32:
        return 4;
    case WavEncoding::Float32:
        return 4;
    case WavEncoding::Float64:
        return 8;
    }
    return 0;
}

bool IsFloat(WavEncoding e) {
    return e == WavEncoding::Float32 || e == WavEncoding::Float64;
}

double DecodeSample(const uint8_t* p, WavEncoding e) {
    switch (e) {
    case WavEncoding::Pcm16:
        // The cast to int16_t restores the sign: bytes 00 80 give 0x8000, which is -32768 and
        // decodes to -1.0.
        return int16_t(Le16(p)) / 32768.0;
    case WavEncoding::Pcm24: {
        // The three bytes go into the top of the word so that the sample's sign bit becomes the
        // word's, and the shift back extends it: FF FF FF becomes 0xFFFFFF00, or -256, and then
        // -1.
        int32_t v = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8;
        return v / 8388608.0;
    }
    case WavEncoding::Pcm32:
        return int32_t(Le32(p)) / 2147483648.0;
    case WavEncoding::Float32: {
        uint32_t bits = Le32(p);
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    case WavEncoding::Float64: {
        uint64_t bits = uint64_t(Le32(p)) | uint64_t(Le32(p + 4)) << 32;
        double d;
        std::memcpy(&d, &bits, 8);
        return d;
    }
    }
    return 0.0;
}

// Integer samples are rounded to nearest and clipped to the type's range.
int64_t QuantizeSample(double x, int bits) {
    double scale = std::ldexp(1.0, bits - 1);
    double v = std::nearbyint(x * scale);
    if (!(v >= -scale)) v = -scale; // NaN also lands here
    // The positive end is one step short of full scale: at 16 bits, 1.0 scales to 32768 and is
    // stored as 32767, while -1.0 is stored exactly as -32768.
    if (v > scale - 1) v = scale - 1;
    return static_cast<int64_t>(v);
}

void EncodeSample(double x, WavEncoding e, uint8_t* p) {
    switch (e) {
    case WavEncoding::Pcm16: {
        // Conversion to unsigned wraps modulo 2^32, so the low bytes are the two's complement
        // form: -1 is written as FF FF.
        uint32_t v = static_cast<uint32_t>(QuantizeSample(x, 16));
        p[0] = uint8_t(v), p[1] = uint8_t(v >> 8);
        return;
    }
    case WavEncoding::Pcm24: {
        uint32_t v = static_cast<uint32_t>(QuantizeSample(x, 24));
        p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16);
        return;
    }
    case WavEncoding::Pcm32: {
        uint32_t v = static_cast<uint32_t>(QuantizeSample(x, 32));
        for (int i = 0; i < 4; ++i)
            p[i] = uint8_t(v >> (8 * i));
        return;
    }
    case WavEncoding::Float32: {
        // Float samples are not clipped: 1.5 is stored as 1.5. Narrowing from double only rounds
        // to float precision.
        float f = static_cast<float>(x);
        uint32_t v;
        std::memcpy(&v, &f, 4);
        for (int i = 0; i < 4; ++i)
            p[i] = uint8_t(v >> (8 * i));
        return;
    }
    case WavEncoding::Float64: {
        uint64_t v;
        std::memcpy(&v, &x, 8);
        for (int i = 0; i < 8; ++i)
            p[i] = uint8_t(v >> (8 * i));
        return;
    }
    }
}

// Sets *e only when it returns true. Any other pairing of tag and width is refused, 8-bit PCM
// among them.
bool EncodingFor(uint16_t tag, uint16_t bits, WavEncoding* e) {
    if (tag == kTagPcm) {
        if (bits == 16)
            *e = WavEncoding::Pcm16;
        else if (bits == 24)
            *e = WavEncoding::Pcm24;
        else if (bits == 32)
            *e = WavEncoding::Pcm32;
        else
            return false;
        return true;
    }
    if (tag == kTagFloat) {
        if (bits == 32)
            *e = WavEncoding::Float32;
        else if (bits == 64)
            *e = WavEncoding::Float64;
        else
            return false;
        return true;
    }
    return false;
}

} // namespace

const char* WavEncodingName(WavEncoding e) {
    switch (e) {
    case WavEncoding::Pcm16:
        return "PCM 16-bit";
    case WavEncoding::Pcm24:
        return "PCM 24-bit";
    case WavEncoding::Pcm32:
        return "PCM 32-bit";
    case WavEncoding::Float32:
        return "float 32-bit";
    case WavEncoding::Float64:
        return "float 64-bit";
    }
    return "?";
}

// Fills a local WavData and moves it into *out only on success, so a failed read leaves the
// caller's data as it was.
bool ReadWav(const std::string& path, WavData* out, std::string* error) {
    File f(std::fopen(path.c_str(), "rb"));
    if (!f) {
        *error = "cannot open " + path;
        return false;
    }
    uint8_t header[12];
    // Bytes 4 to 7, the RIFF size, are not checked; the chunk sizes alone steer the reading.
    if (std::fread(header, 1, 12, f.get()) != 12 || std::memcmp(header, "RIFF", 4) != 0 ||
        std::memcmp(header + 8, "WAVE", 4) != 0) {
        *error = path + " is not a WAV file";
        return false;
    }
    bool haveFormat = false;
    WavData data;
    uint16_t blockAlign = 0;
    for (;;) {
        uint8_t chunk[8];
        // The end of the file can only be reached here when no data chunk was found, since that
        // chunk returns.
        if (std::fread(chunk, 1, 8, f.get()) != 8) {
            *error = path + (haveFormat ? " has no data chunk" : " has no format chunk");
            return false;
        }
        uint32_t size = Le32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            // The lower bound covers the fields read up to offset 15; the upper one keeps a
            // corrupt size from causing a huge allocation.
            if (size < 16 || size > 1024) {
                *error = path + " has a bad format chunk";
                return false;
            }
            // Chunks are padded to an even length. The pad byte is read along, so a size of 17
            // consumes 18 bytes and the next header starts in the right place.
            std::vector<uint8_t> fmt(size + (size & 1));
            if (std::fread(fmt.data(), 1, fmt.size(), f.get()) != fmt.size()) {
                *error = path + " is truncated";
                return false;
            }
            uint16_t tag = Le16(&fmt[0]);
            uint16_t channels = Le16(&fmt[2]);
            uint32_t rate = Le32(&fmt[4]);
            blockAlign = Le16(&fmt[12]);
            uint16_t bits = Le16(&fmt[14]);
            // The real tag is the first two bytes of the sub-format. In a chunk too short to hold
            // it the tag stays 0xFFFE, which EncodingFor refuses.
            if (tag == kTagExtensible && size >= 40) tag = Le16(&fmt[24]); // sub-format GUID
            if (!EncodingFor(tag, bits, &data.encoding)) {
                *error = path + ": unsupported WAV encoding (format " + std::to_string(tag) + ", " +
                         std::to_string(bits) + " bits)";
                return false;
            }
            // Past this check blockAlign is non-zero, which the division in the data branch relies
            // on, and the rate fits int32_t. Stereo 24-bit, for example, must have a blockAlign of
            // 6.
            if (channels == 0 || rate == 0 || rate > 0x7FFFFFFF ||
                blockAlign != channels * BytesOf(data.encoding)) {
                *error = path + " has a bad format chunk";
                return false;
            }
            data.channels = channels;
            data.sampleRate = static_cast<int32_t>(rate);
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) {
                *error = path + ": data chunk before the format chunk";
                return false;
            }
            // A size beyond the end of the file (streamed files) means "up to the end".
            long here = std::ftell(f.get());
            std::fseek(f.get(), 0, SEEK_END);
            long end = std::ftell(f.get());
            std::fseek(f.get(), here, SEEK_SET);
            uint64_t available = end > here ? uint64_t(end - here) : 0;
            uint64_t bytes = std::min<uint64_t>(size, available);
            // An incomplete last frame is dropped: 10 bytes at a blockAlign of 4 give 2 frames.
            uint64_t frames = bytes / blockAlign;
            std::vector<uint8_t> raw(static_cast<size_t>(frames * blockAlign));
            if (std::fread(raw.data(), 1, raw.size(), f.get()) != raw.size()) {
                *error = path + " is truncated";
                return false;
            }
            int width = BytesOf(data.encoding);
            size_t n = static_cast<size_t>(frames) * data.channels;
            data.interleaved.resize(n);
            for (size_t i = 0; i < n; ++i)
                data.interleaved[i] = DecodeSample(&raw[i * width], data.encoding);
            *out = std::move(data);
            // Reading stops at the first data chunk; whatever follows it is ignored.
            return true;
        } else {
            // Other chunks are skipped together with their pad byte.
            if (std::fseek(f.get(), long(size) + long(size & 1), SEEK_CUR) != 0) {
                *error = path + " is truncated";
                return false;
            }
        }
    }
}

bool WriteWav(const std::string& path, const WavData& data, std::string* error) {
    if (data.channels <= 0 || data.channels > 0xFFFF || data.sampleRate <= 0) {
        *error = "cannot write " + path + ": bad channel count or sample rate";
        return false;
    }
    const int width = BytesOf(data.encoding);
    const uint64_t frames = static_cast<uint64_t>(data.frames());
    const uint64_t dataBytes = frames * data.channels * width;
    const bool isFloat = IsFloat(data.encoding);
    const uint32_t fmtSize = isFloat ? 18 : 16;
    const uint32_t factSize = isFloat ? 12 : 0;
    // Counts everything after the first 8 bytes of the file. Two stereo Float32 frames hold 16
    // data bytes, so it is 4 + 26 + 12 + 8 + 16 = 66. One mono 24-bit frame has 3 data bytes and a
    // pad: 4 + 24 + 8 + 3 + 1 = 40.
    const uint64_t riffSize = 4 + (8 + fmtSize) + factSize + 8 + dataBytes + (dataBytes & 1);
    // Tested before the file is opened, so a refused write leaves an existing file untouched.
    if (riffSize > 0xFFFFFFFFull) {
        *error = "cannot write " + path + ": too long for a WAV file";
        return false;
    }
    std::vector<uint8_t> h;
    PutTag(h, "RIFF");
    Put32(h, static_cast<uint32_t>(riffSize));
    PutTag(h, "WAVE");
    PutTag(h, "fmt ");
    Put32(h, fmtSize);
    Put16(h, isFloat ? kTagFloat : kTagPcm);
    Put16(h, static_cast<uint32_t>(data.channels));
    Put32(h, static_cast<uint32_t>(data.sampleRate));
    Put32(h, static_cast<uint32_t>(data.sampleRate) * data.channels * width);
    Put16(h, static_cast<uint32_t>(data.channels * width));
    Put16(h, static_cast<uint32_t>(width * 8));
    // These fields must agree with fmtSize and factSize above: the 2-byte extension length makes
    // 18 out of 16, and the fact chunk is 8 bytes of header and 4 of frame count.
    if (isFloat) {
        Put16(h, 0); // no extension
        PutTag(h, "fact");
        Put32(h, 4);
        Put32(h, static_cast<uint32_t>(frames));
    }
    PutTag(h, "data");
    Put32(h, static_cast<uint32_t>(dataBytes));

    File f(std::fopen(path.c_str(), "wb"));
    if (!f) {
        *error = "cannot create " + path;
        return false;
    }
    bool ok = std::fwrite(h.data(), 1, h.size(), f.get()) == h.size();
    std::vector<uint8_t> buffer;
    // Bounds the buffer to 512 kB at 8 bytes a sample. A block may end inside a frame, since the
    // samples are simply written in order.
    const size_t chunkSamples = 65536;
    for (size_t i = 0; ok && i < data.interleaved.size(); i += chunkSamples) {
        size_t n = std::min(chunkSamples, data.interleaved.size() - i);
        buffer.resize(n * width);
        for (size_t k = 0; k < n; ++k)
            EncodeSample(data.interleaved[i + k], data.encoding, &buffer[k * width]);
        ok = std::fwrite(buffer.data(), 1, buffer.size(), f.get()) == buffer.size();
    }
    // The pad byte is counted in riffSize but not in the data chunk's own size.
    if (ok && (dataBytes & 1)) ok = std::fputc(0, f.get()) != EOF;
    // Closed by hand because buffered bytes may fail to reach the disk only now, which the deleter
    // would not report. fclose stands first so that it runs even after an earlier error.
    ok = (std::fclose(f.release()) == 0) && ok;
    if (!ok) *error = "cannot write " + path;
    return ok;
}

} // namespace filterhost
