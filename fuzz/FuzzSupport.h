// What the fuzz targets share: a reader of fuzz bytes, an effect on the scripted
// host with the fuzz options, blocks processed over buffers of exactly the size
// their records describe (heap blocks, so an overrun is an AddressSanitizer
// report), and the invariants every operation must keep.
#ifndef FILTER_FUZZ_SUPPORT_H
#define FILTER_FUZZ_SUPPORT_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <cstdio>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include <unistd.h>

#include "PlugIn.h"
#include "Primitives.h"
#include "SampleFormat.h"
#include "ScriptedHost.h"

// Reads fuzz bytes in order; past the end every read gives zeros.
class ByteReader {
  public:
    ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool Empty() const { return pos_ >= size_; }
    size_t Left() const { return pos_ < size_ ? size_ - pos_ : 0; }
    void Bytes(void* out, size_t n) {
        uint8_t* o = static_cast<uint8_t*>(out);
        for (size_t i = 0; i < n; ++i)
            o[i] = pos_ < size_ ? data_[pos_++] : 0;
    }
    template <typename T> T Get() {
        T v;
        Bytes(&v, sizeof v);
        return v;
    }
    uint8_t U8() { return Get<uint8_t>(); }
    // A value in [lo, hi] (inclusive) from 32 bits.
    int32_t Range(int32_t lo, int32_t hi) {
        const uint32_t span = uint32_t(int64_t(hi) - lo + 1);
        return int32_t(int64_t(lo) + Get<uint32_t>() % (span == 0 ? 1 : span));
    }
    const uint8_t* Rest(size_t* n) {
        *n = Left();
        const uint8_t* p = data_ + (pos_ < size_ ? pos_ : size_);
        pos_ = size_;
        return p;
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// A sample buffer of exactly count samples of the type flags select (at least one
// byte so that the pointer is a real heap block), filled from fuzz bytes or zero.
class PinBlock {
  public:
    PinBlock(int32_t flags, int32_t count) {
        const int32_t size = SampleSizeOf(flags);
        bytes_ = size_t(count > 0 ? count : 0) * size_t(size);
        data_ = static_cast<uint8_t*>(std::malloc(bytes_ ? bytes_ : 1));
        if (data_) std::memset(data_, 0, bytes_ ? bytes_ : 1);
    }
    ~PinBlock() { std::free(data_); }
    PinBlock(const PinBlock&) = delete;
    PinBlock& operator=(const PinBlock&) = delete;
    void* data() const { return data_; }
    size_t bytes() const { return bytes_; }
    void Fill(ByteReader& r) {
        // The first samples from fuzz bytes (any bit pattern, NaN included).
        if (data_) r.Bytes(data_, bytes_ < 64 ? bytes_ : 64);
    }

  private:
    uint8_t* data_ = nullptr;
    size_t bytes_ = 0;
};

// One block through slot 3 with the host's current formats and buffers that hold
// exactly inCount / outCount samples.
inline void RunHostBlock(PlugIn* e, const StreamFormat& inFormat, int32_t inCount,
                         const StreamFormat& outFormat, int32_t outCount, ByteReader* fill) {
    PinBlock inBuf(inFormat.flags, inCount), outBuf(outFormat.flags, outCount);
    if (fill) inBuf.Fill(*fill);
    StreamFormat in = inFormat, out = outFormat;
    in.data = inBuf.data();
    in.count = in.secondCount = inCount;
    out.data = outBuf.data();
    out.count = out.secondCount = outCount;
    StreamFormat* ins[1] = {&in};
    StreamFormat* outs[1] = {&out};
    e->slots->processBlock(e, ins, outs, 0);
}

using FuzzEffect = support::EffectPtr;

// The work of one input. A run's time goes into builds, whose cost grows with the tap
// count and the transform length: filter lengths and pin counts from fuzz bytes are
// folded below these bounds. Every path of the effect (no fast part below 32 taps, the
// fast part, the partitioned part from 128 taps on, refusals) is reached well below
// them; long filters are fuzz_primitives' and the unit tests' business.
constexpr int32_t kFuzzMaxTaps = 300;
constexpr int32_t kFuzzMaxCount = 1024;
// Commands per input in the targets that read a sequence of them: most build, and
// longer sequences rarely reach more than the same commands spread over inputs.
constexpr int kFuzzMaxSteps = 16;

// Values at or below the bound (zero and negatives included) stay; larger ones fold
// into [1, bound].
inline int32_t FoldAbove(int32_t v, int32_t bound) {
    return v <= bound ? v : 1 + int32_t(uint32_t(v - 1) % uint32_t(bound));
}

// The transforms' twiddle tables are shared per order and freed with their last user.
// The effect targets make and destroy an effect per input, so without a user of their
// own every input would compute its tables again; one spec per order stays for the
// whole process instead, as a host's other instances would keep them. (fuzz_primitives
// does not: there making and freeing the tables is under test.)
inline void KeepTransformTables() {
    static struct Kept {
        FftSpec* specs[17] = {};
        Kept() {
            for (int32_t order = 0; order <= 16; ++order)
                FftInit(&specs[order], order, FFT_SCALE_INVERSE, 0);
        }
        ~Kept() {
            for (FftSpec* s : specs)
                if (s != nullptr) FftFree(s);
        }
    } kept;
}

// A new effect on the current scripted host, its editor shown (user actions need a
// visible window).
inline FuzzEffect MakeFuzzEffect() {
    KeepTransformTables();
    FuzzEffect e(new (std::nothrow) PlugIn(&support::ScriptedHost::Callback, 0, 0));
    if (e) ui::ShowWindow(e->editor.GetSafeHwnd(), SW_SHOW);
    return e;
}

// A private folder for the files a target makes, in memory where the machine has a
// tmpfs (writing and cutting files on a disk's file system costs more than the rest
// of a run), removed with everything in it when the process exits (libFuzzer's job
// logs land in it too when a target works there).
namespace scratch {
inline std::string MakeFolder(const char* name) {
    static auto* folders = new std::vector<std::string>; // outlives the exit handlers
    for (const char* base : {"/dev/shm", "/tmp"}) {
        std::string t = std::string(base) + "/" + name + ".XXXXXX";
        if (mkdtemp(&t[0]) == nullptr) continue;
        if (folders->empty())
            std::atexit([] {
                for (const std::string& f : *folders) {
                    std::error_code ignored;
                    std::filesystem::remove_all(f, ignored);
                }
            });
        folders->push_back(t);
        return t;
    }
    std::abort();
}
} // namespace scratch

// The invariants every operation must keep, whatever the input: the seven
// objects all set or all null, a tap count the build can use.
inline void CheckInvariants(const PlugIn* e) {
    const bool any = e->taps || e->firState || e->fftSpec || e->fftWork || e->timeBuffer ||
                     e->resultBuffer || e->kernelSpectrum;
    const bool all = e->taps && e->firState && e->fftSpec && e->fftWork && e->timeBuffer &&
                     e->resultBuffer && e->kernelSpectrum;
    if (any && !all) std::abort();
    if (e->firLength < 1) std::abort();
    if (std::memchr(e->customPath, 0, sizeof e->customPath) == nullptr) std::abort();
    if (e->IsBuilt() && (e->builtFftSize < e->builtTapCount || e->builtFftSize < 1)) std::abort();
}

#endif // FILTER_FUZZ_SUPPORT_H
