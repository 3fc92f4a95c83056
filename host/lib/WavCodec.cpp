/*
 * Turns WAV bytes into doubles with full scale at 1.0 and back, a block at a time. WavReader::open
 * or openRaw settles the format and how many bytes are left, and read then decodes until that
 * count or the file runs out. A WavWriter goes through open, which writes a header, then write, or
 * encode and writeEncoded, then finish, which pads the data and on a regular file corrects a
 * header whose frame count turned out wrong. The planar encoders round integers in tiles or SSE2
 * groups, with the same rounding and clipping as the sample-by-sample path.
 */
#include "WavCodec.h"

#include "ReadableFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <sys/types.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace filterhost {

namespace {

constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagFloat = 3;
// Not an encoding in itself: the PCM or float tag then sits in the first two bytes of the
// sub-format GUID, where open looks for it and writeHeader puts it.
constexpr uint16_t kTagExtensible = 0xFFFE;

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Built from shifts, so neither the host's byte order nor the alignment of p matters: bytes 78 56
// 34 12 give 0x12345678. The casts keep the top byte from being shifted into the sign of an int.
uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}

// Appends the low 16 bits, low byte first; higher bits of x are dropped, which Put32 relies on to
// split its value in two.
void Put16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
    Put16(v, x & 0xFFFF);
    Put16(v, x >> 16);
}
// Copies exactly four bytes and no terminating NUL, so tag must have at least four characters;
// "fmt " needs its space.
void PutTag(std::vector<uint8_t>& v, const char* tag) {
    v.insert(v.end(), tag, tag + 4);
}

// RIFF sizes are 32 bits; a data size of all ones means "up to the end" (streamed files,
// as ffmpeg writes them), and so does sox's 0x7FFFF000 (the largest size it writes
// before it knows the length).
constexpr uint32_t kOpenSize = 0xFFFFFFFFu;
constexpr uint32_t kSoxOpenSize = 0x7FFFF000u;
// Wave64 sizes are 64 bits and count their chunk's 24-byte header.
constexpr uint64_t kW64OpenSize = 0x7FFFFFFFFFFFFFFFull;

// The sub-format GUID of WAVE_FORMAT_EXTENSIBLE after its first two bytes (the tag), and
// the GUIDs of Wave64's chunks after their first four bytes (the name).
const uint8_t kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                               0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// The outer riff GUID has a tail of its own; the wave, fmt and data GUIDs share kW64ChunkTail.
const uint8_t kW64RiffTail[12] = {0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6,
                                  0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
const uint8_t kW64ChunkTail[12] = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1,
                                   0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};

void Put64(std::vector<uint8_t>& v, uint64_t x) {
    Put32(v, static_cast<uint32_t>(x));
    Put32(v, static_cast<uint32_t>(x >> 32));
}
// Sixteen bytes in all: four from name and twelve from tail, which must point to at least that
// many.
void PutW64Guid(std::vector<uint8_t>& v, const char* name, const uint8_t* tail) {
    PutTag(v, name);
    v.insert(v.end(), tail, tail + 12);
}

// The speaker layout WAVE_FORMAT_EXTENSIBLE names for the usual channel counts (mono,
// stereo, 3.0, quad, 5.0, 5.1, 6.1, 7.1); none for the others.
uint32_t ChannelMask(int32_t channels) {
    // Indexed by the channel count, each mask having one bit set per channel: 0x3F has six. Nine
    // channels or more give 0, a mask that assigns no speakers.
    static const uint32_t masks[] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x13F, 0x63F};
    return channels >= 1 && channels <= 8 ? masks[channels] : 0;
}

// Frame sizes, header fields and buffer lengths are all computed from this width. An encoding
// added without a case here would get 0, and read divides by the frame size.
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
    case WavEncoding::PcmU8:
    case WavEncoding::PcmS8:
        return 1;
    }
    return 0;
}

bool IsFloat(WavEncoding e) {
    return e == WavEncoding::Float32 || e == WavEncoding::Float64;
}

