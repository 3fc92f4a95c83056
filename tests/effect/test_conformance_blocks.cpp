// Block processing with blocks shorter than the build's block length: both
// domains give the plain convolution of the stream, whatever the sizes.
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "ScriptedHost.h"
#include "Noise.h"

using namespace support;

namespace {

// A host that ends a stream with a short block, or varies its blocks below the
// length the filter was built for, gets the same output in both domains: the
// frequency-domain history holds the last L - 1 input samples after every block.
TEST(ShortBlocks, BothDomainsEqualTheConvolutionForAnyBlockSizes) {
    struct Case {
        int32_t taps, block;
        std::vector<int32_t> sizes;
    } cases[] = {
        {64, 512, {512, 100, 512, 37, 512, 1, 512, 511}},
        {1024, 512, {512, 512, 200, 512, 300, 512, 512, 512}},
        {5, 16, {16, 3, 3, 16, 1, 1, 1, 16, 15}},
        {301, 1000, {999, 1000, 1, 500, 1000}},
    };
    for (const Case& c : cases) {
        size_t total = 0;
        for (int32_t n : c.sizes)
            total += size_t(n);
        const std::vector<double> x = support::Noise(total, 11);
        for (int32_t mode : {FILTERING_TIME, FILTERING_FREQUENCY}) {
            ScriptedHost host{EffectTestOptions()};
            host.SetBlock(c.block);
            EffectPtr e = MakeEffect();
            e->firLength = c.taps;
            e->filterType = FILTER_BANDPASS;
            e->filteringMode = mode;
            e->slots->buildFilter(e.get());
            ASSERT_TRUE(e->IsBuilt());
            const std::vector<double> h(e->taps, e->taps + c.taps);

            std::vector<double> y(total);
            size_t at = 0;
            for (int32_t n : c.sizes) {
                StreamFormat in = Pin(const_cast<double*>(&x[at]), FORMAT_PLAY_BUFFER, n);
                StreamFormat out = Pin(&y[at], FORMAT_PLAY_BUFFER, n);
                ASSERT_EQ(RunBlock(e.get(), in, out), 1);
                at += size_t(n);
            }
            double worst = 0.0;
            for (size_t j = 0; j < total; ++j) {
                double want = 0.0;
                for (int32_t k = 0; k < c.taps && size_t(k) <= j; ++k)
                    want += h[size_t(k)] * x[j - size_t(k)];
                worst = std::fmax(worst, std::fabs(y[j] - want));
            }
            EXPECT_LT(worst, 1e-12) << "taps " << c.taps << " block " << c.block << " mode "
                                    << mode;
        }
    }
}

} // namespace
