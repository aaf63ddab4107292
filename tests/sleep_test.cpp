// Sleep when idle: the process status and the constant mask after a run of
// silence, the wake-up, and the same sound for hosts that let the instance
// sleep as for hosts that keep calling it.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "plugin_fixture.h"

using namespace z60test;

namespace {

constexpr double RATE = 48000;
constexpr uint32_t BLOCK = 480;

struct Sleep : PluginTest {
    z60host::AudioBlock b{2, 2, BLOCK};

    void start(z60host::Instance& i) {
        ASSERT_TRUE(i.activate(RATE, 1, BLOCK));
        ASSERT_TRUE(i.plugin()->start_processing(i.plugin()));
    }
    void fill(z60host::AudioBlock& blk, double amp, size_t at) {
        for (uint32_t c = 0; c < 2; ++c)
            for (uint32_t k = 0; k < BLOCK; ++k)
                blk.in32[c][k] = static_cast<float>(
                    amp * std::sin(2 * std::numbers::pi * 220 * double(at + k) / RATE));
    }
    // Plays a note, then silence until the instance reports sleep; returns the
    // number of silent blocks that took.
    int playThenSilence(z60host::Instance& i, z60host::AudioBlock& blk) {
        for (int k = 0; k < 20; ++k) {
            fill(blk, 0.5, size_t(k) * BLOCK);
            EXPECT_EQ(blk.run(i, BLOCK), CLAP_PROCESS_CONTINUE);
        }
        fill(blk, 0, 0);
        for (int k = 1; k <= 400; ++k)
            if (blk.run(i, BLOCK) == CLAP_PROCESS_SLEEP) return k;
        return -1;
    }
};

}  // namespace

TEST_F(Sleep, SilenceReportsSleepWithConstantOutputsAndInputWakesIt) {
    start(inst);
    const int silent = playThenSilence(inst, b);
    // Idle after 2 s of silent input and output (the reverb tail is off).
    ASSERT_GT(silent, 0);
    EXPECT_NEAR(silent * double(BLOCK) / RATE, 2.0, 0.25);
    EXPECT_EQ(b.outputMask(), 0b11u);
    for (const auto& ch : b.out32)
        for (float y : ch) ASSERT_EQ(y, 0.0f);

    // A parameter event reports continue (the output stays silent as before).
    z60host::EventList ev;
    ev.pushParam(0, P_A_VOLUME, 7);
    EXPECT_EQ(b.run(inst, BLOCK, &ev), CLAP_PROCESS_CONTINUE);
    EXPECT_EQ(b.run(inst, BLOCK), CLAP_PROCESS_SLEEP);

    // The first block with sound wakes it and clears the mask.
    fill(b, 0.5, 0);
    EXPECT_EQ(b.run(inst, BLOCK), CLAP_PROCESS_CONTINUE);
    EXPECT_EQ(b.outputMask(), 0u);
    float peak = 0;
    for (float y : b.out32[0]) peak = std::max(peak, std::fabs(y));
    EXPECT_GT(peak, 0.0f);
}

TEST_F(Sleep, AHostThatLetsItSleepHearsWhatAHostThatKeepsCallingHears) {
    // One host stops calling after sleep (its steady time runs on); the other
    // keeps handing over silent blocks. Both then play the same note.
    z60host::Instance other;
    std::string err;
    ASSERT_TRUE(other.create(library(), nullptr, &err));
    start(inst);
    start(other);
    z60host::AudioBlock ob(2, 2, BLOCK);
    ASSERT_GT(playThenSilence(inst, b), 0);
    ASSERT_GT(playThenSilence(other, ob), 0);
    for (int k = 0; k < 300; ++k) ob.run(other, BLOCK);  // 3 s more of silence
    b.steadyTime = ob.steadyTime;                      // the sleeper skipped them
    for (int k = 0; k < 10; ++k) {
        fill(b, 0.3, size_t(k) * BLOCK);
        fill(ob, 0.3, size_t(k) * BLOCK);
        b.run(inst, BLOCK);
        ob.run(other, BLOCK);
        ASSERT_EQ(b.out32, ob.out32) << "block " << k;
    }
}
