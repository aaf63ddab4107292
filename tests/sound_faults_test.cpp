// Sound faults heard through the real entry point: the tank nonlinearity
// knob moved quickly (through 0 and back) and a change of oversampling.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <thread>
#include <vector>

#include "plugin/params.h"
#include "plugin/plugin.h"
#include "plugin_fixture.h"

using namespace z60test;

namespace {

constexpr double PI = std::numbers::pi;

struct SoundFaults : PluginTest {
    double rate = 48000;

    void start(uint32_t block, double os) {
        setByHost(P_OVERSAMPLING, os);
        ASSERT_TRUE(inst.activate(rate, 1, block));
        ASSERT_TRUE(plugin()->start_processing(plugin()));
    }
    const Plugin& rec() const { return *static_cast<const Plugin*>(plugin()->plugin_data); }
};

// The knob path: from `edge` down to 0 and back over `span` samples, centred
// on sample `mid`; outside it, `edge`.
double vPath(long k, long mid, long span, double edge) {
    const double d = std::fabs(double(k - mid)) / (span / 2.0);
    return d >= 1 ? edge : edge * d;
}

// The tank nonlinearity turned from a value through 0 (the linear tank) and
// back within 50 ms, as a host automates it (one value per block, one block
// at 0), while a steady tone rings in the reverb with the input reference at
// 0 dBFS: the highs during the move stay at the level of the steady sound's
// highs before it. The strength used to step once per block, and at full
// input level the back-EMF left the circuit at once when the tank turned
// linear: bursts 20 to 30 dB above the steady highs.
TEST_F(SoundFaults, TankNonlinearityMoveMakesNoBurstOfHighs) {
    struct Case {
        double edge;   // the knob before and after the move
        double input;  // the tone's peak, re full scale
        uint32_t block;
    };
    const Case cases[] = {
        {5, 1.0, 64}, {5, 1.0, 512},   // full input level: the variant change itself
        {10, 0.1, 64}, {10, 0.1, 512},  // the widest move
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.edge << " -> 0 -> " << c.edge << " at " << c.input
                                        << ", blocks of " << c.block);
        inst.destroy();
        SetUp();
        setByHost(P_REVERB, 10);
        setByHost(P_INPUT_REF, 1);  // 0 dBFS
        setByHost(P_TANK_NONLIN, c.edge);
        start(c.block, 1);          // 2x
        const long len = static_cast<long>(1.2 * rate) / c.block * c.block;
        const long mid = static_cast<long>(0.8 * rate) / 512 * 512;  // a block starts there
        const long span = static_cast<long>(0.05 * rate);
        z60host::AudioBlock b(1, 1, c.block);
        std::vector<float> y(len);
        double last = c.edge;
        for (long at = 0; at < len; at += c.block) {
            for (uint32_t i = 0; i < c.block; ++i)
                b.in32[0][i] = float(c.input * std::sin(2 * PI * 196 * double(at + i) / rate));
            z60host::EventList ev;
            const double v = vPath(at, mid, span, c.edge);
            if (v != last) ev.pushParam(0, P_TANK_NONLIN, v);
            last = v;
            b.run(inst, c.block, &ev);
            std::copy(b.out32[0].begin(), b.out32[0].begin() + c.block, y.begin() + at);
        }
        double peak = 0;
        for (float v : y) peak = std::max(peak, double(std::fabs(v)));
        const size_t from = mid - span / 2;
        const double steady = burstAbove6k(y, rate, from - 0.2 * rate, from, peak);
        const double during = burstAbove6k(y, rate, from, from + 0.15 * rate, peak);
        std::printf("[tank knob] %2.0f -> 0 -> %2.0f, input %.1f, blocks of %3u: above 6 kHz %.1f dB re peak "
                    "during the move, %.1f steady\n",
                    c.edge, c.edge, c.input, c.block, during, steady);
        EXPECT_LT(during, steady + 6) << "a burst of highs during the move";
    }
}

// Renders a 220 Hz sine at 0.5 through a change of oversampling from the
// parameter value `from` to `to` in blocks of `block`.
std::vector<float> renderOsChange(SoundFaults& t, uint32_t block, double from, double to) {
    t.start(block, from);
    z60host::AudioBlock b(1, 1, block);
    std::vector<float> y;
    long pos = 0;
    auto run = [&](const z60host::EventList* ev) {
        for (uint32_t i = 0; i < block; ++i, ++pos)
            b.in32[0][i] = float(0.5 * std::sin(2 * PI * 220 * double(pos) / t.rate));
        b.run(t.inst, block, ev);
        t.inst.idle();  // the main thread's callback starts the build
        y.insert(y.end(), b.out32[0].begin(), b.out32[0].begin() + block);
    };
    for (int k = 0; k < int(0.1 * t.rate / block) + 1; ++k) run(nullptr);
    z60host::EventList ev;
    ev.pushParam(0, P_OVERSAMPLING, to);
    run(&ev);
    for (int k = 0; k < 20000 && (t.rec().osFactor.load() != (1 << int(to)) || t.rec().pending); ++k) {
        run(nullptr);
        if (t.rec().building.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(t.rec().osFactor.load(), 1 << int(to));
    for (int k = 0; k < int(0.05 * t.rate / block) + 1; ++k) run(nullptr);
    return y;
}

// An oversampling change fades the running amplifier out, leaves a short
// gap and fades the new one in: the fade-in starts with the first sample the
// new amplifier gives, also at 1x, where its latency line used to be
// cleared at the hand-over so that the sound came back 31 samples into the
// fade-in, as a step. The gap lasts what is left of the block after the
// fade-out.
TEST_F(SoundFaults, OversamplingChangeFadesInFromTheFirstSampleHeard) {
    struct Case {
        uint32_t block;
        double from, to;  // parameter values: 0 = 1x, 1 = 2x, 2 = 4x
    };
    const Case cases[] = {{64, 1, 0}, {512, 1, 0}, {512, 2, 0}, {64, 0, 1}, {512, 1, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (1 << int(c.from)) << "x -> " << (1 << int(c.to))
                                        << "x, blocks of " << c.block);
        inst.destroy();
        SetUp();
        const std::vector<float> y = renderOsChange(*this, c.block, c.from, c.to);
        // The gap: the longest run of exact zeros after the first 50 ms.
        size_t gap = 0, end = 0, run = 0;
        float peak = 0;
        for (size_t k = 2400; k < y.size(); ++k) {
            peak = std::max(peak, std::fabs(y[k]));
            run = y[k] == 0.0f ? run + 1 : 0;
            if (run > gap) {
                gap = run;
                end = k + 1;
            }
        }
        ASSERT_LT(end + 16, y.size());
        std::printf("[oversampling] %dx -> %dx, blocks of %3u: gap %zu samples (%.2f ms), then %.4f %.4f "
                    "%.4f (peak %.3f)\n",
                    1 << int(c.from), 1 << int(c.to), c.block, gap, gap / rate * 1000, y[end], y[end + 1],
                    y[end + 2], peak);
        EXPECT_LT(gap, c.block) << "at most the rest of the block after the fade-out";
        for (size_t k = 0; k < 8; ++k)
            EXPECT_LT(std::fabs(y[end + k]), 0.01f * peak) << "sample " << k << " after the gap";
    }
}

}  // namespace
