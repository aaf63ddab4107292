// Circuit core benchmarks: one simulated sample of the settled amplifier
// circuit, a knob's glide step and a switch change, and the settling.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

#include "amp/core.h"

namespace {

// Channel B, nonlinear tank, every other knob at the neutral setting.
z60::Setting channelB() {
    z60::Setting s;
    s.chanB = true;
    s.reverb = 0.5;
    return s;
}

constexpr double FS = 96000;

// A core at 96 kHz, initialised and settled for 0.5 s at the neutral setting,
// then switched to channel B and run a little longer; built once and copied
// by every benchmark run. Its pull bright has been toggled there and back,
// so the compiler's base inverse for switches is made (once per topology).
const z60::Core& settledChannelB() {
    static const z60::Core core = [] {
        z60::Core c;
        c.init(FS, z60::DEFAULT_PARTS, z60::Setting{});
        c.settle(0.5);
        z60::Setting s = channelB();
        c.apply(s);
        s.brightB = !s.brightB;
        c.apply(s);
        c.apply(channelB());
        c.settle(0.05);
        return c;
    }();
    return core;
}

void BM_CoreStep(benchmark::State& state) {
    const double fs = FS;
    z60::Core c = settledChannelB();
    double y[12];
    long k = 0;
    const double w = 2 * std::numbers::pi * 220 / fs;
    for (auto _ : state) {
        c.step(0.1 * std::sin(w * static_cast<double>(k++)), y);  // 100 mV guitar-level sine
        benchmark::DoNotOptimize(y);
    }
    state.counters["xRealtime"] =
        benchmark::Counter(1 / fs, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["fails"] = c.runner.st.fails;
}
BENCHMARK(BM_CoreStep);

// One glide step of the gain knob: two resistor values change, met by the
// compiler's low-rank correction of the operators of its cached inverse
// (fullShare: the share of the calls that compiled in full).
void BM_CoreApplyKnobGlide(benchmark::State& state) {
    z60::Core c = settledChannelB();
    z60::Setting s = c.setting;
    double dir = 1;
    for (auto _ : state) {
        s.gainB += dir * 0.002;  // about 1/500 of the travel per glide step
        if (s.gainB > 0.9 || s.gainB < 0.1) dir = -dir;
        c.apply(s);
    }
    const double calls = static_cast<double>(c.compiler.nFull + c.compiler.nInc);
    state.counters["fullShare"] = calls > 0 ? static_cast<double>(c.compiler.nFull) / calls : 0;
}
BENCHMARK(BM_CoreApplyKnobGlide)->Unit(benchmark::kMicrosecond);

// A pull switch toggles: a resistor jumps between 1 mOhm and 100 MOhm, which
// the compiler meets with updates of its base inverse (baseShare: the share
// of the calls that took that path).
void BM_CoreApplySwitch(benchmark::State& state) {
    z60::Core c = settledChannelB();
    z60::Setting s = c.setting;
    for (auto _ : state) {
        s.brightB = !s.brightB;
        c.apply(s);
    }
    const double calls = static_cast<double>(c.compiler.nFull + c.compiler.nInc);
    state.counters["fullShare"] = calls > 0 ? static_cast<double>(c.compiler.nFull) / calls : 0;
    state.counters["baseShare"] = calls > 0 ? static_cast<double>(c.compiler.nBase) / calls : 0;
}
BENCHMARK(BM_CoreApplySwitch)->Unit(benchmark::kMicrosecond);

// The 0.5 s settle after init at 192 kHz (96001 samples).
void BM_CoreSettle(benchmark::State& state) {
    z60::Core fresh;
    fresh.init(192000, z60::DEFAULT_PARTS, z60::Setting{});
    for (auto _ : state) {
        state.PauseTiming();
        z60::Core c = fresh;
        state.ResumeTiming();
        c.settle(0.5);
        benchmark::DoNotOptimize(c.vDrain);
    }
}
BENCHMARK(BM_CoreSettle)->Unit(benchmark::kMillisecond);

}  // namespace
