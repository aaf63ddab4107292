// The tail extension: the length it reports against the measured decay of a
// rendered burst, and the host told when a setting changes it.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "plugin_fixture.h"

using namespace z60test;

namespace {

constexpr double RATE = 48000;
constexpr uint32_t BLOCK = 512;

struct Tail : PluginTest {
    const clap_plugin_tail* tail() const { return inst.ext<clap_plugin_tail>(CLAP_EXT_TAIL); }

    void start() {
        ASSERT_TRUE(inst.activate(RATE, 1, BLOCK));
        ASSERT_TRUE(plugin()->start_processing(plugin()));
    }

    // Seconds from the end of a short loud burst until the output stays 90 dB
    // below its peak.
    double measuredDecay(double seconds) {
        z60host::AudioBlock b(1, 1, BLOCK);
        const int burst = static_cast<int>(0.005 * RATE);
        std::vector<float> out;
        const size_t total = static_cast<size_t>(seconds * RATE);
        for (size_t off = 0; off < total; off += BLOCK) {
            for (uint32_t i = 0; i < BLOCK; ++i) {
                const size_t k = off + i;
                b.in32[0][i] = k < static_cast<size_t>(burst)
                                   ? static_cast<float>(0.8 * std::sin(2 * std::numbers::pi * 700 * k / RATE))
                                   : 0.0f;
            }
            b.run(inst, BLOCK);
            out.insert(out.end(), b.out32[0].begin(), b.out32[0].begin() + BLOCK);
        }
        float peak = 0;
        for (float y : out) peak = std::max(peak, std::fabs(y));
        EXPECT_GT(peak, 0.0f);
        const float floor = peak * static_cast<float>(std::pow(10.0, -90.0 / 20));
        size_t last = 0;
        for (size_t k = 0; k < out.size(); ++k)
            if (std::fabs(out[k]) > floor) last = k;
        EXPECT_LT(last + RATE / 2, out.size()) << "the render is too short to see the decay end";
        return (static_cast<double>(last) - burst) / RATE;
    }
};

}  // namespace

TEST_F(Tail, ReportedLengthCoversTheMeasuredDecay) {
    struct Case {
        double reverb;
        double render;  // seconds rendered
    };
    for (const Case c : {Case{0, 3}, Case{3, 8}, Case{10, 8}}) {
        SCOPED_TRACE(c.reverb);
        inst.destroy();
        std::string err;
        ASSERT_TRUE(inst.create(library(), nullptr, &err));
        setByHost(P_REVERB, c.reverb);
        start();
        const double measured = measuredDecay(c.render);
        const double reported = tail()->get(plugin()) / RATE;
        EXPECT_GE(reported, measured);
        EXPECT_LE(reported, 2 * measured);  // long enough, not wildly so
        if (c.reverb > 0) {
            EXPECT_GE(reported, 2.0);  // never shorter than the idle detector waits
        }
    }
}

TEST_F(Tail, LengthFollowsTheSampleRate) {
    const uint32_t at48 = tail()->get(plugin());  // inactive: the default rate
    ASSERT_TRUE(inst.activate(96000, 1, BLOCK));
    EXPECT_NEAR(tail()->get(plugin()), 2.0 * at48, 2);
}

TEST_F(Tail, HostIsToldInTheNextProcessCallWhenTheReverbTurnsOnOrOff) {
    start();
    const uint32_t dry = tail()->get(plugin());
    z60host::AudioBlock b(2, 2, BLOCK);
    auto processWith = [&](double reverb) {
        z60host::EventList ev;
        ev.pushParam(0, P_REVERB, reverb);
        b.run(inst, BLOCK, &ev);
    };
    processWith(0);  // no change: nothing to tell
    EXPECT_EQ(inst.tailChanges.load(), 0);

    processWith(4);  // an event in a block: told in that very call
    EXPECT_EQ(inst.tailChanges.load(), 1);
    EXPECT_GT(tail()->get(plugin()), dry);

    processWith(7);  // the knob moves but the tail stays as it is
    EXPECT_EQ(inst.tailChanges.load(), 1);

    // Changes made on the main thread (a flush outside processing, a state
    // load) are told from the audio thread's next call, as the host expects.
    setByHost(P_REVERB, 0);
    EXPECT_EQ(inst.tailChanges.load(), 1);
    b.run(inst, BLOCK);
    EXPECT_EQ(inst.tailChanges.load(), 2);
    EXPECT_EQ(tail()->get(plugin()), dry);

    z60host::IStream state(setting(P_REVERB, "6") + "\n");
    ASSERT_TRUE(inst.ext<clap_plugin_state>(CLAP_EXT_STATE)->load(plugin(), state.stream()));
    b.run(inst, BLOCK);
    EXPECT_EQ(inst.tailChanges.load(), 3);
    b.run(inst, BLOCK);
    EXPECT_EQ(inst.tailChanges.load(), 3);  // once per change
}
