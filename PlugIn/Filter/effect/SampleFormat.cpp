/*
 * Moves samples between typed pin buffers and the effect's doubles, and writes silence into such
 * buffers. Each call classifies the format flags once and then runs one loop or block copy for
 * that type, so the type is not tested again per sample. Values are converted without scaling: a
 * 16-bit 16384 becomes 16384.0, not a fraction of full scale. Nothing is kept between calls, and
 * offsets and counts are in samples, not bytes.
 */
#include "SampleFormat.h"

#include <cstring>

namespace {

enum class SampleType { None, Double, Float, Int32, Int16 };

// Samples converted per step of the float conversions.
constexpr int32_t kLanes = 8;

SampleType TypeOf(int32_t flags) {
    // One set bit of the mask is enough to select doubles, whatever the narrower type bits say.
    if (flags & FORMAT_WIDE_MASK) return SampleType::Double;
    if (flags & FORMAT_FLOAT32) return SampleType::Float;
    if (flags & FORMAT_INT32) return SampleType::Int32;
    if (flags & FORMAT_INT16) return SampleType::Int16;
    return SampleType::None;
}

} // namespace

int32_t SampleSizeOf(int32_t flags) {
    switch (TypeOf(flags)) {
    case SampleType::Double:
        return 8;
    case SampleType::Float:
        return 4;
    case SampleType::Int32:
        return 4;
    case SampleType::Int16:
        return 2;
    case SampleType::None:
        break;
    }
    return 0;
}

// The range test has to precede the cast, because casting an out-of-range double is undefined in
// C++. The open bounds keep fractions that truncate into range: 2147483647.9 gives 2147483647 and
// -2147483648.9 gives -2147483648.
int32_t DoubleToInt32(double value) {
    // Both bounds are exact doubles; the comparison is false for NaN.
    if (value > -2147483649.0 && value < 2147483648.0) return static_cast<int32_t>(value);
    return INT32_MIN;
}

void ConvertIn(const StreamFormat* record, double* dst, int32_t n) {
    ConvertInAt(record, 0, dst, n);
}

// first offsets only the record's buffer; dst is filled from its start. The record's own count is
// not consulted, so the caller must make sure first + n samples exist.
void ConvertInAt(const StreamFormat* record, int32_t first, double* dst, int32_t n) {
    if (record == nullptr || record->data == nullptr || dst == nullptr || n <= 0 || first < 0)
        return;
    const void* data = record->data;
    switch (TypeOf(record->flags)) {
    case SampleType::Double:
        std::memcpy(dst, static_cast<const double*>(data) + first, size_t(n) * sizeof(double));
        break;
    case SampleType::Float: {
        const float* s = static_cast<const float*>(data) + first;
        int32_t i = 0;
        for (; i + kLanes <= n; i += kLanes) // fixed-length runs, which the compiler vectorizes
            for (int32_t j = 0; j < kLanes; ++j)
                dst[i + j] = s[i + j];
        // Takes the remainder: with n = 19 the runs above cover 0 to 15 and this loop 16 to 18.
        for (; i < n; ++i)
            dst[i] = s[i];
        break;
    }
    case SampleType::Int32: {
        const int32_t* s = static_cast<const int32_t*>(data) + first;
        for (int32_t i = 0; i < n; ++i)
            dst[i] = s[i];
        break;
    }
    case SampleType::Int16: {
        const int16_t* s = static_cast<const int16_t*>(data) + first;
        for (int32_t i = 0; i < n; ++i)
            dst[i] = s[i];
        break;
    }
    case SampleType::None:
        break;
    }
}

// The result points into the record's own buffer, not at a copy, so it is valid only as long as
// that buffer is.
const double* DoublesOf(const StreamFormat* record) {
    if (record == nullptr || TypeOf(record->flags) != SampleType::Double) return nullptr;
    return static_cast<const double*>(record->data);
}

void ConvertOutAt(const double* src, int32_t flags, void* data, int32_t first, int32_t n) {
    if (data == nullptr || src == nullptr || n <= 0 || first < 0) return;
    switch (TypeOf(flags)) {
    case SampleType::Double:
        std::memcpy(static_cast<double*>(data) + first, src, size_t(n) * sizeof(double));
        break;
    case SampleType::Float: {
        float* d = static_cast<float*>(data) + first;
        int32_t i = 0;
        for (; i + kLanes <= n; i += kLanes)
            for (int32_t j = 0; j < kLanes; ++j)
                d[i + j] = static_cast<float>(src[i + j]);
        for (; i < n; ++i)
            d[i] = static_cast<float>(src[i]);
        break;
    }
    case SampleType::Int32: {
        int32_t* d = static_cast<int32_t*>(data) + first;
        for (int32_t i = 0; i < n; ++i)
            d[i] = DoubleToInt32(src[i]);
        break;
    }
    case SampleType::Int16: {
        // The low 16 bits of the 32-bit result: no clipping.
        int16_t* d = static_cast<int16_t*>(data) + first;
        // Values wrap: 70000.0 is stored as 4464 and 32768.0 as -32768. NaN becomes INT32_MIN
        // first, whose low half is 0.
        for (int32_t i = 0; i < n; ++i)
            d[i] = static_cast<int16_t>(
                static_cast<uint16_t>(static_cast<uint32_t>(DoubleToInt32(src[i])) & 0xFFFFu));
        break;
    }
    case SampleType::None:
        break;
    }
}

void ConvertOut(const double* src, StreamFormat* record, int32_t n) {
    if (record == nullptr) return;
    ConvertOutAt(src, record->flags, record->data, 0, n);
}

// A size of 0 also serves as the test for an unrecognised type. All-zero bytes read as 0 in each
// of the four types, so one memset does for all.
void WriteSilenceAt(int32_t flags, void* data, int32_t first, int32_t n) {
    const int32_t size = SampleSizeOf(flags);
    if (data == nullptr || n <= 0 || first < 0 || size == 0) return;
    std::memset(static_cast<uint8_t*>(data) + size_t(first) * size_t(size), 0,
                size_t(n) * size_t(size));
}
