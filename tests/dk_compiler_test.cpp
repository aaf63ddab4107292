// Compiling netlists: the one-RC circuit, guards, singular networks, and the
// incremental path against full compiles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <random>
#include <string>
#include <utility>

#include "dk/compiler.h"

namespace {

// A ladder of n sections (series R, shunt C), a source at the input, a port
// and an output at the far end: enough resistors to exercise the update limits.
dk::Net ladder(int n, double r = 1000) {
    dk::Net net;
    net.srcs.push_back({net.n("n0"), 100, 0});
    for (int k = 0; k < n; ++k) {
        const std::string a = "n" + std::to_string(k), b = "n" + std::to_string(k + 1);
        net.r(a, b, r);
        net.c(b, "0", 1e-8);
    }
    net.r("n" + std::to_string(n), "0", 10000);
    net.port("n" + std::to_string(n / 2), "0");
    net.out("n" + std::to_string(n), "0");
    return net;
}

void expectNear(const dk::Mat& a, const dk::Mat& b, double tol) {
    ASSERT_EQ(a.rows, b.rows);
    ASSERT_EQ(a.cols, b.cols);
    for (size_t k = 0; k < a.d.size(); ++k)
        EXPECT_NEAR(a.d[k], b.d[k], tol * (1 + std::fabs(b.d[k]))) << "entry " << k;
}

void expectSameSystem(const dk::Sys& a, const dk::Sys& b, double tol) {
    for (auto m : {&dk::Sys::Bx, &dk::Sys::Bu, &dk::Sys::Bi, &dk::Sys::Px, &dk::Sys::Pu,
                   &dk::Sys::Pi, &dk::Sys::Yx, &dk::Sys::Yu, &dk::Sys::Yi})
        expectNear(a.*m, b.*m, tol);
}

TEST(Compiler, OneRcCircuit) {
    const double R = 1000, C = 1e-6, fs = 48000;
    dk::Net net;
    net.r("1", "0", R);
    net.c("1", "0", C);
    net.out("1", "0");
    dk::Compiler comp;
    dk::Sys s = comp.compile(net, fs);
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.nn, 1);
    EXPECT_EQ(s.ns, 1);
    EXPECT_EQ(s.nc, 1);
    EXPECT_EQ(s.np, 0);
    EXPECT_EQ(s.nu, 0);
    const double G = 1 / R + 2 * C * fs;
    EXPECT_DOUBLE_EQ(s.capG[0], 2 * C * fs);
    EXPECT_NEAR(comp.inv(0, 0), 1 / G, 1e-18);
    EXPECT_NEAR(s.Bx(0, 0), -1 / G, 1e-15);
    EXPECT_NEAR(s.Yx(0, 0), -1 / G, 1e-15);
}

TEST(Compiler, ProbeOnlyNodeIsTiedToGround) {
    dk::Net net;
    net.srcs.push_back({net.n("a"), 1, 0});
    net.r("a", "0", 1000);
    net.out("floating", "0");
    dk::Compiler comp;
    dk::Sys s = comp.compile(net, 48000);
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.Yu(0, 0), 0);
}

TEST(Compiler, FloatingIslandIsSingular) {
    dk::Net net;
    net.r("a", "0", 1000);
    net.r("b", "c", 1000);  // no path to ground
    net.out("a", "0");
    dk::Compiler comp;
    dk::Sys s = comp.compile(net, 48000);
    EXPECT_FALSE(s.ok);
    EXPECT_FALSE(comp.valid);
    EXPECT_EQ(s.nn, 3);
    EXPECT_TRUE(s.Bx.d.empty());
    EXPECT_TRUE(s.pxu.row.empty());
}

TEST(Compiler, TwoSourcesOnOneInput) {
    const double R = 1000, S = 250;
    dk::Net net;
    net.srcs.push_back({net.n("P"), R, 0});
    net.srcs.push_back({net.n("Q"), S, 0});
    net.r("P", "0", 1000);
    net.r("Q", "0", 1000);
    net.out("P", "0");
    net.out("Q", "0");
    dk::Compiler comp;
    dk::Sys s = comp.compile(net, 48000);
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.nu, 1);
    // Each output is its own divider of the shared input.
    EXPECT_NEAR(s.Yu(0, 0), 1000 / (R + 1000), 1e-12);
    EXPECT_NEAR(s.Yu(1, 0), 1000 / (S + 1000), 1e-12);
}

