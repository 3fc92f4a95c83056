// The effect object: construction order and defaults, the header, the slot
// table's defaults, names and pins.
#include <cstddef>
#include <cstring>

#include <gtest/gtest.h>

#include "ScriptedHost.h"

using namespace support;

namespace {

// The block length is asked first, before the editor's window exists; every
// request carries the new effect.
TEST(EffectObject, ConstructionAsksTheBlockLengthFirst) {
    ScriptedHost host{EffectTestOptions()};
    host.blockLength = 512;
    // The two arguments are distinct, and one is negative, so a swap or a lost sign would show in
    // hostValueA and hostValueB below.
    EffectPtr e = MakeEffect(0x1234, -5);
    ASSERT_TRUE(e);
    // This must be an assertion that stops the test, because the next lines index calls[0]. More
    // requests may follow the first one.
    ASSERT_GE(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].request, HOST_GET_STREAM_VALUE);
    EXPECT_EQ(host.calls[0].a, 0);
    EXPECT_EQ(host.calls[0].b, 0);
    // However many requests were logged, exactly one caller is expected. It is compared as a
    // ZelEffect pointer, the base type of the effect.
    ASSERT_EQ(host.callers.size(), 1u);
    EXPECT_EQ(host.callers[0], static_cast<ZelEffect*>(e.get()));

    // Header words the effect writes.
    EXPECT_EQ(e->slots, &kPlugInSlots);
    EXPECT_EQ(e->callback, &ScriptedHost::Callback);
    EXPECT_EQ(e->byte20, 0);
    EXPECT_EQ(e->hostValueA, 0x1234);
    EXPECT_EQ(e->word28, 0);
    EXPECT_EQ(e->word32, 0);
    EXPECT_EQ(e->hostValueB, -5);
    EXPECT_EQ(e->word40, 2);
    EXPECT_EQ(e->editor.effect, e.get());
}

TEST(EffectObject, FreshDefaults) {
    ScriptedHost host{EffectTestOptions()};
    EffectPtr e = MakeEffect();
    EXPECT_EQ(e->firLength, 1024);
    EXPECT_EQ(e->filterType, FILTER_LOWPASS);
    EXPECT_EQ(e->filteringMode, FILTERING_TIME);
    EXPECT_EQ(e->bypass, 0);
    EXPECT_EQ(e->lowPassFreq, 100.0);
    EXPECT_EQ(e->highPassFreq, 100.0);
    EXPECT_EQ(e->bandLowFreq, 100.0);
    EXPECT_EQ(e->bandHighFreq, 1000.0);
    EXPECT_EQ(e->controlsEnabled, 1);  // the editor's initialisation saw the host's sample rate
    // The whole array has to be zero, not just its first character. Code that copies a path with
    // strncpy and the size minus one relies on the last byte already being the terminator.
    for (char c : e->customPath)
        EXPECT_EQ(c, 0);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(e->choiceValues[i], i);
    // Construction only sets the settings. The FIR state, the transform and the buffers stay null
    // until buildFilter runs.
    EXPECT_FALSE(e->IsBuilt());
    EXPECT_EQ(e->firState, nullptr);
    EXPECT_EQ(e->fftSpec, nullptr);
    EXPECT_EQ(e->fftWork, nullptr);
    EXPECT_EQ(e->timeBuffer, nullptr);
    EXPECT_EQ(e->resultBuffer, nullptr);
    EXPECT_EQ(e->kernelSpectrum, nullptr);
}

TEST(EffectObject, FirstFftLengthFromTheBlockLength) {
    // With the default 1024 taps, conv is block + 1024 - 1 and fft is the power of two at least
    // that large. So 512 gives 1535 and then 2048, while -2000 gives -977 and then 1. For
    // INT32_MAX the sum stays at INT32_MAX instead of wrapping, and the transform length stops at
    // 2^30.
    struct Case {
        int32_t block, conv, fft;
    } cases[] = {{512, 1535, 2048}, {0, 1023, 1024},  {1025, 2048, 2048},
                 {1, 1024, 1024},   {-2000, -977, 1}, {INT32_MAX, INT32_MAX, 1 << 30}};
    for (const Case& c : cases) {
        ScriptedHost host{EffectTestOptions()};
        // Set before MakeEffect, since the constructor is what reads the block length.
        host.blockLength = c.block;
        EffectPtr e = MakeEffect();
        EXPECT_EQ(e->convLength, c.conv) << c.block;
        EXPECT_EQ(e->fftSize, c.fft) << c.block;
    }
}

