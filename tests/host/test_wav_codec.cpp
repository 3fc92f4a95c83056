// The built-in WAV codec, and the audio layer the build chose (libsndfile or the
// codec), checked against each other.
#include "AudioFile.h"
#include "OutputFile.h"
#include "WavCodec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#if !defined(_WIN32)
#include <unistd.h>
#endif

using namespace filterhost;

namespace {

std::string TempPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("filterhost-wav-" + name)).string();
}

struct EncodingCase {
    WavEncoding encoding;
    double step; // one quantisation step (0 for floats)
    size_t headerBytes;
};

// Three channels: every header is WAVE_FORMAT_EXTENSIBLE (40-byte format chunk).
const EncodingCase kEncodings[] = {
    {WavEncoding::PcmU8, 1.0 / 128, 68},     {WavEncoding::Pcm16, 1.0 / 32768, 68},
    {WavEncoding::Pcm24, 1.0 / 8388608, 68}, {WavEncoding::Pcm32, 1.0 / 2147483648.0, 68},
    {WavEncoding::Float32, 0, 80},           {WavEncoding::Float64, 0, 80},
};

std::vector<double> TestSignal(size_t n) {
    std::vector<double> x(n);
    for (size_t i = 0; i < n; ++i)
        x[i] = 0.9 * std::sin(0.01 * double(i * i)) - 0.05;
    return x;
}

} // namespace

class WavEncodingTest : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(WavEncodingTest, RoundTripKeepsSamplesLayoutAndRate) {
    const EncodingCase c = GetParam();
    WavData w;
    w.sampleRate = 22050;
    w.channels = 3;
    w.encoding = c.encoding;
    w.interleaved = TestSignal(3 * 101);
    std::string path = TempPath(std::string(WavEncodingName(c.encoding)) + ".wav");
    std::string error;
    ASSERT_TRUE(WriteWav(path, w, &error)) << error;
    const int width = WavBytesPerSample(c.encoding);
    size_t dataBytes = w.interleaved.size() * width;
    EXPECT_EQ(std::filesystem::file_size(path), c.headerBytes + dataBytes + (dataBytes & 1));

    WavData r;
    ASSERT_TRUE(ReadWav(path, &r, &error)) << error;
    EXPECT_EQ(r.sampleRate, 22050);
    EXPECT_EQ(r.channels, 3);
    EXPECT_EQ(r.encoding, c.encoding);
    ASSERT_EQ(r.interleaved.size(), w.interleaved.size());
    for (size_t i = 0; i < r.interleaved.size(); ++i) {
        double tol = c.step > 0 ? c.step / 2 : (c.encoding == WavEncoding::Float32 ? 1e-7 : 0);
        ASSERT_NEAR(r.interleaved[i], w.interleaved[i], tol) << i;
    }
    // What was read writes back to the same bytes.
    std::string again = path + ".again";
    ASSERT_TRUE(WriteWav(again, r, &error));
    std::ifstream f1(path, std::ios::binary), f2(again, std::ios::binary);
    std::string b1((std::istreambuf_iterator<char>(f1)), {}),
        b2((std::istreambuf_iterator<char>(f2)), {});
    f1.close(); // Windows removes no file that is still open
    f2.close();
    EXPECT_EQ(b1, b2);

    // The audio layer of this build reads the codec's file alike.
    Audio a;
    ASSERT_TRUE(ReadAudio(path, &a, &error)) << error;
    ASSERT_EQ(a.channels.size(), 3u);
    for (size_t i = 0; i < 101; ++i)
        ASSERT_EQ(a.channels[1][i], r.interleaved[i * 3 + 1]) << i;
    std::filesystem::remove(path);
    std::filesystem::remove(again);
}

INSTANTIATE_TEST_SUITE_P(Encodings, WavEncodingTest, ::testing::ValuesIn(kEncodings));

// The speaker mask: the usual layout of the channel count by default (a plain header for
// mono and stereo), any other one in an extensible header, read back by the codec and by
// this build's audio layer.
TEST(WavCodecTest, SpeakerMasksAreWrittenAndRead) {
    struct Case {
        int channels;
        uint32_t asked;   // 0: the usual layout
        uint32_t written; // in the header; 0 for a plain one
    };
    const Case cases[] = {{2, 0, 0},          {2, 0x600, 0x600}, {1, 0x1, 0x1},
                          {6, 0, 0x3F},       {6, 0x60F, 0x60F}, {6, 0x137, 0x137},
                          {3, 0x7, 0x7}};
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.channels) + " channels, mask " +
                                 std::to_string(c.asked);
        const std::string path = TempPath("mask.wav");
        std::string error;
        {
            std::FILE* f = std::fopen(path.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            WavWriter w;
            w.setChannelMask(c.asked);
            ASSERT_TRUE(
                w.open(f, true, "mask.wav", 48000, c.channels, WavEncoding::Pcm16, 10, &error))
                << error;
            const std::vector<double> silence(size_t(10 * c.channels), 0.0);
            ASSERT_TRUE(w.write(silence.data(), 10, &error)) << error;
            ASSERT_TRUE(w.finish(&error)) << error;
        }

        std::ifstream bytes(path, std::ios::binary);
        std::string head((std::istreambuf_iterator<char>(bytes)), {});
        bytes.close();
        ASSERT_GT(head.size(), 44u);
        const unsigned tag = uint8_t(head[20]) | uint8_t(head[21]) << 8;
        EXPECT_EQ(tag, c.written ? 0xFFFEu : 1u) << what;

        {
            std::FILE* in = std::fopen(path.c_str(), "rb");
            ASSERT_NE(in, nullptr);
            WavReader r;
            ASSERT_TRUE(r.open(in, true, "mask.wav", &error)) << error;
            EXPECT_EQ(r.channelMask(), c.written) << what;
            auto layer = AudioReader::Open(path, &error);
            ASSERT_TRUE(layer) << error;
            EXPECT_EQ(layer->info().channelMask, c.written) << what;
        } // (Windows removes no file that is still open)
        std::filesystem::remove(path);
    }
}

