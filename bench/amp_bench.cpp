// The whole amplifier per host block: real-time factor (CPU time of process
// divided by the audio's duration) at common rates and oversampling factors,
// channel B with reverb and the speaker on; and the cost of newAmp.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <ctime>
#include <memory>
#include <numbers>
#include <vector>

#include "hot_setting.h"
#include "plugin/new_amp.h"

namespace {

std::unique_ptr<z60::Amp> leadAmp(double rate, int os, bool hot = false) {
    std::unique_ptr<z60::Amp> a(newAmp(rate, os, nullptr));
    z60::Setting s = a->core.setting;
    s.chanB = true;
    s.gainB = 0.7;
    s.reverb = 0.5;
    if (hot) makeHot(s, a->inScale);
    a->core.apply(s);
    a->target = s;
    a->speakerOn = true;
    return a;
}

// A plucked-string-like test signal: decaying harmonics, re-struck every 0.5 s.
std::vector<float> guitar(double rate, int n) {
    std::vector<float> x(n);
    for (int k = 0; k < n; ++k) {
        const double t = std::fmod(k / rate, 0.5);
        const double env = std::exp(-6 * t);
        double v = 0;
        for (int h = 1; h <= 6; ++h) v += std::sin(2 * std::numbers::pi * 110 * h * t) / h;
        x[k] = static_cast<float>(0.8 * env * v);
    }
    return x;
}

void BM_AmpProcess(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0));
    const int os = static_cast<int>(state.range(1));
    auto amp = leadAmp(rate, os, state.range(2) != 0);
    const int block = 256;
    const std::vector<float> sig = guitar(rate, static_cast<int>(rate));
    std::vector<float> buf(block);
    size_t pos = 0;
    for (auto _ : state) {
        for (int k = 0; k < block; ++k) buf[k] = sig[(pos + k) % sig.size()];
        pos += block;
        amp->process(buf.data(), block);
        benchmark::DoNotOptimize(buf.data());
    }
    state.counters["rtf"] = benchmark::Counter(
        block / rate, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["usPerCircuitSample"] = benchmark::Counter(
        1e-6 * block * os, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
// Arguments: rate, oversampling factor, hot setting (0 or 1).
BENCHMARK(BM_AmpProcess)
    ->ArgsProduct({{44100, 48000, 96000}, {1, 2, 4}, {0}})
    ->ArgsProduct({{48000}, {1, 2, 4}, {1}})
    ->Unit(benchmark::kMicrosecond);
// The same work with a fixed count of blocks, for instruction counts that
// repeat exactly (valgrind --tool=callgrind --toggle-collect='z60::Amp::process*'
// --benchmark_filter=AmpFixedWork): 100 blocks of 256 host samples, so
// instructions per circuit sample = Ir / (25600 * oversampling factor).
BENCHMARK(BM_AmpProcess)
    ->Name("BM_AmpFixedWork")
    ->ArgsProduct({{48000}, {1, 2, 4}, {0, 1}})
    ->Iterations(100)
    ->Unit(benchmark::kMicrosecond);

// Mono against true stereo at 48 kHz: the plug-in runs one amplifier while
// left and right are the same and a second one when they differ, both
// through processPair as the plug-in runs them. Every
// iteration times one mono block and one stereo block (the right channel a
// quieter, later copy of the left) so that both see the same load, by the
// thread's CPU time (on a shared machine, time spent waiting for the
// processor would swamp the ratio); the iteration time is the stereo block's,
// and stereoVsMono their ratio.
double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

void BM_AmpStereo(benchmark::State& state) {
    const double rate = 48000;
    const int os = static_cast<int>(state.range(0));
    auto mono = leadAmp(rate, os), left = leadAmp(rate, os), right = leadAmp(rate, os);
    const int block = 256, lag = 587;  // about 12 ms between the channels
    const std::vector<float> sig = guitar(rate, static_cast<int>(rate));
    std::vector<float> bufM(block), bufL(block), bufR(block);
    size_t pos = 0;
    double monoSec = 0, stereoSec = 0;
    for (auto _ : state) {
        for (int k = 0; k < block; ++k) {
            bufM[k] = bufL[k] = sig[(pos + k) % sig.size()];
            bufR[k] = 0.8f * sig[(pos + k + sig.size() - lag) % sig.size()];
        }
        pos += block;
        const double t0 = threadSeconds();
        mono->process(bufM.data(), block);
        benchmark::DoNotOptimize(bufM.data());
        const double t1 = threadSeconds();
        z60::processPair(*left, *right, bufL.data(), bufR.data(), block);
        benchmark::DoNotOptimize(bufL.data());
        benchmark::DoNotOptimize(bufR.data());
        const double t2 = threadSeconds();
        const double m = t1 - t0;
        const double st = t2 - t1;
        monoSec += m;
        stereoSec += st;
        state.SetIterationTime(st);
    }
    const double audio = static_cast<double>(state.iterations()) * block / rate;
    state.counters["rtfMono"] = monoSec / audio;
    state.counters["rtfStereo"] = stereoSec / audio;
    state.counters["stereoVsMono"] = monoSec > 0 ? stereoSec / monoSec : 0;
}
// Argument: oversampling factor.
BENCHMARK(BM_AmpStereo)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
// The same with a fixed count of blocks, for instruction and cache-miss counts
// that repeat (valgrind --tool=callgrind --toggle-collect='z60::processPair*'
// for the stereo pass, 'z60::Amp::process*' for the mono one and both): 100
// blocks of 256 host samples.
BENCHMARK(BM_AmpStereo)
    ->Name("BM_AmpStereoFixedWork")
    ->Arg(2)
    ->Iterations(100)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

void BM_NewAmpCacheHit(benchmark::State& state) {
    delete newAmp(48000, 2, nullptr);  // make sure the prototype exists
    for (auto _ : state) delete newAmp(48000, 2, nullptr);
}
BENCHMARK(BM_NewAmpCacheHit)->Unit(benchmark::kMillisecond);

void BM_NewAmpCold(benchmark::State& state) {
    // A cold build: init and settle an amplifier outside the cache.
    for (auto _ : state) {
        z60::Amp a;
        a.init(48000, 4, z60::DEFAULT_PARTS, z60::Setting{}, nullptr);
        benchmark::DoNotOptimize(a.live);
    }
}
BENCHMARK(BM_NewAmpCold)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
