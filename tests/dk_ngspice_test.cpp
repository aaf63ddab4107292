// The engine against ngspice on small reference circuits: transient runs with
// the same trapezoidal step, and AC sweeps of the same netlists.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <sstream>

#include "dk/ac.h"
#include "dk/compiler.h"
#include "dk/runner.h"
#include "dk_test_devices.h"
#include "ngspice.h"
#include "spice_deck.h"

using namespace z60test;

namespace {

constexpr double PI = std::numbers::pi;

struct Circuit {
    std::string name;
    dk::Net net;                // input 0 is the source, output 0 the probe
    std::vector<dk::Dev> devs;
    std::string spice;          // the same circuit without the source's voltage line
    std::string wave;           // SPICE waveform of the source "sx"
    std::function<double(double)> u;  // the same waveform
    double fs = 48000, tEnd = 0.01;
};

// Runs the engine and ngspice over the same time grid; returns the largest
// difference relative to the largest magnitude ngspice produced.
double transientError(const Circuit& c) {
    dk::Compiler comp;
    dk::Sys sys = comp.compile(c.net, c.fs);
    EXPECT_TRUE(sys.ok);
    dk::Runner r;
    r.devs = c.devs;
    r.cfg.fn = testDevFn;
    r.set(sys);
    const int n = static_cast<int>(std::lround(c.tEnd * c.fs));
    std::vector<double> y(n + 1);
    for (int k = 0; k <= n; ++k) {
        double u = c.u(k / c.fs), out[8];
        r.step(&u, out);
        y[k] = out[0];
    }

    std::ostringstream deck;
    deck.precision(17);
    const double dt = 1 / c.fs;
    // ngspice runs with steps of at most a sixteenth of ours, so that its
    // answer is close to the exact one; its points are interpolated onto our grid.
    deck << c.name << "\nV1 sx 0 DC 0 AC 1 " << c.wave << "\n" << c.spice << SPICE_TIGHT
         << ".tran " << dt / 16 << ' ' << c.tEnd << " 0 " << dt / 16 << " uic\n"
         << ".control\nrun\nwrdata tran.txt v(o)\nquit\n.endc\n.end\n";
    SpiceResult s = runSpice(deck.str(), {"tran.txt"});
    EXPECT_TRUE(s.ok) << s.log;
    const auto& rows = s.tables["tran.txt"];
    double worst = 0, full = 0;
    size_t j = 1;
    for (int k = 1; k <= n && rows.size() > 1; ++k) {
        const double t = k / c.fs;
        while (j + 1 < rows.size() && rows[j][0] < t) ++j;
        const auto &a = rows[j - 1], &b = rows[j];
        const double ref = a[1] + (b[1] - a[1]) * (t - a[0]) / (b[0] - a[0]);
        if (std::getenv("Z60_TRACE") && (k < 8 || k % 200 == 0))
            std::printf("%s %d %.9g %.9g\n", c.name.c_str(), k, y[k], ref);
        worst = std::max(worst, std::fabs(y[k] - ref));
        full = std::max(full, std::fabs(ref));
    }
    EXPECT_GT(rows.size(), static_cast<size_t>(n)) << s.log;
    return full > 0 ? worst / full : 1;
}

// Largest relative difference of the AC responses at ngspice's frequencies.
double acError(const Circuit& c, int outNode) {
    std::ostringstream deck;
    deck << c.name << "\nV1 sx 0 DC 0 AC 1\n" << c.spice << SPICE_TIGHT
         << ".control\nac dec 7 20 20k\nwrdata ac.txt v(o)\nquit\n.endc\n.end\n";
    SpiceResult s = runSpice(deck.str(), {"ac.txt"});
    EXPECT_TRUE(s.ok) << s.log;
    double worst = 0;
    int points = 0;
    for (const auto& row : s.tables["ac.txt"]) {
        const std::complex<double> ref(row[1], row[2]);
        const std::complex<double> ours = dk::acResponse(c.net, {}, {}, row[0], 0, outNode, 0);
        worst = std::max(worst, std::abs(ours - ref) / std::abs(ref));
        ++points;
    }
    EXPECT_GE(points, 20);
    return worst;
}

std::function<double(double)> sine(double a, double f) {
    return [a, f](double t) { return a * std::sin(2 * PI * f * t); };
}

Circuit rcLowPass() {
    Circuit c;
    c.name = "rc low-pass";
    c.net.srcs.push_back({c.net.n("s"), 1, 0});
    c.net.r("s", "o", 1000);
    c.net.c("o", "0", 1e-6);
    c.net.out("o", "0");
    c.spice = "Rsrc sx s 1\nR1 s o 1k\nC1 o 0 1u\n";
    c.fs = 48000;
    c.tEnd = 0.02;
    std::ostringstream wave;
    wave.precision(17);
    wave << "PWL(0 0 " << 1 / c.fs << " 1)";
    c.wave = wave.str();
    c.u = [](double t) { return t > 0 ? 1.0 : 0.0; };
    return c;
}

DiodePrm clipperDiodes{2.5e-9, 0.045};

Circuit diodeClipper() {
    Circuit c;
    c.name = "diode clipper";
    c.net.srcs.push_back({c.net.n("s"), 1, 0});
    c.net.r("s", "o", 2200);
    c.net.c("o", "0", 10e-9);
    const int p = c.net.port("o", "0");
    c.net.out("o", "0");
    dk::Dev d;
    d.kind = DIODES;
    d.port = p;
    d.np = 1;
    d.prm = &clipperDiodes;
    c.devs = {d};
    // Test devices continue their exponentials linearly beyond 40.
    const char* e = "(v(o)/0.045 <= 40 ? exp(v(o)/0.045) : exp(40)*(1+v(o)/0.045-40))";
    const char* m = "(-v(o)/0.045 <= 40 ? exp(-v(o)/0.045) : exp(40)*(1-v(o)/0.045-40))";
    c.spice = std::string("Rsrc sx s 1\nR1 s o 2.2k\nC1 o 0 10n\nB1 o 0 I=2.5e-9*(") + e + "-" +
              m + ")\n";
    c.fs = 384000;
    c.tEnd = 0.005;
    c.wave = "SIN(0 2 1k)";
    c.u = sine(2, 1000);
    return c;
}

Circuit transformer() {
    Circuit c;
    c.name = "transformer";
    const double L1 = 1, L2 = 4, k = 0.95, M = k * std::sqrt(L1 * L2);
    c.net.srcs.push_back({c.net.n("s"), 10, 0});
    dk::Mat L(2, 2);
    L.d = {L1, M, M, L2};
    c.net.coupled({{"s", "0"}, {"o", "0"}}, L);
    c.net.r("o", "0", 1000);
    c.net.out("o", "0");
    c.spice = "Rsrc sx s 10\nL1 s 0 1\nL2 o 0 4\nK1 L1 L2 0.95\nR1 o 0 1k\n";
    c.fs = 384000;
    c.tEnd = 0.005;
    c.wave = "SIN(0 1 1k)";
    c.u = sine(1, 1000);
    return c;
}

Circuit opAmpStage() {
    // Non-inverting gain of 11: a VCCS of 100 S into 100 ohm (open-loop gain
    // 1e4) with a 10 Hz pole (160 uF), feedback 10k to the inverting input, 1k to ground.
    Circuit c;
    c.name = "op-amp stage";
    c.net.srcs.push_back({c.net.n("s"), 1000, 0});
    c.net.r("s", "0", 1e6);
    c.net.vcs.push_back({0, c.net.n("o"), c.net.n("s"), c.net.n("m"), 100});
    c.net.r("o", "0", 100);
    c.net.c("o", "0", 160e-6);
    c.net.r("o", "m", 10000);
    c.net.r("m", "0", 1000);
    c.net.out("o", "0");
    c.spice =
        "Rsrc sx s 1k\nRb s 0 1meg\nG1 0 o s m 100\nRo o 0 100\nCo o 0 160u\nRf o m 10k\n"
        "Rg m 0 1k\n";
    c.fs = 384000;
    c.tEnd = 0.005;
    c.wave = "SIN(0 0.1 1k)";
    c.u = sine(0.1, 1000);
    return c;
}

class AgainstNgspice : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveNgspice()) GTEST_SKIP() << "ngspice is not installed";
    }
};

TEST_F(AgainstNgspice, Transients) {
    struct Case {
        Circuit c;
        double bar;
    };
    for (const Case& k : {Case{rcLowPass(), 1e-4}, Case{diodeClipper(), 1e-3},
                          Case{transformer(), 1e-4}, Case{opAmpStage(), 1e-4}}) {
        const double err = transientError(k.c);
        std::printf("[ngspice] %-14s transient: max error %.2e of full scale\n", k.c.name.c_str(),
                    err);
        EXPECT_LT(err, k.bar) << k.c.name;
    }
}

TEST_F(AgainstNgspice, AcSweeps) {
    for (const Circuit& c : {rcLowPass(), transformer(), opAmpStage()}) {
        dk::Net net = c.net;
        const double err = acError(c, net.n("o"));
        std::printf("[ngspice] %-14s ac: max relative difference %.2e\n", c.name.c_str(), err);
        EXPECT_LT(err, 1e-6) << c.name;
    }
}

}  // namespace
