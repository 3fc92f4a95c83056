// Block processing: input pin 0 through the built filter into output pin 0, in
// the time domain (direct FIR with its own history) or the frequency domain
// (overlap-save against the kernel spectrum), or copied through when bypassed.
// Obtains no memory.
#include <cstring>

#include "PlugIn.h"
#include "SampleFormat.h"

namespace {

int32_t Smaller(int32_t a, int32_t b) {
    return a < b ? a : b;
}

// Bypass: the input bytes as they are. The copy is bounded by what the input
// holds and by what the output holds, so pins of different sample sizes never
// overrun either buffer; an output without a known sample type receives nothing.
void CopyThrough(const StreamFormat& in, const StreamFormat& out) {
    if (out.data == nullptr) return;
    const int32_t inSize = SampleSizeOf(in.flags);
    if (inSize == 0 || in.data == nullptr) return;
    const int64_t m = out.count > 0 ? out.count : 0;
    const int64_t n = in.count > 0 ? in.count : 0;
    int64_t bytes = m * inSize;
    const int64_t outBytes = m * SampleSizeOf(out.flags);
    const int64_t inBytes = n * inSize;
    if (bytes > outBytes) bytes = outBytes;
    if (bytes > inBytes) bytes = inBytes;
    if (bytes > 0) std::memmove(out.data, in.data, size_t(bytes));
}

} // namespace

// Block sizes. The build sized every buffer for B = builtBlockLength samples. A
// block may carry more: then only its first B input samples are filtered, only B
// filtered samples are written, and the rest of the output is silence. Nothing
// is ever read or written beyond the build's buffers.
int32_t PlugIn::ProcessBlock(StreamFormat** inputs, StreamFormat** outputs) {
    if (inputs == nullptr || outputs == nullptr || inputs[0] == nullptr || outputs[0] == nullptr)
        return 1;
    const StreamFormat& in = *inputs[0];
    StreamFormat& out = *outputs[0];

    if (LoadShared(bypass) != 0) {
        CopyThrough(in, out);
        return 1;
    }
    const int32_t blockLength = Host(HOST_GET_STREAM_VALUE, 0, 1);
    if (out.data == nullptr || blockLength <= 0) return 1;

    const int32_t m = out.count > 0 ? out.count : 0;
    if (!IsBuilt()) {
        WriteSilenceAt(out.flags, out.data, 0, m);
        return 1;
    }
    const int32_t b = builtBlockLength;
    const int32_t nUsed = Smaller(in.count > 0 ? in.count : 0, b);
    const int32_t mUsed = Smaller(m, b);

    const int32_t history = builtTapCount - 1;
    if (LoadShared(filteringMode) == FILTERING_TIME) {
        // The block goes where a frequency-domain block's samples go, behind that
        // domain's history, which time-domain blocks leave as it is (the FIR keeps
        // its own history).
        if (nUsed > 0) {
            ConvertIn(&in, timeBuffer + history, nUsed);
            FirFilter(timeBuffer + history, resultBuffer, nUsed, firState);
        }
        ConvertOutAt(resultBuffer, out.flags, out.data, 0, mUsed);
    } else {
        // Overlap-save: L - 1 samples of history, then the block, transformed over
        // N >= C points; results L - 1 .. L - 2 + nUsed are linear, one per new
        // sample. The history moves after the block, by this block's own count, so
        // blocks shorter than the build's keep it exact (with nUsed = B this is the
        // same as moving by the next block's count before it).
        ConvertIn(&in, timeBuffer + history, nUsed);
        FftForward(timeBuffer, resultBuffer, fftSpec, fftWork);
        SpectrumMultiply(kernelSpectrum, resultBuffer, builtFftSize);
        FftInverse(resultBuffer, fftSpec, fftWork);
        const int32_t conv = history + (nUsed > mUsed ? nUsed : mUsed); // C when nUsed = B
        ConvertOutAt(resultBuffer + (conv - mUsed), out.flags, out.data, 0, mUsed);
        std::memmove(timeBuffer, timeBuffer + nUsed, size_t(history) * sizeof(double));
    }
    WriteSilenceAt(out.flags, out.data, mUsed, m - mUsed);
    return 1;
}
