// The built-in demo track of z60-render: a synthesised DI guitar.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "render/demo.h"

namespace {

using z60render::DEMO_PEAK;
using z60render::DEMO_SECONDS;
using z60render::demoGuitar;

float peakOf(const std::vector<float>& x, size_t from, size_t to) {
    float pk = 0;
    for (size_t i = from; i < to && i < x.size(); ++i) pk = std::max(pk, std::fabs(x[i]));
    return pk;
}

TEST(RenderDemo, IsTheSameForTheSameSeedAndDiffersForAnother) {
    const auto a = demoGuitar(48000);
    EXPECT_EQ(a, demoGuitar(48000));
    EXPECT_NE(a, demoGuitar(48000, z60render::DEMO_SEED + 1));
}

TEST(RenderDemo, LastsItsLengthAtEveryRateWithFiniteSamplesPeakingAsIntended) {
    for (double rate : {8000.0, 44100.0, 48000.0, 96000.0}) {
        SCOPED_TRACE(rate);
        const auto x = demoGuitar(rate);
        ASSERT_EQ(x.size(), static_cast<size_t>(std::lround(DEMO_SECONDS * rate)));
        EXPECT_TRUE(std::all_of(x.begin(), x.end(), [](float v) { return std::isfinite(v); }));
        EXPECT_FLOAT_EQ(peakOf(x, 0, x.size()), DEMO_PEAK);
        double mean = 0;
        for (float v : x) mean += v;
        EXPECT_LT(std::fabs(mean / static_cast<double>(x.size())), 1e-3);  // no DC
    }
}

// The automatic input reference follows the running peak, so the loudest
// attack comes first and later playing keeps its dynamics relative to it;
// and the track ends in silence, without a click into the tail.
TEST(RenderDemo, OpensWithItsLoudestStrumAndEndsInSilence) {
    const double rate = 48000;
    const auto x = demoGuitar(rate);
    const size_t quarter = static_cast<size_t>(0.25 * rate);
    EXPECT_EQ(peakOf(x, 0, quarter), DEMO_PEAK);
    EXPECT_LT(peakOf(x, quarter, x.size()), DEMO_PEAK);
    // Single notes and palm mutes sit well below the strums (bar 2, 2.0-4.0 s,
    // begins with a single-note phrase: look at its second note and the mutes).
    EXPECT_LT(peakOf(x, static_cast<size_t>(2.2 * rate), static_cast<size_t>(4.0 * rate)),
              0.8f * DEMO_PEAK);
    EXPECT_LT(peakOf(x, x.size() - static_cast<size_t>(0.01 * rate), x.size()), 1e-3f);
}

}  // namespace
