// Cost of one spring-tank sample at 96 kHz (48 kHz host rate, 2x oversampling),
// for the linear and the nonlinear tank with the default two springs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "amp/tank.h"

namespace {

constexpr double RATE = 96000;

// A drive current with a loud and a quiet part, repeating every second.
std::vector<double> driveSignal() {
    std::vector<double> x(static_cast<std::size_t>(RATE));
    for (std::size_t n = 0; n < x.size(); ++n) {
        const double t = n / RATE;
        const double level = n < x.size() / 4 ? 0.05 : 0.002;
        x[n] = level * (std::sin(2 * 3.14159265358979 * 196 * t) +
                        0.3 * std::sin(2 * 3.14159265358979 * 1250 * t));
    }
    return x;
}

void runTank(benchmark::State& state, bool nonlinear) {
    springrev::Tank tank;
    tank.setup(RATE, springrev::Params{});
    if (nonlinear) tank.setStrength(5);
    const std::vector<double> x = driveSignal();
    std::size_t n = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        tank.tick(x[n]);
        benchmark::DoNotOptimize(tank.out);
        benchmark::DoNotOptimize(tank.backEmf);
        if (++n == x.size()) n = 0;
    }
    const double ns = std::chrono::duration<double, std::nano>(
                          std::chrono::steady_clock::now() - t0).count();
    const double perSample = ns / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations());
    state.counters["ns_per_sample"] = perSample;
    // Seconds of audio per second of computing: (1 / rate) / time per sample.
    state.counters["realtime_x"] = 1e9 / (RATE * perSample);
}

void BM_TankLinear96k(benchmark::State& state) { runTank(state, false); }
void BM_TankNonlinear96k(benchmark::State& state) { runTank(state, true); }

BENCHMARK(BM_TankLinear96k);
BENCHMARK(BM_TankNonlinear96k);

}  // namespace

