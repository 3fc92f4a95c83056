// What a stored state or a host may ask the effect to size is bounded: a stored
// FIR length by the filter type's longest filter, a pin's sample count by
// kMaxPinCount (a count above it is refused and the previous format kept).
#include "EditorFixture.h"
#include "StoredState.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace ui;

class Bounds : public ::testing::Test, protected EditorFixtureBase {
  protected:
    void SetUp() override { Make(); }
    void TearDown() override { Destroy(); }

    void LoadLengthAndType(int32_t firLength, int32_t type) {
        host.toLoad = StoredState(100, 100, 1000, 100, firLength, type, FILTERING_TIME);
        host.loadPos = 0;
        effect->slots->loadState(effect);
    }
};

TEST_F(Bounds, StoredFirLengthIsBoundedByItsFilterType) {
    struct Case {
        int32_t stored, type, expected;
    } cases[] = {
        {134217217, FILTER_LOWPASS, 131072}, // the 306-byte state that asked for 10 GB
        {131073, FILTER_BANDPASS, 131072},
        {131072, FILTER_HIGHPASS, 131072},
        {5, FILTER_LOWPASS, 5},
        {134217217, FILTER_CUSTOM, 1 << 21},
        {(1 << 21) + 1, FILTER_CUSTOM, 1 << 21},
        {1 << 21, FILTER_CUSTOM, 1 << 21},
        {200000, 9, 131072}, // an unknown type keeps the current (low-pass) one
        {0, FILTER_LOWPASS, 777},
        {-3, FILTER_CUSTOM, 777},
    };
    for (const Case& c : cases) {
        effect->filterType = FILTER_LOWPASS;
        effect->firLength = 777;
        LoadLengthAndType(c.stored, c.type);
        EXPECT_EQ(effect->firLength, c.expected) << c.stored << " type " << c.type;
        char shown[16];
        std::snprintf(shown, sizeof shown, "%d", c.expected);
        EXPECT_EQ(Text(IDC_FIR_LENGTH), shown) << c.stored << " type " << c.type;
    }
}

// Slot 22 and the "Pin Type" parameter with a count above the maximum: refused,
// nothing shown, sent, announced or rebuilt; the maximum itself is taken.
TEST_F(Bounds, PinCountAboveTheMaximumIsRefused) {
    for (int route = 0; route < 2; ++route) {
        for (int32_t count : {kMaxPinCount + 1, INT32_MAX, kMaxPinCount}) {
            effect->BuildFilter();
            host.inputFormat.flags = FORMAT_PLAY_BUFFER;
            host.inputFormat.count = host.inputFormat.secondCount = 512;
            StreamFormat f{};
            f.flags = FORMAT_VECTOR | FORMAT_DOUBLE64;
            f.count = f.secondCount = count;
            host.Clear();
            if (route == 0)
                effect->slots->pinFormatChanged(effect, 0, 0, &f);
            else
                effect->slots->setParameter(effect, PARAM_PIN_TYPE, &f, 0);
            if (count > kMaxPinCount) {
                EXPECT_EQ(host.Trace(), "") << route << " " << count;
                EXPECT_EQ(Text(IDC_PIN_KIND), "Play Buffer") << route << " " << count;
                EXPECT_EQ(effect->builtBlockLength, 512);
            } else {
                EXPECT_EQ(Text(IDC_PIN_KIND), "Vector") << route;
                EXPECT_EQ(Text(IDC_VECTOR_LENGTH), std::to_string(count)) << route;
                EXPECT_EQ(host.Of(HOST_SET_INPUT_FORMAT).at(0).format.count, count);
                // Put the editor back on Play Buffer for the next case.
                StreamFormat back{};
                back.flags = FORMAT_PLAY_BUFFER;
                back.count = back.secondCount = 512;
                host.inputFormat = f;
                host.inputFormat.count = host.inputFormat.secondCount = 16; // a small build
                effect->ApplyPinFormat(&back);
                host.inputFormat = back;
            }
        }
    }
}

// A build while the host reports an input count above the maximum keeps the block
// length it last accepted; with none accepted yet it takes the host's block length.
TEST_F(Bounds, BuildWithACountAboveTheMaximumKeepsTheLastLength) {
    host.inputFormat.count = host.inputFormat.secondCount = kMaxPinCount + 1;
    host.blockLength = 300;
    effect->BuildFilter();
    EXPECT_EQ(effect->builtBlockLength, 300);
    host.inputFormat.count = host.inputFormat.secondCount = 256;
    effect->BuildFilter();
    EXPECT_EQ(effect->builtBlockLength, 256);
    host.inputFormat.count = host.inputFormat.secondCount = INT32_MAX;
    host.blockLength = INT32_MAX;
    effect->ReleaseFilter();
    effect->BuildFilter();
    ASSERT_TRUE(effect->IsBuilt());
    EXPECT_EQ(effect->builtBlockLength, 256);
}

// LoadState shows the input pin's format unless its count is above the maximum.
TEST_F(Bounds, LoadStateKeepsTheShownFormatForACountAboveTheMaximum) {
    host.inputFormat.flags = FORMAT_VECTOR | FORMAT_INT16;
    host.inputFormat.count = host.inputFormat.secondCount = kMaxPinCount + 1;
    LoadLengthAndType(1024, FILTER_LOWPASS);
    EXPECT_EQ(Text(IDC_PIN_KIND), "Play Buffer");
    EXPECT_EQ(Text(IDC_VECTOR_LENGTH), "16");
    host.inputFormat.count = host.inputFormat.secondCount = 48;
    LoadLengthAndType(1024, FILTER_LOWPASS);
    EXPECT_EQ(Text(IDC_PIN_KIND), "Vector");
    EXPECT_EQ(Text(IDC_VECTOR_LENGTH), "48");
}

} // namespace
