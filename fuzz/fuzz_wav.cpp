// The built-in WAV reader (filterhost's codec where the build has no libsndfile, and
// the reader of WAV impulse responses there) on files of any content: opened from a
// regular file (seekable, its length known) or from a pipe (neither), then read to
// the end in calls of a chosen size into buffers of exactly that size (heap blocks,
// so a write past one is an AddressSanitizer report).
//
// Input: byte 0 bit 0 the stream kind (0 a file, 1 a pipe), byte 1 the frames asked
// for per call (1 to 256, fewer where the channel count is large), the rest the file.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "WavCodec.h"

namespace {
std::string scratchFile;

std::FILE* AsFile(const uint8_t* data, size_t n) {
    std::FILE* f = std::fopen(scratchFile.c_str(), "wb");
    if (!f) std::abort();
    if (n && std::fwrite(data, 1, n, f) != n) std::abort();
    std::fclose(f);
    f = std::fopen(scratchFile.c_str(), "rb");
    if (!f) std::abort();
    return f;
}

// The whole input waits in the pipe before the reader starts (inputs are at most
// libFuzzer's -max_len, well within the pipe's enlarged buffer).
std::FILE* AsPipe(const uint8_t* data, size_t n) {
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    size_t at = 0;
    while (at < n) {
        const ssize_t w = write(fds[1], data + at, n - at);
        if (w <= 0) break; // the pipe is full: the stream is what went in
        at += size_t(w);
    }
    close(fds[1]);
    std::FILE* f = fdopen(fds[0], "rb");
    if (!f) std::abort();
    return f;
}

bool IsInteger(filterhost::WavEncoding e) {
    return e != filterhost::WavEncoding::Float32 && e != filterhost::WavEncoding::Float64;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    scratchFile = scratch::MakeFolder("fuzz_wav") + "/in.wav";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using filterhost::WavEncoding;
    ByteReader r(data, size);
    const bool pipe = r.U8() & 1;
    const int per = 1 + r.U8();
    size_t n = 0;
    const uint8_t* file = r.Rest(&n);

    std::FILE* f = pipe ? AsPipe(file, n) : AsFile(file, n);
    filterhost::WavReader reader;
    std::string error;
    if (!reader.open(f, true, "in.wav", &error)) {
        // A refusal says why, on one printable line whatever bytes the file holds.
        if (error.empty()) std::abort();
        for (unsigned char ch : error)
            if (ch < 0x20 || ch == 0x7F) std::abort();
        return 0;
    }
    const int32_t channels = reader.channels();
    const WavEncoding enc = reader.encoding();
    if (channels < 1 || channels > 0xFFFF || reader.sampleRate() < 1) std::abort();
    if (enc == WavEncoding::PcmS8) std::abort(); // raw PCM only
    if (reader.declaredFrames() < -1) std::abort();

    // At most 2^16 samples a call, whatever the channel count.
    const int64_t frames = std::max(1, std::min(per, 65536 / channels));
    const size_t frameBytes = size_t(channels) * size_t(filterhost::WavBytesPerSample(enc));
    int64_t total = 0;
    for (;;) {
        std::vector<double> out(size_t(frames) * size_t(channels));
        const int64_t got = reader.read(out.data(), frames, &error);
        if (got < 0 || got > frames) std::abort();
        if (got == 0) break;
        for (size_t i = 0; i < size_t(got) * size_t(channels); ++i) {
            // Integer samples are scaled by 1 / 2^(bits-1): -1 up to just below 1.
            if (IsInteger(enc) && !(out[i] >= -1.0 && out[i] < 1.0)) std::abort();
        }
        total += got;
        // A header of at least 44 bytes comes before the samples.
        if (n < 44 || uint64_t(total) * frameBytes > n - 44) std::abort();
        if (reader.declaredFrames() >= 0 && total > reader.declaredFrames()) std::abort();
    }
    // The end stays the end.
    double one[1];
    if (channels == 1 && reader.read(one, 1, &error) != 0) std::abort();
    return 0;
}
