// The per-sample solver: linear circuits, devices, slots, the fall-backs,
// coupled windings and paired stepping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "alloc_counter.h"
#include "dk/compiler.h"
#include "dk/runner.h"
#include "dk_test_devices.h"

using namespace z60test;

namespace {

// Source u0 behind 1 ohm into node "a"; n ports from "a"... as separate nodes
// each fed by its own 1-ohm source from the same input, so every port sees
// vpred = u - i.
dk::Net portsBehindOneOhm(int n) {
    dk::Net net;
    for (int k = 0; k < n; ++k) {
        const std::string a = "p" + std::to_string(k);
        net.srcs.push_back({net.n(a), 1, 0});
        net.port(a, "0");
        net.out(a, "0");
    }
    return net;
}

dk::Runner runnerFor(const dk::Net& net, const std::vector<dk::Dev>& devs,
                     std::vector<int> groups = {}) {
    dk::Compiler comp;
    dk::Sys s = comp.compile(net, 48000);
    EXPECT_TRUE(s.ok);
    dk::Runner r;
    r.devs = devs;
    r.cfg.groupOf = std::move(groups);
    r.cfg.fn = testDevFn;
    r.set(s);
    return r;
}

dk::Dev dev(int kind, int port, int np, const void* prm) {
    dk::Dev d;
    d.kind = kind;
    d.port = port;
    d.np = np;
    d.prm = prm;
    d.aux = 1;
    return d;
}

TEST(Runner, LinearCircuitWithoutDevices) {
    // RC low-pass fed through 1 kohm from input 0; the output settles to the divider.
    dk::Net net;
    net.srcs.push_back({net.n("in"), 1000, 0});
    net.r("in", "0", 1000);
    net.c("in", "0", 1e-7);
    net.out("in", "0");
    dk::Runner r = runnerFor(net, {});
    EXPECT_EQ(r.slots(), 1);  // only the (empty) joint slot
    double u = 1, y = 0;
    for (int k = 0; k < 2000; ++k) r.step(&u, &y);
    EXPECT_EQ(r.st.passes, 0);
    EXPECT_EQ(r.st.iters, 0);
    EXPECT_NEAR(y, 0.5, 1e-9);
}

TEST(Runner, DiodeClipperConverges) {
    DiodePrm d;
    dk::Net net;
    net.srcs.push_back({net.n("a"), 1000, 0});
    net.port("a", "0");
    net.out("a", "0");
    dk::Runner r = runnerFor(net, {dev(DIODES, 0, 1, &d)});
    EXPECT_EQ(r.slots(), 2);
    EXPECT_EQ(r.plan.gPorts[0], std::vector<int>{0});
    EXPECT_EQ(r.plan.gPorts[1], std::vector<int>{0});
    for (double u : {0.0, 0.1, 1.0, 10.0, -10.0}) {
        double y = 0;
        for (int k = 0; k < 50; ++k) r.step(&u, &y);
        // Kirchhoff at node a, (u - v) / 1000 = 2 is sinh(v / vt), holds to
        // the solver's voltage tolerance times the node's total conductance.
        const double i = 2 * d.is * std::sinh(y / d.vt);
        const double g = 1e-3 + 2 * d.is * std::cosh(y / d.vt) / d.vt;
        EXPECT_NEAR((u - y) / 1000, i, 2e-5 * g) << u;
        EXPECT_DOUBLE_EQ(r.st.i[0], 2 * d.is * std::sinh(r.st.v[0] / d.vt));
        EXPECT_NEAR(r.st.v[0], y, 1e-5);
    }
    EXPECT_EQ(r.st.fails, 0);
}

TEST(Runner, SetKeepsStateOfEqualDimensions) {
    DiodePrm d;
    dk::Net net;
    net.srcs.push_back({net.n("a"), 1000, 0});
    net.c("a", "0", 1e-6);
    net.port("a", "0");
    net.out("a", "0");
    dk::Runner r = runnerFor(net, {dev(DIODES, 0, 1, &d)});
    double u = 1, y = 0;
    for (int k = 0; k < 10; ++k) r.step(&u, &y);
    const auto x = r.st.x, v = r.st.v, i = r.st.i;
    net.srcs[0].r = 2000;
    dk::Compiler comp;
    r.set(comp.compile(net, 48000));
    EXPECT_EQ(r.st.x, x);
    EXPECT_EQ(r.st.v, v);
    EXPECT_EQ(r.st.i, i);
    EXPECT_EQ(r.st.vprev, v);
    net.c("a", "0", 1e-6);  // one more state: the state starts again from zero
    r.set(comp.compile(net, 48000));
    EXPECT_EQ(r.st.x, std::vector<double>(2, 0.0));
    EXPECT_EQ(r.st.v, v);
}

TEST(Runner, ShortGroupListPutsTheRestInGroupZero) {
    LinearPrm p;
    dk::Runner r = runnerFor(portsBehindOneOhm(3),
                             {dev(LINEAR, 0, 1, &p), dev(LINEAR, 1, 1, &p), dev(LINEAR, 2, 1, &p)},
                             {1});
    ASSERT_EQ(r.slots(), 3);
    EXPECT_EQ(r.plan.gDevs[0], (std::vector<int>{1, 2}));
    EXPECT_EQ(r.plan.gDevs[1], std::vector<int>{0});
    EXPECT_EQ(r.plan.gDevs[2], (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(r.plan.gPorts[0], (std::vector<int>{1, 2}));
}

TEST(Runner, ConvergedSlotReturnsWithoutWork) {
    int calls = 0;
    LinearPrm p{0, 0, &calls};
    dk::Runner r = runnerFor(portsBehindOneOhm(1), {dev(LINEAR, 0, 1, &p)});
    r.st.v[0] = 1.0;
    r.tmp.vpred[0] = 1.0 + 3e-6;
    r.st.iters = 0;
    EXPECT_NEAR(r.solveGroup(0), 3e-6, 1e-15);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(r.st.iters, 0);
}

TEST(Runner, NewtonStepIsLimitedInProportion) {
    LinearPrm p;  // no current, no slope: the Newton matrix is the identity
    dk::Runner r = runnerFor(portsBehindOneOhm(2), {dev(LINEAR, 0, 2, &p)});
    r.cfg.maxIter = 1;
    r.st.v = {0, 0};
    r.tmp.vpred = {100, 50};
    EXPECT_EQ(r.solveGroup(0), 100);
    EXPECT_DOUBLE_EQ(r.st.v[0], 30);
    EXPECT_DOUBLE_EQ(r.st.v[1], 15);
}

TEST(Runner, ZeroJacobianSlotStepsByMinusTheResidual) {
    // No slope anywhere in the slot: one step lands on the prediction, as the
    // identity's factorisation would; a NaN residual spreads to every later
    // port's step, as the full solve spreads it.
    const double nan = std::nan("");
    struct Case {
        std::vector<double> vpred;
        std::vector<bool> nanAfter;
    };
    const Case cases[] = {
        {{1, -2, 0.5}, {false, false, false}},
        {{1e-3, 0, -7}, {false, false, false}},
        {{1, nan, 2}, {true, true, true}},
    };
    for (const Case& c : cases) {
        int calls = 0;
        LinearPrm p{0, 0, &calls};
        dk::Runner r = runnerFor(portsBehindOneOhm(3), {dev(LINEAR, 0, 3, &p)});
        r.cfg.maxIter = 1;
        r.st.v = {0, 0, 0};
        r.tmp.vpred = c.vpred;
        r.solveGroup(0);
        EXPECT_EQ(calls, 1);
        for (int k = 0; k < 3; ++k) {
            if (c.nanAfter[k])
                EXPECT_TRUE(std::isnan(r.st.v[k])) << k;
            else
                EXPECT_EQ(r.st.v[k], c.vpred[k]) << k;
        }
    }
}

TEST(Runner, DampedStepEndsAtTheSmallestTrial) {
    // The device's current is 100 v but it reports no slope: every full or
    // partial step overshoots, so no trial lowers the residual.
    LinearPrm p{100, 0};
    dk::Runner r = runnerFor(portsBehindOneOhm(1), {dev(LINEAR, 0, 1, &p)});
    r.st.v[0] = 0;
    r.st.i[0] = 0;
    r.tmp.vpred[0] = 1;
    r.newton(0, {1, 30, true});
    EXPECT_DOUBLE_EQ(r.st.v[0], 1.0 / 32);
    // The current update kept vpred = u - i with u = 1.
    EXPECT_DOUBLE_EQ(r.tmp.vpred[0], 1 - 100.0 / 32);
}

TEST(Runner, DivergenceAndSingularPivotCountAsFailures) {
    LinearPrm p;
    dk::Runner r = runnerFor(portsBehindOneOhm(1), {dev(LINEAR, 0, 1, &p)});
    r.st.v[0] = 1e31;
    r.tmp.vpred[0] = 0;
    EXPECT_EQ(r.solveGroup(0), 1e31);
    EXPECT_EQ(r.st.fails, 1);

    // A slope of -1 S against the port's 1 ohm makes the Newton matrix singular.
    LinearPrm neg{0, -1};
    dk::Runner s = runnerFor(portsBehindOneOhm(1), {dev(LINEAR, 0, 1, &neg)});
    s.st.v[0] = 0.5;
    s.tmp.vpred[0] = 0;
    s.st.J[0] = -1;  // as the last evaluation left it
    EXPECT_EQ(s.solveGroup(0), 0.5);
    EXPECT_EQ(s.st.fails, 1);
    EXPECT_EQ(s.st.v[0], 0.5);
}

TEST(Runner, RescueFollowsTheSweepsAndTheJointSolve) {
    // A wildly wrong Jacobian: sweeps and joint calls cannot converge.
    LinearPrm p{50, -0.999};
    dk::Runner r = runnerFor(portsBehindOneOhm(1), {dev(LINEAR, 0, 1, &p)});
    double u = 1, y = 0;
    r.step(&u, &y);
    EXPECT_GT(r.st.passes, r.cfg.maxSweeps + r.cfg.maxJoint);
    EXPECT_LE(r.st.passes, r.cfg.maxSweeps + r.cfg.maxJoint + 4);
    EXPECT_TRUE(std::isfinite(y));
}

TEST(Runner, ProbedCapacitorAtRestCarriesNoCurrent) {
    dk::Net net;
    net.srcs.push_back({net.n("a"), 1000, 0});
    net.c("a", "0", 1e-6);
    net.c("a", "b", 1e-6);
    net.r("b", "0", 1000);
    net.out("b", "0");
    dk::Runner r = runnerFor(net, {});
    r.cfg.probe = {0, 1};
    double u = 0, y = 0;
    r.step(&u, &y);
    EXPECT_EQ(r.st.probeI, (std::vector<double>{0, 0}));
    // Driven by a step, the series capacitor's current is the current in b's resistor.
    u = 1;
    r.step(&u, &y);
    EXPECT_NEAR(r.st.probeI[1], y / 1000, 1e-12);
}

// A group of coupled windings wider than any fixed buffer: twenty windings
// with no mutual inductance behave as twenty separate inductors, each from
// its own source (behind 1 ohm) into its own resistor.
TEST(Runner, WideCoupledGroupEqualsSeparateInductors) {
    const int w = 20;
    dk::Net coupled, separate;
    dk::Mat L(w, w);
    std::vector<std::pair<std::string, std::string>> windings;
    for (int k = 0; k < w; ++k) {
        const std::string a = "a" + std::to_string(k), b = "b" + std::to_string(k);
        const double henries = 1e-3 * (k + 1);
        L(k, k) = henries;
        windings.push_back({a, b});
        dk::Mat one(1, 1);
        one(0, 0) = henries;
        for (dk::Net* net : {&coupled, &separate}) {
            net->srcs.push_back({net->n(a), 1, 0});
            net->r(b, "0", 10.0 * (k + 1));
            net->out(b, "0");
        }
        separate.coupled({{a, b}}, one);
    }
    coupled.coupled(windings, L);
    dk::Runner one = runnerFor(coupled, {}), many = runnerFor(separate, {});
    ASSERT_EQ(one.sys.cplG.size(), 1u);
    ASSERT_EQ(many.sys.cplG.size(), static_cast<size_t>(w));
    std::vector<double> ya(w), yb(w);
    for (int n = 0; n < 200; ++n) {
        const double u = std::sin(n * 0.3);
        one.step(&u, ya.data());
        many.step(&u, yb.data());
        for (int k = 0; k < w; ++k) ASSERT_NEAR(ya[k], yb[k], 1e-12) << "winding " << k;
    }
    EXPECT_GT(std::fabs(ya[w - 1]), 1e-3) << "the last winding carries current";
}

TEST(Runner, StepAllocatesNothing) {
    DiodePrm d;
    dk::Net net;
    net.srcs.push_back({net.n("a"), 1000, 0});
    net.c("a", "0", 1e-8);
    net.port("a", "0");
    net.r("a", "b", 1000);
    net.port("b", "0");
    net.out("b", "0");
    dk::Runner r = runnerFor(net, {dev(DIODES, 0, 1, &d), dev(DIODES, 1, 1, &d)}, {0, 1});
    r.cfg.probe = {0};
    double u = 0, y = 0;
    r.step(&u, &y);  // sizes the probe read-out
    startCounting();
    for (int k = 0; k < 1000; ++k) {
        u = 3 * std::sin(k * 0.05);
        r.step(&u, &y);
    }
    EXPECT_EQ(stopCounting(), 0);
}

// An RC ladder of six nodes from a source, diode pairs at the second and the
// fifth node, every node an output: dense operators of nine columns.
dk::Net diodeLadder(double rEnd) {
    dk::Net net;
    net.srcs.push_back({net.n("n0"), 1000, 0});
    for (int k = 0; k < 6; ++k) {
        const std::string a = "n" + std::to_string(k);
        if (k > 0) net.r("n" + std::to_string(k - 1), a, k == 5 ? rEnd : 1000);
        net.c(a, "0", 1e-8 * (k + 1));
        net.out(a, "0");
    }
    net.port("n1", "0");
    net.port("n4", "0");
    return net;
}

dk::Runner ladderRunner(const dk::Sys& s, const DiodePrm* d, bool dense = true,
                        std::vector<int> outRows = {}) {
    dk::Runner r;
    r.cfg.allowDense = dense;
    r.devs = {dev(DIODES, 0, 1, d), dev(DIODES, 1, 1, d)};
    r.cfg.groupOf = {0, 1};
    r.cfg.fn = testDevFn;
    r.cfg.outRows = std::move(outRows);
    r.set(s);
    return r;
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The diode ladder with four ports: n1, n4, n2, n3.
dk::Sys fourPortLadder() {
    dk::Net net = diodeLadder(1000);
    net.port("n2", "0");
    net.port("n3", "0");
    dk::Compiler comp;
    return comp.compile(net, 48000);
}

// Devices on those ports and their groups.
struct SlotCase {
    const char* what;
    std::vector<dk::Dev> devs;
    std::vector<int> groups;
};

// The Newton bodies of fixed size give, bit for bit, what the general body
// gives: slots of one-port devices, a slot mixing one- and two-port devices,
// and slots whose ports do not run in one sequence (general body for both).
TEST(Runner, FixedSizeNewtonEqualsTheGeneralOne) {
    DiodePrm d;
    const dk::Sys s = fourPortLadder();
    ASSERT_TRUE(s.ok);
    const SlotCase cases[] = {
        {"one-port slots", {dev(DIODES, 0, 1, &d), dev(DIODES, 1, 1, &d), dev(DIODES, 2, 1, &d),
                            dev(DIODES, 3, 1, &d)}, {0, 0, 1, 1}},
        {"mixed slot", {dev(DIODES, 0, 1, &d), dev(COUPLED, 1, 2, &d), dev(DIODES, 3, 1, &d)},
         {0, 0, 1}},
        {"scattered ports", {dev(DIODES, 0, 1, &d), dev(DIODES, 1, 1, &d), dev(DIODES, 2, 1, &d),
                             dev(DIODES, 3, 1, &d)}, {0, 1, 0, 1}},
        {"one slot", {dev(COUPLED, 0, 2, &d), dev(COUPLED, 2, 2, &d)}, {0, 0}},
    };
    for (const SlotCase& c : cases) {
        dk::Runner fixed, general;
        for (dk::Runner* r : {&fixed, &general}) {
            r->devs = c.devs;
            r->cfg.groupOf = c.groups;
            r->cfg.fn = testDevFn;
            r->cfg.fixedSizes = r == &fixed;
            r->set(s);
        }
        long iters = 0;
        for (int k = 0; k < 800; ++k) {
            const double u = 6 * std::sin(k * 0.04) + (k % 97 == 0 ? 20 : 0);  // and jolts
            double ya[6], yb[6];
            fixed.step(&u, ya);
            general.step(&u, yb);
            for (int o = 0; o < 6; ++o)
                ASSERT_TRUE(sameBits(ya[o], yb[o])) << c.what << ": output " << o << ", sample " << k;
            ASSERT_EQ(fixed.st.v, general.st.v) << c.what << ", sample " << k;
            ASSERT_EQ(fixed.st.iters, general.st.iters) << c.what << ", sample " << k;
            iters += fixed.st.iters;
        }
        EXPECT_GT(iters, 800) << c.what << ": the devices must make Newton work";
        EXPECT_EQ(fixed.st.fails, general.st.fails) << c.what;
    }
}

// Devices with a zero Jacobian column (a dead band here, as an op-amp's
// clamp inside its rails) are left out of the Newton step's system and their
// ports' steps follow from their rows. The fixed-size and general bodies
// agree bit for bit; and they take the steps of the whole system: clippers
// reporting a slope of 1e-300 in their dead band (too small to change any
// entry of the Newton matrix, but not zero, so every column is solved for)
// take as many steps to the same voltages. With none, some or all of a
// slot's devices idle.
TEST(Runner, IdleDevicesLeaveTheNewtonStepExact) {
    DiodePrm d;
    ClipperPrm c, leaky;
    leaky.leak = 1e-300;
    const dk::Sys s = fourPortLadder();
    ASSERT_TRUE(s.ok);
    const auto clip = [](int port, int np, const ClipperPrm* p) { return dev(CLIPPER, port, np, p); };
    auto cases = [&](const ClipperPrm* p) {
        return std::vector<SlotCase>{
            {"one-port devices", {clip(0, 1, p), dev(DIODES, 1, 1, &d), clip(2, 1, p), clip(3, 1, p)},
             {0, 0, 0, 0}},
            {"a two-port device", {clip(0, 2, p), clip(2, 1, p), dev(DIODES, 3, 1, &d)}, {0, 0, 0}},
            {"scattered ports", {clip(0, 1, p), clip(1, 1, p), clip(2, 1, p), dev(DIODES, 3, 1, &d)},
             {0, 1, 0, 1}},
        };
    };
    const std::vector<SlotCase> idleCases = cases(&c), leakyCases = cases(&leaky);
    for (size_t n = 0; n < idleCases.size(); ++n) {
        const char* what = idleCases[n].what;
        dk::Runner fixed, general, whole;
        for (dk::Runner* r : {&fixed, &general, &whole}) {
            const SlotCase& cs = r == &whole ? leakyCases[n] : idleCases[n];
            r->devs = cs.devs;
            r->cfg.groupOf = cs.groups;
            r->cfg.fn = testDevFn;
            r->cfg.fixedSizes = r != &general;
            r->set(s);
        }
        long iters = 0, wholeIters = 0;
        int mixed = 0, allIdle = 0;
        for (int k = 0; k < 1500; ++k) {
            const double u = 9 * std::sin(k * 0.01) * std::sin(k * 0.0021) + (k % 211 == 0 ? 25 : 0);
            double ya[6], yb[6], yc[6];
            fixed.step(&u, ya);
            general.step(&u, yb);
            whole.step(&u, yc);
            for (int o = 0; o < 6; ++o) {
                ASSERT_TRUE(sameBits(ya[o], yb[o])) << what << ": output " << o << ", sample " << k;
                ASSERT_NEAR(ya[o], yc[o], 1e-9) << what << ": output " << o << ", sample " << k;
            }
            ASSERT_EQ(fixed.st.v, general.st.v) << what << ", sample " << k;
            ASSERT_EQ(fixed.st.iters, general.st.iters) << what << ", sample " << k;
            iters += fixed.st.iters;
            wholeIters += whole.st.iters;
            int idle = 0;
            for (int p : {0, 2}) idle += std::fabs(fixed.st.v[p]) < c.level;
            mixed += idle == 1;
            allIdle += idle == 2;
        }
        EXPECT_EQ(iters, wholeIters) << what;
        EXPECT_EQ(fixed.st.fails, 0) << what;
        EXPECT_GT(mixed, 50) << what << ": samples with one clipper idle and one conducting";
        EXPECT_GT(allIdle, 50) << what;
    }
}

TEST(Runner, OnlyTheOutputsAskedForAreComputed) {
    DiodePrm d;
    dk::Compiler comp;
    const dk::Sys s = comp.compile(diodeLadder(1000), 48000);
    ASSERT_TRUE(s.ok);
    for (bool dense : {true, false}) {
        dk::Runner all = ladderRunner(s, &d, dense);
        dk::Runner some = ladderRunner(s, &d, dense, {4, 1, 9, -1});  // 9 and -1 do not exist
        EXPECT_EQ(some.packed(), dense) << "the dense operators are stacked into one";
        for (int k = 0; k < 400; ++k) {
            const double u = 4 * std::sin(k * 0.07);
            double ya[6], yb[6];
            std::fill(yb, yb + 6, 99.0);
            all.step(&u, ya);
            some.step(&u, yb);
            for (int o = 0; o < 6; ++o) {
                if (o == 1 || o == 4)
                    ASSERT_TRUE(sameBits(ya[o], yb[o])) << "output " << o << ", sample " << k;
                else
                    ASSERT_EQ(yb[o], 0.0) << "output " << o << " is not computed";
            }
            ASSERT_EQ(all.st.x, some.st.x) << "sample " << k;
        }
    }
}

}  // namespace
