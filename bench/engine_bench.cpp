// Circuit engine benchmarks: one solver step of a synthetic circuit of the
// amplifier's size, the LU kernels, and the operators' products.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "dk/compiler.h"
#include "dk/dense.h"
#include "dk/lu.h"
#include "dk/runner.h"

namespace {

// Antiparallel diodes, exponentials continued linearly beyond 15.
void diodes(const dk::Dev&, const double* v, double* i, double* jac) {
    constexpr double is = 2.5e-9, vt = 0.045, A = 15;
    const double a = v[0] / vt;
    // Value and slope both match at x = A, so the curve has no kink; x = 20 gives 6 * exp(15),
    // which keeps a large trial voltage from overflowing.
    auto E = [](double x) { return x <= A ? std::exp(x) : std::exp(A) * (1 + x - A); };
    auto dE = [](double x) { return std::exp(x <= A ? x : A); };
    i[0] = is * (E(a) - E(-a));
    // The minus sign in E(-a) and the one from its derivative cancel, so the slopes add; at 0 V
    // this is 2 * is / vt, about 1.1e-7 S.
    jac[0] = is * (dE(a) + dE(-a)) / vt;
}

std::string node(int k) { return "n" + std::to_string(k); }

// 86 nodes, 49 capacitors, 16 diode ports in 5 groups, 4 inputs, 12 outputs.
struct Synthetic {
    dk::Net net;
    std::vector<dk::Dev> devs;
    // Parallel to devs: entry p is the group of device p.
    std::vector<int> groups;

    Synthetic() {
        // The fixed seed repeats the same part values on each run; adding or reordering a draw
        // changes the values after it.
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> r(1e3, 1e5), c(1e-9, 1e-6);
        for (int k = 0; k < 4; ++k) net.srcs.push_back({net.n(node(k * 20)), 1000, k});
        for (int k = 0; k < 86; ++k) {
            // The chain ends at "0", so each node has a resistive path there.
            net.r(node(k), k + 1 < 86 ? node(k + 1) : "0", r(rng));
            if (k % 3 == 0) net.r(node(k), "0", r(rng) * 10);
        }
        // 7 and 86 share no factor, so the 49 capacitors start on different nodes; every fourth
        // bridges two nodes (k = 0: n0 to n5).
        for (int k = 0; k < 49; ++k) net.c(node((k * 7) % 86), k % 4 ? "0" : node((k * 7 + 5) % 86), c(rng));
        const int sizes[5] = {4, 4, 3, 3, 2};
        int port = 0;
        for (int g = 0; g < 5; ++g)
            for (int k = 0; k < sizes[g]; ++k, ++port) {
                dk::Dev d;
                d.kind = 1;
                // port runs on across the groups, which puts the ports on n2, n7 and so on up to
                // n77.
                d.port = net.port(node(5 * port + 2), "0");
                d.np = 1;
                devs.push_back(d);
                groups.push_back(g);
            }
        for (int k = 0; k < 12; ++k) net.out(node(7 * k + 3), "0");
    }
};

void BM_RunnerStep(benchmark::State& state) {
    const double fs = 96000;
    Synthetic s;
    dk::Compiler comp;
    dk::Runner run;
    run.devs = s.devs;
    run.cfg.groupOf = s.groups;
    run.cfg.fn = diodes;
    run.set(comp.compile(s.net, fs));
    double u[4] = {}, y[12];
    long k = 0;
    for (auto _ : state) {
        const double t = static_cast<double>(k++) / fs;
        // The sine keeps the operating point moving from step to step; u[2] and u[3] stay at 0.
        u[0] = 2.0 * std::sin(2 * M_PI * 220 * t);
        u[1] = 15;
        run.step(u, y);
        benchmark::DoNotOptimize(y);
    }
    // Audio time per step over computing time: a step of 5 us gives 10.42 / 5, about 2.1.
    state.counters["xRealtime"] =
        benchmark::Counter(1 / fs, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["fails"] = run.st.fails;
}
BENCHMARK(BM_RunnerStep);

void BM_LuFactorSolve(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<double> a0(n * n), a(n * n), b(n);
    for (double& e : a0) e = u(rng);
    // Each diagonal entry is at least n - 1, no less than the sum of the other magnitudes in its
    // row.
    for (int k = 0; k < n; ++k) a0[k * n + k] += n;  // well conditioned
    std::vector<int> piv(n);
    for (auto _ : state) {
        // Matrix and right side are refilled so that each pass starts from the same numbers; the
        // timing includes this copying.
        a = a0;
        std::fill(b.begin(), b.end(), 1.0);
        dk::luAny(n, a.data(), piv.data());
        dk::lusAny(n, a.data(), piv.data(), b.data());
        benchmark::DoNotOptimize(b.data());
    }
}
BENCHMARK(BM_LuFactorSolve)->Arg(2)->Arg(5)->Arg(16)->Arg(40);

void BM_CsrApply(benchmark::State& state) {
    const bool dense = state.range(0) != 0;
    const int rows = 49, cols = 69;  // [Bx Bu Bi] of the synthetic circuit
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-1, 1);
    dk::Sys::Csr m;
    for (int r = 0; r < rows; ++r) {
        m.row.push_back(static_cast<int>(m.val.size()));
        // The pattern leaves out 3 of any 10 neighbouring columns, so a row holds 48 or 49 of its
        // 69 entries.
        for (int c = 0; c < cols; ++c)
            if ((r * 31 + c * 17) % 10 < 7) {  // 70 % filled
                m.col.push_back(c);
                m.val.push_back(u(rng));
            }
    }
    // The closing entry marks the end of the last row, making 50 row marks for 49 rows.
    m.row.push_back(static_cast<int>(m.val.size()));
    m.fin(cols, dense);
    std::vector<double> src(cols), dst(rows);
    for (double& e : src) e = u(rng);
    for (auto _ : state) {
        m.apply(src.data(), dst.data());
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetLabel(m.dense ? "dense" : "compressed");
}
BENCHMARK(BM_CsrApply)->Arg(0)->Arg(1);

// The dense kernel's two bodies on the amplifier's largest operator shape
// (49 x 69): 0 portable, 1 AVX2 with fused multiply-add (skipped where the
// processor lacks it).
void BM_DenseKernel(benchmark::State& state) {
    const bool avx2 = state.range(0) != 0;
    // This must precede the first kernel call: AVX2 instructions on a processor without them would
    // end the process.
    if (avx2 && !dk::denseHasFma()) {
        state.SkipWithError("no AVX2 and FMA");
        return;
    }
    const int rows = 49, cols = 69;
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-1, 1);
    // Space is reserved by the stride, not by rows, for each of the columns.
    std::vector<double> full(static_cast<size_t>(dk::denseStride(rows)) * cols), src(cols), dst(rows);
    for (double& e : full) e = u(rng);
    for (double& e : src) e = u(rng);
    for (auto _ : state) {
        (avx2 ? dk::denseApplyFma : dk::denseApplyPortable)(full.data(), rows, cols, src.data(),
                                                            dst.data());
        benchmark::DoNotOptimize(dst.data());
    }
    // One call counts 49 * 69 = 3381 multiply-adds, without any padding from the stride.
    state.counters["madds/s"] = benchmark::Counter(
        static_cast<double>(rows) * cols, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DenseKernel)->Arg(0)->Arg(1);

}  // namespace