// Integers are divided by 2^(bits - 1), so the lowest code is exactly -1.0 and the highest stays
// just under 1.0: in 16 bits, 32767 gives about 0.99997. Float samples come through unscaled, also
// beyond full scale.
double DecodeSample(const uint8_t* p, WavEncoding e) {
    switch (e) {
    case WavEncoding::PcmU8:
        // Unsigned, with silence at 128: 0 gives -1.0 and 255 gives 127/128.
        return (int(p[0]) - 128) / 128.0;
    case WavEncoding::PcmS8:
        return int8_t(p[0]) / 128.0;
    case WavEncoding::Pcm16:
        return int16_t(Le16(p)) / 32768.0;
    case WavEncoding::Pcm24: {
        // The three bytes are placed at the top of the word so that shifting back by 8 extends the
        // sign: FF FF FF becomes 0xFFFFFF00 and then -1.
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
int64_t QuantizeSample(double x, int bits, int64_t* clipped) {
    // The range is checked after rounding. In 16 bits scale is 32768: a product of 32767.4 rounds
    // to 32767 and is not counted, while 32767.5 goes to the even 32768, is cut to 32767 and
    // counts as clipped.
    double scale = std::ldexp(1.0, bits - 1);
    double v = std::nearbyint(x * scale);
    if (!(v >= -scale)) v = -scale, ++*clipped; // NaN also lands here
    if (v > scale - 1) v = scale - 1, ++*clipped;
    return static_cast<int64_t>(v);
}

// Writes BytesOf(e) bytes at p, low byte first. Integer encodings go through QuantizeSample, which
// adds to *clipped; the float ones keep values beyond full scale and leave the count alone.
void EncodeSample(double x, WavEncoding e, uint8_t* p, int64_t* clipped) {
    switch (e) {
    case WavEncoding::PcmU8:
        // The offset comes after clipping: -128..127 becomes 0..255, with silence at 128.
        p[0] = uint8_t(QuantizeSample(x, 8, clipped) + 128);
        return;
    case WavEncoding::PcmS8:
        p[0] = uint8_t(int8_t(QuantizeSample(x, 8, clipped)));
        return;
    case WavEncoding::Pcm16: {
        // The conversion to unsigned keeps the two's complement bits, so -1 becomes 0xFFFFFFFF and
        // its low bytes FF FF are the 16-bit -1.
        uint32_t v = static_cast<uint32_t>(QuantizeSample(x, 16, clipped));
        p[0] = uint8_t(v), p[1] = uint8_t(v >> 8);
        return;
    }
    case WavEncoding::Pcm24: {
        uint32_t v = static_cast<uint32_t>(QuantizeSample(x, 24, clipped));
        p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16);
        return;
    }
    case WavEncoding::Pcm32: {
        uint32_t v = static_cast<uint32_t>(QuantizeSample(x, 32, clipped));
        for (int i = 0; i < 4; ++i)
            p[i] = uint8_t(v >> (8 * i));
        return;
    }
    case WavEncoding::Float32: {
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

// Samples EncodeIntegers rounds at a time: a whole tile is one loop of a fixed count,
// which the compiler turns into vector instructions.
constexpr int kEncodeTile = 256;

// A tile's values times 2^(bits - 1), rounded to the nearest integer (ties to even) and
// held to the range of `bits` bits, into `to`; returns how many were outside (NaN counts as
// below). The values are first held within a step of the range (NaN goes to the step below
// it). With SSE2, up to 31 bits, they are then 32-bit integers and the range is checked on
// those; otherwise (32 bits, or a build without SSE2) it is checked on the doubles. Rounding
// is the default mode's, as nearbyint's: SSE2's conversion, or adding and taking away
// 1.5 * 2^52.
int64_t RoundTile(const double* x, int bits, int32_t* to) {
    const double scale = std::ldexp(1.0, bits - 1);
    // One step past each end is enough to keep an outside value recognisable and small enough to
    // convert: in 16 bits, 5.0 is held to 32768, still over the highest value 32767, and so is
    // counted.
    const double below = -scale - 1, above = scale;
#if defined(__SSE2__)
    // At 32 bits `above` is 2^31, which no int32_t can hold, so the conversion could not tell it
    // from the lowest value; that width takes the loop on doubles below.
    if (bits < 32) {
        const int32_t low = static_cast<int32_t>(-scale), high = static_cast<int32_t>(scale - 1);
        const __m128d vs = _mm_set1_pd(scale), vb = _mm_set1_pd(below), va = _mm_set1_pd(above);
        const __m128i vl = _mm_set1_epi32(low), vh = _mm_set1_epi32(high);
        __m128i count = _mm_setzero_si128();
        // Reads and writes kEncodeTile values whatever the caller needs, so x and to must both
        // have room for a whole tile; EncodeInTiles pads a short end for this reason.
        for (int i = 0; i < kEncodeTile; i += 4) {
            // max(v, below) is `below` for NaN: the second operand wins.
            const __m128d a = _mm_min_pd(_mm_max_pd(_mm_mul_pd(_mm_loadu_pd(x + i), vs), vb), va);
            const __m128d b =
                _mm_min_pd(_mm_max_pd(_mm_mul_pd(_mm_loadu_pd(x + i + 2), vs), vb), va);
            // Each conversion leaves its two integers in the low half of a register; joining the
            // low halves puts the four back in order.
            __m128i r = _mm_unpacklo_epi64(_mm_cvtpd_epi32(a), _mm_cvtpd_epi32(b));
            const __m128i under = _mm_cmplt_epi32(r, vl), over = _mm_cmpgt_epi32(r, vh);
            // A comparison gives -1 in the lanes where it holds, so subtracting the masks adds one
            // for each clipped sample.
            count = _mm_sub_epi32(_mm_sub_epi32(count, under), over);
            // A choice without a branch: lanes with the mask set take the limit, the others keep
            // r.
            r = _mm_or_si128(_mm_andnot_si128(under, r), _mm_and_si128(under, vl));
            r = _mm_or_si128(_mm_andnot_si128(over, r), _mm_and_si128(over, vh));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), r);
        }
        alignas(16) int32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), count);
        return int64_t(lanes[0]) + lanes[1] + lanes[2] + lanes[3];
    }
#endif
    constexpr double kShift = 6755399441055744.0;
    int64_t clipped = 0;
    for (int i = 0; i < kEncodeTile; ++i) {
        double v = x[i] * scale;
        // NaN fails the comparison and so takes `below`. Written the other way round, as v < below
        // ? below : v, it would pass through to the integer conversion.
        v = v >= below ? v : below;
        v = v <= above ? v : above;
        // Around kShift neighbouring doubles are 1 apart, so the addition itself rounds to an
        // integer and the subtraction brings it back: 2.5 gives 2 and 3.5 gives 4. The two steps
        // must stay in this order; a build that lets the compiler regroup floating-point
        // arithmetic, such as -ffast-math, could cancel them.
        v = (v + kShift) - kShift;
        const bool under = v < -scale, over = v > scale - 1;
        clipped += int64_t(under) + int64_t(over);
        v = under ? -scale : v;
        v = over ? scale - 1 : v;
        to[i] = static_cast<int32_t>(v);
    }
    return clipped;
}

// `n` rounded values, shifted and offset, as `Width` little-endian bytes each, `stride`
// bytes apart.
template <int Width, bool Plain>
void StoreTile(const int32_t* v, int n, int shift, int offset, size_t stride, uint8_t* out) {
    // Plain leaves the shift and the offset out at compile time. The sums are unsigned, so
    // shifting a negative value or wrapping past zero is well defined: -128 with offset 128 stores
    // 0, and 127 stores 255.
    for (int i = 0; i < n; ++i, out += stride) {
        const uint32_t u = Plain ? static_cast<uint32_t>(v[i])
                                 : (static_cast<uint32_t>(v[i]) << shift) +
                                       static_cast<uint32_t>(offset);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        // On a little-endian host the low bytes of u already lie in file order, so one copy
        // replaces the byte loop. memcpy puts no alignment demand on out, which with several
        // channels or an odd starting address may have none.
        if (Width == 2 || Width == 4) { // one store
            const uint16_t low = static_cast<uint16_t>(u);
            std::memcpy(out, Width == 2 ? static_cast<const void*>(&low) : &u, Width);
            continue;
        }
#endif
        for (int k = 0; k < Width; ++k)
            out[k] = static_cast<uint8_t>(u >> (8 * k));
    }
}

#if defined(__SSE2__)
// Eight values times 2^15, rounded to the nearest integer (ties to even), as 16-bit integers
// held to their range, the samples outside it (NaN as below) counted into `count`'s lanes.
inline __m128i Round8To16(const double* x, __m128i* count) {
    // The same clamp as in RoundTile: one step past either end, so that a clipped sample can still
    // be told from one at the limit when it is counted.
    const __m128d scale = _mm_set1_pd(32768.0), below = _mm_set1_pd(-32769.0),
                  above = _mm_set1_pd(32768.0);
    const __m128i low = _mm_set1_epi32(-32768), high = _mm_set1_epi32(32767);
    __m128i r[2];
    for (int k = 0; k < 2; ++k) {
        // max(v, below) is `below` for NaN: the second operand wins.
        const __m128d a =
            _mm_min_pd(_mm_max_pd(_mm_mul_pd(_mm_loadu_pd(x + 4 * k), scale), below), above);
        const __m128d b =
            _mm_min_pd(_mm_max_pd(_mm_mul_pd(_mm_loadu_pd(x + 4 * k + 2), scale), below), above);
        // r[0] gets samples 0 to 3 and r[1] samples 4 to 7, each still 32 bits wide, which leaves
        // room for -32769 and 32768.
        r[k] = _mm_unpacklo_epi64(_mm_cvtpd_epi32(a), _mm_cvtpd_epi32(b));
        *count = _mm_sub_epi32(_mm_sub_epi32(*count, _mm_cmplt_epi32(r[k], low)),
                               _mm_cmpgt_epi32(r[k], high));
    }
    // The count has to be taken before this: once packed, 32768 has become 32767 and looks like a
    // sample that fitted.
    return _mm_packs_epi32(r[0], r[1]); // saturating: the clip
}

// 16-bit little-endian samples of the frames in whole groups of eight: returns the frames
// done, the samples clipped added to *clipped.
int64_t Encode16(const double* const* planar, int channels, int frameChannels, int64_t frames,
                 uint8_t* out, int64_t* clipped) {
    // Rounded down to a multiple of eight: of 20 frames 16 are done here, and the caller encodes
    // the other 4.
    const int64_t whole = frames / 8 * 8;
    __m128i count = _mm_setzero_si128();
    // Wide stores are possible only when the given channels fill the whole frame. A single channel
    // of a stereo frame has to take the last branch, or the store would run over the other
    // channel's samples.
    if (channels == 1 && frameChannels == 1) {
        for (int64_t i = 0; i < whole; i += 8)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i),
                             Round8To16(planar[0] + i, &count));
    } else if (channels == 2 && frameChannels == 2) {
        for (int64_t i = 0; i < whole; i += 8) {
            const __m128i a = Round8To16(planar[0] + i, &count);
            const __m128i b = Round8To16(planar[1] + i, &count);
            // Interleaves left and right: the low halves make frames 0 to 3 and the high halves
            // frames 4 to 7, 32 bytes for eight frames.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), _mm_unpacklo_epi16(a, b));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i + 16),
                             _mm_unpackhi_epi16(a, b));
        }
    } else {
        // Channels in pairs, each frame's pair one 32-bit store; an odd last one alone.
        const size_t stride = static_cast<size_t>(frameChannels) * 2;
        alignas(16) uint32_t pairs[8];
        alignas(16) int16_t single[8];
        for (int64_t i = 0; i < whole; i += 8) {
            uint8_t* frame = out + static_cast<size_t>(i) * stride;
            int ch = 0;
            // With five channels this handles 0-1 and 2-3 and leaves ch at 4 for the single store
            // after it.
            for (; ch + 1 < channels; ch += 2) {
                const __m128i a = Round8To16(planar[ch] + i, &count);
                const __m128i b = Round8To16(planar[ch + 1] + i, &count);
                _mm_store_si128(reinterpret_cast<__m128i*>(pairs), _mm_unpacklo_epi16(a, b));
                _mm_store_si128(reinterpret_cast<__m128i*>(pairs + 4), _mm_unpackhi_epi16(a, b));
                // pairs[k] holds both samples of frame k side by side, as the frame wants them, so
                // one 4-byte copy places the two and touches nothing else in the frame.
                for (int k = 0; k < 8; ++k)
                    std::memcpy(frame + k * stride + 2 * ch, &pairs[k], 4);
            }
            if (ch < channels) {
                _mm_store_si128(reinterpret_cast<__m128i*>(single),
                                Round8To16(planar[ch] + i, &count));
                for (int k = 0; k < 8; ++k)
                    std::memcpy(frame + k * stride + 2 * ch, &single[k], 2);
            }
        }
    }
    // Each lane counts at most frames * channels / 4 samples; four lanes never overflow 32
    // bits for the pieces the writers encode, but are summed in 64 bits all the same.
    alignas(16) int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), count);
    *clipped += int64_t(lanes[0]) + lanes[1] + lanes[2] + lanes[3];
    return whole;
}
#endif