TEST(WavCodecTest, IntegerSamplesAreRoundedAndClipped) {
    WavData w;
    w.sampleRate = 8000;
    w.channels = 1;
    w.encoding = WavEncoding::Pcm16;
    w.interleaved = {1.5, -2.0, 0.4 / 32768, 0.6 / 32768, -0.6 / 32768, std::nan("")};
    std::string path = TempPath("clip.wav"), error;
    ASSERT_TRUE(WriteWav(path, w, &error));
    WavData r;
    ASSERT_TRUE(ReadWav(path, &r, &error));
    ASSERT_EQ(r.interleaved.size(), 6u);
    EXPECT_EQ(r.interleaved[0], 32767.0 / 32768);
    EXPECT_EQ(r.interleaved[1], -1.0);
    EXPECT_EQ(r.interleaved[2], 0.0);
    EXPECT_EQ(r.interleaved[3], 1.0 / 32768);
    EXPECT_EQ(r.interleaved[4], -1.0 / 32768);
    EXPECT_EQ(r.interleaved[5], -1.0);
    std::filesystem::remove(path);
}

// The build's audio layer (libsndfile where found) rounds integer samples to the nearest
// step, ties to even, and clips them, at every width.
TEST(AudioLayerTest, IntegerSamplesRoundTiesToEvenAndClip) {
    // In steps of the sample type, and what each becomes.
    const double steps[] = {0.5, 1.5, 2.5, -0.5, -1.5, -2.5, 0.49, 0.51, -3.51, 100.5};
    const double expected[] = {0, 2, 2, 0, -2, -2, 0, 1, -4, 100};
    for (const EncodingCase& c : kEncodings) {
        if (c.step == 0) continue;
        SCOPED_TRACE(WavEncodingName(c.encoding));
        Audio a;
        a.sampleRate = 8000;
        a.format.encoding = c.encoding;
        a.channels.resize(1);
        for (double k : steps)
            a.channels[0].push_back(k * c.step);
        a.channels[0].insert(a.channels[0].end(), {1.0, 2.0, -1.0 - c.step, std::nan("")});
        const std::string path = TempPath("ties.wav");
        std::string error;
        ASSERT_TRUE(WriteAudio(path, a, &error)) << error;
        WavData r;
        ASSERT_TRUE(ReadWav(path, &r, &error)) << error;
        ASSERT_EQ(r.interleaved.size(), a.channels[0].size());
        for (size_t i = 0; i < std::size(expected); ++i)
            EXPECT_EQ(r.interleaved[i], expected[i] * c.step) << steps[i] << " steps";
        const size_t n = std::size(steps);
        EXPECT_EQ(r.interleaved[n], 1.0 - c.step);
        EXPECT_EQ(r.interleaved[n + 1], 1.0 - c.step);
        EXPECT_EQ(r.interleaved[n + 2], -1.0);
        EXPECT_EQ(r.interleaved[n + 3], -1.0);
        std::filesystem::remove(path);
    }
}

