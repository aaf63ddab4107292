// Switches and selectors given values between their steps (host automation,
// old states): the text, the circuit and the processing loop's switch mute
// all go by the nearest step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "plugin/plugin.h"
#include "plugin_fixture.h"

using namespace z60test;

namespace {

struct Stepped : PluginTest {
    static constexpr uint32_t BLOCK = 512;
    long pos = 0;

    const Plugin& rec() const { return *static_cast<const Plugin*>(plugin()->plugin_data); }

    // One block of a 220 Hz sine with optional events; returns the longest run
    // of exact zeros in the output (a switch mute is 32 samples long).
    int run(const z60host::EventList* ev = nullptr) {
        z60host::AudioBlock b(1, 1, BLOCK);
        for (uint32_t i = 0; i < BLOCK; ++i) {
            const double t = (pos + i) / 48000.0;
            b.in32[0][i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 220 * t));
        }
        pos += BLOCK;
        EXPECT_EQ(b.run(inst, BLOCK, ev), CLAP_PROCESS_CONTINUE);
        inst.idle();
        int zeros = 0, longest = 0;
        for (float s : b.out32[0]) {
            zeros = s == 0.0f ? zeros + 1 : 0;
            longest = std::max(longest, zeros);
        }
        return longest;
    }
    int set(clap_id id, double v) {
        z60host::EventList ev;
        ev.pushParam(0, id, v);
        return run(&ev);
    }

    // The step the running circuit is at for a stepped parameter.
    int circuitStep(clap_id id) const {
        const z60::Amp& a = *rec().amp;
        const z60::Setting& s = a.core.setting;
        switch (id) {
            case P_A_FAT: return s.fatA;
            case P_A_BRIGHT: return s.brightA;
            case P_CHANNEL: return s.chanB;
            case P_B_FAT: return s.fatB;
            case P_B_BRIGHT: return s.brightB;
            case P_INPUT_JACK: return s.jackLow;
            case P_POWER_AMP: return a.powerOn;
            case P_POT_TAPER: return s.taper;
            case P_SPEAKER: return a.speakerOn;
        }
        ADD_FAILURE() << "no circuit reading for parameter " << id;
        return -1;
    }
};

TEST_F(Stepped, TextCircuitAndMuteFollowTheNearestStep) {
    struct Case {
        clap_id id;
        double from, to;
        const char* text;  // of the value "to"
        int step;          // where the circuit stands afterwards
        bool mutes;        // whether going from "from" to "to" mutes the output
    };
    const Case cases[] = {
        {P_A_BRIGHT, 0, 0.5, "Pulled", 1, true},  // exactly half way: the step above
        {P_A_BRIGHT, 0.5, 0.49, "Pushed in", 0, true},
        {P_A_BRIGHT, 0.1, 0.3, "Pushed in", 0, false},  // moves, but never leaves its step
        {P_A_BRIGHT, 0.7, 1, "Pulled", 1, false},
        {P_A_FAT, 0, 0.5, "Pulled", 1, true},
        {P_B_FAT, 0.2, 0.6, "Pulled", 1, true},
        {P_B_BRIGHT, 0, 0.5, "Pulled", 1, true},
        {P_CHANNEL, 0, 0.5, "B", 1, true},
        {P_CHANNEL, 0.5, 0.8, "B", 1, false},
        {P_INPUT_JACK, 0.2, 0.5, "Low (60 kohm, -12 dB)", 1, true},
        {P_POWER_AMP, 1, 0.5, "On (clipping at 100 W into 4 ohm)", 1, false},
        {P_POWER_AMP, 0.5, 0.4, "Linear (no clipping)", 0, true},
        {P_POT_TAPER, 0, 1.5, "Linear", 2, true},
        {P_POT_TAPER, 1, 1.4, "Log 10 %", 1, false},
        {P_POT_TAPER, 0.6, 0.5, "Log 10 %", 1, false},
        {P_SPEAKER, 0, 0.5, "On (2 x 12\" G12T-75, open back)", 1, false},  // a crossfade
    };
    setByHost(P_OVERSAMPLING, 0);
    ASSERT_TRUE(inst.activate(48000, 1, BLOCK));
    ASSERT_TRUE(plugin()->start_processing(plugin()));
    for (int k = 0; k < 6; ++k) run();
    for (const Case& c : cases) {
        SCOPED_TRACE("parameter " + std::to_string(c.id) + " from " + std::to_string(c.from) +
                     " to " + std::to_string(c.to));
        set(c.id, c.from);
        for (int k = 0; k < 4; ++k) run();  // any mute of the first move is over

        const int zeros = set(c.id, c.to);
        if (c.mutes)
            EXPECT_GE(zeros, 32);
        else
            EXPECT_LT(zeros, 3);
        for (int k = 0; k < 4; ++k) run();
        EXPECT_EQ(circuitStep(c.id), c.step);

        char text[256];
        ASSERT_TRUE(params()->value_to_text(plugin(), c.id, c.to, text, sizeof text));
        EXPECT_STREQ(text, c.text);
        double back = -1;
        ASSERT_TRUE(params()->text_to_value(plugin(), c.id, text, &back));
        EXPECT_EQ(back, c.step) << "the text names the step the circuit is at";
    }
}

}  // namespace
