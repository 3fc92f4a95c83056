// Pin samples to and from the effect's internal doubles.
//
// The sample type is decided by one fixed order of tests on the flags: doubles
// (FORMAT_WIDE_MASK), then FORMAT_FLOAT32, then FORMAT_INT32, then FORMAT_INT16;
// flags with none of them carry no recognised type and nothing is converted.
#ifndef FILTER_SAMPLE_FORMAT_H
#define FILTER_SAMPLE_FORMAT_H

#include <cstdint>

#include "ZelEffect.h"

// Bytes per sample of the type the flags select: 8, 4, 4, 2 or 0.
int32_t SampleSizeOf(int32_t flags);

// n samples of record.data into dst as doubles (nothing for n <= 0, a null buffer
// or an unrecognised type).
void ConvertIn(const StreamFormat* record, double* dst, int32_t n);

// The same as ConvertIn from samples [first, first + n) of the record's buffer.
void ConvertInAt(const StreamFormat* record, int32_t first, double* dst, int32_t n);

// The record's samples where they are doubles already (a non-null buffer of the double
// type), else null.
const double* DoublesOf(const StreamFormat* record);

// n doubles of src into record.data in the record's type (nothing for n <= 0, a
// null buffer or an unrecognised type).
void ConvertOut(const double* src, StreamFormat* record, int32_t n);

// The same as ConvertOut into samples [first, first + n) of a buffer of the type
// that flags select.
void ConvertOutAt(const double* src, int32_t flags, void* data, int32_t first, int32_t n);

// Zeros samples [first, first + n) of a buffer of the type that flags select.
void WriteSilenceAt(int32_t flags, void* data, int32_t first, int32_t n);

// A double as a 32-bit integer pin value: truncated toward zero; NaN and values
// outside the 32-bit range give INT32_MIN.
int32_t DoubleToInt32(double value);

#endif // FILTER_SAMPLE_FORMAT_H