TEST(WavCodecTest, MalformedFilesAreRefusedWithAReason) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string header = std::string("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0", 20);
    auto fmt = [](uint16_t tag, uint16_t bits, uint16_t align) {
        std::string f(16, '\0');
        f[0] = char(tag), f[1] = char(tag >> 8);
        f[2] = 1;                             // one channel
        f[4] = char(0x44), f[5] = char(0xAC); // 44100
        f[12] = char(align);
        f[14] = char(bits);
        return f;
    };
    const Case cases[] = {
        {"empty", ""},
        {"not riff", "RIFX0000WAVE"},
        {"12-bit pcm", header + fmt(1, 12, 2) + std::string("data\2\0\0\0\1\2", 10)},
        {"no data chunk", header + fmt(1, 16, 2)},
        {"bad block align", header + fmt(1, 16, 4) + std::string("data\0\0\0\0", 8)},
    };
    for (const Case& c : cases) {
        std::string path = TempPath("bad.wav");
        std::ofstream(path, std::ios::binary) << c.bytes;
        WavData r;
        std::string error;
        EXPECT_FALSE(ReadWav(path, &r, &error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
        std::filesystem::remove(path);
    }
    WavData r;
    std::string error;
    EXPECT_FALSE(ReadWav(TempPath("does-not-exist.wav"), &r, &error));
}

// A data chunk that claims more than the file holds is read up to the end.
TEST(WavCodecTest, OverlongDataChunkReadsTheWholeFramesPresent) {
    WavData w;
    w.sampleRate = 8000;
    w.channels = 2;
    w.encoding = WavEncoding::Pcm16;
    w.interleaved = {0.5, -0.5, 0.25, -0.25, 0.125, -0.125};
    std::string path = TempPath("long.wav"), error;
    ASSERT_TRUE(WriteWav(path, w, &error));
    {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(40);
        f.write("\xff\xff\xff\xff", 4);
        f.close();
        std::filesystem::resize_file(path, 44 + 10); // two and a half frames
    }
    WavData r;
    ASSERT_TRUE(ReadWav(path, &r, &error)) << error;
    EXPECT_EQ(r.frames(), 2);
    EXPECT_EQ(r.interleaved[3], -0.25);
    std::filesystem::remove(path);
}

namespace {

// A mono 16-bit WAV: `before` is raw chunk bytes placed between the RIFF header and the
// format chunk, then a data chunk that declares `declared` bytes and holds `samples`.
std::string WavBytes(const std::string& before, uint32_t declared,
                     const std::vector<int16_t>& samples) {
    auto le32 = [](uint32_t v) {
        std::string s(4, '\0');
        for (int i = 0; i < 4; ++i)
            s[i] = char(v >> (8 * i));
        return s;
    };
    std::string fmt("fmt \x10\0\0\0\x01\0\x01\0\x40\x1f\0\0\x80\x3e\0\0\x02\0\x10\0", 24);
    std::string data = "data" + le32(declared);
    for (int16_t v : samples)
        data += std::string{char(v & 0xFF), char((v >> 8) & 0xFF)};
    return "RIFF" + le32(0xFFFFFFFF) + "WAVE" + before + fmt + data;
}

std::string Chunk(const char* id, uint32_t size, size_t bytesPresent) {
    std::string s(id, 4);
    for (int i = 0; i < 4; ++i)
        s += char(size >> (8 * i));
    return s + std::string(bytesPresent, 'j');
}

} // namespace

// Chunk sizes that once sent the reader backwards or past the file: refused or read, never
// looping, on every build of the reader (32-bit offsets included).
TEST(WavReaderTest, ChunkSizesAreCheckedAgainstTheFile) {
    const std::vector<int16_t> samples = {1000, -2000, 3000};
    struct Case {
        const char* what;
        std::string bytes;
        bool opens;
        int64_t declared; // frames the header claims
        int64_t frames;   // frames read
    };
    const Case cases[] = {
        {"empty chunk", WavBytes(Chunk("JUNK", 0, 0), 6, samples), true, 3, 3},
        {"ids that begin as data's and fmt's", WavBytes(Chunk("datx", 4, 4) + Chunk("fmtx", 2, 2), 6,
                                                       samples),
         true, 3, 3},
        {"odd chunk with its pad byte", WavBytes(Chunk("JUNK", 3, 4), 6, samples), true, 3, 3},
        {"odd chunk, pad byte missing at the end of a data-less file",
         Chunk("JUNK", 3, 3).insert(0, "RIFF\xff\xff\xff\xffWAVE"), false, 0, 0},
        {"chunk of 2^31 bytes", WavBytes(Chunk("JUNK", 0x80000000u, 0), 6, samples), false, 0, 0},
        {"chunk of 0xFFFFFFF8 bytes", WavBytes(Chunk("LIST", 0xFFFFFFF8u, 0), 6, samples), false, 0,
         0},
        {"data chunk of 0 bytes", WavBytes("", 0, samples), true, 0, 0},
        {"odd data chunk", WavBytes("", 5, samples), true, 2, 2},
        {"data chunk longer than the file", WavBytes("", 200, samples), true, 100, 3},
        {"open-ended data chunk", WavBytes("", 0xFFFFFFFFu, samples), true, -1, 3},
        {"sox's streaming size", WavBytes("", 0x7FFFF000u, samples), true, -1, 3},
    };
    for (const Case& c : cases) {
        const std::string path = TempPath("chunks.wav");
        std::ofstream(path, std::ios::binary) << c.bytes;
        {
            std::FILE* f = std::fopen(path.c_str(), "rb");
            ASSERT_NE(f, nullptr);
            WavReader reader;
            std::string error;
            ASSERT_EQ(reader.open(f, true, path, &error), c.opens) << c.what << ": " << error;
            if (!c.opens) {
                EXPECT_NE(error.find(path), std::string::npos) << c.what << ": " << error;
                continue; // the next case writes the file again
            }
            EXPECT_EQ(reader.declaredFrames(), c.declared) << c.what;
            double x[8] = {};
            EXPECT_EQ(reader.read(x, 8, &error), c.frames) << c.what;
            for (int64_t i = 0; i < c.frames; ++i)
                EXPECT_EQ(x[i], samples[i] / 32768.0) << c.what << " " << i;
            EXPECT_EQ(reader.read(x, 8, &error), 0) << c.what;
        } // the reader closes the file before it is removed (Windows)
        std::filesystem::remove(path);
    }
}

// A chunk id of line breaks, NULs or escapes reaches the reason as \xHH: the message stays
// one printable line that still tells the bytes apart. Through a file (the id in "does not
// fit") and, where there are pipes, through a pipe (the id in "ends inside").
TEST(WavReaderTest, ChunkIdsInReasonsArePrintable) {
    const std::vector<int16_t> samples = {1};
    struct Case {
        const char* what;
        std::string bytes;
        bool pipe;
        const char* shown;
    };
    const Case cases[] = {
        {"line breaks", WavBytes(Chunk("f\n\n\n", 0x0A0A0A0Au, 0), 2, samples), false,
         "\"f\\x0A\\x0A\\x0A\" chunk"},
        {"printable with a space", WavBytes(Chunk("id3 ", 999, 2), 2, samples), false, "\"id3 \" chunk"},
        {"NUL, escape and backslash", WavBytes(Chunk("\0\x1b\\z", 999, 2), 2,
                                                    samples),
         false, "\"\\x00\\x1B\\x5Cz\" chunk"},
#if !defined(_WIN32)
        {"through a pipe", WavBytes(Chunk("\r\x7f\xff" "a", 999, 2), 2, samples), true,
         "\"\\x0D\\x7F\\xFFa\" chunk"},
#endif
    };
    for (const Case& c : cases) {
        const std::string path = TempPath("chunk_id.wav");
        std::FILE* f = nullptr;
#if !defined(_WIN32)
        int fds[2] = {-1, -1};
        if (c.pipe) {
            ASSERT_EQ(pipe(fds), 0);
            // Whole before the reader starts: a few dozen bytes fit in any pipe.
            ASSERT_EQ(::write(fds[1], c.bytes.data(), c.bytes.size()), ssize_t(c.bytes.size()));
            ::close(fds[1]);
            f = fdopen(fds[0], "rb");
        }
#endif
        if (!c.pipe) {
            std::ofstream(path, std::ios::binary) << c.bytes;
            f = std::fopen(path.c_str(), "rb");
        }
        ASSERT_NE(f, nullptr) << c.what;
        std::string error;
        {
            WavReader reader;
            EXPECT_FALSE(reader.open(f, true, "in.wav", &error)) << c.what;
        }
        EXPECT_NE(error.find(c.shown), std::string::npos) << c.what << ": " << error;
        for (unsigned char ch : error)
            EXPECT_TRUE(ch >= 0x20 && ch != 0x7F) << c.what << ": byte " << int(ch) << " in " << error;
        std::filesystem::remove(path);
    }
}

// A chunk that ends past 2 GiB (a sparse file) is skipped with 64-bit offsets and the
// samples after it are read.
TEST(WavReaderTest, ReadsPastTwoGibibytes) {
    const std::string path = TempPath("big.wav");
    const uint32_t junk = 0x80000010u;
    const std::vector<int16_t> samples = {7, -7, 1234};
    const std::string whole = WavBytes(Chunk("JUNK", junk, 0), 6, samples);
    const std::string head = whole.substr(0, 20), tail = whole.substr(20);
    {
        std::ofstream f(path, std::ios::binary);
        f << head;
    }
    std::error_code ec;
    std::filesystem::resize_file(path, head.size() + junk, ec);
    if (ec) GTEST_SKIP() << "no sparse file of 2 GiB here: " << ec.message();
    {
        std::ofstream f(path, std::ios::binary | std::ios::app);
        f << tail;
    }
    WavData w;
    std::string error;
    const bool ok = ReadWav(path, &w, &error);
    std::filesystem::remove(path);
    ASSERT_TRUE(ok) << error;
    ASSERT_EQ(w.frames(), 3);
    EXPECT_EQ(w.interleaved[2], 1234 / 32768.0);
}

#if !defined(_WIN32)
namespace {

// What a writer put into a pipe, read back through the pipe.
std::string ThroughPipe(const std::function<void(std::FILE*)>& write) {
    int fds[2];
    if (pipe(fds) != 0) return "";
    std::FILE* w = fdopen(fds[1], "wb");
    write(w);
    std::fclose(w);
    std::string bytes;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof(buffer))) > 0;)
        bytes.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    return bytes;
}