TEST(Compiler, RecompilingTheSameNetlistIsIncremental) {
    dk::Net net = ladder(6);
    dk::Compiler comp;
    dk::Sys a = comp.compile(net, 48000);
    dk::Sys b = comp.compile(net, 48000);
    EXPECT_EQ(comp.since, 1);
    EXPECT_EQ(comp.nInc, 1u);
    EXPECT_EQ(comp.nFull, 1u);
    expectSameSystem(a, b, 0);
}

TEST(Compiler, ResistorChangesAgreeWithAFullCompile) {
    // A change to under 10 ohms is a switch: an update from the base.
    struct Case {
        int changed;
        double to;
        bool incremental;
    };
    const Case cases[] = {
        {1, 2000, true}, {12, 1500, true}, {13, 1500, false}, {1, 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.changed) + " changes to " + std::to_string(c.to));
        dk::Net net = ladder(14);
        dk::Compiler comp;
        comp.compile(net, 48000);
        for (int k = 0; k < c.changed; ++k) net.rs[k].value = c.to;
        dk::Sys inc = comp.compile(net, 48000);
        EXPECT_EQ(comp.nInc, c.incremental ? 1u : 0u);
        EXPECT_EQ(comp.nFull, c.incremental ? 1u : 2u);
        dk::Compiler fresh;
        dk::Sys full = fresh.compile(net, 48000);
        expectSameSystem(inc, full, 1e-9);
    }
    // So is a change away from a small resistance.
    dk::Net net = ladder(4, 5);
    dk::Compiler comp;
    comp.compile(net, 48000);
    net.rs[0].value = 1000;
    const dk::Sys inc = comp.compile(net, 48000);
    EXPECT_EQ(comp.nFull, 1u);
    EXPECT_EQ(comp.nBase, 1u);
    expectSameSystem(inc, dk::Compiler{}.compile(net, 48000), 1e-9);
}

// Switches (1 mOhm or 100 MOhm) toggled again and again between glide steps
// of other resistors: every compile agrees with a full compile of the same
// netlist, and only the glides' own full compiles invert the nodal matrix.
TEST(Compiler, SwitchesTogglingBetweenGlidesAgreeWithAFullCompile) {
    // Glides by low-rank compiles, and by updates of the inverse (maxLow 0).
    for (int maxLow : {dk::Compiler::LOW_ROOM, 0}) {
        SCOPED_TRACE("maxLow " + std::to_string(maxLow));
        dk::Net net = ladder(14);
        net.r("n3", "n9", 1e8);   // a switch across part of the ladder, open
        net.r("n5", "0", 0.001);  // a switch to ground, closed
        net.r("n12", "0", 0.001); // one near the output, closed
        const size_t sw[] = {net.rs.size() - 3, net.rs.size() - 2, net.rs.size() - 1};
        dk::Compiler comp;
        comp.maxLow = maxLow;
        ASSERT_TRUE(comp.compile(net, 48000).ok);
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> pick(0, 2);
        double knob = 1000;
        for (int step = 0; step < 200; ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            if (step % 3 == 0) {
                double& v = net.rs[sw[pick(rng)]].value;
                v = v < 1 ? 1e8 : 0.001;
            } else {  // a glide step of two resistors
                knob *= step % 40 < 20 ? 1.05 : 1 / 1.05;
                net.rs[2].value = knob;
                net.rs[7].value = 20000 - knob;
            }
            const dk::Sys inc = comp.compile(net, 48000);
            ASSERT_TRUE(inc.ok);
            expectSameSystem(inc, dk::Compiler{}.compile(net, 48000), 1e-9);
        }
        EXPECT_GT(comp.nBase, 60u);
        EXPECT_EQ(comp.nFull + comp.nInc, 201u);
        if (maxLow > 0) {
            // Every glide step corrects the inverse the last switch left, but
            // for the three where the glide turns, back to that inverse's values
            // (a recompile of it as it is).
            EXPECT_EQ(comp.nLow + comp.nBase, 200u - 3);
            EXPECT_EQ(comp.nFull, 1u);
        } else {
            // The glides' own full compiles (one in 17) are the only others.
            EXPECT_EQ(comp.nLow, 0u);
            EXPECT_LE(comp.nFull, 1u + 200 / 16);
        }
    }
}