// Turns the run-time width into a template argument, so that each StoreTile loop is compiled for a
// fixed number of bytes. A width other than 1, 2 or 3 is stored as four bytes.
template <bool Plain>
void StoreTileAs(int width, const int32_t* v, int n, int shift, int offset, size_t stride,
                 uint8_t* out) {
    switch (width) {
    case 1: StoreTile<1, Plain>(v, n, shift, offset, stride, out); break;
    case 2: StoreTile<2, Plain>(v, n, shift, offset, stride, out); break;
    case 3: StoreTile<3, Plain>(v, n, shift, offset, stride, out); break;
    default: StoreTile<4, Plain>(v, n, shift, offset, stride, out); break;
    }
}

// EncodeChannelIntegers tile by tile.
int64_t EncodeInTiles(const double* const* planar, int channels, int frameChannels,
                      int64_t frames, int bits, int width, int shift, int offset, uint8_t* out) {
    // Counts the whole frame, not just the channels given, so the slots of other channels are
    // stepped over and keep their bytes.
    const size_t stride = static_cast<size_t>(frameChannels) * static_cast<size_t>(width);
    alignas(64) int32_t rounded[kEncodeTile];
    alignas(64) double last[kEncodeTile];
    int64_t clipped = 0;
    // 600 frames make tiles at 0, 256 and 512, the last with n = 88.
    for (int64_t at = 0; at < frames; at += kEncodeTile) {
        const int n = static_cast<int>(std::min<int64_t>(kEncodeTile, frames - at));
        for (int ch = 0; ch < channels; ++ch) {
            const double* x = planar[ch] + at;
            if (n < kEncodeTile) { // the end, padded with silence
                // RoundTile reads a whole tile, so without the copy it would run past the end of
                // the caller's channel. The zeros round to 0 and add nothing to the clip count,
                // and StoreTileAs writes just the first n values.
                std::copy(x, x + n, last);
                std::fill(last + n, last + kEncodeTile, 0.0);
                x = last;
            }
            clipped += RoundTile(x, bits, rounded);
            // Start of the tile plus the channel's place in the frame: for 24-bit stereo, channel
            // 1 of the tile at frame 256 begins at 256 * 6 + 3 = 1539.
            uint8_t* to = out + static_cast<size_t>(at) * stride + static_cast<size_t>(ch * width);
            if (shift == 0 && offset == 0)
                StoreTileAs<true>(width, rounded, n, 0, 0, stride, to);
            else
                StoreTileAs<false>(width, rounded, n, shift, offset, stride, to);
        }
    }
    return clipped;
}

