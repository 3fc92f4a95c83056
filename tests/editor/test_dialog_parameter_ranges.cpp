// The parameter table's ranges and defaults, read as a host reads them, against what
// the effect does through its setters and GetParameter.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "EditorFixture.h"
#include "ParameterTable.h"

namespace {

using parameters::Bound;
using parameters::Description;
using parameters::kDescriptions;

class ParameterRanges : public ::testing::Test, protected EditorFixtureBase {
  protected:
    void SetUp() override { Make(); }
    void TearDown() override { Destroy(); }

    void Set(const Description& d, double v) {
        if (d.valueType == PARAM_TYPE_DOUBLE) {
            effect->slots->setParameter(effect, d.index, &v, 0);
        } else {
            int32_t i = int32_t(v);
            effect->slots->setParameter(effect, d.index, &i, 0);
        }
    }
    double Read(const Description& d) {
        uint8_t buffer[sizeof(StreamFormat) + 300] = {};
        effect->slots->getParameter(effect, d.index, buffer);
        if (d.valueType == PARAM_TYPE_DOUBLE) {
            double v;
            std::memcpy(&v, buffer, sizeof v);
            return v;
        }
        int32_t v;
        std::memcpy(&v, buffer, sizeof v);
        return v;
    }
    void SetType(int32_t type) {
        effect->slots->setParameter(effect, PARAM_FILTER_TYPE, &type, 0);
        ASSERT_EQ(effect->filterType, type);
    }
    double Rate() const { return host.sampleRate; }
};

// A new effect shows each default; the cutoffs' defaults are the band's edges.
TEST_F(ParameterRanges, NewEffectShowsEachDefault) {
    int checked = 0;
    for (const Description& d : kDescriptions) {
        if (d.range.bound != Bound::Closed) continue;
        EXPECT_EQ(Read(d), d.range.defaultValue) << d.name;
        ++checked;
    }
    SetType(FILTER_BANDPASS);
    for (const Description& d : kDescriptions) {
        if (d.range.bound != Bound::HalfRate) continue;
        EXPECT_EQ(Read(d), d.range.defaultValue) << d.name;
        ++checked;
    }
    EXPECT_EQ(checked, 6); // every parameter but the pin format and the path
}

// A length's or a code's ends are taken as set and the numbers beyond them are not
// (a switch takes any number: nonzero is on).
TEST_F(ParameterRanges, ClosedRangesTakeTheirEndsOnly) {
    for (const Description& d : kDescriptions) {
        if (d.range.bound != Bound::Closed) continue;
        const double lo = d.range.minimum, hi = d.range.maximum;
        for (double v : {hi, lo}) {
            Set(d, v);
            EXPECT_EQ(Read(d), v) << d.name;
        }
        if (d.valueType != PARAM_TYPE_SWITCH) {
            for (double v : {hi + 1, lo - 1}) {
                Set(d, v);
                const double got = Read(d);
                EXPECT_NE(got, v) << d.name;
                EXPECT_TRUE(got >= lo && got <= hi) << d.name << ": " << got;
            }
        }
        Set(d, d.range.defaultValue);
        ASSERT_EQ(Read(d), d.range.defaultValue) << d.name;
    }
}

// A cutoff from the minimum up to HighestCutoff of the rate is taken as set; one
// beyond either end is bounded to it. Each cutoff is set under a type that has it
// alone.
TEST_F(ParameterRanges, CutoffsAreBoundedToTheirRange) {
    int checked = 0;
    for (const Description& d : kDescriptions) {
        if (d.range.bound != Bound::HalfRate) continue;
        int32_t type = -1;
        for (int32_t t = 0; t < kFilterTypeCount && type < 0; ++t)
            if (t != FILTER_BANDPASS && (d.enabled.usedByTypes >> t & 1)) type = t;
        ASSERT_GE(type, 0) << d.name;
        SetType(type);
        const double lo = d.range.minimum, hi = parameters::Highest(d.range, Rate());
        ASSERT_EQ(hi, Rate() * 0.5 - 0.5);
        const struct {
            double set, read;
        } cases[] = {{lo, lo}, {hi, hi}, {lo / 2, lo}, {-50.0, lo}, {Rate(), hi}, {1000.0, 1000.0}};
        for (const auto& c : cases) {
            Set(d, c.set);
            EXPECT_EQ(Read(d), c.read) << d.name << " set to " << c.set;
        }
        ++checked;
    }
    EXPECT_EQ(checked, 2);
}

} // namespace