uint32_t Le32At(const std::string& b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | uint8_t(b[at + i]);
    return v;
}

} // namespace

// Streams that cannot be rewound: a WAV whose length is not known gets ffmpeg's open
// sizes (and is read to its end), one whose length is known gets the real sizes; Wave64
// and raw PCM stream too; a seekable WAV that would pass 4 GiB is refused up front.
TEST(WavWriterTest, StreamsHeadersThatReadersReadToTheEnd) {
    const std::vector<double> x = {0.5, -0.25, 0.125, -0.5, 0.75, 0.0};
    struct Case {
        const char* what;
        WavContainer container;
        WavEncoding encoding;
        int64_t announced;
        uint32_t riffSize, dataSize; // WAV only
        size_t bytes;
    };
    const Case cases[] = {
        {"unknown length", WavContainer::Wav, WavEncoding::Pcm16, -1, 0xFFFFFFFFu, 0xFFFFFFFFu,
         44 + 12},
        {"known length", WavContainer::Wav, WavEncoding::Pcm16, 3, 36 + 12, 12, 44 + 12},
        {"24-bit stereo is extensible", WavContainer::Wav, WavEncoding::Pcm24, 3, 60 + 18, 18,
         68 + 18},
        {"8-bit", WavContainer::Wav, WavEncoding::PcmU8, -1, 0xFFFFFFFFu, 0xFFFFFFFFu, 44 + 6},
        {"wave64", WavContainer::Wave64, WavEncoding::Float32, -1, 0, 0, 40 + 48 + 24 + 24},
        {"raw", WavContainer::Raw, WavEncoding::Pcm24, -1, 0, 0, 18},
    };
    for (const Case& c : cases) {
        const std::string bytes = ThroughPipe([&](std::FILE* f) {
            WavWriter w;
            std::string error;
            ASSERT_TRUE(
                w.open(f, false, "pipe", 8000, 2, c.encoding, c.announced, &error, c.container))
                << c.what << ": " << error;
            ASSERT_TRUE(w.write(x.data(), 3, &error)) << c.what;
            ASSERT_TRUE(w.finish(&error)) << c.what;
        });
        ASSERT_EQ(bytes.size(), c.bytes) << c.what;
        if (c.container == WavContainer::Wave64) {
            EXPECT_EQ(bytes.substr(0, 4), "riff") << c.what;
            EXPECT_EQ(bytes.substr(88, 4), "data") << c.what;
            continue;
        }
        // Read back through a pipe again, as the next program of a pipeline reads it.
        std::string error;
        WavReader r;
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
        ::close(fds[1]);
        std::FILE* in = fdopen(fds[0], "rb");
        if (c.container == WavContainer::Raw) {
            ASSERT_TRUE(r.openRaw(in, true, "pipe", 8000, 2, c.encoding, &error)) << error;
        } else {
            EXPECT_EQ(Le32At(bytes, 4), c.riffSize) << c.what;
            const size_t header = c.bytes - 6 * size_t(WavBytesPerSample(c.encoding));
            EXPECT_EQ(Le32At(bytes, header - 4), c.dataSize) << c.what;
            ASSERT_TRUE(r.open(in, true, "pipe", &error)) << c.what << ": " << error;
            EXPECT_EQ(r.declaredFrames(), c.announced) << c.what;
        }
        double back[6] = {};
        ASSERT_EQ(r.read(back, 10, &error), 3) << c.what;
        const double step = c.encoding == WavEncoding::PcmU8 ? 1.0 / 128 : 1e-4;
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(back[i], x[i], step) << c.what << " " << i;
    }

    // A seekable WAV that cannot hold its announced length is refused before writing.
    const std::string path = TempPath("long.wav");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    WavWriter w;
    std::string error;
    EXPECT_FALSE(w.open(f, true, path, 48000, 2, WavEncoding::Pcm32, int64_t(1) << 29, &error));
    EXPECT_NE(error.find("4 GiB"), std::string::npos) << error;
    std::filesystem::remove(path);
}
#endif

namespace {

std::string FileHead(const std::string& path, size_t n) {
    std::ifstream f(path, std::ios::binary);
    std::string s(n, '\0');
    f.read(&s[0], static_cast<std::streamsize>(n));
    return s;
}

// Writes `frames` frames of stereo 16-bit audio in the format `path`'s extension names,
// announcing `announced` frames (-1: unknown); false with the writer's reason.
bool WriteStereo(const std::string& path, int64_t frames, int64_t announced, std::string* error) {
    StreamInfo info;
    info.sampleRate = 8000;
    info.channels = 2;
    info.format.encoding = WavEncoding::Pcm16;
    if (!FormatForName(path, info.format, &info.format)) {
        *error = "no format for " + path;
        return false;
    }
    info.frames = announced;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = false;
    if (auto w = AudioWriter::Open(fileno(f), path, info, error)) {
        std::vector<double> x(static_cast<size_t>(frames) * 2, 0.25);
        ok = w->write(x.data(), frames, error) && w->finish(error);
    }
    std::fclose(f);
    return ok;
}

} // namespace

