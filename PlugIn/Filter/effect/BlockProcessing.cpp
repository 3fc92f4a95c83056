// Block processing: input pin 0 through the built filter into output pin 0, in
// the time domain (direct FIR with its own history) or the frequency domain
// (overlap-save against the kernel spectrum), or copied through when bypassed.
// Obtains no memory.
#include <algorithm>
#include <cstring>

#include "PlugIn.h"
#include "SampleFormat.h"

namespace {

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

// Block shapes. The build sized every buffer for B = builtBlockLength samples;
// the host may still send other counts. A block is max(n, m) samples of the
// stream, n from the input and the rest silence (a null input, or one without a
// sample type, is all silence), filtered in pieces that fit the transform (at
// least B samples each), so every output sample is the filter's convolution
// whatever the counts. The time domain writes the block's first m samples, the
// frequency domain its last m (the same samples whenever m >= n). A build for no
// samples (B = 0) gives silence. Nothing is read or written beyond the build's
// buffers, and nothing is allocated.
int32_t PlugIn::ProcessBlock(StreamFormat** inputs, StreamFormat** outputs, int32_t) {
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
    if (!IsBuilt() || builtBlockLength < 1) {
        WriteSilenceAt(out.flags, out.data, 0, m);
        return 1;
    }
    const bool inputHasSamples = in.data != nullptr && SampleSizeOf(in.flags) != 0;
    const int32_t n = in.count > 0 ? in.count : 0;
    const int32_t total = n > m ? n : m;
    const bool timeDomain = LoadShared(filteringMode) == FILTERING_TIME;
    const int32_t outFirst = timeDomain ? 0 : total - m; // block position of output sample 0

    // The block's samples go behind the frequency domain's history, L - 1 values,
    // in both domains (time-domain blocks leave that history as it is; the FIR
    // keeps its own). The transform holds N - L + 1 >= B new samples per pass.
    const int32_t history = builtTapCount - 1;
    const int32_t capacity = builtFftSize - history;
    double* const block = timeBuffer + history;
    // The time domain filters an input of doubles where it lies; the piece's input is read
    // whole before its output is written, so an output over the input is no harm.
    const double* const inputDoubles = timeDomain && inputHasSamples ? DoublesOf(&in) : nullptr;
    for (int32_t at = 0; at < total;) {
        const int32_t piece = std::min(capacity, total - at);
        const int32_t fromInput = inputHasSamples ? std::min(piece, n > at ? n - at : 0) : 0;
        const bool fromPin = inputDoubles != nullptr && fromInput == piece;
        if (!fromPin) {
            ConvertInAt(&in, at, block, fromInput);
            if (fromInput < piece)
                std::memset(block + fromInput, 0, size_t(piece - fromInput) * sizeof(double));
        }

        const double* filtered;
        if (timeDomain) {
            FirFilter(fromPin ? inputDoubles + at : block, resultBuffer, piece, firState);
            filtered = resultBuffer;
        } else {
            // Overlap-save: results L - 1 .. L - 2 + piece are linear, one per new
            // sample. The history then moves by the piece's own count.
            FftForward(timeBuffer, resultBuffer, fftSpec, fftWork);
            SpectrumMultiply(kernelSpectrum, resultBuffer, builtFftSize);
            FftInverse(resultBuffer, fftSpec, fftWork);
            filtered = resultBuffer + history;
            std::memmove(timeBuffer, timeBuffer + piece, size_t(history) * sizeof(double));
        }
        // The part of this piece that lies in the output's span.
        const int32_t from = at > outFirst ? at : outFirst;
        const int32_t to = std::min(at + piece, outFirst + m);
        if (to > from)
            ConvertOutAt(filtered + (from - at), out.flags, out.data, from - outFirst, to - from);
        at += piece;
    }
    return 1;
}
