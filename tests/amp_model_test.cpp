// The amplifier model heard through the real entry point: loud legitimate
// levels with the power amp's clipping off pass untouched, real blow-ups
// still reset, and moving the tank nonlinearity through 0 while the reverb
// rings is as smooth as any knob.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "amp/amp.h"
#include "plugin/new_amp.h"
#include "plugin/params.h"
#include "plugin_fixture.h"

using namespace z60test;

namespace {

constexpr double PI = std::numbers::pi;

constexpr double EQ_500_HZ = 5;  // the EQ frequency knob's 500 Hz position

struct AmpModel : PluginTest {
    static constexpr uint32_t BLOCK = 480;
    double rate = 48000;

    void activate(double os) {
        setByHost(P_OVERSAMPLING, os);
        ASSERT_TRUE(inst.activate(rate, 1, BLOCK));
        ASSERT_TRUE(plugin()->start_processing(plugin()));
    }

    // Renders the input x in blocks (mono in, mono out); ev, when given,
    // goes with the block that starts at sample evAt.
    std::vector<float> render(const std::vector<float>& x, const z60host::EventList* ev = nullptr,
                              size_t evAt = 0) {
        z60host::AudioBlock b(1, 1, BLOCK);
        std::vector<float> y(x.size());
        for (size_t at = 0; at + BLOCK <= x.size(); at += BLOCK) {
            std::copy(x.begin() + at, x.begin() + at + BLOCK, b.in32[0].begin());
            EXPECT_EQ(b.run(inst, BLOCK, at == evAt ? ev : nullptr), CLAP_PROCESS_CONTINUE);
            std::copy(b.out32[0].begin(), b.out32[0].end(), y.begin() + at);
        }
        return y;
    }
};

std::vector<float> sine(double hz, double amp, double seconds, double rate) {
    std::vector<float> x(static_cast<size_t>(seconds * rate));
    for (size_t k = 0; k < x.size(); ++k) x[k] = static_cast<float>(amp * std::sin(2 * PI * hz * k / rate));
    return x;
}

// With the power amp's clipping off the amp legitimately reaches several
// hundred volts at the speaker terminals, well above digital full scale:
// every sample of a steady loud tone comes out, none muted by the guard.
// (The instrument level stays at its default, 100 mV for full scale.)
TEST_F(AmpModel, LinearPowerAmpPassesLoudLegitimateLevels) {
    struct Case {
        const char* name;
        std::vector<std::pair<clap_id, double>> params;
        double os;
        double inputPeak;  // of the 500 Hz sine, as a fraction of full scale
        bool beyond400V;   // reaches past the level the old guard took for a blow-up
    };
    const Case cases[] = {
        {"channel B, gain 10, master 10, EQ +5 at 500 Hz, full scale",
         {{P_CHANNEL, 1},
          {P_B_GAIN, 10},
          {P_B_MASTER, 10},
          {P_EQ_LEVEL, 5},
          {P_EQ_FREQUENCY, EQ_500_HZ}},
         1, 1.0, true},
        {"channel A, volume 10, EQ +5 at 500 Hz, 200 mV",
         {{P_A_VOLUME, 10}, {P_EQ_LEVEL, 5}, {P_EQ_FREQUENCY, EQ_500_HZ}},
         1, 2.0, false},
        {"the channel B case at 2x oversampling",
         {{P_CHANNEL, 1},
          {P_B_GAIN, 10},
          {P_B_MASTER, 10},
          {P_EQ_LEVEL, 5},
          {P_EQ_FREQUENCY, EQ_500_HZ}},
         2, 1.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        inst.destroy();  // a fresh instance per case
        SetUp();
        for (auto [id, v] : c.params) setByHost(id, v);
        setByHost(P_POWER_AMP, 0);  // Linear
        activate(c.os);
        const std::vector<float> y = render(sine(500, c.inputPeak, 2.0, rate));
        size_t zeros = 0;
        double peak = 0;
        for (size_t k = static_cast<size_t>(0.1 * rate); k < y.size(); ++k) {
            ASSERT_TRUE(std::isfinite(y[k])) << "sample " << k;
            zeros += y[k] == 0.0f;
            peak = std::max(peak, std::fabs(double(y[k])));
        }
        std::printf("[guard] %s: peak %.1f x full scale (%.0f V), %zu zero samples\n", c.name, peak,
                    40 * peak, zeros);
        if (c.beyond400V) {
            EXPECT_GT(peak, 10) << "the case must reach beyond 400 V to show the fault";
        }
        EXPECT_EQ(zeros, 0u);
    }
}

std::unique_ptr<z60::Amp> amp(double rate = 48000, int os = 1) {
    return std::unique_ptr<z60::Amp>(newAmp(rate, os, nullptr));
}

// A real blow-up of the circuit (a corrupted state: NaN, or a capacitor
// charged far beyond anything the rails allow) still mutes and restores the
// settled circuit, with the power amp's clipping on or off.
TEST(AmpModelGuard, RealBlowUpStillResets) {
    struct Case {
        const char* name;
        double state;
        bool powerOn;
    };
    const Case cases[] = {
        {"NaN, clipping off", std::numeric_limits<double>::quiet_NaN(), false},
        {"NaN, clipping on", std::numeric_limits<double>::quiet_NaN(), true},
        {"1e9, clipping off", 1e9, false},
        {"1e9, clipping on", 1e9, true},
    };
    const auto proto = amp();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        z60::Amp a = *proto;
        a.powerOn = c.powerOn;
        for (double& x : a.core.runner.st.x) x = c.state;
        std::vector<float> block(2, 0.0f);
        a.process(block.data(), 2);
        EXPECT_EQ(block[0], 0.0f);
        EXPECT_EQ(a.muteCount, 4798);  // restored at the first sample, one more counted off
        // The restored circuit plays again after the hold-off.
        std::vector<float> x = sine(440, 0.5, 0.2, 48000);
        a.process(x.data(), static_cast<int>(x.size()));
        EXPECT_EQ(a.muteCount, 0);
        double peak = 0;
        for (size_t k = 4800; k < x.size(); ++k) peak = std::max(peak, std::fabs(double(x[k])));
        EXPECT_GT(peak, 1e-3);
        EXPECT_LT(peak, 1);
    }
}

// The tank nonlinearity moved while a loud note and its reverb ring: what the
// move changes in the sound (the difference from the same note without the
// move) has no step and no burst of highs when it crosses 0 (linear <->
// nonlinear tank), no more than an ordinary move of the knob has.
TEST_F(AmpModel, TankNonlinearityThroughZeroIsSmooth) {
    struct Case {
        const char* name;
        double from, to;  // the knob before and after the move
    };
    const Case cases[] = {
        {"a knob move, 2 to 1", 2, 1},   {"a knob move, 1 to 2", 1, 2},
        {"a knob move, 0.5 to 1", 0.5, 1}, {"a knob move, 1 to 0.5", 1, 0.5},
        {"through 0, 1 to 0", 1, 0},     {"through 0, 0 to 1", 0, 1},
        {"through 0, 0.5 to 0", 0.5, 0}, {"through 0, 0 to 0.5", 0, 0.5},
    };
    const size_t len = static_cast<size_t>(1.0 * rate);
    const size_t at = static_cast<size_t>(0.4 * rate) / BLOCK * BLOCK;
    std::vector<float> x(len);
    for (size_t k = 0; k < len; ++k)
        x[k] = static_cast<float>(std::exp(-double(k) / (0.4 * rate)) * std::sin(2 * PI * 196 * k / rate));
    auto play = [&](double from, const z60host::EventList* ev) {
        inst.destroy();
        SetUp();
        setByHost(P_CHANNEL, 1);
        setByHost(P_B_GAIN, 10);
        setByHost(P_REVERB, 10);
        setByHost(P_TANK_NONLIN, from);
        activate(1);
        return render(x, ev, at);
    };
    double knob = -200;  // the most any ordinary knob move leaves above 6 kHz
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> still = play(c.from, nullptr);
        z60host::EventList ev;
        ev.pushParam(0, P_TANK_NONLIN, c.to);
        const std::vector<float> moved = play(c.from, &ev);
        double peak = 0, change = 0;
        std::vector<float> diff(len);
        for (size_t k = 0; k < len; ++k) {
            peak = std::max(peak, std::fabs(double(still[k])));
            diff[k] = moved[k] - still[k];
            change = std::max(change, std::fabs(double(diff[k])));
        }
        const double highs = burstAbove6k(diff, rate, at, at + static_cast<size_t>(0.1 * rate), peak);
        std::printf("[tank] %-20s the move changes the sound by up to %.1f dB re peak; above 6 kHz %.1f dB\n",
                    c.name, 20 * std::log10(change / peak + 1e-30), highs);
        if (c.to > 0 && c.from > 0) {
            knob = std::max(knob, highs);
            continue;
        }
        EXPECT_LT(highs, knob + 6) << "a burst of highs at the crossing";
    }
}

}  // namespace
