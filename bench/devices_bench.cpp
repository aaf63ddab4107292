// The device functions on their own: the list function over a mix like the
// circuit's (clamps mostly inside their rails, one at its corner, diode pairs
// and JFETs on their exponentials), and the devices' exponential and the
// tank's limiter tanh against libm's, per argument.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "amp/devices.h"
#include "amp/tank.h"
#include "dk/runner.h"

namespace {

constexpr int ARGS = 1024;  // arguments per iteration of the per-argument benchmarks

void BM_DevicesList(benchmark::State& state) {
    gk::Clamp c{13.5};
    z60::Diode d{2.5e-9, 0.045};
    z60::Jfet f{0.004, -2, 0.02};
    std::vector<dk::Dev> devs;
    std::vector<double> v;
    auto add = [&](int kind, const void* prm, int np, double v0, double v1 = 0) {
        dk::Dev dv;
        dv.kind = kind;
        dv.prm = prm;
        dv.np = np;
        dv.port = static_cast<int>(v.size());
        devs.push_back(dv);
        v.push_back(v0);
        if (np == 2) v.push_back(v1);
    };
    // 15 devices: 10 clamps (one at its corner), 3 diode pairs, 2 JFETs.
    for (int k = 0; k < 9; ++k) add(k % 3 == 0 ? z60::DEV_CLAMP_IN : z60::DEV_CLAMP, &c, 1, 0.7 * k - 3);
    add(z60::DEV_CLAMP_DRV, &c, 1, 13.5);
    for (double vd : {0.1, -0.4, 0.6}) add(z60::DEV_DIODE, &d, 1, vd);
    add(z60::DEV_JFET, &f, 2, -0.8, 4);
    add(z60::DEV_JFET, &f, 2, -0.1, 0.3);
    std::vector<int> list(devs.size());
    for (int k = 0; k < static_cast<int>(list.size()); ++k) list[k] = k;
    std::vector<double> i(v.size()), J(v.size() * dk::JROW);
    for (auto _ : state) {
        z60::devsFn(devs.data(), list.data(), static_cast<int>(list.size()), v.data(), i.data(),
                    J.data());
        benchmark::DoNotOptimize(i.data());
        benchmark::DoNotOptimize(J.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(devs.size()));
}
BENCHMARK(BM_DevicesList);

// Arguments spread over the range a function sees in the circuit.
std::vector<double> spread(double lo, double hi) {
    std::vector<double> x(ARGS);
    for (int k = 0; k < ARGS; ++k) x[k] = lo + (hi - lo) * ((k * 389) % ARGS) / ARGS;
    return x;
}

template <double (*F)(double)>
void perArgument(benchmark::State& state, double lo, double hi) {
    const std::vector<double> x = spread(lo, hi);
    for (auto _ : state) {
        double sum = 0;
        for (double a : x) sum += F(a);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * ARGS);
}

double libmExp(double x) { return std::exp(x); }
double libmTanh(double x) { return std::tanh(x); }

void BM_DevExp(benchmark::State& state) { perArgument<z60::devExp>(state, -40, 22); }
void BM_ExpLibm(benchmark::State& state) { perArgument<libmExp>(state, -40, 22); }
void BM_LimitTanh(benchmark::State& state) { perArgument<springrev::limitTanh>(state, -3, 3); }
void BM_TanhLibm(benchmark::State& state) { perArgument<libmTanh>(state, -3, 3); }
BENCHMARK(BM_DevExp);
BENCHMARK(BM_ExpLibm);
BENCHMARK(BM_LimitTanh);
BENCHMARK(BM_TanhLibm);

}  // namespace