// A chunk id as messages show it: printable ASCII as it is, any other byte (a line
// break, a NUL, a terminal escape) as \xHH, so a reason stays one readable line.
std::string ChunkIdText(const uint8_t* id) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (int i = 0; i < 4; ++i) {
        // The backslash is escaped as well, so an \xHH in a message always stands for a byte and
        // not for four characters of text. An id of a, b, NUL and line feed reads ab\x00\x0A.
        if (id[i] >= 0x20 && id[i] < 0x7F && id[i] != '\\') {
            text += char(id[i]);
        } else {
            text += "\\x";
            text += kHex[id[i] >> 4];
            text += kHex[id[i] & 15];
        }
    }
    return text;
}

// For a pair that is not listed the result is false and *e is left alone. 8-bit PCM is unsigned in
// WAV, so PcmS8 cannot come out of here; it reaches a reader through openRaw.
bool EncodingFor(uint16_t tag, uint16_t bits, WavEncoding* e) {
    if (tag == kTagPcm) {
        if (bits == 8)
            *e = WavEncoding::PcmU8;
        else if (bits == 16)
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

// The names are string literals, so the pointer stays valid and must not be freed.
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
    case WavEncoding::PcmU8:
        return "PCM 8-bit";
    case WavEncoding::PcmS8:
        return "PCM signed 8-bit";
    }
    return "?";
}

int WavBytesPerSample(WavEncoding e) {
    return BytesOf(e);
}

// True on success, the reverse of the C functions' 0, so that calls can be chained with &&.
bool SeekFile(std::FILE* f, int64_t offset, int whence) {
#if defined(_WIN32)
    return _fseeki64(f, offset, whence) == 0;
#else
    return fseeko(f, static_cast<off_t>(offset), whence) == 0;
#endif
}

// Gives -1 when the stream has no position, as on a pipe; open's comparison with 0 then fails and
// the file is treated as not seekable.
int64_t TellFile(std::FILE* f) {
#if defined(_WIN32)
    return _ftelli64(f);
#else
    return static_cast<int64_t>(ftello(f));
#endif
}

