// The parameter table seen from the host: the registration the host receives has the
// rows written out below, the validator's comparison names each kind of
// difference, and the host formats switches with the labels the effect registered.
#include "EffectHost.h"
#include "TestPlugin.h"
#include "ParameterTable.h"
#include "ParameterText.h"
#include "Registration.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <utility>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace filterhost;

namespace {

// The descriptors of one registration of a fresh effect, in request order.
std::vector<ParameterInfo> Registered() {
    EffectHost host(Plugin());
    EXPECT_TRUE(host.create());
    // Whatever the host recorded up to here is dropped, so the list returned below holds the
    // requests of the single registerParameters() call and its count can be checked exactly.
    host.clearRequests();
    host.registerParameters();
    // The list is returned by value because the host is destroyed on return. descriptor.domain is
    // a raw pointer, and the test of the rows only compares it with null.
    return AddedParameters(host);
}

} // namespace

// The registration as a host reads it, against rows written out here (not the table
// the effect registers from), in request order; the validator finds no difference.
TEST(ParameterTableTest, RegistrationHasTheseRows) {
    // One expected request. A domain of 0 means that no domain is attached, and choices are listed
    // in the order they are registered, not by value.
    struct Row {
        int32_t index;
        const char* name;
        int32_t type, size, enabled, add, domain;
        std::vector<std::pair<std::string, int32_t>> choices;
    };
    // Position matters here: row i is compared with request i, and the indices run 6, 5, 4, 2, 3,
    // 1, 7, 0. Sorting the rows by index would break the test.
    const Row rows[] = {
        {6, "Custom Filter Path", PARAM_TYPE_TEXT, 270, 0, 0, 0, {}},
        {5, "High Freq [Hz]", PARAM_TYPE_DOUBLE, 8, 0, 1, DOMAIN_RANGE, {}},
        {4, "Low Freq [Hz]", PARAM_TYPE_DOUBLE, 8, 1, 1, DOMAIN_RANGE, {}},
        {2, "Filter Type", PARAM_TYPE_INT32, 4, 1, 1, DOMAIN_CHOICES,
         {{"Custom Filter", 3}, {"High-Pass", 2}, {"Band-Pass", 1}, {"Low-Pass", 0}}},
        {3, "Fir Length", PARAM_TYPE_INT32, 4, 1, 1, 0, {}},
        {1, "Filtering", PARAM_TYPE_INT32, 4, 1, 1, DOMAIN_CHOICES, {{"Frequency", 1}, {"Time", 0}}},
        {7, "Bypass", PARAM_TYPE_SWITCH, 4, 1, 1, DOMAIN_SWITCH, {}},
        {0, "Pin Type", PARAM_TYPE_FORMAT, int32_t(sizeof(StreamFormat)), 1, 0, 0, {}},
    };
    const std::vector<ParameterInfo> added = Registered();
    // A fatal check, because the loop runs over added and indexes rows with the same i: a ninth
    // request would read past the array.
    ASSERT_EQ(added.size(), std::size(rows));
    for (size_t i = 0; i < added.size(); ++i) {
        const ParameterInfo& p = added[i];
        const Row& want = rows[i];
        SCOPED_TRACE(want.name);
        EXPECT_EQ(p.index, want.index);
        EXPECT_EQ(p.descriptor.index, want.index);
        EXPECT_EQ(p.name, want.name);
        EXPECT_EQ(p.valueType, want.type);
        EXPECT_EQ(p.valueSize, want.size);
        EXPECT_EQ(p.descriptor.enabled, want.enabled);
        EXPECT_EQ(p.addArgument, want.add);
        EXPECT_EQ(p.domainKind, want.domain);
        // Checked both ways: a parameter with no domain kind must have a null pointer, and one
        // with a kind must not.
        EXPECT_EQ(p.descriptor.domain == nullptr, want.domain == 0);
        if (want.domain == DOMAIN_RANGE) {
            EXPECT_EQ(p.range.upperLimit, 1e30);
            EXPECT_EQ(p.range.lowerLimit, -1e30);
        }
        // Fatal for the same reason as the row count. Where neither side has choices both sizes
        // are 0 and the loop below does nothing.
        ASSERT_EQ(p.choices.size(), want.choices.size());
        for (size_t c = 0; c < p.choices.size(); ++c) {
            EXPECT_EQ(p.choices[c].label, want.choices[c].first);
            EXPECT_EQ(p.choices[c].value, want.choices[c].second);
        }
        if (want.domain == DOMAIN_SWITCH) {
            EXPECT_STREQ(p.switchDomain.onLabel, "ON");
            EXPECT_STREQ(p.switchDomain.offLabel, "OFF");
        }
    }
    // An empty string means no difference, so the validator's own expectations and the rows above
    // have to agree on the same registration.
    EXPECT_EQ(RegistrationDifference(added), "");
}