// A regular file cut short declares more frames than it holds, whatever its container;
// a streaming placeholder size promises nothing.
TEST(AudioReaderTest, CutFilesOfEveryContainerShowTheirShortfall) {
    if (!HaveSndfile()) GTEST_SKIP() << "the built-in codec reads WAV only (its own tests)";
    for (const char* ext : {"wav", "aiff", "w64", "rf64", "caf", "au"}) {
        const std::string path = TempPath(std::string("cut.") + ext);
        std::string error;
        ASSERT_TRUE(WriteStereo(path, 1000, 1000, &error)) << ext << ": " << error;
        std::filesystem::resize_file(path, std::filesystem::file_size(path) - 2000);
        auto r = AudioReader::Open(path, &error);
        ASSERT_TRUE(r) << ext << ": " << error;
        EXPECT_EQ(r->info().frames, 1000) << ext;
        EXPECT_TRUE(r->info().lengthPromised) << ext;
        std::vector<double> x(4000);
        int64_t total = 0;
        for (int64_t n; (n = r->read(x.data(), 2000, &error)) > 0;)
            total += n;
        EXPECT_GE(total, 490) << ext; // (CAF ends with a chunk of its own after the data)
        EXPECT_LE(total, 500) << ext;
        // A reader that seeks knows the frames it holds, not the header's claim.
        if (std::string(ext) != "caf") {
            EXPECT_EQ(r->seekableFrames(), total) << ext;
        }
        r.reset();
        std::filesystem::remove(path);
    }
    const std::string path = TempPath("open.wav");
    std::string error;
    ASSERT_TRUE(WriteStereo(path, 100, 100, &error)) << error;
    {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(40);
        f.write("\xff\xff\xff\xff", 4);
    }
    auto r = AudioReader::Open(path, &error);
    ASSERT_TRUE(r) << error;
    EXPECT_FALSE(r->info().lengthPromised);
    r.reset();
    std::filesystem::remove(path);
}

// Reading each channel apart gives the samples an interleaved read gives, in every layout
// the reader takes apart its own way (16-bit little-endian files as their bytes, in groups
// for one and two channels; the rest through doubles), pieces of odd lengths and a file cut
// within a frame included; the extremes of 16 bits come back exact.
TEST(AudioReaderTest, PlanarReadsEqualInterleavedReads) {
    const struct {
        const char* ext;
        const char* bits;
        int channels;
        bool cut;
    } cases[] = {{"wav", "16", 1, false}, {"wav", "16", 2, true},  {"wav", "16", 3, false},
                 {"wav", "16", 6, true},  {"w64", "16", 2, false}, {"wav", "24", 2, false},
                 {"aiff", "16", 2, false}, {"flac", "16", 3, false}, {"wav", "float", 1, false}};
    const int64_t frames = 5003;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ext) + " " + c.bits + " bits, " + std::to_string(c.channels) +
                     " channels");
        // The built-in codec writes Wave64 but reads WAV alone.
        if (!HaveSndfile() && std::string(c.ext) != "wav") continue;
        const std::string path = TempPath(std::string("planar.") + c.ext);
        StreamInfo info;
        info.sampleRate = 8000;
        info.channels = c.channels;
        info.format.encoding = WavEncoding::Pcm16;
        std::string error;
        if (!FormatForName(path, info.format, &info.format) ||
            !FormatWithBits(info.format, c.bits, &info.format, &error))
            continue; // a format this build does not write
        std::vector<double> x = TestSignal(size_t(frames * c.channels));
        x[0] = -1.0, x[1] = 32767.0 / 32768, x[2] = -1.0 / 32768;
        {
            std::FILE* f = std::fopen(path.c_str(), "wb");
            ASSERT_TRUE(f);
            auto w = AudioWriter::Open(fileno(f), path, info, &error);
            ASSERT_TRUE(w) << error;
            ASSERT_TRUE(w->write(x.data(), frames, &error) && w->finish(&error)) << error;
            w.reset();
            std::fclose(f);
        }
        if (c.cut) std::filesystem::resize_file(path, std::filesystem::file_size(path) - 3);
        std::vector<double> interleaved;
        std::vector<std::vector<double>> planar(size_t(c.channels));
        {
            auto r = AudioReader::Open(path, &error);
            ASSERT_TRUE(r) << error;
            std::vector<double> piece(size_t(1001 * c.channels));
            for (int64_t n; (n = r->read(piece.data(), 1001, &error)) > 0;)
                interleaved.insert(interleaved.end(), piece.begin(), piece.begin() + n * c.channels);
        }
        {
            auto r = AudioReader::Open(path, &error);
            ASSERT_TRUE(r) << error;
            std::vector<std::vector<double>> piece(size_t(c.channels), std::vector<double>(997));
            std::vector<double*> to;
            for (auto& p : piece)
                to.push_back(p.data());
            for (int64_t n; (n = r->readPlanar(to.data(), 997, &error)) > 0;)
                for (int ch = 0; ch < c.channels; ++ch)
                    planar[size_t(ch)].insert(planar[size_t(ch)].end(), piece[size_t(ch)].begin(),
                                              piece[size_t(ch)].begin() + n);
        }
        std::filesystem::remove(path);
        const size_t read = interleaved.size() / size_t(c.channels);
        EXPECT_EQ(read, size_t(c.cut ? frames - 1 : frames));
        for (int ch = 0; ch < c.channels; ++ch) {
            ASSERT_EQ(planar[size_t(ch)].size(), read);
            for (size_t i = 0; i < read; ++i)
                ASSERT_EQ(planar[size_t(ch)][i], interleaved[i * size_t(c.channels) + size_t(ch)])
                    << "channel " << ch << " frame " << i;
        }
        if (std::string(c.bits) == "16") {
            EXPECT_EQ(interleaved[0], -1.0);
            EXPECT_EQ(interleaved[1], 32767.0 / 32768);
            EXPECT_EQ(interleaved[2], -1.0 / 32768);
        }
    }
}