// -1 stands for a pipe, a device or a failed stat. WavReader then has no length to check chunks
// against, and WavWriter does not go back to correct its header.
int64_t RegularFileSize(std::FILE* f) {
#if defined(_WIN32)
    struct _stati64 st;
    if (_fstati64(_fileno(f), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return -1;
#else
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
#endif
    return static_cast<int64_t>(st.st_size);
}

// ---- Reader -------------------------------------------------------------------------------

WavReader::~WavReader() {
    if (owns_ && file_) std::fclose(file_);
}

bool WavReader::open(std::FILE* file, bool owns, const std::string& name, std::string* error) {
    // Stored before anything can fail, so after a failed open an owned file is still closed by the
    // destructor; the caller must not close it as well.
    file_ = file;
    owns_ = owns;
    name_ = name;
    auto fail = [&](const std::string& why) {
        *error = name_ + why;
        return false;
    };
    // The file's length when it has one: every chunk before the samples must fit in it.
    const int64_t fileSize = RegularFileSize(file_);
    // The seeks below are measured from the start of the file, which matches position only if
    // reading begins at 0. A regular file handed over partway is skipped by reading instead.
    const bool seekable = fileSize >= 0 && TellFile(file_) == 0;
    uint8_t header[12];
    const size_t got = std::fread(header, 1, 12, file_);
    // The count is tested first, because a file of fewer than twelve bytes leaves part of header
    // unset.
    if (got != 12 || std::memcmp(header, "RIFF", 4) != 0 ||
        std::memcmp(header + 8, "WAVE", 4) != 0) {
        if (got >= 4 && std::memcmp(header, "RF64", 4) == 0)
            return fail(" is an RF64 file, which this build of filterhost cannot read");
        return fail(" is not a WAV file");
    }
    uint64_t position = 12;
    bool haveFormat = false;
    uint16_t blockAlign = 0;
    // Left only by a return: at the data chunk, or with an error. position counts the bytes used
    // since the RIFF header began; it has to move with each chunk, since the length check and the
    // seek are computed from it.
    for (;;) {
        uint8_t chunk[8];
        if (std::fread(chunk, 1, 8, file_) != 8)
            return fail(haveFormat ? " has no data chunk" : " has no format chunk");
        position += 8;
        const uint64_t size = Le32(chunk + 4);
        // A chunk of odd length is followed by a pad byte that its size leaves out: 5 bytes take
        // up 6.
        const uint64_t padded = size + (size & 1);
        const std::string id = ChunkIdText(chunk);
        const bool isData = std::memcmp(chunk, "data", 4) == 0;
        // A last chunk without its pad byte is let through: at position 44 with size 5 in a
        // 49-byte file, the padded end 50 is too far but the plain end 49 is not. The data chunk
        // is exempt, as its size may be an open one; read stops at the end of the file.
        if (!isData && fileSize >= 0 && position + padded > uint64_t(fileSize) &&
            position + size > uint64_t(fileSize)) {
            return fail(": its \"" + id + "\" chunk of " + std::to_string(size) +
                        " bytes does not fit in the file (" + std::to_string(fileSize) + " bytes)");
        }
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            // The fields read below reach byte 15, so 16 is the least that will do; the upper
            // limit keeps a wild size from becoming a large allocation.
            if (size < 16 || size > 1024) return fail(" has a bad format chunk");
            std::vector<uint8_t> fmt(static_cast<size_t>(size));
            if (std::fread(fmt.data(), 1, fmt.size(), file_) != fmt.size())
                return fail(" is truncated");
            // The fgetc also consumes the pad byte, so it must run for each odd size. Its absence
            // is an error on a stream alone; a regular file has passed the length check above,
            // which allows for it.
            if ((size & 1) && std::fgetc(file_) == EOF && fileSize < 0)
                return fail(" is truncated");
            position += padded;
            uint16_t tag = Le16(&fmt[0]);
            uint16_t channels = Le16(&fmt[2]);
            uint32_t rate = Le32(&fmt[4]);
            blockAlign = Le16(&fmt[12]);
            uint16_t bits = Le16(&fmt[14]);
            // The 14 bytes compared start at 26 and end at 40, hence the size test before the
            // comparison.
            if (tag == kTagExtensible) {
                // The sub-format GUID holds the tag; the container's bits come first.
                if (size < 40 || std::memcmp(&fmt[26], kGuidTail, sizeof(kGuidTail)) != 0)
                    return fail(": unsupported WAV encoding (an extensible format that is not "
                                "PCM or float)");
                // bits keeps the container width read above, and the valid-bits field is not
                // looked at: 20 valid bits in a 24-bit container are decoded as Pcm24.
                tag = Le16(&fmt[24]);
                channelMask_ = Le32(&fmt[20]);
            }
            if (!EncodingFor(tag, bits, &encoding_))
                return fail(": unsupported WAV encoding (format " + std::to_string(tag) + ", " +
                            std::to_string(bits) + " bits)");
            // Frames must be packed: 24-bit stereo needs a blockAlign of 6. That makes it equal to
            // the frame size read computes, and keeps it from being 0 in the divisions by it
            // below. The rate limit is what sampleRate_ can hold.
            if (channels == 0 || rate == 0 || rate > 0x7FFFFFFF ||
                blockAlign != channels * BytesOf(encoding_))
                return fail(" has a bad format chunk");
            channels_ = channels;
            sampleRate_ = static_cast<int32_t>(rate);
            haveFormat = true;
        } else if (isData) {
            if (!haveFormat) return fail(": data chunk before the format chunk");
            if (size == kOpenSize || size == kSoxOpenSize) {
                // -1 reports an unknown length, and UINT64_MAX makes read go on until the file
                // itself ends.
                declaredFrames_ = -1;
                remaining_ = UINT64_MAX;
            } else {
                // Both are cut to whole frames: 1003 bytes of 4-byte frames are 250 frames and
                // 1000 bytes to read.
                declaredFrames_ = static_cast<int64_t>(size / blockAlign);
                remaining_ = (size / blockAlign) * blockAlign;
            }
            // The file now stands at the first sample, where read goes on; chunks after the data
            // are not looked at.
            return true;
        } else if (seekable) {
            // Checked: a seek that lands anywhere but past the chunk is an error.
            if (!SeekFile(file_, static_cast<int64_t>(position + padded), SEEK_SET) ||
                TellFile(file_) != static_cast<int64_t>(position + padded))
                return fail(" cannot be read past its \"" + id + "\" chunk");
            position += padded;
        } else {
            // A stream cannot seek, so the chunk is read and thrown away, at most 4096 bytes at a
            // time, pad byte included.
            uint8_t skip[4096];
            for (uint64_t left = padded; left > 0;) {
                size_t n = static_cast<size_t>(std::min<uint64_t>(left, sizeof(skip)));
                if (std::fread(skip, 1, n, file_) != n)
                    return fail(" ends inside its \"" + id + "\" chunk");
                left -= n;
            }
            position += padded;
        }
    }
}

bool WavReader::openRaw(std::FILE* file, bool owns, const std::string& name, int32_t sampleRate,
                        int32_t channels, WavEncoding encoding, std::string* error) {
    file_ = file;
    owns_ = owns;
    name_ = name;
    if (sampleRate <= 0 || channels <= 0 || channels > 0xFFFF) {
        *error = name + ": bad sample rate or channel count for raw PCM";
        return false;
    }
    // No header is read: the caller's format is taken as given and the samples start wherever the
    // file stands. With no length known, read stops at the end of the file.
    sampleRate_ = sampleRate;
    channels_ = channels;
    encoding_ = encoding;
    declaredFrames_ = -1;
    remaining_ = UINT64_MAX;
    return true;
}

// Once open, gives fewer frames than asked only at the end of the data, 0 from then on, and -1 for
// a read error, when frames decoded earlier in the same call are not reported. interleaved must
// have room for frames * channels_ values.
int64_t WavReader::read(double* interleaved, int64_t frames, std::string* error) {
    if (!file_ || channels_ <= 0 || frames <= 0) return 0;
    const size_t width = static_cast<size_t>(BytesOf(encoding_));
    const size_t frameBytes = width * static_cast<size_t>(channels_);
    int64_t done = 0;
    while (done < frames && remaining_ >= frameBytes) {
        uint64_t want = std::min<uint64_t>(uint64_t(frames - done), remaining_ / frameBytes);
        // Keeps raw_ near 1 MiB however many frames are asked for: 262145 frames of 16-bit stereo.
        // The + 1 still allows one frame when a frame is larger than that.
        want = std::min<uint64_t>(want, (1u << 20) / frameBytes + 1);
        raw_.resize(static_cast<size_t>(want) * frameBytes);
        size_t got = std::fread(raw_.data(), 1, raw_.size(), file_);
        size_t whole = got / frameBytes;
        size_t samples = whole * static_cast<size_t>(channels_);
        double* to = interleaved + done * channels_;
        for (size_t i = 0; i < samples; ++i)
            to[i] = DecodeSample(&raw_[i * width], encoding_);
        done += static_cast<int64_t>(whole);
        // UINT64_MAX means no limit and must not be counted down, or the value would lose that
        // meaning.
        if (remaining_ != UINT64_MAX) remaining_ -= whole * frameBytes;
        if (got < raw_.size()) {
            if (std::ferror(file_)) {
                *error = "cannot read " + name_ + ": " + std::strerror(errno);
                return -1;
            }
            // With nothing remaining, the next call returns 0 without trying the file again.
            remaining_ = 0; // the end of the file; a partial frame is dropped
            break;
        }
    }
    return done;
}

// ---- Writer -------------------------------------------------------------------------------

WavWriter::~WavWriter() {
    // Closes the file but neither pads the data nor corrects the header, and a failed close goes
    // unreported; a complete file needs finish, which clears file_ once it has closed it.
    if (owns_ && file_) std::fclose(file_);
}

// Writes at the file's current position: from open with the expected count (negative when
// unknown), and again from finish after a seek to the start. The length depends on the format and
// not on frames, so the second header covers the first exactly and does not touch the samples.
bool WavWriter::writeHeader(int64_t frames) {
    if (container_ == WavContainer::Raw) return true;
    const int width = BytesOf(encoding_);
    const bool isFloat = IsFloat(encoding_);
    const uint32_t mask = channelMask_ ? channelMask_ : ChannelMask(channels_);
    // The plain form is kept for mono and stereo in 8 or 16 bits or float with the usual speakers.
    // Stereo Float32 thus gets an 18-byte format chunk and stereo Pcm24 one of 40.
    const bool extensible = channels_ > 2 || (!isFloat && width > 2) ||
                            mask != ChannelMask(channels_);
    const uint32_t fmtSize = extensible ? 40 : isFloat ? 18 : 16;
    const uint64_t dataBytes =
        frames >= 0 ? uint64_t(frames) * uint64_t(channels_) * uint64_t(width) : 0;
    std::vector<uint8_t> format;
    Put16(format, extensible ? kTagExtensible : isFloat ? kTagFloat : kTagPcm);
    Put16(format, static_cast<uint32_t>(channels_));
    Put32(format, static_cast<uint32_t>(sampleRate_));
    Put32(format, static_cast<uint32_t>(sampleRate_) * uint32_t(channels_) * uint32_t(width));
    Put16(format, static_cast<uint32_t>(channels_ * width));
    Put16(format, static_cast<uint32_t>(width * 8));
    if (extensible) {
        // What follows this field: 2 bytes of valid bits, 4 of mask and 16 of GUID. With the 18
        // bytes up to here that makes the 40 of fmtSize.
        Put16(format, 22);
        Put16(format, static_cast<uint32_t>(width * 8)); // valid bits
        Put32(format, mask);
        Put16(format, isFloat ? kTagFloat : kTagPcm);
        format.insert(format.end(), kGuidTail, kGuidTail + sizeof(kGuidTail));
    } else if (isFloat) {
        Put16(format, 0); // no extension
    }
    std::vector<uint8_t> h;
    if (container_ == WavContainer::Wave64) {
        // Chunks are 8-byte aligned; sizes include the 24-byte chunk headers.
        const uint64_t fmtChunk = 24 + fmtSize, fmtPadded = (fmtChunk + 7) & ~uint64_t(7);
        // The 40 are the riff GUID, its size field and the wave GUID: 16 + 8 + 16. An 18-byte
        // format makes fmtChunk 42 and fmtPadded 48; the chunk's own size field keeps the 42, but
        // the file size has to count the padding.
        const uint64_t riffSize =
            frames >= 0 ? 40 + fmtPadded + 24 + ((dataBytes + 7) & ~uint64_t(7)) : kW64OpenSize;
        PutW64Guid(h, "riff", kW64RiffTail);
        Put64(h, riffSize);
        PutW64Guid(h, "wave", kW64ChunkTail);
        PutW64Guid(h, "fmt ", kW64ChunkTail);
        Put64(h, fmtChunk);
        h.insert(h.end(), format.begin(), format.end());
        h.resize(h.size() + (fmtPadded - fmtChunk), 0);
        PutW64Guid(h, "data", kW64ChunkTail);
        Put64(h, frames >= 0 ? 24 + dataBytes : kW64OpenSize);
    } else {
        // A fact chunk with the frame count goes with float data: name, size and count, 4 bytes
        // each.
        const uint32_t factSize = isFloat ? 12 : 0;
        uint32_t riffSize = kOpenSize, dataSize = kOpenSize, factFrames = kOpenSize;
        if (frames >= 0) {
            // Counts what comes after the size field itself. For 100 frames of 16-bit stereo that
            // is 4 + 24 + 0 + 8 + 400 = 436, in a file of 444 bytes. The casts lose nothing
            // because fits has been asked about the count beforehand.
            riffSize = static_cast<uint32_t>(4 + (8 + fmtSize) + factSize + 8 + dataBytes +
                                             (dataBytes & 1));
            dataSize = static_cast<uint32_t>(dataBytes);
            factFrames = static_cast<uint32_t>(frames);
        }
        PutTag(h, "RIFF");
        Put32(h, riffSize);
        PutTag(h, "WAVE");
        PutTag(h, "fmt ");
        Put32(h, fmtSize);
        h.insert(h.end(), format.begin(), format.end());
        if (isFloat) {
            PutTag(h, "fact");
            Put32(h, 4);
            Put32(h, factFrames);
        }
        PutTag(h, "data");
        Put32(h, dataSize);
    }
    // One write for the whole header, so a short count is the single failure to look for.
    return std::fwrite(h.data(), 1, h.size(), file_) == h.size();
}

// Whether a header can carry `frames`: WAV's 32-bit sizes end short of 4 GiB.
bool WavWriter::fits(int64_t frames) const {
    if (container_ != WavContainer::Wav) return true;
    const uint64_t dataBytes =
        uint64_t(frames) * uint64_t(channels_) * uint64_t(BytesOf(encoding_));
    // The 100 leaves room for what the RIFF size counts besides the samples, at most 4 + 48 + 12 +
    // 8 and a pad byte, 73 in all. The limit also keeps a real size from reaching the all-ones
    // value that means an open one.
    return dataBytes + 100 <= 0xFFFFFFFEull;
}

bool WavWriter::open(std::FILE* file, bool owns, const std::string& name, int32_t sampleRate,
                     int32_t channels, WavEncoding encoding, int64_t frames, std::string* error,
                     WavContainer container) {
    file_ = file;
    container_ = container;
    // Tells whether finish can go back to the header, and with it whether a length that was not
    // known at first must still stay within the 4 GiB.
    seekable_ = RegularFileSize(file) >= 0;
    owns_ = owns;
    name_ = name;
    sampleRate_ = sampleRate;
    channels_ = channels;
    encoding_ = encoding;
    if (channels <= 0 || channels > 0xFFFF || sampleRate <= 0) {
        *error = "cannot write " + name + ": bad channel count or sample rate";
        return false;
    }
    // From here on encoding_ can differ from what the caller asked for. The header, write and
    // encode all go by encoding_, so they agree with each other.
    if (container == WavContainer::Wav && encoding == WavEncoding::PcmS8)
        encoding_ = WavEncoding::PcmU8;
    if (frames >= 0 && !fits(frames)) {
        *error = "cannot write " + name + ": too long for a WAV file (4 GiB at most)";
        return false;
    }
    // finish compares this with the frames written. A negative value matches no count, so an
    // open-ended header on a regular file is corrected even when nothing was written.
    headerFrames_ = frames;
    if (!writeHeader(frames)) {
        *error = "cannot write " + name + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool WavWriter::write(const double* interleaved, int64_t frames, std::string* error) {
    if (frames <= 0) return true;
    // A header that was written with the count, or one that must be corrected at the end,
    // cannot pass 4 GiB; a streamed header on a pipe can.
    if ((headerFrames_ >= 0 || seekable_) && !fits(written_ + frames)) {
        *error = "cannot write " + name_ + ": too long for a WAV file (4 GiB at most)";
        return false;
    }
    const size_t width = static_cast<size_t>(BytesOf(encoding_));
    const size_t samples = static_cast<size_t>(frames) * static_cast<size_t>(channels_);
    const size_t chunk = 65536;
    // At most 65536 samples are encoded at a time, so buffer_ stays small. A block may end in the
    // middle of a frame, which does no harm because each sample is encoded on its own.
    for (size_t i = 0; i < samples; i += chunk) {
        size_t n = std::min(chunk, samples - i);
        buffer_.resize(n * width);
        for (size_t k = 0; k < n; ++k)
            EncodeSample(interleaved[i + k], encoding_, &buffer_[k * width], &clipped_);
        if (std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) {
            *error = "cannot write " + name_ + ": " + std::strerror(errno);
            return false;
        }
    }
    // Reached only when each block went out, so after a failure written_ does not include the part
    // that did.
    written_ += frames;
    return true;
}

int WavWriter::bytesPerSample() const { return BytesOf(encoding_); }

// Changes nothing in the writer and writes nothing to the file; the clip count returned is meant
// for writeEncoded. planar[0] is the channel that goes into slot `first`, not channel 0 of the
// frame. Slots outside the `count` channels keep their bytes, so one buffer can be filled by
// several calls.
int64_t WavWriter::encode(const double* const* planar, int64_t frames, uint8_t* out, int first,
                          int count) const {
    const int bytes = BytesOf(encoding_);
    const size_t width = static_cast<size_t>(bytes);
    // A negative count means the channels from `first` to the last.
    if (count < 0) count = channels_ - first;
    out += size_t(first) * width;
    // The integer encodings share one path, told apart by width alone; the 128 moves unsigned
    // 8-bit samples to their silence level.
    if (!IsFloat(encoding_))
        return EncodeChannelIntegers(planar, count, channels_, frames, 8 * bytes, bytes, 0,
                                     encoding_ == WavEncoding::PcmU8 ? 128 : 0, out);
    const size_t frameBytes = width * static_cast<size_t>(channels_);
    int64_t clipped = 0;
    for (int64_t i = 0; i < frames; ++i, out += frameBytes)
        for (int k = 0; k < count; ++k)
            EncodeSample(planar[k][i], encoding_, out + size_t(k) * width, &clipped);
    return clipped;
}

// data must hold whole interleaved frames in encoding_, with each channel's slot filled. clipped
// is the sum of what encode returned for them, and is added to the total only once the bytes are
// written.
bool WavWriter::writeEncoded(const uint8_t* data, int64_t frames, int64_t clipped,
                             std::string* error) {
    if (frames <= 0) return true;
    if ((headerFrames_ >= 0 || seekable_) && !fits(written_ + frames)) {
        *error = "cannot write " + name_ + ": too long for a WAV file (4 GiB at most)";
        return false;
    }
    const size_t bytes = static_cast<size_t>(frames) * static_cast<size_t>(channels_) *
                         static_cast<size_t>(BytesOf(encoding_));
    if (std::fwrite(data, 1, bytes, file_) != bytes) {
        *error = "cannot write " + name_ + ": " + std::strerror(errno);
        return false;
    }
    written_ += frames;
    clipped_ += clipped;
    return true;
}

bool WavWriter::finish(std::string* error) {
    const uint64_t dataBytes =
        uint64_t(written_) * uint64_t(channels_) * uint64_t(BytesOf(encoding_));
    // Wave64 pads to 8 bytes: 13 bytes of data get 3 more. The outer & 7 turns the 8 that a full
    // multiple would give into 0. The pad is left out of the data size in the header.
    const uint64_t pad = container_ == WavContainer::Wave64 ? (8 - (dataBytes & 7)) & 7
                         : container_ == WavContainer::Wav  ? (dataBytes & 1)
                                                            : 0;
    bool ok = true;
    for (uint64_t i = 0; i < pad && ok; ++i)
        ok = std::fputc(0, file_) != EOF;
    // Must follow the padding, which belongs right after the samples; once the file stands at the
    // header again, a pad byte would land there.
    if (ok && written_ != headerFrames_ && seekable_) {
        ok = SeekFile(file_, 0, SEEK_SET) && writeHeader(written_);
    }
    // Here and at the close, ok comes last so that the call is made even after an earlier failure;
    // buffered bytes can fail to reach the disk as late as this.
    ok = std::fflush(file_) == 0 && ok;
    if (owns_) {
        ok = std::fclose(file_) == 0 && ok;
        // Keeps the destructor from closing the file a second time.
        file_ = nullptr;
    }
    if (!ok) *error = "cannot write " + name_ + ": " + std::strerror(errno);
    return ok;
}

int64_t EncodeIntegers(const double* const* planar, int channels, int64_t frames, int bits,
                       int width, int shift, int offset, uint8_t* out) {
    return EncodeChannelIntegers(planar, channels, channels, frames, bits, width, shift, offset,
                                 out);
}

int64_t EncodeChannelIntegers(const double* const* planar, int channels, int frameChannels,
                              int64_t frames, int bits, int width, int shift, int offset,
                              uint8_t* out) {
#if defined(__SSE2__)
    // Encode16 has no shift or offset to apply, so other layouts go to the tiles; both give the
    // same bytes for the same samples.
    if (bits == 16 && width == 2 && shift == 0 && offset == 0) {
        int64_t clipped = 0;
        const int64_t whole = Encode16(planar, channels, frameChannels, frames, out, &clipped);
        if (whole == frames) return clipped;
        // The last frames, fewer than eight, in a tile.
        std::vector<const double*> rest(planar, planar + channels);
        // The pointers moved are copies, as the caller's array is const; out moves by whole frames
        // to match.
        for (const double*& p : rest)
            p += whole;
        out += static_cast<size_t>(whole) * static_cast<size_t>(frameChannels) * 2;
        return clipped + EncodeInTiles(rest.data(), channels, frameChannels, frames - whole,
                                       bits, width, shift, offset, out);
    }
#endif
    return EncodeInTiles(planar, channels, frameChannels, frames, bits, width, shift, offset,
                         out);
}

void DecodePcm16(const uint8_t* in, int channels, int64_t frames, double* const* planar) {
    // A power of two, so multiplying by it gives exactly what DecodeSample gets by dividing.
    constexpr double kScale = 1.0 / 32768;
    int64_t i = 0;
#if defined(__SSE2__)
    const __m128d scale = _mm_set1_pd(kScale);
    // Four 32-bit integers as doubles, scaled, at `to`.
    auto put4 = [&scale](__m128i v, double* to) {
        _mm_storeu_pd(to, _mm_mul_pd(_mm_cvtepi32_pd(v), scale));
        // The conversion takes only the two low integers, so the shuffle swaps the halves to bring
        // the upper two down.
        _mm_storeu_pd(to + 2, _mm_mul_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(v, 0x4E)), scale));
    };
    if (channels == 1) {
        for (; i + 8 <= frames; i += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i));
            // Pairing v with itself puts each sample in the upper half of a 32-bit lane, and the
            // arithmetic shift brings it down with its sign: 0x8000 becomes -32768.
            put4(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16), planar[0] + i);
            put4(_mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16), planar[0] + i + 4);
        }
    } else if (channels == 2) {
        for (; i + 4 <= frames; i += 4) {
            // Each 32-bit lane is a frame: left in the low half, right in the high one.
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * i));
            // The left shift drops the right channel's sample, and the shift back extends the left
            // one's sign.
            put4(_mm_srai_epi32(_mm_slli_epi32(v, 16), 16), planar[0] + i);
            put4(_mm_srai_epi32(v, 16), planar[1] + i);
        }
    }
