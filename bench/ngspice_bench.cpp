// Our circuit beside ngspice on the same work: the whole-amp deck the tests
// write (channel B, reverb at mid travel, the tank's inputs at 0 V) driven by
// a 100 mV, 440 Hz sine for 20 ms, stepped by ngspice at 1/192000 s at most
// with the tests' trapezoidal method and tolerances, and our settled core
// stepped over the same input at 192 kHz. Absolute times drift with the
// machine's load; their ratio is the figure to read.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "amp/build.h"
#include "amp/core.h"
#include "spice_deck.h"

namespace {

constexpr double FS = 192000;
constexpr double SINE_V = 0.1, SINE_HZ = 440;
constexpr double T_STOP = 0.02;  // short: the smoke run runs this once, under ASan too

z60::Setting deckSetting() {
    z60::Setting s;
    s.chanB = true;
    s.gainB = 0.8;
    s.reverb = 0.5;
    return s;
}

// One step of the solver with the tank's inputs held at 0 V, as in the deck.
void stepQuiet(z60::Core& c, double u0, double* y) {
    const double u[4] = {u0, z60::DEFAULT_PARTS.vSupply, 0, 0};
    c.runner.step(u, y);
}

// A core at 192 kHz settled like the plug-in's (0.5 s at the neutral
// setting), then following the deck's setting for 50 ms more with the tank
// quiet: the circuit at the operating point ngspice starts its transient from.
const z60::Core& settledCore() {
    static const z60::Core core = [] {
        z60::Core c;
        c.init(FS, z60::DEFAULT_PARTS, z60::Setting{});
        c.settle(0.5);
        c.apply(deckSetting());
        double y[12];
        for (long k = static_cast<long>(0.05 * FS); k >= 0; --k) stepQuiet(c, 0, y);
        return c;
    }();
    return core;
}

// The transient's analysis time in seconds and its count of time points
// (accepted and rejected: each costs ngspice a solve), as its rusage reports
// them, parsing, set-up and the operating point excluded; false if either is
// missing.
bool parseRusage(const std::string& log, double* seconds, double* points) {
    bool haveTime = false, havePoints = false;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const size_t eq = line.find(" = ");
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), val = line.substr(eq + 3);
        if (key == "Transient analysis time")
            haveTime = std::sscanf(val.c_str(), "%lf", seconds) == 1;
        else if (key == "Transient timepoints")
            havePoints = std::sscanf(val.c_str(), "%lf", points) == 1;
    }
    return haveTime && havePoints;
}

void BM_NgspiceSideBySide(benchmark::State& state) {
    if (!z60test::haveNgspice()) {
        // Nothing to compare with: a token workload keeps the run quiet.
        state.SetLabel("ngspice not installed");
        for (auto _ : state) benchmark::DoNotOptimize(state.iterations());
        return;
    }
    const z60::Core& settled = settledCore();
    std::vector<z60test::SpiceIn> in(4);
    in[z60::IN_INSTRUMENT].sinAmp = SINE_V;
    in[z60::IN_INSTRUMENT].sinHz = SINE_HZ;
    in[z60::IN_SUPPLY].dc = z60::DEFAULT_PARTS.vSupply;
    char tran[96];
    std::snprintf(tran, sizeof tran, "tran %.17g %.17g 0 %.17g\n", 1 / FS, T_STOP, 1 / FS);
    const std::string deck =
        z60test::spiceDeck(settled.built, in, std::string(tran) + "rusage trantime tranpoints")
            .text;

    const long steps = std::lround(T_STOP * FS) + 1;
    std::vector<double> u(steps);
    for (long i = 0; i < steps; ++i)
        u[i] = SINE_V * std::sin(2 * std::numbers::pi * SINE_HZ * static_cast<double>(i) / FS);

    // Seconds our circuit takes over the input from the operating point.
    auto runOurs = [&] {
        z60::Core c = settled;
        double y[12];
        const auto t0 = std::chrono::steady_clock::now();
        for (long i = 0; i < steps; ++i) stepQuiet(c, u[i], y);
        benchmark::DoNotOptimize(y);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    runOurs();  // warm the caches: a cold first pass would skew one iteration's ratio

    // Our pass is short beside ngspice's run: a few of them per iteration
    // steady its time.
    constexpr int OUR_PASSES = 3;
    double oursSec = 0, spiceSec = 0, spicePoints = 0;
    for (auto _ : state) {
        for (int k = 0; k < OUR_PASSES; ++k) oursSec += runOurs() / OUR_PASSES;

        int status = -1;
        const std::string log = z60test::runNgspice(deck, &status, 120);
        double sec = 0, points = 0;
        if (status != 0 || !parseRusage(log, &sec, &points) || points <= 0) {
            state.SkipWithError(("ngspice failed on the deck:\n" + log).c_str());
            break;
        }
        spiceSec += sec;
        spicePoints += points;
    }
    if (spicePoints <= 0) return;
    const double n = static_cast<double>(state.iterations());
    const double oursUs = 1e6 * oursSec / (n * static_cast<double>(steps));
    const double spiceUs = 1e6 * spiceSec / spicePoints;
    state.counters["oursUsPerStep"] = oursUs;
    state.counters["ngspiceUsPerStep"] = spiceUs;
    state.counters["ngspiceSteps"] = spicePoints / n;
    // How many times faster than ngspice per step, and over the whole input
    // (ngspice takes more, shorter steps than ours where its error control
    // asks for them).
    state.counters["ratio"] = spiceUs / oursUs;
    state.counters["sameInputRatio"] = spiceSec / oursSec;
}
// Wall time: most of an iteration is spent in the ngspice child process.
BENCHMARK(BM_NgspiceSideBySide)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