// Each case spoils one fact of the real registration; the comparison must name it.
TEST(ParameterTableTest, DifferenceNamesTheFirstFactThatDiffers) {
    using Registration = std::vector<ParameterInfo>;
    // Finds by index, not position: Fir Length has index 3 but is the fifth request, r[4]. The
    // reference points into r, so a case changes its own copy.
    auto at = [](Registration& r, int32_t index) -> ParameterInfo& {
        for (ParameterInfo& p : r)
            if (p.index == index) return p;
        // A reference has to refer to something, so an index that is not there ends the test with
        // an exception.
        throw std::logic_error("index not registered");
    };
    struct Case {
        const char* what;
        std::function<void(Registration&)> spoil;
        const char* expected;
    };
    // Messages count requests from 1 but choices from 0: swapping r[0] and r[1] reports request 1,
    // while changing choices[2] reports choice 2. Copying r[6] over r[7] keeps the total at 8, so
    // the report is about the index and not the count.
    const Case cases[] = {
        {"two requests swapped", [](Registration& r) { std::swap(r[0], r[1]); },
         "request 1 registers index 5, expected 6 (\"Custom Filter Path\")"},
        {"one registered twice", [](Registration& r) { r[7] = r[6]; },
         "request 8 registers index 7, expected 0 (\"Pin Type\")"},
        {"the last one missing", [](Registration& r) { r.pop_back(); },
         "7 parameters registered, expected 8"},
        {"one more", [](Registration& r) { r.push_back(r[0]); },
         "9 parameters registered, expected 8"},
        {"a name", [&](Registration& r) { at(r, PARAM_FIRLEN).name = "FIR Length"; },
         "has the name \"FIR Length\", expected \"Fir Length\""},
        {"a value type", [&](Registration& r) { at(r, PARAM_BYPASS).valueType = PARAM_TYPE_INT32; },
         "\"Bypass\" (index 7) has value type 4, expected 9"},
        {"a value size", [&](Registration& r) { at(r, PARAM_CUSTOM_PATH).valueSize = 260; },
         "has value size 260, expected 270"},
        {"an enabled byte", [&](Registration& r) { at(r, PARAM_HIGH_FREQ).descriptor.enabled = 1; },
         "\"High Freq [Hz]\" (index 5) has enabled byte 1, expected 0"},
        {"an add argument", [&](Registration& r) { at(r, PARAM_PIN_TYPE).addArgument = 1; },
         "\"Pin Type\" (index 0) has add argument 1, expected 0"},
        {"a domain kind", [&](Registration& r) { at(r, PARAM_FIRLEN).domainKind = DOMAIN_RANGE; },
         "has domain kind 1, expected 0"},
        {"a range limit", [&](Registration& r) { at(r, PARAM_LOW_FREQ).range.lowerLimit = 0; },
         "\"Low Freq [Hz]\" (index 4) has the range 0 .. 1e+30, expected -1e+30 .. 1e+30"},
        {"a choice label",
         [&](Registration& r) { at(r, PARAM_FILTER_TYPE).choices[2].label = "Band Pass"; },
         "has choice 2 \"Band Pass\" = 1, expected \"Band-Pass\" = 1"},
        {"a choice value", [&](Registration& r) { at(r, PARAM_FILTERING).choices[1].value = 2; },
         "has choice 1 \"Time\" = 2, expected \"Time\" = 0"},
        {"a choice missing", [&](Registration& r) { at(r, PARAM_FILTER_TYPE).choices.pop_back(); },
         "has choice count 3, expected 4"},
        {"a switch label",
         [&](Registration& r) { std::strcpy(at(r, PARAM_BYPASS).switchDomain.offLabel, "Off"); },
         "has switch labels \"ON\"/\"Off\", expected \"ON\"/\"OFF\""},
    };
    const Registration real = Registered();
    // The unspoiled registration must match first; otherwise a difference already present could be
    // reported in place of the spoiled one.
    ASSERT_EQ(RegistrationDifference(real), "");
    for (const Case& c : cases) {
        // A fresh copy for each case keeps one spoiled fact from carrying over into the next.
        Registration r = real;
        c.spoil(r);
        const std::string difference = RegistrationDifference(r);
        // A substring search, since several expected texts leave out the name and index in front.
        // An empty difference contains none of them and fails too.
        EXPECT_NE(difference.find(c.expected), std::string::npos)
            << c.what << ": got \"" << difference << "\"";
    }
}

// A host learns a switch's words from the registration, not from the effect's header.
TEST(ParameterTableTest, SwitchesReadAndShowTheirRegisteredLabels) {
    // Built by hand with labels unlike the effect's ON and OFF, so words fixed in the parser or
    // formatter would show up as failures.
    ParameterInfo p;
    p.name = "Mute";
    p.index = 0;
    p.valueType = PARAM_TYPE_SWITCH;
    p.valueSize = 4;
    p.domainKind = DOMAIN_SWITCH;
    std::strcpy(p.switchDomain.onLabel, "Yes");
    std::strcpy(p.switchDomain.offLabel, "No");
    struct Case {
        const char* text;
        bool accepted;
        int32_t value;
    };
    // Labels match in any letter case, as "yes" does for Yes, and 1 and 0 work whatever the labels
    // are. For refused texts the value is not looked at.
    const Case cases[] = {{"yes", true, 1}, {"No", true, 0},  {"1", true, 1},
                          {"0", true, 0},   {"ON", false, 0}, {"off", false, 0}};
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes;
        std::string error;
        ASSERT_EQ(ParseParameterValue(p, c.text, 512, &bytes, &error), c.accepted) << c.text;
        if (!c.accepted) {
            // The refusal must list the registered words. No bytes are examined after it, so the
            // case ends here.
            EXPECT_NE(error.find("expected Yes, No, 1 or 0"), std::string::npos) << error;
            continue;
        }
        // Starts at a value no case expects, so bytes that were not copied could not pass for 0 or
        // 1.
        int32_t v = -1;
        // The size is settled before memcpy reads that many bytes from the vector.
        ASSERT_EQ(bytes.size(), sizeof v);
        std::memcpy(&v, bytes.data(), sizeof v);
        EXPECT_EQ(v, c.value) << c.text;
        // Formatting goes from the value back to the label, not to the text typed: "1" and "yes"
        // both come out as Yes.
        EXPECT_EQ(FormatValue(p, bytes), c.value ? "Yes" : "No");
    }
}