#endif
    const size_t stride = static_cast<size_t>(channels) * 2;
    // Finishes what the vector loops left: of 10 mono frames, 8 are done above and 2 here. With
    // three or more channels, or without SSE2, i is still 0 and this does the whole block.
    for (int ch = 0; ch < channels; ++ch) {
        const uint8_t* p = in + static_cast<size_t>(i) * stride + 2 * static_cast<size_t>(ch);
        double* to = planar[ch];
        for (int64_t k = i; k < frames; ++k, p += stride)
            to[k] = int16_t(Le16(p)) * kScale;
    }
}

// ---- Whole files --------------------------------------------------------------------------

bool ReadWav(const std::string& path, WavData* out, std::string* error) {
    filterfiles::Opened opened;
    std::FILE* f = filterfiles::OpenFileForReading(path.c_str(),
                                                   filterfiles::Accept::FilesAndStreams, &opened);
    if (!f) {
        *error = "cannot read " + path + ": " + filterfiles::Describe(opened);
        return false;
    }
    WavReader reader;
    // The reader owns f from here, so each return below closes it.
    if (!reader.open(f, true, path, error)) return false;
    // Collected apart from *out, so a read error partway leaves the caller's data as it was.
    WavData data;
    data.sampleRate = reader.sampleRate();
    data.channels = reader.channels();
    data.encoding = reader.encoding();
    std::vector<double> block(static_cast<size_t>(4096) * static_cast<size_t>(data.channels));
    for (;;) {
        int64_t n = reader.read(block.data(), 4096, error);
        if (n < 0) return false;
        if (n == 0) break;
        data.interleaved.insert(data.interleaved.end(), block.begin(),
                                block.begin() + n * data.channels);
    }
    *out = std::move(data);
    return true;
}

bool WriteWav(const std::string& path, const WavData& data, std::string* error) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        *error = "cannot create " + path;
        return false;
    }
    WavWriter writer;
    // The count is known, so the first header is already right and finish has no need to rewrite
    // it.
    if (!writer.open(f, true, path, data.sampleRate, data.channels, data.encoding, data.frames(),
                     error))
        return false;
    // finish is skipped when write fails; the writer's destructor then closes the file, and the
    // incomplete output stays on disk.
    return writer.write(data.interleaved.data(), data.frames(), error) && writer.finish(error);
}

} // namespace filterhost