// A big-endian WAV (RIFX) holds 16-bit samples too, but not as little-endian bytes: each
// channel comes out with the values the file holds.
TEST(AudioReaderTest, BigEndianWavIsNotReadAsLittleEndianBytes) {
    if (!HaveSndfile()) GTEST_SKIP() << "the built-in codec reads RIFF WAV alone";
    const int16_t left[] = {1, -2, 300, -32768, 32767, 0x1234, -0x1234, 5, 6, 7};
    std::string bytes;
    auto be16 = [&bytes](uint32_t v) { bytes += char(v >> 8), bytes += char(v); };
    auto be32 = [&](uint32_t v) { be16(v >> 16), be16(v & 0xFFFF); };
    const uint32_t dataBytes = uint32_t(std::size(left)) * 4;
    bytes += "RIFX";
    be32(4 + 24 + 8 + dataBytes);
    bytes += "WAVEfmt ";
    be32(16);
    be16(1), be16(2), be32(8000), be32(8000 * 4), be16(4), be16(16);
    bytes += "data";
    be32(dataBytes);
    for (int16_t v : left)
        be16(uint16_t(v)), be16(uint16_t(-v / 2));
    const std::string path = TempPath("rifx.wav");
    {
        std::ofstream out(path, std::ios::binary);
        out << bytes;
    }
    std::string error;
    auto r = AudioReader::Open(path, &error);
    ASSERT_TRUE(r) << error;
    std::vector<double> x(std::size(left)), y(std::size(left));
    double* planar[] = {x.data(), y.data()};
    ASSERT_EQ(r->readPlanar(planar, int64_t(std::size(left)), &error), int64_t(std::size(left)))
        << error;
    r.reset();
    std::filesystem::remove(path);
    for (size_t i = 0; i < std::size(left); ++i) {
        EXPECT_EQ(x[i], left[i] / 32768.0) << "frame " << i;
        EXPECT_EQ(y[i], int16_t(-left[i] / 2) / 32768.0) << "frame " << i;
    }
}

// A regular WAV output that could pass a WAV's 32-bit sizes is written as RF64 (a small
// limit stands in for 4 GiB), one of unknown length is RF64 that libsndfile turns back
// into WAV when it stays small, and a plain WAV that receives more than announced fails
// rather than wrap.
TEST(AudioWriterTest, WavOutputsBeyondTheLimitBecomeRf64) {
    if (!HaveSndfile()) GTEST_SKIP() << "the built-in codec refuses long WAVs (its own tests)";
    SetWavLimitForTesting(4000);
    struct Case {
        int64_t frames, announced;
        bool ok;
        const char* magic;
    } cases[] = {{2000, 2000, true, "RF64"},
                 {500, -1, true, "RIFF"},
                 {500, 500, true, "RIFF"},
                 {2000, 500, false, ""}};
    for (const Case& c : cases) {
        const std::string path = TempPath("limit.wav");
        std::string error;
        EXPECT_EQ(WriteStereo(path, c.frames, c.announced, &error), c.ok)
            << c.frames << " " << c.announced << ": " << error;
        if (c.ok) {
            EXPECT_EQ(FileHead(path, 4), c.magic) << c.frames << " " << c.announced;
            Audio a;
            ASSERT_TRUE(ReadAudio(path, &a, &error)) << error;
            EXPECT_EQ(a.frames(), c.frames);
        } else {
            EXPECT_NE(error.find("4 GiB"), std::string::npos) << error;
        }
        std::filesystem::remove(path);
    }
    // Frames placed beyond a plain WAV's capacity fail too.
    {
        const std::string path = TempPath("limit.wav");
        StreamInfo info;
        info.sampleRate = 8000;
        info.channels = 2;
        info.frames = 500;
        info.format.encoding = WavEncoding::Pcm16;
        ASSERT_TRUE(FormatForName(path, info.format, &info.format));
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_TRUE(f);
        std::string error;
        auto w = AudioWriter::Open(fileno(f), path, info, &error);
        ASSERT_TRUE(w) << error;
        ASSERT_TRUE(w->positioned());
        std::vector<uint8_t> bytes(4 * 300);
        EXPECT_TRUE(w->writeEncodedAt(bytes.data(), 300, 600, 0, &error)) << error;
        EXPECT_FALSE(w->writeEncodedAt(bytes.data(), 300, 800, 0, &error));
        EXPECT_NE(error.find("4 GiB"), std::string::npos) << error;
        w.reset();
        std::fclose(f);
        std::filesystem::remove(path);
    }
    SetWavLimitForTesting(0xFFFFFFFFull - 1024);
}

namespace {

// A file's bytes (closed again before it returns: Windows removes no open file).
std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A file written by `write`, which gets the open writer; its bytes and the writer's clip
// count ("" when it cannot be written here).
std::pair<std::string, int64_t> WrittenFile(const std::string& path, const std::string& bits,
                                            int channels,
                                            const std::function<bool(AudioWriter&)>& write) {
    StreamInfo info;
    info.sampleRate = 8000;
    info.channels = channels;
    info.format.encoding = WavEncoding::Pcm16;
    // A title (libsndfile's string 1), which libsndfile writes into the header of
    // containers that TagLib does not tag.
    info.tags.push_back({1, "A title"});
    std::string error;
    if (!FormatForName(path, info.format, &info.format) ||
        !FormatWithBits(info.format, bits, &info.format, &error))
        return {"", 0};
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return {"", 0};
    int64_t clipped = -1;
    if (auto w = AudioWriter::Open(fileno(f), path, info, &error)) {
        EXPECT_TRUE(write(*w)) << path;
        EXPECT_TRUE(w->finish(&error)) << error;
        clipped = w->clipped();
    } else {
        ADD_FAILURE() << error;
    }
    std::fclose(f);
    const std::string bytes = FileBytes(path);
    std::filesystem::remove(path);
    return {bytes, clipped};
}

} // namespace

