// Settings through the host: SetParameter (slot 10) into the built filter in both
// domains, bypass, a state saved by one instance and loaded by another, and the
// enabled flags that follow sample-rate changes (slot 19).
#include "EffectHost.h"
#include "TestPlugin.h"
#include "ParameterText.h"
#include "Primitives.h"
#include "Response.h"
#include "Settings.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace filterhost;

namespace {

struct HostSettings : ::testing::Test {
    EffectHost host{Plugin()};
    void SetUp() override {
        ASSERT_TRUE(host.create());
        host.registerParameters();
    }
    void set(const std::string& assignment) {
        std::string error, note;
        ASSERT_TRUE(ApplyAssignment(host, assignment, &error, &note)) << error;
        EXPECT_EQ(note, "") << assignment;
    }
    std::vector<double> impulse(int32_t n) {
        host.buildFilter();
        std::vector<double> h = MeasureImpulseResponse(host, n);
        host.releaseFilter();
        return h;
    }
};

} // namespace

// Both domains give the design taps; a designed type set through the parameters too.
TEST_F(HostSettings, ParametersReachTheBuiltFilterInBothDomains) {
    struct Case {
        const char* type;
        double low, high;
    };
    const Case cases[] = {{"Low-Pass", 300, 0}, {"Band-Pass", 300, 3000}, {"High-Pass", 0, 3000}};
    for (const Case& c : cases) {
        for (const char* domain : {"Time", "Frequency"}) {
            set(std::string("Filter Type=") + c.type);
            set(std::string("Filtering=") + domain);
            if (c.low > 0) set("Low Freq [Hz]=" + std::to_string(c.low));
            if (c.high > 0) set("High Freq [Hz]=" + std::to_string(c.high));
            std::vector<double> taps(1024);
            if (c.high == 0)
                DesignLowpass(c.low / 44100, taps.data(), 1024, 2, 0);
            else if (c.low == 0)
                DesignHighpass(c.high / 44100, taps.data(), 1024, 2, 0);
            else
                DesignBandpass(c.low / 44100, c.high / 44100, taps.data(), 1024, 2, 0);
            std::vector<double> h = impulse(1024);
            for (size_t i = 0; i < 1024; ++i)
                ASSERT_NEAR(h[i], taps[i], 1e-9) << c.type << " " << domain << " " << i;
        }
    }
}

TEST_F(HostSettings, BypassCopiesTheInput) {
    set("Bypass=ON");
    host.buildFilter();
    std::vector<double> in(512), out(512, 0.0);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = double(i) - 100.5;
    host.process(in.data(), out.data(), 512);
    host.releaseFilter();
    EXPECT_EQ(in, out);
}

// A state saved by one instance and loaded by another restores its settings.
TEST_F(HostSettings, StateRoundTripsBetweenInstances) {
    set("Filter Type=Band-Pass");
    set("Low Freq [Hz]=250");
    set("High Freq [Hz]=2500");
    host.saveState();
    ASSERT_EQ(host.stateBytes().size(), size_t(kStateSize));
    double band[2];
    std::memcpy(band, &host.stateBytes()[8], sizeof(band));
    EXPECT_EQ(band[0], 250.0);
    EXPECT_EQ(band[1], 2500.0);

    EffectHost other(Plugin());
    ASSERT_TRUE(other.create());
    other.registerParameters();
    other.setStateBytes(host.stateBytes());
    other.loadState();
    other.saveState();
    EXPECT_EQ(other.stateBytes(), host.stateBytes());
}

// The host's enabled flags follow the effect's updates when the sample rate goes and comes.
TEST_F(HostSettings, SampleRateChangesReachTheRegistry) {
    host.changeSampleRate(0);
    for (int32_t i = 0; i <= 5; ++i)
        EXPECT_FALSE(host.parameter(i)->enabled) << i;
    EXPECT_TRUE(host.parameter(PARAM_BYPASS)->enabled);
    host.changeSampleRate(48000);
    for (int32_t i = 0; i <= 5; ++i)
        EXPECT_TRUE(host.parameter(i)->enabled) << i;
}

// ApplySettings sends each assignment once, in its order: the type and the length,
// the band's edges, then the rest by index; the effect sees exactly the setter calls
// a host would make one by one.
TEST_F(HostSettings, AssignmentsAreEachSentOnceInTheirOrder) {
    AskedSettings asked;
    asked.sets = {"Bypass=ON", "Low Freq [Hz]=300", "Fir Length=700", "Filter Type=Band-Pass",
                  "High Freq [Hz]=3000"};
    host.clearRequests();
    SettingsFailure failure;
    ASSERT_TRUE(ApplySettings(host, asked, &failure)) << failure.message;

    EffectHost direct{Plugin()};
    ASSERT_TRUE(direct.create());
    direct.registerParameters();
    direct.clearRequests();
    int32_t type = FILTER_BANDPASS, length = 700, bypass = 1;
    double low = 300, high = 3000;
    direct.setParameter(PARAM_FILTER_TYPE, &type);
    direct.setParameter(PARAM_FIRLEN, &length);
    direct.setParameter(PARAM_LOW_FREQ, &low);
    direct.setParameter(PARAM_HIGH_FREQ, &high);
    direct.setParameter(PARAM_BYPASS, &bypass);

    // What the setters tell the host (reads add requests of their own).
    auto changes = [](const EffectHost& h) {
        std::vector<std::pair<int32_t, HostArg>> out;
        for (const RecordedRequest& r : h.requests())
            if (r.code == HOST_PARAMETER_CHANGED || r.code == HOST_UPDATE_PARAMETER)
                out.emplace_back(r.code, r.code == HOST_PARAMETER_CHANGED ? r.a : r.parameter->index);
        return out;
    };
    EXPECT_FALSE(changes(direct).empty());
    EXPECT_EQ(changes(host), changes(direct));
    direct.destroy();
}