TEST(EffectObject, PowerOfTwoAtLeast) {
    // Arguments below 1 give 1, and exact powers are returned unchanged. Above 2^30 the result is
    // smaller than the argument, because the next power, 2^31, does not fit in int32_t.
    const int32_t cases[][2] = {{-5, 1},
                                {0, 1},
                                {1, 1},
                                {2, 2},
                                {3, 4},
                                {1535, 2048},
                                {2048, 2048},
                                {2049, 4096},
                                {1 << 27, 1 << 27},
                                {(1 << 30) + 1, 1 << 30}};
    for (const auto& c : cases)
        EXPECT_EQ(PowerOfTwoAtLeast(c[0]), c[1]) << c[0];
}

TEST(EffectObject, NameIsTwelveBytesNulPadded) {
    ScriptedHost host{EffectTestOptions()};
    EffectPtr e = MakeEffect();
    char name[16];
    // The filler makes missing padding visible, as well as a write past the twelfth byte.
    std::memset(name, 'x', sizeof name);
    e->slots->getEffectName(e.get(), name);
    // Six letters and six NULs make the twelve bytes. A string comparison would stop at the first
    // NUL and miss the padding.
    EXPECT_EQ(std::memcmp(name, "Filter\0\0\0\0\0\0", 12), 0);
    EXPECT_EQ(name[12], 'x');
}

TEST(EffectObject, BaseDefaultSlotsAnswerTheirConstants) {
    ScriptedHost host{EffectTestOptions()};
    EffectPtr e = MakeEffect();
    const EffectSlots& s = *e->slots;
    // Drops the requests made during construction, so the final check covers the slot calls alone.
    host.calls.clear();
    EXPECT_EQ(s.slot14(e.get(), 5), 0);
    EXPECT_EQ(s.slot15(e.get(), 1, 2, 3, 4, 5, 6, 7), 1);
    EXPECT_EQ(s.slot16(e.get(), -1, -2), 1);
    // There is no result to check here. The call only has to return and make no host request.
    s.slot21(e.get(), 1, 2, 3);
    EXPECT_EQ(s.slot23(e.get(), 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11), 0);
    EXPECT_EQ(s.slot24(e.get(), 1, 2, 3, 4), 0);
    EXPECT_NE(s.getEditorWindow(e.get()), nullptr);  // the editor's window, created hidden
    EXPECT_TRUE(host.calls.empty());
}

TEST(EffectObject, PinCountsComeFromTheHost) {
    ScriptedHost host{EffectTestOptions()};
    // The two counts differ, so an input query answered with the output count would fail.
    host.inputCount = 3;
    host.outputCount = 4;
    EffectPtr e = MakeEffect();
    const EffectSlots& s = *e->slots;
    host.calls.clear();
    EXPECT_EQ(s.getInputPinCount(e.get()), 3);
    EXPECT_EQ(s.getOutputPinCount(e.get()), 4);
    // Slots 8 and 9 ignore their arguments and never forward to HOST_QUERY_2/3.
    EXPECT_EQ(s.pinCountQuery8(e.get(), 9, 9), 3);
    EXPECT_EQ(s.pinCountQuery9(e.get(), 9, 9), 4);
    // One request per call, in call order: the counts are asked afresh each time and not
    // remembered from an earlier answer.
    const std::vector<int32_t> expected = {HOST_INPUT_COUNT, HOST_OUTPUT_COUNT, HOST_INPUT_COUNT,
                                           HOST_OUTPUT_COUNT};
    EXPECT_EQ(host.Requests(), expected);
    for (const HostRecord& c : host.calls) {
        EXPECT_EQ(c.a, 0);
        EXPECT_EQ(c.b, 0);
    }
}