// Uncompressed samples in a regular file are read from any frame as front to back; other
// inputs are read front to back only.
TEST(AudioReaderTest, SeekableInputsGiveTheSameFramesAtAnyPosition) {
    if (!HaveSndfile()) GTEST_SKIP() << "the built-in codec reads front to back";
    Audio a;
    a.sampleRate = 8000;
    a.channels = {TestSignal(3001), TestSignal(3001)};
    for (size_t i = 0; i < a.channels[1].size(); ++i)
        a.channels[1][i] *= -0.5;
    const struct {
        const char* name;
        const char* bits;
        bool seekable;
    } cases[] = {{"s.wav", "24", true},  {"s.wav", "16", true},    {"s.aiff", "16", true},
                 {"s.w64", "float", true}, {"s.w64", "16", true}, {"s.au", "32", true},
                 {"s.rf64", "16", true},  {"s.flac", "16", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = TempPath(c.name);
        std::string error;
        AudioFormat pcm16;
        pcm16.encoding = WavEncoding::Pcm16;
        ASSERT_TRUE(FormatForName(path, pcm16, &a.format));
        ASSERT_TRUE(FormatWithBits(a.format, c.bits, &a.format, &error)) << error;
        ASSERT_TRUE(WriteAudio(path, a, &error)) << error;
        auto r = AudioReader::Open(path, &error);
        ASSERT_TRUE(r) << error;
        std::vector<double> whole(2 * 3001), part(2 * 500);
        ASSERT_EQ(r->read(whole.data(), 3001, &error), 3001) << error;
        if (!c.seekable) {
            EXPECT_EQ(r->seekableFrames(), -1);
            EXPECT_FALSE(r->seek(0, &error));
            // No second reader of a file read front to back (and no error: one is shared).
            error.clear();
            EXPECT_EQ(r->openAgain(&error), nullptr);
            EXPECT_EQ(error, "");
        } else {
            EXPECT_EQ(r->seekableFrames(), 3001);
            for (int64_t at : {1234, 0, 2900, 7}) {
                ASSERT_TRUE(r->seek(at, &error)) << error;
                const int64_t n = std::min<int64_t>(500, 3001 - at);
                ASSERT_EQ(r->read(part.data(), 500, &error), n) << at;
                for (int64_t i = 0; i < 2 * n; ++i)
                    ASSERT_EQ(part[size_t(i)], whole[size_t(2 * at + i)]) << at << " " << i;
            }
            EXPECT_FALSE(r->seek(3002, &error));
            // A second reader of the open file reads it from a position of its own, also
            // once the file has been renamed and another one has taken its name.
            const std::string moved = path + ".moved";
            std::filesystem::rename(path, moved);
            Audio silence = a;
            for (auto& ch : silence.channels)
                std::fill(ch.begin(), ch.end(), 0.0);
            ASSERT_TRUE(WriteAudio(path, silence, &error)) << error;
            auto again = r->openAgain(&error);
            ASSERT_TRUE(again) << error;
            EXPECT_EQ(again->seekableFrames(), 3001);
            std::vector<double> other(2 * 500);
            ASSERT_TRUE(r->seek(100, &error)) << error;
            ASSERT_TRUE(again->seek(2000, &error)) << error;
            ASSERT_EQ(again->read(other.data(), 500, &error), 500) << error;
            ASSERT_EQ(r->read(part.data(), 500, &error), 500) << error;
            for (int64_t i = 0; i < 2 * 500; ++i) {
                ASSERT_EQ(part[size_t(i)], whole[size_t(2 * 100 + i)]) << i;
                ASSERT_EQ(other[size_t(i)], whole[size_t(2 * 2000 + i)]) << i;
            }
            again.reset();
            std::filesystem::remove(moved);
        }
        r.reset();
        std::filesystem::remove(path);
    }
    // Compressed samples in a WAV (IMA ADPCM, made by sox) are read front to back.
    const std::string adpcm = TempPath("adpcm.wav");
    if (std::system(("sox -n -r 8000 -c 1 -e ima-adpcm " + adpcm + " synth 0.5 sine 440 2>/dev/null")
                        .c_str()) == 0) {
        std::string error;
        auto r = AudioReader::Open(adpcm, &error);
        ASSERT_TRUE(r) << error;
        EXPECT_EQ(r->seekableFrames(), -1);
        r.reset();
        std::filesystem::remove(adpcm);
    }
}

// Encoding planar channels apart (as the workers do) and writing the bytes afterwards
// gives the file write() gives, clip count included, in every container and sample type:
// rounding ties, values beyond the range and NaN, in pieces of odd lengths, for the channel
// counts the encoder lays out each its own way (one, a pair, pairs and one left over). So
// does encoding one channel at a time, and, where the writer places frames, writing the
// pieces in any order.
TEST(AudioWriterTest, EncodedWritesEqualPlainWrites) {
    for (const int channels : {1, 2, 3, 6}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        const int64_t frames = 5000;
        std::vector<std::vector<double>> planar(channels, TestSignal(size_t(frames)));
        for (int ch = 0; ch < channels; ++ch) {
            for (int64_t i = 0; i < frames; ++i)
                planar[ch][size_t(i)] *= 1.0 + 0.4 * ch; // the third channel clips
            planar[ch][7] = (ch + 0.5) / 32768;          // ties
            planar[ch][8] = std::nan("");
            planar[ch][9] = -1.0 - ch;
            planar[ch][10] = 1.0 - 0.5 / 32768;  // a tie onto the first step beyond: clips
            planar[ch][11] = -1.0 - 0.5 / 32768; // a tie back onto the lowest step: does not
        }
        std::vector<double> interleaved;
        for (int64_t i = 0; i < frames; ++i)
            for (int ch = 0; ch < channels; ++ch)
                interleaved.push_back(planar[ch][size_t(i)]);
        const struct {
            const char* name;
            const char* bits;
        } cases[] = {{"e.wav", "16"}, {"e.wav", "24"}, {"e.wav", "32"}, {"e.wav", "8"},
                     {"e.flac", "16"}, {"e.flac", "24"}, {"e.aiff", "16"}, {"e.aiff", "24"},
                     {"e.w64", "24"}, {"e.au", "16"}, {"e.au", "float"}, {"e.au", "double"},
                     {"e.rf64", "24"}, {"e.rf64", "16"}};
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + c.bits);
            const std::string path = TempPath(c.name);
            const auto plain = WrittenFile(path, c.bits, channels, [&](AudioWriter& w) {
                std::string error;
                return w.write(interleaved.data(), frames, &error);
            });
            if (plain.first.empty()) continue; // a format this build does not write
            const auto encoded = WrittenFile(path, c.bits, channels, [&](AudioWriter& w) {
                std::vector<double> storage(size_t(frames * channels));
                uint8_t* out = reinterpret_cast<uint8_t*>(storage.data());
                const size_t frameBytes = size_t(channels * w.encodedBytes());
                std::string error;
                for (int64_t at = 0; at < frames;) {
                    const int64_t n = std::min<int64_t>(1237, frames - at);
                    std::vector<const double*> p(size_t(channels), nullptr);
                    for (int ch = 0; ch < channels; ++ch)
                        p[size_t(ch)] = planar[size_t(ch)].data() + at;
                    const int64_t clipped =
                        w.encode(p.data(), channels, n, out + size_t(at) * frameBytes);
                    if (!w.writeEncoded(out + size_t(at) * frameBytes, n, clipped, &error))
                        return false;
                    at += n;
                }
                return true;
            });
            EXPECT_EQ(encoded.second, plain.second);
            EXPECT_TRUE(encoded.first == plain.first) << "the files differ";
            bool placed = false;
            const auto apart = WrittenFile(path, c.bits, channels, [&](AudioWriter& w) {
                std::vector<double> storage(size_t(frames * channels));
                uint8_t* out = reinterpret_cast<uint8_t*>(storage.data());
                const size_t frameBytes = size_t(channels * w.encodedBytes());
                int64_t clipped = 0;
                for (int ch = channels - 1; ch >= 0; --ch) {
                    const double* p = planar[size_t(ch)].data();
                    clipped += w.encodeChannels(&p, channels, ch, 1, frames, out);
                }
                std::string error;
                placed = w.positioned();
                if (!placed) return w.writeEncoded(out, frames, clipped, &error);
                // Pieces of 1000 frames, the first last, each written where it belongs.
                for (int64_t k = frames / 1000; k >= 0; --k) {
                    const int64_t at = (k * 5 % (frames / 1000 + 1)) * 1000;
                    const int64_t n = std::min<int64_t>(1000, frames - at);
                    if (n > 0 && !w.writeEncodedAt(out + size_t(at) * frameBytes, n, at,
                                                   k == 0 ? clipped : 0, &error))
                        return false;
                }
                return true;
            });
            EXPECT_EQ(apart.second, plain.second);
            EXPECT_TRUE(apart.first == plain.first) << "the files differ (placed: " << placed << ")";
            // libsndfile places the integers of 16 bits and more in WAV and RF64 files.
            const std::string name = c.name, type = c.bits;
            EXPECT_EQ(placed,
                      HaveSndfile() && (name == "e.rf64" || (name == "e.wav" && type != "8")));
            // The samples whose nearest integer is outside the type's range, and NaN.
            const int bits = std::atoi(c.bits);
            if (bits > 0) {
                const double scale = std::ldexp(1.0, bits - 1);
                int64_t outside = 0;
                for (double x : interleaved) {
                    const double v = std::nearbyint(x * scale);
                    outside += !(v >= -scale && v <= scale - 1);
                }
                EXPECT_EQ(plain.second, outside);
            }
        }
    }
}