// A long glide of two resistors across most of their travel and back, all
// corrected from the one cached inverse: no rounding builds up, every compile
// agrees with a full compile, and the cache is never refreshed.
TEST(Compiler, LowRankGlidesDoNotDrift) {
    dk::Net net = ladder(14);
    dk::Compiler comp;
    ASSERT_TRUE(comp.compile(net, 48000).ok);
    double worst = 0;
    for (int step = 0; step < 400; ++step) {
        const double x = 0.5 + 0.49 * std::sin(step * 0.05);  // the knob, 0.01 .. 0.99
        net.rs[2].value = 20 + 40000 * x;
        net.rs[7].value = 20 + 40000 * (1 - x);
        const dk::Sys inc = comp.compile(net, 48000);
        ASSERT_TRUE(inc.ok);
        const dk::Sys full = dk::Compiler{}.compile(net, 48000);
        expectSameSystem(inc, full, 1e-9);
        for (auto m : {&dk::Sys::Bx, &dk::Sys::Bu, &dk::Sys::Bi, &dk::Sys::Px, &dk::Sys::Pu,
                       &dk::Sys::Pi, &dk::Sys::Yx, &dk::Sys::Yu, &dk::Sys::Yi})
            for (size_t k = 0; k < (full.*m).d.size(); ++k)
                worst = std::max(worst, std::fabs((inc.*m).d[k] - (full.*m).d[k]) /
                                            (1 + std::fabs((full.*m).d[k])));
    }
    EXPECT_EQ(comp.nFull, 1u);
    EXPECT_EQ(comp.nLow, 400u);
    EXPECT_EQ(comp.since, 0);
    std::printf("low-rank glide, worst difference from a full compile: %.3g\n", worst);
}

// A non-finite element value gives a system that must not run, whether the
// compiler holds a cached inverse or not, and never poisons that cache: the
// next valid netlist compiles to the same system as a fresh compiler gives.
// An infinite resistor (an open branch) is valid but takes the full path.
TEST(Compiler, NonFiniteValuesAreRejectedAndLeaveTheCacheClean) {
    const double nan = std::nan(""), inf = HUGE_VAL;
    struct Case {
        const char* name;
        void (*spoil)(dk::Net&, double);
        double value;
        bool cached;  // a valid compile precedes the spoiled one
        bool ok;      // the spoiled netlist still gives a runnable system
    };
    const auto resistor = [](dk::Net& n, double v) { n.rs[1].value = v; };
    const auto capacitor = [](dk::Net& n, double v) { n.cs[1].value = v; };
    const auto source = [](dk::Net& n, double v) { n.srcs[0].r = v; };
    const Case cases[] = {
        {"NaN resistor after a compile", resistor, nan, true, false},
        {"NaN resistor on a fresh compiler", resistor, nan, false, false},
        {"NaN capacitor after a compile", capacitor, nan, true, false},
        {"infinite capacitor after a compile", capacitor, inf, true, false},
        {"NaN source resistance after a compile", source, nan, true, false},
        {"infinite resistor after a compile", resistor, inf, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dk::Net net = ladder(6);
        dk::Compiler comp;
        if (c.cached) {
            ASSERT_TRUE(comp.compile(net, 48000).ok);
        }
        const uint64_t full = comp.nFull;
        dk::Net bad = net;
        c.spoil(bad, c.value);
        const dk::Sys s = comp.compile(bad, 48000);
        EXPECT_EQ(s.ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(comp.nFull, full + 1) << "an infinite resistor is not absorbed";
            expectSameSystem(s, dk::Compiler{}.compile(bad, 48000), 1e-12);
        }
        // The following valid compiles agree with a fresh compiler's.
        for (double r : {2000.0, 2100.0}) {
            net.rs[1].value = r;
            const dk::Sys next = comp.compile(net, 48000);
            ASSERT_TRUE(next.ok);
            expectSameSystem(next, dk::Compiler{}.compile(net, 48000), 1e-9);
        }
    }
}

// The updates of the inverse (more changed resistors than a low-rank compile
// takes; here none) are refreshed by a full compile after sixteen.
TEST(Compiler, SixteenUpdatesThenAFullCompile) {
    dk::Net net = ladder(4);
    dk::Compiler comp;
    comp.maxLow = 0;
    comp.compile(net, 48000);
    for (int k = 1; k <= 16; ++k) {
        net.rs[0].value = 1000 + 10 * k;
        comp.compile(net, 48000);
        EXPECT_EQ(comp.since, k);
    }
    net.rs[0].value = 5000;
    dk::Sys s = comp.compile(net, 48000);
    EXPECT_EQ(comp.since, 0);
    EXPECT_EQ(comp.nFull, 2u);
    EXPECT_EQ(comp.nInc, 16u);
    dk::Compiler fresh;
    expectSameSystem(s, fresh.compile(net, 48000), 1e-12);
}

TEST(Compiler, OtherChangesForceAFullCompile) {
    dk::Net net = ladder(4);
    dk::Compiler comp;
    comp.compile(net, 48000);
    comp.compile(net, 96000);  // sample rate
    EXPECT_EQ(comp.nFull, 2u);
    net.cs[1].value = 2e-8;  // a capacitor
    comp.compile(net, 96000);
    EXPECT_EQ(comp.nFull, 3u);
    net.r("n1", "0", 1e6);  // another element
    comp.compile(net, 96000);
    EXPECT_EQ(comp.nFull, 4u);
    EXPECT_EQ(comp.nInc, 0u);
}

TEST(Compiler, CoupledWindingsCompanion) {
    // An inductor of 1 H from a source node to a resistor: G gets (T/2)/L.
    dk::Net net;
    net.srcs.push_back({net.n("a"), 1, 0});
    dk::Mat L(1, 1);
    L.d = {1.0};
    net.coupled({{"a", "b"}}, L);
    net.r("b", "0", 100);
    net.out("b", "0");
    dk::Compiler comp;
    dk::Sys s = comp.compile(net, 1000);
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.ns, 1);
    EXPECT_EQ(s.nc, 0);
    ASSERT_EQ(s.cplG.size(), 1u);
    EXPECT_DOUBLE_EQ(s.cplG[0](0, 0), 0.0005);
    EXPECT_EQ(s.cplAt, std::vector<int>{0});
}

