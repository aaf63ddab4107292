// Cost of the cabinet model's per-sample processing at a 96 kHz circuit rate.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "amp/speaker.h"

namespace {

constexpr double kRate = 96000.0;
constexpr int kBlock = 4096;

void BM_SpeakerStep(benchmark::State& state) {
    g12t::Speaker s;
    s.design(kRate, g12t::Params{});
    std::vector<double> in(kBlock), out(kBlock);
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> u(-20.0, 20.0);
    for (double& x : in) x = u(rng);
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i) out[i] = s.step(in[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    const double samples = static_cast<double>(state.iterations()) * kBlock;
    state.SetItemsProcessed(static_cast<int64_t>(samples));
    // Time per sample (shown with an SI prefix, e.g. "21n" = 21 ns), and the
    // real-time factor: seconds of 96 kHz audio per second of work.
    state.counters["per_sample"] = benchmark::Counter(
        samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["rt_factor"] = benchmark::Counter(samples / kRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SpeakerStep);

}  // namespace