// The built-in codec likewise, in every encoding (the audio layer's writer where the
// build has no libsndfile, and on pipes).
TEST(WavWriterTest, EncodedWritesEqualPlainWrites) {
    const int channels = 2;
    const int64_t frames = 3000;
    std::vector<std::vector<double>> planar = {TestSignal(size_t(frames)),
                                               TestSignal(size_t(frames))};
    std::vector<double> interleaved;
    for (int64_t i = 0; i < frames; ++i) {
        planar[1][size_t(i)] *= -1.3; // clips
        for (int ch = 0; ch < channels; ++ch)
            interleaved.push_back(planar[ch][size_t(i)]);
    }
    for (const EncodingCase& c : kEncodings) {
        SCOPED_TRACE(WavEncodingName(c.encoding));
        auto written = [&](bool encoded, int64_t* clipped) {
            const std::string path = TempPath("encoded.wav");
            std::string error;
            {
                WavWriter w;
                std::FILE* f = std::fopen(path.c_str(), "wb");
                EXPECT_TRUE(w.open(f, true, path, 8000, channels, c.encoding, frames, &error))
                    << error;
                if (encoded) {
                    std::vector<uint8_t> out(size_t(frames * channels * w.bytesPerSample()));
                    const int64_t half = 1001;
                    const double* first[] = {planar[0].data(), planar[1].data()};
                    const double* second[] = {planar[0].data() + half, planar[1].data() + half};
                    const int64_t a = w.encode(first, half, out.data());
                    const int64_t b = w.encode(second, frames - half,
                                               out.data() + half * channels * w.bytesPerSample());
                    EXPECT_TRUE(w.writeEncoded(out.data(), half, a, &error)) << error;
                    EXPECT_TRUE(w.writeEncoded(out.data() + half * channels * w.bytesPerSample(),
                                               frames - half, b, &error))
                        << error;
                } else {
                    EXPECT_TRUE(w.write(interleaved.data(), frames, &error)) << error;
                }
                EXPECT_TRUE(w.finish(&error)) << error;
                *clipped = w.clipped();
            }
            const std::string bytes = FileBytes(path);
            std::filesystem::remove(path);
            return bytes;
        };
        int64_t plainClipped = 0, encodedClipped = 0;
        const std::string plain = written(false, &plainClipped);
        EXPECT_TRUE(written(true, &encodedClipped) == plain) << "the files differ";
        EXPECT_EQ(encodedClipped, plainClipped);
        if (c.step != 0) {
            EXPECT_GT(plainClipped, 0);
        }
    }
}

// Outputs as the commands open them, on every build: a device is written through (the
// null device takes any bytes and is still there), and an existing file that may not be
// written is refused before anything is written, as sox and cp refuse it.
TEST(OutputFileTest, DevicesAreWrittenThroughAndReadOnlyFilesKept) {
    namespace fs = std::filesystem;
#if defined(_WIN32)
    const std::string device = "NUL";
#else
    const std::string device = "/dev/null";
#endif
    std::string error;
    {
        filterhost::OutputFile out;
        ASSERT_TRUE(out.open(device, &error)) << error;
        EXPECT_TRUE(out.streamed());
        EXPECT_TRUE(out.writeAll("some bytes", &error)) << error;
    }
#if !defined(_WIN32)
    // Root writes any file (the command-line tests run the refusal as another user).
    if (geteuid() == 0) GTEST_SKIP() << "root may write a read-only file";
#endif
    const fs::path file = fs::temp_directory_path() / "filterhost-readonly-output.txt";
    std::error_code ignored;
    fs::permissions(file, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove(file, ignored);
    std::ofstream(file) << "old";
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    {
        filterhost::OutputFile out;
        EXPECT_FALSE(out.open(file.string(), &error));
        EXPECT_NE(error.find("Permission denied"), std::string::npos) << error;
    }
    std::ifstream in(file);
    const std::string kept((std::istreambuf_iterator<char>(in)), {});
    in.close();
    EXPECT_EQ(kept, "old");
    fs::permissions(file, fs::perms::owner_all, fs::perm_options::add);
    fs::remove(file);
}
