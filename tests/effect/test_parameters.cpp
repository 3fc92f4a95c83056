// Parameter registration (descriptor bytes) and parameter reads.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ScriptedHost.h"

using namespace support;

namespace {

using Bytes = std::vector<uint8_t>;

// Copies bytes because an offset into the vector need not suit the alignment of T. The caller must
// keep offset + sizeof(T) within the vector; nothing here checks it.
template <typename T> void Put(Bytes& b, size_t offset, T v) {
    std::memcpy(&b[offset], &v, sizeof v);
}
// The terminating NUL is not copied, so the text ends properly only in a record that was zeroed
// first.
void PutText(Bytes& b, size_t offset, const char* text) {
    std::memcpy(&b[offset], text, std::strlen(text));
}
template <typename T> T Get(const Bytes& b, size_t offset) {
    T v;
    std::memcpy(&v, &b[offset], sizeof v);
    return v;
}

// The descriptor as the host expects it, from an all-zero record: name at 0,
// enabled at 280, type 284, size 288, index 292, domain pointer at 296.
Bytes ExpectedDescriptor(const char* name, uint8_t enabled, int32_t type, int32_t size,
                         int32_t index) {
    // The domain pointer stays zero here; a caller comparing a parameter that has a domain must
    // fill it in.
    Bytes b(sizeof(ParameterDescriptor), 0);
    PutText(b, 0, name);
    b[280] = enabled;
    Put<int32_t>(b, 284, type);
    Put<int32_t>(b, 288, size);
    Put<int32_t>(b, 292, index);
    return b;
}

// Registers the parameters of a fresh effect and leaves the host's record of them for each test to
// inspect. The host is declared before the effect, so it is built first and destroyed last, and is
// still there while the effect is torn down.
class Registration : public ::testing::Test {
  protected:
    void SetUp() override {
        effect = MakeEffect();
        // Drops the calls made while the effect was created, so that the count of 8 covers
        // registration alone.
        host.calls.clear();
        effect->slots->registerParameters(effect.get());
    }
    ScriptedHost host{EffectTestOptions()};
    EffectPtr effect;
};

TEST_F(Registration, OrderAndSecondArguments) {
    ASSERT_EQ(host.calls.size(), 8u);
    // Registration order is not index order. Tests below address host.parameters by position:
    // position 3, for example, is the parameter with index 2.
    const int32_t order[8] = {6, 5, 4, 2, 3, 1, 7, 0};
    const HostArg second[8] = {0, 1, 1, 1, 1, 1, 1, 0};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(host.calls[i].request, HOST_ADD_PARAMETER);
        EXPECT_EQ(host.parameters[i].descriptor.index, order[i]);
        EXPECT_EQ(host.parameters[i].second, second[i]);
    }
}

