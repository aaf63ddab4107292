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
constexpr clap_id P_REVERB_KNOB = 23;

// Largest RMS above 6 kHz over 5 ms windows of y[from, to), in dB re peak
// (high-pass at 6 kHz: four second-order Butterworth sections run from 0).
double highsDb(const std::vector<float>& y, double rate, size_t from, size_t to, double peak) {
    const double w = 2 * PI * 6000 / rate, alpha = std::sin(w) / (2 * std::sqrt(0.5)), c = std::cos(w);
    const double a0 = 1 + alpha;
    const double b[3] = {(1 + c) / 2 / a0, -(1 + c) / a0, (1 + c) / 2 / a0};
    const double a[3] = {1, -2 * c / a0, (1 - alpha) / a0};
    double z[4][2] = {};
    const size_t win = static_cast<size_t>(0.005 * rate);
    double worst = 0, acc = 0;
    size_t n = 0;
    for (size_t k = 0; k < to; ++k) {
        double v = y[k];
        for (auto& s : z) {
            const double o = b[0] * v + s[0];
            s[0] = b[1] * v - a[1] * o + s[1];
            s[1] = b[2] * v - a[2] * o;
            v = o;
        }
        if (k < from) continue;
        acc += v * v;
        if (++n == win) {
            worst = std::max(worst, std::sqrt(acc / n));
            acc = 0;
            n = 0;
        }
    }
    return 20 * std::log10(worst / peak + 1e-30);
}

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
double vPath(long k, long mid, long span, double edge, double bottom = 0) {
    const double d = std::fabs(double(k - mid)) / (span / 2.0);
    return d >= 1 ? edge : bottom + (edge - bottom) * d;
}

TEST_F(SoundFaults, MeasureTankKnob) {
    for (uint32_t block : {64u, 512u})
        for (double edge : {5.0, 10.0})
          for (double bottom : {0.0, 1.0, 4.0})
            for (double amp : {0.1, 1.0}) {
                inst.destroy();
                SetUp();
                setByHost(P_REVERB_KNOB, 10);
                setByHost(P_INPUT_REF, 1);
                start(block, 1);
                const long len = static_cast<long>(1.2 * rate) / block * block;
                const long mid = static_cast<long>(0.8 * rate) / 512 * 512;
                const long span = static_cast<long>(0.05 * rate);
                auto render = [&](bool move, double fixed = -1) {
                    inst.destroy();
                    SetUp();
                    setByHost(P_REVERB_KNOB, 10);
                    setByHost(P_INPUT_REF, 1);
                    start(block, 1);
                    z60host::AudioBlock b(1, 1, block);
                    std::vector<float> y(len);
                    double last = fixed >= 0 ? fixed : edge;
                    setByHost(P_TANK_NONLIN, last);
                    for (long at = 0; at < len; at += block) {
                        for (uint32_t i = 0; i < block; ++i)
                            b.in32[0][i] = float(amp * std::sin(2 * PI * 196 * double(at + i) / rate));
                        z60host::EventList ev;
                        const double v = move ? vPath(at, mid, span, edge, bottom) : last;
                        if (v != last) ev.pushParam(0, P_TANK_NONLIN, v);
                        last = v;
                        b.run(inst, block, &ev);
                        std::copy(b.out32[0].begin(), b.out32[0].begin() + block, y.begin() + at);
                    }
                    return y;
                };
                const std::vector<float> still = render(false), moved = render(true);
                double peak = 0;
                std::vector<float> diff(len);
                for (long k = 0; k < len; ++k) {
                    peak = std::max(peak, double(std::fabs(still[k])));
                    diff[k] = moved[k] - still[k];
                }
                const size_t from = mid - span / 2;
                const double steady = highsDb(moved, rate, from - 0.2 * rate, from, peak);
                const double during = highsDb(moved, rate, from, from + 0.15 * rate, peak);
                const double after = highsDb(moved, rate, from + 0.15 * rate, len, peak);
                const double d = highsDb(diff, rate, from, from + 0.15 * rate, peak);
                double others = -300;
                for (double f : {bottom, (bottom + edge) / 2, (bottom + 3 * edge) / 4}) {
                    const std::vector<float> y = render(false, f);
                    others = std::max(others, highsDb(y, rate, from - 0.2 * rate, from, peak));
                }
                std::printf("   the path's fixed values: %.1f\n", others);
                std::printf("block %3u %2.0f->%.0f->%2.0f amp %.1f: peak %.3f steady %.1f during %.1f after %.1f diff %.1f dB\n",
                            block, edge, bottom, edge, amp, peak, steady, during, after, d);
            }
}

}  // namespace

// Renders a 220 Hz sine at 0.5 through a change of oversampling from
// factor index `from` to `to` in blocks of `block`; returns the output.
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
    for (int k = 0; k < int(0.05 * t.rate / block) + 1; ++k) run(nullptr);
    return y;
}

TEST_F(SoundFaults, MeasureOsChange) {
    for (uint32_t block : {64u, 512u})
        for (auto [from, to] : {std::pair{1.0, 0.0}, {2.0, 0.0}, {0.0, 1.0}, {1.0, 2.0}}) {
            inst.destroy();
            SetUp();
            const std::vector<float> y = renderOsChange(*this, block, from, to);
            // The longest run of exact zeros after the first 50 ms, and what follows it.
            size_t best = 0, bestEnd = 0, run = 0;
            float peak = 0;
            for (size_t k = 2400; k < y.size(); ++k) {
                peak = std::max(peak, std::fabs(y[k]));
                run = y[k] == 0.0f ? run + 1 : 0;
                if (run > best) {
                    best = run;
                    bestEnd = k + 1;
                }
            }
            std::printf("block %3u os %g -> %g: gap %zu samples (%.2f ms); next %.4f %.4f %.4f peak %.3f\n", block,
                        from, to, best, best / rate * 1000, y[bestEnd], y[bestEnd + 1], y[bestEnd + 2], peak);
        }
}