// Gauss-Jordan on the whole augmented matrix [m | I], every term computed:
// the reference the inversion must equal.
bool plainInvert(dk::Mat& m) {
    const int n = m.rows;
    dk::Mat id(n, n);
    for (int k = 0; k < n; ++k) id(k, k) = 1;
    for (int j = 0; j < n; ++j) {
        int p = j;
        for (int k = j + 1; k < n; ++k)
            if (std::fabs(m(k, j)) > std::fabs(m(p, j))) p = k;
        if (!(std::fabs(m(p, j)) >= 1e-300)) return false;
        for (int c = 0; c < n; ++c) {
            std::swap(m(j, c), m(p, c));
            std::swap(id(j, c), id(p, c));
        }
        const double q = 1.0 / m(j, j);
        for (int c = 0; c < n; ++c) {
            m(j, c) *= q;
            id(j, c) *= q;
        }
        for (int l = 0; l < n; ++l) {
            if (l == j) continue;
            const double f = m(l, j);
            for (int c = 0; c < n; ++c) {
                m(l, c) -= f * m(j, c);
                id(l, c) -= f * id(j, c);
            }
        }
    }
    m = id;
    return true;
}

// The inversion skips only products with exact zeros: its result equals the
// plain elimination's bit for bit (zeros compared by value), whether pivots
// come in order, need row swaps, or the matrix has the blocks of zeros of a
// nodal matrix; a singular matrix is refused by both.
TEST(Compiler, InversionEqualsThePlainEliminationBitForBit) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1, 1);
    const auto random = [&](int n, double zeros) {
        dk::Mat m(n, n);
        for (double& e : m.d)
            if (u(rng) > 2 * zeros - 1) e = u(rng);
        return m;
    };
    struct Case {
        const char* name;
        dk::Mat m;
    };
    std::vector<Case> cases = {
        {"dense", random(9, 0)},
        {"sparse", random(23, 0.7)},
        {"diagonal dominant", random(15, 0.3)},
        {"reversed rows", dk::Mat(6, 6)},
        {"two blocks", dk::Mat(8, 8)},
        {"singular", random(5, 0)},
    };
    for (int k = 0; k < 15; ++k) cases[2].m(k, k) += 10;
    for (int k = 0; k < 6; ++k) {
        cases[3].m(k, 5 - k) = 1 + k;  // every pivot needs a swap
        cases[3].m(k, k) += 0.01 * (k + 1);
    }
    for (int k = 0; k < 8; ++k)
        for (int c = 0; c < 8; ++c)
            if ((k < 4) == (c < 4)) cases[4].m(k, c) = k == c ? 3 : u(rng);
    for (int r = 0; r < 5; ++r) cases[5].m(r, 2) = 0;  // no pivot in column 2
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        dk::Mat fast = c.m, ref = c.m;
        const bool ok = dk::invert(fast);
        ASSERT_EQ(ok, plainInvert(ref));
        EXPECT_EQ(ok, std::string(c.name) != "singular");
        if (!ok) continue;
        for (size_t e = 0; e < ref.d.size(); ++e)
            ASSERT_EQ(fast.d[e], ref.d[e]) << "entry " << e;  // -0 == 0
    }
}

}  // namespace
