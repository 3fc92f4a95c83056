// Sample sizes and conversions between pin samples and doubles.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "SampleFormat.h"

namespace {

// The expected sizes fix which type wins when several bits are set: the play buffer bit with int16
// gives 8, and int32 with int16 gives 4. Scalar or vector alone names no sample type and gives 0,
// like no flags at all. Float32 with int32 is 4 whichever wins, so that choice is settled only by
// the conversion tests below.
TEST(SampleFormat, SizeFollowsTheOrderOfTests) {
    struct Case {
        int32_t flags;
        int32_t size;
    } cases[] = {
        {FORMAT_PLAY_BUFFER, 8},
        {FORMAT_DOUBLE64, 8},
        {FORMAT_SCALAR, 0},
        {FORMAT_VECTOR, 0},
        {FORMAT_SCALAR | FORMAT_FLOAT32, 4},
        {FORMAT_SCALAR | FORMAT_INT32, 4},
        {FORMAT_VECTOR | FORMAT_INT16, 2},
        {FORMAT_FLOAT32 | FORMAT_INT32, 4},
        {FORMAT_INT32 | FORMAT_INT16, 4},
        {FORMAT_PLAY_BUFFER | FORMAT_INT16, 8},
        {0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SampleSizeOf(c.flags), c.size) << std::hex << c.flags;
}

// One double out to a pin and the bytes it becomes.
TEST(SampleFormat, ConvertOutTable) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Values are cut toward zero, and what int32 can't hold, NaN and infinities included, becomes
    // INT32_MIN. So 2147483647.9 still fits as 2147483647, while 2147483648.0 does not. An int16
    // pin gets the low 16 bits of that int32 result and does not saturate: 40000.7 becomes 40000,
    // then 40000 - 65536 = -25536, and 3.0e9 becomes INT32_MIN, whose low half is 0.
    struct Case {
        int32_t flags;
        double value;
        int64_t expected; // integer pins: the stored integer
    } intCases[] = {
        {FORMAT_INT32, -2.9, -2},
        {FORMAT_INT32, 2.9, 2},
        {FORMAT_INT32, 3.0e9, INT32_MIN},
        {FORMAT_INT32, -3.0e9, INT32_MIN},
        {FORMAT_INT32, nan, INT32_MIN},
        {FORMAT_INT32, inf, INT32_MIN},
        {FORMAT_INT32, -inf, INT32_MIN},
        {FORMAT_INT32, 2147483647.9, 2147483647},
        {FORMAT_INT32, 2147483648.0, INT32_MIN},
        {FORMAT_INT32, -2147483648.9, INT32_MIN},
        {FORMAT_INT32, -2147483649.0, INT32_MIN},
        {FORMAT_INT16, 3.0e9, 0},
        {FORMAT_INT16, 40000.7, -25536},
        {FORMAT_INT16, 40000.4, -25536},
        {FORMAT_INT16, -1.5, -1},
        {FORMAT_INT16, 65537.0, 1},
        {FORMAT_INT16, nan, 0},
    };
    for (const Case& c : intCases) {
        // The fill pattern shows afterwards whether a two-byte sample spilled into the bytes
        // behind it.
        uint8_t bytes[4] = {0xAA, 0xAA, 0xAA, 0xAA};
        StreamFormat f{};
        f.data = bytes;
        f.flags = c.flags;
        ConvertOut(&c.value, &f, 1);
        int64_t got;
        // Plain equality is enough here because each integer case carries a single type bit; a
        // combined flag would fall into the int16 branch.
        if (c.flags == FORMAT_INT32) {
            int32_t v;
            std::memcpy(&v, bytes, 4);
            got = v;
        } else {
            int16_t v;
            std::memcpy(&v, bytes, 2);
            got = v;
            EXPECT_EQ(bytes[2], 0xAA) << "16-bit sample writes two bytes";
        }
        EXPECT_EQ(got, c.expected) << c.value << " flags " << c.flags;
    }

    // Floats round to nearest; doubles are copied bytewise (NaN payload kept).
    float fl = 0;
    StreamFormat ff{};
    ff.data = &fl;
    ff.flags = FORMAT_SCALAR | FORMAT_FLOAT32;
    const double third = 1.0 / 3.0;
    ConvertOut(&third, &ff, 1);
    EXPECT_EQ(fl, 1.0f / 3.0f);
    // 0x24 (float and int32) is a float pin.
    ff.flags = FORMAT_FLOAT32 | FORMAT_INT32;
    // 2.5 is exact as a float, and an int32 store would leave the bits of the integer 2, so
    // equality shows that the float branch was taken.
    const double two = 2.5;
    ConvertOut(&two, &ff, 1);
    EXPECT_EQ(fl, 2.5f);

    // A NaN never compares equal to itself, so the bits travel through integers and are compared
    // there.
    uint64_t payload = 0x7FF8000000001234ull, out = 0;
    double src;
    std::memcpy(&src, &payload, 8);
    StreamFormat fd{};
    fd.data = &out;
    fd.flags = FORMAT_PLAY_BUFFER;
    ConvertOut(&src, &fd, 1);
    EXPECT_EQ(out, payload);
}

TEST(SampleFormat, ConvertInTable) {
    double dst[3];
    // Float, int32, sign-extended int16 and doubles, each exact.
    float f[3] = {0.1f, -2.5f, 1e30f};
    // The extremes and -1 expose a wrong widening: an int16 of -1 read without its sign would come
    // out as 65535.
    int32_t i32[3] = {INT32_MIN, -1, INT32_MAX};
    int16_t i16[3] = {-32768, -1, 32767};
    double d[3] = {1e-300, -0.0, 123.456};

    StreamFormat r = {};
    r.data = f;
    r.flags = FORMAT_FLOAT32 | FORMAT_INT32; // float wins over int32
    ConvertIn(&r, dst, 3);
    // The expected value is the float widened, not the double literal 0.1, which differs from it
    // after about eight digits.
    EXPECT_EQ(dst[0], double(0.1f));
    EXPECT_EQ(dst[1], -2.5);
    EXPECT_EQ(dst[2], double(1e30f));

    r.data = i32;
    r.flags = FORMAT_VECTOR | FORMAT_INT32;
    ConvertIn(&r, dst, 3);
    EXPECT_EQ(dst[0], -2147483648.0);
    EXPECT_EQ(dst[1], -1.0);
    EXPECT_EQ(dst[2], 2147483647.0);

    r.data = i16;
    r.flags = FORMAT_SCALAR | FORMAT_INT16;
    ConvertIn(&r, dst, 3);
    EXPECT_EQ(dst[0], -32768.0);
    EXPECT_EQ(dst[1], -1.0);
    EXPECT_EQ(dst[2], 32767.0);

    r.data = d;
    r.flags = FORMAT_PLAY_BUFFER;
    ConvertIn(&r, dst, 3);
    // Comparing bytes also catches a lost sign on -0.0, which == would accept as 0.0.
    EXPECT_EQ(std::memcmp(dst, d, sizeof d), 0);

    // Only n samples are read and written.
    double few[3] = {7, 7, 7};
    r.data = i16;
    r.flags = FORMAT_INT16;
    ConvertIn(&r, few, 2);
    EXPECT_EQ(few[1], -1.0);
    EXPECT_EQ(few[2], 7.0);
}

// The float conversions go in runs of several samples and a remainder: every count up to
// a few runs, at an offset, converts each sample and touches nothing beyond the n asked for.
TEST(SampleFormat, FloatConversionsOfEveryCountStayInRange) {
    // The arrays hold the offset, the largest count and four guard elements: 3 + 19 + 4 = 26
    // floats and 19 + 4 = 23 doubles.
    constexpr int32_t kMost = 19, kFirst = 3, kGuard = 4;
    for (int32_t n = 0; n <= kMost; ++n) {
        SCOPED_TRACE("n " + std::to_string(n));
        float f[kFirst + kMost + kGuard];
        double d[kMost + kGuard];
        for (int32_t i = 0; i < kFirst + kMost + kGuard; ++i)
            f[i] = 0.25f * float(i) - 1.5f;
        // The source floats run from -1.5 to 4.75, so a 99 that survives can't be a converted
        // sample.
        std::fill(std::begin(d), std::end(d), 99.0);
        StreamFormat r{};
        r.data = f;
        r.flags = FORMAT_VECTOR | FORMAT_FLOAT32;
        // The offset counts samples on the pin side only: f[3] lands in d[0]. With n = 0 the whole
        // of d must keep its 99.
        ConvertInAt(&r, kFirst, d, n);
        for (int32_t i = 0; i < n; ++i)
            EXPECT_EQ(d[i], double(f[kFirst + i])) << i;
        for (int32_t i = n; i < kMost + kGuard; ++i)
            EXPECT_EQ(d[i], 99.0) << i;

        // All of d is filled, also past n, so that a conversion running too far would write values
        // that differ from the -9 guard.
        for (int32_t i = 0; i < kMost + kGuard; ++i)
            d[i] = 1.0 / 3.0 + i; // rounded on the way to float
        std::fill(std::begin(f), std::end(f), -9.0f);
        ConvertOutAt(d, FORMAT_VECTOR | FORMAT_FLOAT32, f, kFirst, n);
        for (int32_t i = 0; i < kFirst; ++i)
            EXPECT_EQ(f[i], -9.0f) << i;
        for (int32_t i = 0; i < n; ++i)
            EXPECT_EQ(f[kFirst + i], static_cast<float>(d[i])) << i;
        for (int32_t i = kFirst + n; i < kFirst + kMost + kGuard; ++i)
            EXPECT_EQ(f[i], -9.0f) << i;
    }
}

// Without a type bit both directions must leave their destination alone. The same record serves as
// source for ConvertIn and as target for ConvertOut, so src is checked after the second call.
TEST(SampleFormat, UnknownTypeConvertsNothing) {
    double dst[2] = {5.0, 6.0};
    int32_t src[2] = {1, 2};
    StreamFormat r{};
    r.data = src;
    r.flags = FORMAT_SCALAR;
    ConvertIn(&r, dst, 2);
    EXPECT_EQ(dst[0], 5.0);
    EXPECT_EQ(dst[1], 6.0);

    const double values[2] = {9.0, 9.0};
    ConvertOut(values, &r, 2);
    EXPECT_EQ(src[0], 1);
    EXPECT_EQ(src[1], 2);
}

// The two writes overlap on purpose. Silence at offset 2 for 3 samples gives 1, 2, 0, 0, 0, 6; two
// samples at offset 1 then give 1, -7, 8, 0, 0, 6. The neighbours on either side keep their
// values.
TEST(SampleFormat, SilenceAndOffsetWritesStayInRange) {
    int16_t buffer[6] = {1, 2, 3, 4, 5, 6};
    WriteSilenceAt(FORMAT_INT16, buffer, 2, 3);
    EXPECT_EQ(buffer[1], 2);
    EXPECT_EQ(buffer[2], 0);
    EXPECT_EQ(buffer[4], 0);
    EXPECT_EQ(buffer[5], 6);
    const double v[2] = {-7.0, 8.0};
    ConvertOutAt(v, FORMAT_INT16, buffer, 1, 2);
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(buffer[1], -7);
    EXPECT_EQ(buffer[2], 8);
    EXPECT_EQ(buffer[3], 0);
}

} // namespace