TEST_F(Registration, DescriptorBytes) {
    // Rows are in registration order, so row i belongs to host.parameters[i]. A domainKind of 0
    // means that the descriptor's domain pointer must be null.
    struct Case {
        const char* name;
        uint8_t enabled;
        int32_t type, size, index, domainKind;
    } cases[8] = {
        {"Custom Filter Path", 0, 8, 270, 6, 0},
        {"High Freq [Hz]", 0, 7, 8, 5, DOMAIN_RANGE},
        {"Low Freq [Hz]", 1, 7, 8, 4, DOMAIN_RANGE},
        {"Filter Type", 1, 4, 4, 2, DOMAIN_CHOICES},
        {"Fir Length", 1, 4, 4, 3, 0},
        {"Filtering", 1, 4, 4, 1, DOMAIN_CHOICES},
        {"Bypass", 1, 9, 4, 7, DOMAIN_SWITCH},
        {"Pin Type", 1, 10, int32_t(sizeof(StreamFormat)), 0, 0},
    };
    ASSERT_EQ(host.parameters.size(), 8u);
    for (int i = 0; i < 8; ++i) {
        const Case& c = cases[i];
        const AddedParameter& p = host.parameters[i];
        // The whole record is compared, padding included: bytes 281 to 283, between the enabled
        // byte and the type, must be zero too.
        Bytes got(sizeof p.descriptor);
        std::memcpy(got.data(), &p.descriptor, got.size());
        Bytes want = ExpectedDescriptor(c.name, c.enabled, c.type, c.size, c.index);
        // Everything but the domain pointer, byte for byte.
        std::memcpy(&want[296], &got[296], sizeof(void*));
        EXPECT_EQ(got, want) << c.name;
        if (c.domainKind == 0) {
            EXPECT_EQ(p.descriptor.domain, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(p.descriptor.domain, nullptr) << c.name;
        EXPECT_EQ(Get<int32_t>(p.domainBytes, 0), c.domainKind) << c.name;
    }
}

// Each domain record starts with its kind and its own size in bytes. The range then has a byte set
// at 8 and holds the larger limit first, 1e30 at 16 before -1e30 at 24. The switch texts start 280
// bytes apart, at 8 and 288.
TEST_F(Registration, RangeAndSwitchDomainBytes) {
    Bytes range(32, 0);
    Put<int32_t>(range, 0, 1);
    Put<int32_t>(range, 4, 32);
    range[8] = 1;
    Put<double>(range, 16, 1e30);
    Put<double>(range, 24, -1e30);
    EXPECT_EQ(host.parameters[1].domainBytes, range);
    EXPECT_EQ(host.parameters[2].domainBytes, range);

    Bytes onOff(572, 0);
    Put<int32_t>(onOff, 0, 4);
    Put<int32_t>(onOff, 4, 572);
    PutText(onOff, 8, "ON");
    PutText(onOff, 288, "OFF");
    EXPECT_EQ(host.parameters[6].domainBytes, onOff);
}

// Each choice entry holds a label and a pointer into the effect's choiceValues, not the number
// itself. "Band-Pass" has value 1 and so must point at choiceValues[1] of this very effect, which
// ties the entries to the effect's address and lifetime.
TEST_F(Registration, ChoiceListsPointAtTheEffectsValues) {
    struct Choice {
        const char* label;
        int32_t value;
    };
    const std::vector<Choice> types = {
        {"Custom Filter", 3}, {"High-Pass", 2}, {"Band-Pass", 1}, {"Low-Pass", 0}};
    const std::vector<Choice> modes = {{"Frequency", 1}, {"Time", 0}};
    // The pointer follows three int32 fields. With 8-byte pointers it moves from 12 to 16, and the
    // four bytes between must be zero; with 4-byte pointers the padding loop below has nothing to
    // check.
    const size_t pointerAt = offsetof(ChoiceDomain, choices);
    // The numbers are positions in registration order: 3 is Filter Type and 5 is Filtering. Both
    // lists run from the highest value down to 0.
    for (const auto& [slot, list] : {std::pair{3, types}, std::pair{5, modes}}) {
        const AddedParameter& p = host.parameters[size_t(slot)];
        const Bytes& d = p.domainBytes;
        ASSERT_EQ(d.size(), sizeof(ChoiceDomain));
        EXPECT_EQ(Get<int32_t>(d, 0), 2);
        EXPECT_EQ(Get<int32_t>(d, 4), int32_t(sizeof(ChoiceDomain)));
        EXPECT_EQ(Get<int32_t>(d, 8), int32_t(list.size()));
        for (size_t i = 12; i < pointerAt; ++i)
            EXPECT_EQ(d[i], 0); // 64-bit padding
        // The entries follow the domain record in memory.
        EXPECT_EQ(Get<uintptr_t>(d, pointerAt),
                  reinterpret_cast<uintptr_t>(p.descriptor.domain) + sizeof(ChoiceDomain));
        ASSERT_EQ(p.entries.size(), list.size());
        for (size_t i = 0; i < list.size(); ++i) {
            Bytes want(sizeof(ChoiceEntry), 0);
            PutText(want, 0, list[i].label);
            Put<const int32_t*>(want, 280, &effect->choiceValues[list[i].value]);
            EXPECT_EQ(p.entries[i], want) << list[i].label;
        }
    }
}

#if INTPTR_MAX == INT32_MAX
TEST_F(Registration, ThirtyTwoBitRecordsHaveTheHostsSizes) {
    // The host reads these sizes from the records themselves.
    EXPECT_EQ(host.parameters[3].domainBytes.size(), 16u);
    // The label area of 280 bytes and a 4-byte pointer make 284, so the expected record has four
    // bytes more.
    EXPECT_EQ(host.parameters[3].entries[0].size(), 288u);
    EXPECT_EQ(host.parameters[7].descriptor.valueSize, 60);
}
#endif

// ---- GetParameter ---------------------------------------------------------------------

TEST(GetParameter, ValuesByIndexAndType) {
    ScriptedHost host{EffectTestOptions()};
    // This count shows up in the table: in frequency mode the length reads as 512 - 1 = 511, while
    // time mode returns the stored firLength of 1024.
    host.inputFormat.count = 512;
    EffectPtr e = MakeEffect();
    // Four different frequencies make a read of the wrong field visible.
    e->lowPassFreq = 1.5;
    e->highPassFreq = 2.5;
    e->bandLowFreq = 3.5;
    e->bandHighFreq = 4.5;
    e->bypass = 1;
    e->firLength = 1024;
    std::strcpy(e->customPath, "C:\\taps\\x.flt");

    // The filter type decides which field a frequency index reads: index 4 gives 1.5 for low-pass
    // and 3.5 for band-pass, index 5 gives 2.5 for high-pass and 4.5 for band-pass. Other types
    // write nothing, and neither do unknown indexes such as 8 and -1.
    struct Case {
        int32_t type, mode, index;
        bool written;
        double d;         // doubles (4, 5)
        int32_t i;        // ints (1, 2, 3, 7)
        const char* text; // 6
    } cases[] = {
        {0, 0, 1, true, 0, 0, nullptr},
        {1, 1, 1, true, 0, 1, nullptr},
        {2, 0, 2, true, 0, 2, nullptr},
        {0, 0, 3, true, 0, 1024, nullptr},
        {0, 1, 3, true, 0, 511, nullptr},
        {0, 0, 4, true, 1.5, 0, nullptr},
        {1, 0, 4, true, 3.5, 0, nullptr},
        {2, 0, 4, false, 0, 0, nullptr},
        {3, 0, 4, false, 0, 0, nullptr},
        {2, 0, 5, true, 2.5, 0, nullptr},
        {1, 0, 5, true, 4.5, 0, nullptr},
        {0, 0, 5, false, 0, 0, nullptr},
        {3, 0, 5, false, 0, 0, nullptr},
        {0, 0, 7, true, 0, 1, nullptr},
        {3, 0, 6, true, 0, 0, "C:\\taps\\x.flt"},
        {0, 0, 6, true, 0, 0, "-- Custom Filter Not Loaded --"},
        {0, 0, 8, false, 0, 0, nullptr},
        {0, 0, -1, false, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        // Type and mode are set straight in the effect, so each read must look at the current
        // fields and not at anything worked out when the effect was made.
        e->filterType = c.type;
        e->filteringMode = c.mode;
        uint8_t buffer[300];
        std::memset(buffer, 0xCD, sizeof buffer);
        // The result is 0 whether or not a value was written, so only the buffer tells the two
        // apart.
        EXPECT_EQ(e->slots->getParameter(e.get(), c.index, buffer), 0);
        const std::string what =
            "index " + std::to_string(c.index) + " type " + std::to_string(c.type);
        if (!c.written) {
            for (uint8_t b : buffer)
                ASSERT_EQ(b, 0xCD) << what;
        } else if (c.text) {
            EXPECT_STREQ(reinterpret_cast<char*>(buffer), c.text) << what;
        } else if (c.index == 4 || c.index == 5) {
            double v;
            std::memcpy(&v, buffer, 8);
            EXPECT_EQ(v, c.d) << what;
            // The byte after the value must keep the fill, which limits the write to 8 bytes for a
            // double and, in the branch below, 4 for an int.
            EXPECT_EQ(buffer[8], 0xCD) << what;
        } else {
            int32_t v;
            std::memcpy(&v, buffer, 4);
            EXPECT_EQ(v, c.i) << what;
            EXPECT_EQ(buffer[4], 0xCD) << what;
        }
    }
}

TEST(GetParameter, PinTypeAndPathEdges) {
    ScriptedHost host{EffectTestOptions()};
    host.inputFormat.flags = FORMAT_VECTOR | FORMAT_FLOAT32;
    host.inputFormat.count = 64;
    EffectPtr e = MakeEffect();
    StreamFormat f{};
    // Creating the effect may call the host as well; clearing leaves just the one request made by
    // the read.
    host.calls.clear();
    e->slots->getParameter(e.get(), PARAM_PIN_TYPE, &f);
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].request, HOST_GET_INPUT_FORMAT);
    // The caller's own record is handed to the host, which fills it in directly with no copy in
    // between.
    EXPECT_EQ(host.calls[0].b, reinterpret_cast<HostArg>(&f));
    EXPECT_EQ(f.flags, FORMAT_VECTOR | FORMAT_FLOAT32);
    EXPECT_EQ(f.count, 64);

    // Custom type with an empty path reads as not loaded.
    e->filterType = FILTER_CUSTOM;
    // 270 bytes is the size registered for this parameter.
    char text[270];
    e->slots->getParameter(e.get(), PARAM_CUSTOM_PATH, text);
    EXPECT_STREQ(text, "-- Custom Filter Not Loaded --");

    // The longest path: 260 bytes written, the last one a NUL.
    std::memset(e->customPath, 'p', 261);
    e->customPath[261] = '\0';
    std::memset(text, 0x11, sizeof text);
    // Of the 261 stored characters only 259 come back, with the NUL at text[259]. text[260] keeps
    // its fill, so the cut happens before the end of the 270-byte buffer.
    e->slots->getParameter(e.get(), PARAM_CUSTOM_PATH, text);
    EXPECT_EQ(std::strlen(text), 259u);
    EXPECT_EQ(text[260], 0x11);
}

} // namespace
