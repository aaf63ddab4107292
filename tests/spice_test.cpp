// The ngspice bridge: its device sources against z60::devFn, and the
// amplifier's operating point.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "amp/build.h"
#include "spice_deck.h"

namespace {

using namespace z60test;

// prefix + k, appended (GCC 12 warns falsely about operator+ on temporaries).
std::string indexed(const char* prefix, size_t k) {
    std::string s = prefix;
    s += std::to_string(k);
    return s;
}

z60::Built defaultBuilt() {
    z60::Built b;
    z60::buildInto(b, z60::DEFAULT_PARTS, z60::Setting{});
    return b;
}

// Sum of the currents leaving each node for the voltages v, with capacitors
// open and the devices evaluated by z60::devFn; also the sum of their
// magnitudes, as a scale. Nodes on a winding are not balanced here (their
// branch current is ngspice's own unknown).
struct Kcl {
    std::vector<double> res, mag;
    std::vector<bool> onWinding;
};

Kcl kcl(const z60::Built& b, const std::vector<double>& v, const std::vector<SpiceIn>& in) {
    const dk::Net& n = b.net;
    Kcl k;
    k.res.assign(n.nn + 1, 0);
    k.mag.assign(n.nn + 1, 0);
    k.onWinding.assign(n.nn + 1, false);
    auto flow = [&](int from, int to, double i) {  // current i from node from to node to
        k.res[from] += i, k.res[to] -= i;
        k.mag[from] += std::abs(i), k.mag[to] += std::abs(i);
    };
    for (const auto& r : n.rs) flow(r.a, r.b, (v[r.a] - v[r.b]) / r.value);
    for (const auto& s : n.srcs) {
        double u = s.in < static_cast<int>(in.size()) ? in[s.in].dc : 0;
        flow(s.n, 0, (v[s.n] - u) / s.r);
    }
    for (const auto& c : n.vcs) flow(c.p, c.n, c.g * (v[c.cp] - v[c.cn]));
    for (const auto& d : b.devs) {
        double pv[4], pi[4], jac[16];
        for (int p = 0; p < d.np; ++p) {
            const auto& port = n.ports[d.port + p];
            pv[p] = v[port.p] - v[port.n];
        }
        z60::devFn(d, pv, pi, jac);
        for (int p = 0; p < d.np; ++p) flow(n.ports[d.port + p].p, n.ports[d.port + p].n, pi[p]);
    }
    for (const auto& c : n.cpls)
        for (const auto& [a, bb] : c.w) k.onWinding[a] = k.onWinding[bb] = true;
    return k;
}

void expectBalanced(const z60::Built& b, const SpiceOp& op, const std::vector<SpiceIn>& in) {
    Kcl k = kcl(b, op.v, in);
    for (int i = 1; i <= b.net.nn; ++i) {
        if (k.onWinding[i]) continue;
        EXPECT_LE(std::abs(k.res[i]), 1e-6 * k.mag[i] + 1e-12)
            << "node " << i << " residual " << k.res[i] << " of " << k.mag[i];
    }
}

TEST(SpiceDeck, NamesEveryNodeSafely) {
    z60::Built b = defaultBuilt();
    SpiceDeck d = spiceDeck(b, {}, "op");
    // "a1" and "A1" are different nodes; their SPICE names differ too.
    ASSERT_NE(b.net.names.at("a1"), b.net.names.at("A1"));
    EXPECT_EQ(d.netName.at(spiceNode(b.net.names.at("a1"))), "a1");
    EXPECT_EQ(d.netName.at(spiceNode(b.net.names.at("A1"))), "A1");
    EXPECT_EQ(d.netName.size(), static_cast<size_t>(b.net.nn + 1));
    EXPECT_NE(d.text.find(".options reltol=1e-7"), std::string::npos);
    // Every element line names only generated nodes (n<index>, s<k>, 0).
    size_t elements = 0;
    size_t pos = 0;
    while (pos < d.text.size()) {
        size_t end = d.text.find('\n', pos);
        std::string line = d.text.substr(pos, end - pos);
        pos = end + 1;
        char c = line.empty() ? ' ' : line[0];
        if (std::string("RCLKVIGB").find(c) == std::string::npos || line == "amplifier netlist") continue;
        ++elements;
        if (c == 'K') continue;
        char name[64], a[64], bn[64];
        ASSERT_EQ(std::sscanf(line.c_str(), "%63s %63s %63s", name, a, bn), 3) << line;
        for (const char* node : {a, bn})
            EXPECT_TRUE(node[0] == '0' || node[0] == 'n' || node[0] == 's') << line;
    }
    // Resistors, capacitors, windings, two lines per source, controlled
    // sources, and one behavioural source per port.
    EXPECT_EQ(elements, b.net.rs.size() + b.net.cs.size() + 2 + 2 * b.net.srcs.size() +
                            b.net.vcs.size() + b.net.ports.size());
}

// Each device in its own little circuit: a source behind a resistor drives
// the port; the current ngspice finds must be the one devFn gives at the
// voltage ngspice finds, in every region including the linear continuations.
TEST(SpiceDevices, BehaviouralSourcesMatchDevFn) {
    if (!haveNgspice()) GTEST_SKIP() << "/usr/bin/ngspice is not installed";
    z60::Built b;
    b.clampPre.level = 13.5;
    b.clampIn.level = 11;
    b.clampDrv.level = 17;
    b.diode = {2.5e-9, 0.045};
    b.jfet = {0.004, -2, 0.02};
    struct OnePort {
        int kind;
        double u, r;
    };
    std::vector<OnePort> one = {
        {z60::DEV_CLAMP, 14, 100},     {z60::DEV_CLAMP, -20, 100},  {z60::DEV_CLAMP, 13.49, 1e3},
        {z60::DEV_CLAMP_IN, 12, 100},  {z60::DEV_CLAMP_DRV, 30, 10}, {z60::DEV_DIODE, 0.3, 1e3},
        {z60::DEV_DIODE, 2, 1e3},      {z60::DEV_DIODE, -100, 1e3},  // deep in the continuation
    };
    struct Fet {
        double ug, rg, ud, rd;
    };
    std::vector<Fet> fets = {
        {-1, 1e3, 10, 1e3}, {0, 1e3, 1, 100}, {-3, 1e3, 10, 1e3}, {-0.5, 1e3, -3, 100}, {2, 10, 5, 100},
    };
    std::vector<SpiceIn> in;
    auto src = [&](const std::string& node, double u, double r) {
        b.net.srcs.push_back({b.net.n(node), r, static_cast<int>(in.size())});
        in.push_back({u, 0, 0});
    };
    for (size_t k = 0; k < one.size(); ++k) {
        std::string node = indexed("p", k);
        src(node, one[k].u, one[k].r);
        z60::addDevice(b, one[k].kind, node, "0", z60::devParams(b, one[k].kind));
    }
    for (size_t k = 0; k < fets.size(); ++k) {
        std::string g = indexed("g", k), d = indexed("d", k);
        src(g, fets[k].ug, fets[k].rg);
        src(d, fets[k].ud, fets[k].rd);
        dk::Dev f;
        f.kind = z60::DEV_JFET;
        f.port = b.net.port(g, "0");
        b.net.port(d, "0");
        f.np = 2;
        f.prm = &b.jfet;
        b.devs.push_back(f);
    }
    SpiceOp op = spiceOp(b, in);
    ASSERT_TRUE(op.ok) << op.log;
    for (size_t k = 0; k < one.size(); ++k) {
        double v = op.at(b, indexed("p", k));
        double i, j;
        z60::devFn(b.devs[k], &v, &i, &j);
        double isrc = (one[k].u - v) / one[k].r;
        EXPECT_NEAR(i, isrc, 1e-6 * std::abs(isrc) + 1e-12) << "kind " << one[k].kind << " u " << one[k].u;
    }
    for (size_t k = 0; k < fets.size(); ++k) {
        double vg = op.at(b, indexed("g", k)), vd = op.at(b, indexed("d", k));
        double v[2] = {vg, vd}, i[2], j[4];
        z60::devFn(b.devs[one.size() + k], v, i, j);
        double ig = (fets[k].ug - vg) / fets[k].rg, id = (fets[k].ud - vd) / fets[k].rd;
        EXPECT_NEAR(i[0], ig, 1e-6 * std::abs(ig) + 1e-12) << "fet " << k;
        EXPECT_NEAR(i[1], id, 1e-6 * std::abs(id) + 1e-12) << "fet " << k;
    }
}

TEST(SpiceOperatingPoint, DefaultSettingConvergesPlausibly) {
    if (!haveNgspice()) GTEST_SKIP() << "/usr/bin/ngspice is not installed";
    z60::Built b = defaultBuilt();
    const z60::Parts& p = z60::DEFAULT_PARTS;
    std::vector<SpiceIn> in(4);
    in[z60::IN_SUPPLY].dc = p.vSupply;
    SpiceOp op = spiceOp(b, in);
    ASSERT_TRUE(op.ok) << op.log;
    const double vS = op.at(b, "S"), vD = op.at(b, "D"), vdd = op.at(b, "vdd");
    std::printf("ngspice operating point: S %.6f V, D %.6f V, vdd %.6f V, Id %.6f mA\n", vS, vD, vdd,
                1e3 * vS / p.rFetS);
    // Self-biased 2SK30A: about 1 V at the source, about 8.8 V at the drain.
    EXPECT_NEAR(vS, 1.0, 0.1);
    EXPECT_NEAR(vD, 8.84, 0.5);
    EXPECT_NEAR(vdd, 14.44, 0.05);
    // The drain current flows through rDrain and rFetS alike.
    EXPECT_NEAR((vdd - vD) / p.rDrain, vS / p.rFetS, 1e-8);
    // The audio path rests at 0 V; the master pot sits behind cDrain.
    for (const char* n : {"a1", "a2a", "a3", "a2b", "a3b", "X", "Mt", "A1", "v1", "v2", "hp", "bp",
                          "lp", "vq", "ar", "a7", "O", "g"})
        EXPECT_NEAR(op.at(b, n), 0, 1e-6) << n;
    expectBalanced(b, op, in);
}

// A DC tank return of 15 V reaches the recovery op-amp (unity gain at DC)
// and drives it into its clamp; the solution must still balance with
// devFn's clamp current.
TEST(SpiceOperatingPoint, ClampedRecoveryStageBalances) {
    if (!haveNgspice()) GTEST_SKIP() << "/usr/bin/ngspice is not installed";
    z60::Built b = defaultBuilt();
    std::vector<SpiceIn> in(4);
    in[z60::IN_SUPPLY].dc = 15;
    in[z60::IN_TANK_RETURN].dc = 15;
    SpiceOp op = spiceOp(b, in);
    ASSERT_TRUE(op.ok) << op.log;
    const double pt = 15 * 100e3 / (100e3 + 200);
    EXPECT_NEAR(op.at(b, "Pt"), pt, 1e-3);
    EXPECT_GT(op.at(b, "a7"), 13.45);
    EXPECT_LT(op.at(b, "a7"), 13.55);
    expectBalanced(b, op, in);
}

TEST(SpiceTransient, SineThroughTheInputStage) {
    if (!haveNgspice()) GTEST_SKIP() << "/usr/bin/ngspice is not installed";
    z60::Built b = defaultBuilt();
    std::vector<SpiceIn> in(4);
    in[z60::IN_SUPPLY].dc = 15;
    in[z60::IN_INSTRUMENT] = {0, 0.01, 1000};
    SpiceTran tr = spiceTran(b, in, 1e-5, 3e-3, {"in", "a1"});
    ASSERT_TRUE(tr.ok) << tr.log;
    ASSERT_EQ(tr.v.size(), 2u);
    // Gain about 11 over the last cycles (the coupling corners are far below 1 kHz).
    double peak = 0;
    for (size_t k = 0; k < tr.t.size(); ++k)
        if (tr.t[k] > 2e-3) peak = std::max(peak, std::abs(tr.v[1][k]));
    EXPECT_NEAR(peak, 0.11, 0.01);
}

}  // namespace
