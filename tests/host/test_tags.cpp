// Whether an input may hold tags: the chunk walk that decides if the tag library is
// loaded at all. A file it calls tagless has its tags dropped, so every way a tag chunk
// can sit in a file must come out as "may".
#include "Tags.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

using namespace filterhost;

namespace {

// A chunk's bytes: its name, its length in the file's byte order, the body, and the pad
// byte after an odd length unless `pad` is false.
std::string Chunk(const std::string& name, const std::string& body, bool bigEndian,
                  bool pad = true) {
    const uint32_t n = static_cast<uint32_t>(body.size());
    std::string s = name;
    // The cast to char keeps the low eight bits of each shift, so the order of shifts sets the
    // byte order. A length of 400 is written 90 01 00 00 in hex when little-endian and 00 00 01 90
    // when big-endian.
    for (int i = 0; i < 4; ++i)
        s += static_cast<char>(bigEndian ? n >> (24 - 8 * i) : n >> (8 * i));
    s += body;
    // The pad is not counted in the length field: a 7-byte body states 7 but takes 8 + 7 + 1 = 16
    // bytes in the file.
    if (pad && (n & 1)) s += '\0';
    return s;
}

std::string Riff(const std::string& chunks, const char* magic = "RIFF") {
    const bool big = magic[3] == 'X';
    // Chunk is called only for its 8-byte header, whose length covers "WAVE" and the chunks. The
    // body is then added again without Chunk's own pad, so a case ending in stray or missing bytes
    // ends exactly there.
    return Chunk(magic, "WAVE" + chunks, big).substr(0, 8) + "WAVE" + chunks;
}

std::string Form(const std::string& chunks, const char* type = "AIFF") {
    return Chunk("FORM", type + chunks, true);
}

struct TagCase {
    const char* what;
    TagKind kind;
    std::string bytes;
    // The expected answer. It is true for a tag chunk and also for bytes that can't be followed as
    // chunks; false needs a recognised container walked without meeting either.
    bool may;
};

TEST(MayHoldTags, FindsEveryTagChunkAndPassesOverTheRest) {
    const std::string fmt = Chunk("fmt ", std::string(16, '\1'), false);
    const std::string data = Chunk("data", std::string(400, '\7'), false);
    const std::string odd = Chunk("junk", std::string(7, '\0'), false);
    const std::string info = Chunk("LIST", "INFOINAM" + std::string(8, 'x'), false);
    // Both unpadded and padded odd chunks must lead on to LIST: without the pad, a walk that skips
    // one lands on "IST". The large body is 16777218 bytes, whose low three length bytes alone
    // would read as 2. The cut data chunk states 400 bytes but has 92. The stray-bytes string is
    // given its size of 12 because it holds zeros that would otherwise end it early.
    const TagCase cases[] = {
        {"fmt and data only", TagKind::Wav, Riff(fmt + data), false},
        {"a LIST chunk after the data", TagKind::Wav, Riff(fmt + data + info), true},
        {"a LIST chunk before the data", TagKind::Wav, Riff(fmt + info + data), true},
        {"an id3 chunk", TagKind::Wav, Riff(fmt + data + Chunk("id3 ", "ID3", false)), true},
        {"an ID3 chunk", TagKind::Wav, Riff(fmt + data + Chunk("ID3 ", "ID3", false)), true},
        {"an odd chunk with its pad byte, then LIST", TagKind::Wav, Riff(fmt + odd + info), true},
        {"an odd chunk without its pad byte, then LIST", TagKind::Wav,
         Riff(fmt + Chunk("junk", std::string(7, 'j'), false, false) + info), true},
        {"an odd chunk with its pad byte last", TagKind::Wav, Riff(fmt + data + odd), false},
        {"an odd chunk with its pad byte, then data", TagKind::Wav, Riff(fmt + odd + data), false},
        {"an empty LIST chunk last", TagKind::Wav, Riff(fmt + data + Chunk("LIST", "", false)),
         true},
        {"a chunk of more than 16 MB, then LIST", TagKind::Wav,
         Riff(fmt + Chunk("data", std::string((1 << 24) + 2, '\0'), false) + info), true},
        {"a chunk of more than 16 MB, then junk", TagKind::Wav,
         Riff(fmt + Chunk("data", std::string((1 << 24) + 2, '\0'), false) + odd), false},
        {"a data chunk longer than the file", TagKind::Wav,
         Riff(fmt + Chunk("data", std::string(400, '\7'), false).substr(0, 100)), false},
        {"bytes that are no chunk after the data", TagKind::Wav,
         Riff(fmt + data + std::string("\x01\x02\x03\x04\0\0\0\0LIST", 12)), true},
        {"a few stray bytes at the end", TagKind::Wav, Riff(fmt + data + "xyz"), false},
        {"big-endian RIFX without tags", TagKind::Wav,
         Riff(Chunk("fmt ", std::string(16, '\1'), true) + Chunk("data", "abcd", true), "RIFX"),
         false},
        {"big-endian RIFX with LIST", TagKind::Wav,
         Riff(Chunk("data", "abc", true) + Chunk("LIST", "INFO", true), "RIFX"), true},
        {"not a RIFF file", TagKind::Wav, "OggS" + std::string(40, '\0'), true},
        {"a header cut short", TagKind::Wav, "RIFF", true},
        {"AIFF without tags", TagKind::Aiff,
         Form(Chunk("COMM", std::string(18, '\1'), true) + Chunk("SSND", "abcdefgh", true)), false},
        {"AIFF with an ID3 chunk", TagKind::Aiff,
         Form(Chunk("COMM", std::string(18, '\1'), true) + Chunk("ID3 ", "ID3", true)), true},
        {"AIFC with an id3 chunk", TagKind::Aiff,
         Form(Chunk("id3 ", "ID3", true), "AIFC"), true},
        {"a WAV named as AIFF", TagKind::Aiff, Riff(fmt + data), true},
        {"FLAC: always read", TagKind::Flac, "fLaC" + std::string(40, '\0'), true},
    };
    // The process id keeps test processes running at the same time from overwriting each other's
    // file.
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("filterhost-tags-" + std::to_string(getpid()) + ".bin"))
                                 .string();
    for (const TagCase& c : cases) {
        // Every case reuses the path, and "wb" empties it first, so nothing of a 16 MB case is
        // left behind a shorter one.
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(c.bytes.data(), 1, c.bytes.size(), f);
        // Closing flushes the buffered bytes, which must be on disk before MayHoldTags opens the
        // file by its path.
        std::fclose(f);
        EXPECT_EQ(MayHoldTags(path, c.kind), c.may) << c.what;
    }
    // The removal also sets up the last check, which needs a path where no file exists.
    std::remove(path.c_str());
    EXPECT_TRUE(MayHoldTags(path, TagKind::Wav)) << "a missing file: the tag library says why";
}

} // namespace
