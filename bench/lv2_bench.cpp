// The LV2 module's run against the CLAP module's process: the same amplifier
// (channel B at the default 2x oversampling), the same guitar-like input and
// block length, each loaded the way its hosts load it. The counter rtf is
// CPU seconds per second of audio.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "host/audio.h"
#include "host/events.h"
#include "host/host.h"
#include "lv2_test_host.h"
#include "plugin/params.h"

namespace {

constexpr double RATE = 48000;

// A decaying plucked note every 125 ms, the same for both channels' sources.
float inputAt(int64_t i) {
    const double t = static_cast<double>(i % 6000) / RATE;
    return static_cast<float>(0.3 * std::exp(-18 * t) * std::sin(2 * std::numbers::pi * 110 * t));
}

void setCounters(benchmark::State& state, uint32_t block) {
    const double frames = static_cast<double>(state.iterations()) * block;
    state.SetItemsProcessed(static_cast<int64_t>(frames));
    state.counters["rtf"] = benchmark::Counter(frames / RATE, benchmark::Counter::kIsRate |
                                                                  benchmark::Counter::kInvert);
}

void BM_Lv2Run(benchmark::State& state) {
    const auto block = static_cast<uint32_t>(state.range(0));
    z60test::Lv2Instance li;
    z60test::Lv2HostOptions o;
    o.maxBlock = block;
    if (!li.create(o)) {
        state.SkipWithError(("no LV2 module: " + z60test::lv2ModuleError()).c_str());
        return;
    }
    for (int id = 0; id < N_PARAMS; ++id) li.control[id] = static_cast<float>(PD[id].def);
    li.control[P_CHANNEL] = 1;
    li.control[P_B_GAIN] = 7;
    li.activate();
    int64_t pos = 0;
    for (auto _ : state) {
        for (uint32_t i = 0; i < block; ++i) li.inL[i] = li.inR[i] = inputAt(pos + i);
        li.run(block);
        pos += block;
        benchmark::DoNotOptimize(li.outL.data());
    }
    setCounters(state, block);
}

void BM_ClapProcess(benchmark::State& state) {
    const auto block = static_cast<uint32_t>(state.range(0));
    static z60host::Library lib;
    std::string err;
    if (!lib.entry() && !lib.open(Z60_PLUGIN_PATH, &err)) {
        state.SkipWithError(err.c_str());
        return;
    }
    z60host::Instance inst;
    if (!inst.create(lib, nullptr, &err)) {
        state.SkipWithError(err.c_str());
        return;
    }
    z60host::EventList ev;
    ev.pushParam(0, P_CHANNEL, 1);
    ev.pushParam(0, P_B_GAIN, 7);
    inst.ext<clap_plugin_params>(CLAP_EXT_PARAMS)->flush(inst.plugin(), ev.input(), nullptr);
    inst.activate(RATE, 1, block);
    z60host::AudioBlock b(2, 2, block);
    int64_t pos = 0;
    for (auto _ : state) {
        for (uint32_t i = 0; i < block; ++i) b.in32[0][i] = b.in32[1][i] = inputAt(pos + i);
        b.run(inst, block);
        pos += block;
        benchmark::DoNotOptimize(b.out32[0].data());
    }
    setCounters(state, block);
}

BENCHMARK(BM_Lv2Run)->Arg(64)->Arg(512)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClapProcess)->Arg(64)->Arg(512)->Unit(benchmark::kMicrosecond);

}  // namespace