TEST(EffectObject, PinNames) {
    ScriptedHost host{EffectTestOptions()};
    EffectPtr e = MakeEffect();
    // The pin number is ignored, even 5 or -3. Only the direction selects the name: 0 for input, 1
    // for output.
    struct Case {
        int32_t pin, direction;
        const char* expected; // null: nothing written
    } cases[] = {{0, 0, "FilterIn"},   {5, 0, "FilterIn"}, {0, 1, "FilterOut"},
                 {-3, 1, "FilterOut"}, {0, 2, nullptr},    {0, -1, nullptr}};
    for (const Case& c : cases) {
        char name[12];
        std::memset(name, '#', sizeof name);
        // The result is 1 even for an unknown direction, so a caller cannot tell from it whether a
        // name was written.
        EXPECT_EQ(e->slots->getPinName(e.get(), c.pin, c.direction, name), 1);
        if (c.expected) {
            EXPECT_STREQ(name, c.expected);
        } else {
            for (char ch : name)
                EXPECT_EQ(ch, '#');
        }
    }
}

TEST(EffectObject, PinInfo) {
    ScriptedHost host{EffectTestOptions()};
    host.inputCount = 1;
    host.outputCount = 2;
    host.blockLength = 256;
    EffectPtr e = MakeEffect();
    // With one input and two outputs, a valid pin returns its direction, 0 or 1. A pin at or past
    // the count, or an unknown direction, returns -1.
    struct Case {
        int32_t pin, direction, result;
    } cases[] = {{0, 0, 0}, {1, 0, -1}, {0, 1, 1}, {1, 1, 1}, {2, 1, -1}, {0, 2, -1}, {0, -1, -1}};
    for (const Case& c : cases) {
        StreamFormat r;
        // A known pattern in every byte shows which fields the call writes.
        std::memset(&r, 0x5A, sizeof r);
        EXPECT_EQ(e->slots->getPinInfo(e.get(), c.pin, c.direction, &r), c.result);
        StreamFormat untouched;
        std::memset(&untouched, 0x5A, sizeof untouched);
        // A refused pin must leave the caller's structure exactly as it was.
        if (c.result < 0) {
            EXPECT_EQ(std::memcmp(&r, &untouched, sizeof r), 0);
            continue;
        }
        EXPECT_EQ(r.flags, FORMAT_PLAY_BUFFER);
        EXPECT_EQ(r.infoByte, 1);
        EXPECT_EQ(r.count, 256);
        EXPECT_EQ(r.secondCount, 256);
        // Everything else stays as passed.
        r.flags = untouched.flags;
        r.infoByte = untouched.infoByte;
        r.count = untouched.count;
        r.secondCount = untouched.secondCount;
        // The four written fields have been set back to the pattern, so this comparison covers all
        // the remaining bytes, padding included.
        EXPECT_EQ(std::memcmp(&r, &untouched, sizeof r), 0);
    }
}

// Slot 0 without bit 0 ends the object but leaves its memory to the caller.
TEST(EffectObject, DestroyWithoutFreeLeavesTheMemory) {
    ScriptedHost host{EffectTestOptions()};
    // Held by a plain pointer because the test ends the object and frees its storage in two
    // separate steps.
    PlugIn* e = new (std::nothrow) PlugIn(&ScriptedHost::Callback, 0, 0);
    ASSERT_NE(e, nullptr);
    // Built first, so that destroy runs on an effect that holds a filter.
    e->slots->buildFilter(e);
    ASSERT_TRUE(e->IsBuilt());
    // From here on e is only raw storage. It is freed with operator delete, since a delete
    // expression would run the destructor a second time.
    e->slots->destroy(e, 0);
    // The object's storage is still ours to free.
    ::operator delete(static_cast<void*>(e));
}

} // namespace
