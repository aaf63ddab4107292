// The amplifier's netlist: records, node numbering, element values, devices,
// ports, outputs, inputs and how settings change the netlist.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "amp/build.h"
#include "amp/pot.h"

namespace {

using z60::Built;
using z60::Parts;
using z60::Setting;

// Returns a Built by value. Its devices hold pointers to records inside the same Built, so this
// relies on copies and moves re-pointing them, which CopiesPointAtTheirOwnRecords checks.
Built build(const Setting& s = Setting{}, const Parts& p = z60::DEFAULT_PARTS) {
    Built b;
    z60::buildInto(b, p, s);
    return b;
}

// Node names by index (index 0 is ground, "0").
std::vector<std::string> nodeNames(const dk::Net& net) {
    // nn leaves ground out, hence the extra entry. An index that no name maps to stays an empty
    // string and shows up as a mismatch in the comparison.
    std::vector<std::string> v(net.nn + 1);
    v[0] = "0";
    for (const auto& [name, idx] : net.names) v[idx] = name;
    return v;
}

// Gives -1 for a name the netlist doesn't have. Tests use that to show a node is absent, and a
// resistor lookup with such a name finds nothing.
int node(const dk::Net& net, const std::string& name) {
    if (name == "0") return 0;
    auto it = net.names.find(name);
    return it == net.names.end() ? -1 : it->second;
}

// Values of the resistors from a to b (in that orientation), in netlist order.
std::vector<double> rs(const dk::Net& net, const std::string& a, const std::string& b) {
    std::vector<double> v;
    for (const auto& r : net.rs)
        if (r.a == node(net, a) && r.b == node(net, b)) v.push_back(r.value);
    return v;
}

// For node pairs joined by exactly one resistor. With none it returns NAN, which equals nothing,
// so the caller's own check fails too instead of reading an empty vector.
double r1(const dk::Net& net, const std::string& a, const std::string& b) {
    auto v = rs(net, a, b);
    EXPECT_EQ(v.size(), 1u) << a << "-" << b;
    return v.empty() ? NAN : v[0];
}

// Reads Parts as an array of 8-byte slots, so slot 98 is the double at byte 784. memcpy avoids
// reading the struct through a pointer of another type. A field inserted, removed or reordered in
// Parts shifts the slots after it.
double slot(const Parts& p, int k) {
    double d;
    std::memcpy(&d, reinterpret_cast<const char*>(&p) + 8 * k, 8);
    return d;
}

TEST(NetlistRecords, DefaultsAndLayout) {
    const Parts& p = z60::DEFAULT_PARTS;
    struct {
        int slot;
        double v;
    } spots[] = {{0, 1e3},    {4, 47e-9},  {28, 25e3}, {44, 500},   {51, 25e3},  {65, 0.024},
                 {78, 10e3},  {85, 50e3},  {95, 100e3}, {96, 1e4},  {98, 13.5},  {100, 17},
                 {102, 0.033}, {124, 2},   {125, 2.5e-9}, {126, 0.045}, {128, -2}, {130, 15},
                 {135, 105},  {138, 2200e-6}, {139, 4}};
    for (auto s : spots) EXPECT_DOUBLE_EQ(slot(p, s.slot), s.v) << "slot " << s.slot;
    // Slots 101 and 107 hold 32-bit integers, so slot() would misread them as doubles. The next
    // double still starts on an 8-byte boundary: slot 102, byte 816, is checked above as 0.033.
    int32_t springs, stages;
    std::memcpy(&springs, reinterpret_cast<const char*>(&p) + 101 * 8, 4);
    std::memcpy(&stages, reinterpret_cast<const char*>(&p) + 107 * 8, 4);
    EXPECT_EQ(springs, 2);
    EXPECT_EQ(stages, 100);

    Setting s{};
    // Other tests take Setting{} as their baseline and count on these values: knobs at mid travel,
    // reverb at 0, switches off and taper 0.
    for (double k : {s.volA, s.trebleA, s.middleA, s.bassA, s.gainB, s.masterB, s.trebleB,
                     s.middleB, s.bassB, s.eqLevel, s.eqQ, s.eqFreq})
        EXPECT_EQ(k, 0.5);
    EXPECT_EQ(s.reverb, 0);
    EXPECT_FALSE(s.fatA || s.brightA || s.fatB || s.brightB || s.chanB || s.jackLow || s.tankLinear);
    EXPECT_EQ(s.taper, 0);
    EXPECT_EQ(s.tankDrive, 5.0);
}

// The counts hang together: 15 devices need 16 ports because one of them, the JFET, has two.
TEST(NetlistShape, CountsAndNodeOrder) {
    Built b = build();
    const dk::Net& n = b.net;
    EXPECT_EQ(n.rs.size(), 101u);
    EXPECT_EQ(n.cs.size(), 47u);
    EXPECT_EQ(n.vcs.size(), 13u);
    EXPECT_EQ(n.ports.size(), 16u);
    EXPECT_EQ(n.outs.size(), 12u);
    EXPECT_EQ(n.srcs.size(), 4u);
    EXPECT_EQ(n.cpls.size(), 2u);
    EXPECT_TRUE(n.isrcs.empty());
    EXPECT_EQ(b.devs.size(), 15u);
    EXPECT_EQ(b.groups.size(), 15u);
    // Nodes are numbered in the order the circuit first mentions them.
    std::vector<std::string> want = {
        "0",    "in",   "n0",   "n0b",  "n1",   "a1",   "i1n",  "i1g",  "Ta",   "Na",
        "Tba",  "Mba",  "twa",  "Pa",   "i2pa", "i2na", "a2a",  "a2c",  "V",    "vw",
        "Bc",   "vc",   "i3p",  "i3n",  "a3",   "A0",   "A1",   "Tb",   "Nb",   "Tbb",
        "Mbb",  "twb",  "Pb",   "i2pb", "i2nb", "a2b",  "gc0",  "Vb",   "gw",   "Bcb",
        "gc",   "i3pb", "i3nb", "a3b",  "x1",   "X",    "vdd",  "D",    "S",    "Mt",
        "mw",   "rv",   "rv2",  "j1",   "v1",   "j2",   "v2",   "lw",   "vq",   "sn",
        "lp",   "hp",   "qw",   "b1",   "bp",   "b2",   "qt",   "qb",   "oc",   "O",
        "ar",   "i3nr", "rgc",  "rdc",  "Dt",   "Lt",   "Lb",   "Po",   "Pt",   "i7n",
        "a7",   "g7",   "rvt",  "rvw",  "RFS",  "pi",   "g"};
    EXPECT_EQ(nodeNames(n), want);
    // The list above has 87 names with ground, and nn counts the 86 others. An element that
    // introduces a new node early in the circuit moves the index of every node first mentioned
    // after it.
    EXPECT_EQ(n.nn, 86);
}

// Checks kind, parameter record and group of the devices in netlist order. The expected prm values
// are addresses inside b, so the table is valid for this one Built and not for a copy of it.
TEST(NetlistShape, DevicesPortsAndGroups) {
    Built b = build();
    const dk::Net& n = b.net;
    struct D {
        int kind;
        std::vector<std::pair<std::string, std::string>> ports;
        const void* prm;
        int group;
    } want[] = {
        {3, {{"a1", "0"}}, &b.clampIn, 0},   {1, {{"n1", "i1n"}}, &b.diode, 0},
        {0, {{"a2a", "0"}}, &b.clampPre, 1}, {0, {{"a3", "0"}}, &b.clampPre, 1},
        {0, {{"a2b", "0"}}, &b.clampPre, 2}, {0, {{"a3b", "0"}}, &b.clampPre, 2},
        {1, {{"X", "0"}}, &b.diode, 2},      {2, {{"X", "S"}, {"D", "S"}}, &b.jfet, 2},
        {0, {{"v1", "0"}}, &b.clampPre, 3},  {0, {{"v2", "0"}}, &b.clampPre, 3},
        {0, {{"hp", "0"}}, &b.clampPre, 3},  {0, {{"bp", "0"}}, &b.clampPre, 3},
        {0, {{"lp", "0"}}, &b.clampPre, 3},  {4, {{"ar", "0"}}, &b.clampDrv, 4},
        {0, {{"a7", "0"}}, &b.clampPre, 4},
    };
    ASSERT_EQ(b.devs.size(), std::size(want));
    // Ports are numbered straight through the devices. Devices 0 to 6 take one port apiece, so the
    // JFET at index 7 starts at port 7, takes 8 as well, and the device after it starts at 9. This
    // is why jfetPort is 7.
    int port = 0;
    for (size_t k = 0; k < std::size(want); ++k) {
        const dk::Dev& d = b.devs[k];
        EXPECT_EQ(d.kind, want[k].kind) << k;
        EXPECT_EQ(d.port, port) << k;
        EXPECT_EQ(d.np, static_cast<int>(want[k].ports.size())) << k;
        EXPECT_EQ(d.prm, want[k].prm) << k;
        EXPECT_EQ(d.aux, 1) << k;
        EXPECT_FALSE(d.hist);
        EXPECT_EQ(d.nstop, 0);
        EXPECT_EQ(b.groups[k], want[k].group) << k;
        for (const auto& [pn, nn] : want[k].ports) {
            EXPECT_EQ(n.ports[port].p, node(n, pn)) << "port " << port;
            EXPECT_EQ(n.ports[port].n, node(n, nn)) << "port " << port;
            ++port;
        }
    }
    EXPECT_EQ(b.jfetPort, 7);
    // Records copied from the parts.
    EXPECT_EQ(b.clampPre.level, 13.5);
    EXPECT_EQ(b.clampIn.level, 11);
    EXPECT_EQ(b.clampDrv.level, 17);
    EXPECT_EQ(b.diode.is, 2.5e-9);
    EXPECT_EQ(b.diode.vt, 0.045);
    EXPECT_EQ(b.jfet.idss, 0.004);
    EXPECT_EQ(b.jfet.vp, -2);
    EXPECT_EQ(b.jfet.lambda, 0.02);
}

TEST(NetlistShape, OutputsSourcesOpAmpsAndCoils) {
    Built b = build();
    const dk::Net& n = b.net;
    // Outputs are voltages between two nodes, and their order is part of the check. The tenth is
    // taken between Dt and Lt; the others are against ground.
    std::pair<std::string, std::string> outs[] = {
        {"g", "0"},  {"a1", "0"}, {"a2a", "0"}, {"a3", "0"},   {"a2b", "0"}, {"a3b", "0"},
        {"X", "0"},  {"D", "0"},  {"v2", "0"},  {"Dt", "Lt"}, {"ar", "0"},  {"a7", "0"}};
    ASSERT_EQ(n.outs.size(), std::size(outs));
    for (size_t k = 0; k < std::size(outs); ++k) {
        EXPECT_EQ(n.outs[k].p, node(n, outs[k].first)) << k;
        EXPECT_EQ(n.outs[k].n, node(n, outs[k].second)) << k;
    }
    // Sources: in, vdd, Lb, Po with their input indices.
    ASSERT_EQ(n.srcs.size(), 4u);
    EXPECT_EQ(n.srcs[0], (dk::Net::Src{node(n, "in"), 1e3, 0}));
    EXPECT_EQ(n.srcs[1], (dk::Net::Src{node(n, "vdd"), 560, 1}));
    // The last number is the input index, and it doesn't follow the order of the sources: the
    // third source reads input 3 and the fourth reads input 2. Code that feeds the inputs can't
    // use the position in srcs instead.
    EXPECT_EQ(n.srcs[2], (dk::Net::Src{node(n, "Lb"), 0.001, 3}));
    EXPECT_EQ(n.srcs[3], (dk::Net::Src{node(n, "Po"), 200, 2}));
    // Op-amps: a Norton current into the output, then opRout to ground.
    struct Op {
        // A plus input of "0" is a stage whose plus input is grounded. Where minus and out are the
        // same node, as with vq, the op-amp is a unity-gain follower.
        const char *plus, *minus, *out;
    } ops[] = {{"n1", "i1n", "a1"},   {"i2pa", "i2na", "a2a"}, {"i3p", "i3n", "a3"},
               {"i2pb", "i2nb", "a2b"}, {"i3pb", "i3nb", "a3b"}, {"0", "j1", "v1"},
               {"0", "j2", "v2"},     {"qw", "sn", "hp"},      {"0", "b1", "bp"},
               {"0", "b2", "lp"},     {"qw", "vq", "vq"},      {"rv2", "i3nr", "ar"},
               {"Pt", "i7n", "a7"}};
    ASSERT_EQ(n.vcs.size(), std::size(ops));
    for (size_t k = 0; k < std::size(ops); ++k) {
        // The current runs from ground into the output node, steered by plus minus minus. A factor
        // of 100 into 100 ohms makes an open-loop gain of 10000.
        dk::Net::VC want{0, node(n, ops[k].out), node(n, ops[k].plus), node(n, ops[k].minus), 100};
        EXPECT_EQ(n.vcs[k], want) << ops[k].out;
        EXPECT_EQ(r1(n, ops[k].out, "0"), 100) << ops[k].out;
    }
    // The coils: one winding each.
    ASSERT_EQ(n.cpls.size(), 2u);
    // A winding is a pair of nodes in a fixed orientation, and with one winding the inductance
    // matrix is 1 by 1.
    EXPECT_EQ(n.cpls[0].w, (std::vector<std::pair<int, int>>{{node(n, "Lt"), node(n, "Lb")}}));
    EXPECT_EQ(n.cpls[0].L.rows, 1);
    EXPECT_EQ(n.cpls[0].L(0, 0), 0.024);
    EXPECT_EQ(n.cpls[1].w, (std::vector<std::pair<int, int>>{{node(n, "Po"), node(n, "Pt")}}));
    EXPECT_EQ(n.cpls[1].L(0, 0), 0.357);
}

// In linear mode the coil's lower end is tied straight to ground, so node Lb and the source that
// drove it both go: 86 nodes become 85 and four sources become three. The devices stay as they
// were.
TEST(NetlistShape, LinearTankEndsTheDriveCoilAtGround) {
    Setting s;
    s.tankLinear = true;
    Built b = build(s);
    const dk::Net& n = b.net;
    EXPECT_EQ(node(n, "Lb"), -1);
    EXPECT_EQ(n.nn, 85);
    ASSERT_EQ(n.srcs.size(), 3u);
    // Input 3 belonged to the source at Lb. The remaining sources keep inputs 0, 1 and 2, so no
    // renumbering is needed when the mode changes.
    for (const auto& src : n.srcs) EXPECT_NE(src.in, 3);
    EXPECT_EQ(n.cpls[0].w, (std::vector<std::pair<int, int>>{{node(n, "Lt"), 0}}));
    EXPECT_EQ(b.devs.size(), 15u);
}

// At half travel taper 0 gives 0.15, taper 1 gives 0.10 and taper 2 is linear. An unknown taper
// such as 7 or -1 falls back to taper 0. Positions are limited to 0..1, and NaN counts as 0.
TEST(PotLaw, Tapers) {
    struct {
        int taper;
        double x, t;
    } cases[] = {
        {0, 0.5, 0.15}, {1, 0.5, 0.10}, {2, 0.5, 0.5}, {7, 0.5, 0.15}, {-1, 0.5, 0.15},
        {0, 0, 0},      {0, 1, 1},      {1, 0, 0},     {1, 1, 1},      {2, 0.3, 0.3},
        {0, -3, 0},     {0, 4, 1},      {1, -0.1, 0},  {2, 1.5, 1},    {0, NAN, 0},
    };
    for (auto c : cases) EXPECT_NEAR(z60::potLaw(c.x, c.taper), c.t, 1e-12) << c.taper << " " << c.x;
    // Monotone.
    for (int taper : {0, 1, 2})
        for (double x = 0; x < 1; x += 0.01)
            EXPECT_LT(z60::potLaw(x, taper), z60::potLaw(x + 0.01, taper));
}

// The resistances follow from potLaw at 0.5. With taper 0 the law gives 0.15, so a 25k pot splits
// into 25000 * 0.15 = 3750 below the wiper and 21250 above it, and the 1k middle control becomes
// 150.
TEST(PotSplits, ThreeTapersAtMidTravel) {
    struct {
        int taper;
        double top, bottom, mid;
    } cases[] = {{0, 21250, 3750, 150}, {1, 22500, 2500, 100}, {2, 12500, 12500, 500}, {7, 21250, 3750, 150}};
    for (auto c : cases) {
        Setting s;
        s.taper = c.taper;
        // The net is copied out, so the temporary Built may end here.
        const dk::Net n = build(s).net;
        for (const char* x : {"a", "b"}) {
            std::string X = x;
            EXPECT_NEAR(r1(n, "T" + X, "tw" + X), c.top, 1e-9) << c.taper;
            EXPECT_NEAR(r1(n, "tw" + X, "Tb" + X), c.bottom, 1e-9) << c.taper;
            // Bass and middle are rheostats: one resistor that carries the lower part of the
            // travel, where a pot such as treble has two. The counts in NetlistChanges rest on
            // this difference.
            EXPECT_NEAR(r1(n, "Tb" + X, "Mb" + X), c.bottom, 1e-9) << c.taper;
            EXPECT_NEAR(r1(n, "Mb" + X, "0"), c.mid, 1e-9) << c.taper;
        }
        EXPECT_NEAR(r1(n, "V", "vw"), c.top, 1e-9);
        EXPECT_NEAR(r1(n, "vw", "0"), c.bottom, 1e-9);
        EXPECT_NEAR(r1(n, "Vb", "gw"), c.top, 1e-9);
        EXPECT_NEAR(r1(n, "gw", "0"), c.bottom, 1e-9);
        EXPECT_NEAR(r1(n, "Mt", "mw"), c.top, 1e-9);
        EXPECT_NEAR(r1(n, "mw", "0"), c.bottom, 1e-9);
    }
}

// A pot section never falls below 1 ohm, which keeps zero-ohm resistors, and so infinite
// conductances, out of the netlist. At position 0 the lower section is 1 while the upper one is
// the full 25k.
TEST(PotSplits, EndsOfTravelKeepOneOhm) {
    Setting lo, hi;
    lo.volA = 0, lo.middleA = 0;
    hi.volA = 1, hi.middleA = 1;
    const dk::Net a = build(lo).net, b = build(hi).net;
    EXPECT_EQ(r1(a, "V", "vw"), 25e3);
    EXPECT_EQ(r1(a, "vw", "0"), 1);
    EXPECT_EQ(r1(a, "Mba", "0"), 1);
    EXPECT_NEAR(r1(b, "V", "vw"), 1, 1e-9);
    EXPECT_NEAR(r1(b, "vw", "0"), 25e3, 1e-9);
    EXPECT_NEAR(r1(b, "Mba", "0"), 1e3, 1e-9);
    // Positions beyond the ends (and NaN) give the netlist of the nearest end.
    Setting out = lo;
    // NaN has no nearest end; it is taken as 0, so this must equal the low netlist. Comparing
    // whole nets also shows that no other element moved.
    out.volA = -2, out.middleA = NAN;
    EXPECT_EQ(build(out).net, a);
    out.volA = 3, out.middleA = 1.5;
    EXPECT_EQ(build(out).net, b);
}

// Between the table's points the resistance is interpolated geometrically. From 0 to 0.28 it
// halves, and 0.1 is 0.357 of that way, so 50582.8 / 2^0.357 gives about 39490. Positions outside
// 0..1 take the end values.
TEST(NetlistEq, FrequencyResistor) {
    struct {
        double x, r;
    } cases[] = {{0, 50582.8},   {0.28, 25291.4}, {0.5, 10116.6}, {0.72, 5058.28},
                 {1, 1011.66},   {0.1, 39490.4},  {0.85, 2395.97}, {-1, 50582.8},
                 {2, 1011.66}};
    for (auto c : cases) {
        // The table is rounded to six significant digits.
        EXPECT_NEAR(z60::freqResistor(z60::DEFAULT_PARTS, c.x), c.r, 5e-6 * c.r) << c.x;
        Setting s;
        s.eqFreq = c.x;
        const dk::Net n = build(s).net;
        EXPECT_NEAR(r1(n, "hp", "b1"), c.r, 5e-6 * c.r) << c.x;
        // The two resistors must be exactly equal, not merely close: one knob sets both.
        EXPECT_EQ(r1(n, "bp", "b2"), r1(n, "hp", "b1")) << c.x;
    }
    // The pot part is limited to 0..potFreq.
    Parts p = z60::DEFAULT_PARTS;
    // At position 0 the table asks for 50582.8, but the pot can add no more than 20000 to the
    // fixed 1000, which makes 21000. At position 1 it asks for 1011.66, less than the new fixed
    // 2000, so the pot part is 0 and 2000 remains.
    p.potFreq = 20e3;
    EXPECT_EQ(z60::freqResistor(p, 0), 21e3);
    p.rFreqMin = 2e3;
    EXPECT_EQ(z60::freqResistor(p, 1), 2e3);
}

// Level and reverb are linear whatever the taper: level 0.3 of 50k gives 15000 and 35000. Q
// follows the taper, and its upper section grows with the knob: 0.15 of 50k is 7500 above the
// wiper and 42500 below.
TEST(NetlistEq, LevelQAndReverbPots) {
    struct Case {
        const char* what;
        Setting s;
        const char *a, *b;
        double r;
    };
    // Makes a default Setting, lets the lambda change it and returns it, so a table row can state
    // just what differs.
    auto with = [](auto f) {
        Setting s;
        f(s);
        return s;
    };
    Case cases[] = {
        {"level mid", Setting{}, "j1", "lw", 25000},
        {"level mid", Setting{}, "lw", "j2", 25000},
        {"level 0.3", with([](Setting& s) { s.eqLevel = 0.3; }), "j1", "lw", 15000},
        {"level 0.3", with([](Setting& s) { s.eqLevel = 0.3; }), "lw", "j2", 35000},
        {"level below 0", with([](Setting& s) { s.eqLevel = -0.2; }), "j1", "lw", 1},
        {"level below 0", with([](Setting& s) { s.eqLevel = -0.2; }), "lw", "j2", 50000},
        {"level ignores taper", with([](Setting& s) { s.eqLevel = 0.3, s.taper = 1; }), "j1", "lw", 15000},
        {"Q log", Setting{}, "qt", "qw", 7500},
        {"Q log", Setting{}, "qw", "qb", 42500},
        {"Q linear", with([](Setting& s) { s.taper = 2; }), "qt", "qw", 25000},
        {"Q linear", with([](Setting& s) { s.taper = 2; }), "qw", "qb", 25000},
        {"Q at 0", with([](Setting& s) { s.eqQ = 0; }), "qt", "qw", 1},
        {"Q at 0", with([](Setting& s) { s.eqQ = 0; }), "qw", "qb", 50000},
        {"Q at 1", with([](Setting& s) { s.eqQ = 1; }), "qt", "qw", 50000},
        {"Q at 1", with([](Setting& s) { s.eqQ = 1; }), "qw", "qb", 1},
        {"reverb 0", Setting{}, "rvt", "rvw", 25000},
        {"reverb 0", Setting{}, "rvw", "0", 1},
        {"reverb 0.3", with([](Setting& s) { s.reverb = 0.3; }), "rvt", "rvw", 17500},
        {"reverb 0.3", with([](Setting& s) { s.reverb = 0.3; }), "rvw", "0", 7500},
        {"reverb ignores taper", with([](Setting& s) { s.reverb = 0.3, s.taper = 0; }), "rvw", "0", 7500},
    };
    for (const Case& c : cases) EXPECT_NEAR(r1(build(c.s).net, c.a, c.b), c.r, 1e-9) << c.what;
}

// A switch is a resistor that is present in both positions, 0.001 ohm when closed and 1e8 when
// open. Switching therefore changes values and leaves nodes and element counts alone.
TEST(NetlistSwitches, ChannelMuteJackAndPulls) {
    Setting a, b;
    b.chanB = true;
    const dk::Net na = build(a).net, nb = build(b).net;
    EXPECT_EQ(r1(na, "A0", "A1"), 0.001);
    EXPECT_EQ(r1(na, "mw", "A1"), 1e8);
    // Two resistors run in parallel from X to ground, so rs() is used instead of r1(). On channel
    // A the 500 ohm one holds X near ground, about 497.5 ohms in all; on channel B it becomes 1e9
    // and leaves the 100k in charge.
    EXPECT_EQ(rs(na, "X", "0"), (std::vector<double>{100e3, 500}));
    EXPECT_EQ(r1(nb, "A0", "A1"), 1e8);
    EXPECT_EQ(r1(nb, "mw", "A1"), 0.001);
    EXPECT_EQ(rs(nb, "X", "0"), (std::vector<double>{100e3, 1e9}));

    // Jacks: High in-n0 = rJack; Low in-n0 = rJackLow plus n0-ground = rJack.
    Setting low;
    low.jackLow = true;
    const dk::Net nl = build(low).net;
    EXPECT_EQ(rs(na, "in", "n0"), std::vector<double>{15e3});
    EXPECT_TRUE(rs(na, "n0", "0").empty());
    EXPECT_EQ(rs(nl, "in", "n0"), std::vector<double>{47e3});
    EXPECT_EQ(rs(nl, "n0", "0"), std::vector<double>{15e3});
    // The Low jack adds one resistor between nodes that already exist, so the names and their
    // numbers must stay the same.
    EXPECT_EQ(nl.rs.size(), na.rs.size() + 1);
    EXPECT_EQ(nl.names, na.names);

    // Pull switches.
    struct {
        bool Setting::*sw;
        const char *a, *b;
    } pulls[] = {{&Setting::fatA, "Pa", "Ta"},
                 {&Setting::brightA, "Bc", "vw"},
                 {&Setting::fatB, "Pb", "Tb"},
                 {&Setting::brightB, "Bcb", "gw"}};
    for (auto p : pulls) {
        Setting s;
        EXPECT_EQ(r1(build(s).net, p.a, p.b), 1e8) << p.a;
        // p.sw is evaluated first and then applied to s, since . binds tighter than .* here. The
        // build before this line saw the switch open.
        s.*p.sw = true;
        EXPECT_EQ(r1(build(s).net, p.a, p.b), 0.001) << p.a;
    }
}

// How a setting change shows in the netlist: knobs and switches change only
// resistor values; the jack adds one resistor; the tank mode changes topology.
TEST(NetlistChanges, OnlyResistorValuesFollowControls) {
    // The reference that the changes below are compared with. It must stay unmodified, because
    // resistor values are compared exactly and not within a tolerance.
    const Built base = build();
    // Rebuilding is deterministic.
    const Built again = build();
    EXPECT_EQ(again.net, base.net);
    EXPECT_EQ(again.groups, base.groups);
    ASSERT_EQ(again.devs.size(), base.devs.size());
    for (size_t k = 0; k < base.devs.size(); ++k) {
        EXPECT_EQ(again.devs[k].kind, base.devs[k].kind);
        EXPECT_EQ(again.devs[k].port, base.devs[k].port);
        EXPECT_EQ(again.devs[k].np, base.devs[k].np);
        // Same record, each in its own owner.
        EXPECT_EQ(static_cast<const char*>(again.devs[k].prm) - reinterpret_cast<const char*>(&again),
                  static_cast<const char*>(base.devs[k].prm) - reinterpret_cast<const char*>(&base));
    }

    struct Change {
        const char* what;
        void (*apply)(Setting&);
        // The count follows from the control's form: 2 for a pot, 1 for a rheostat or a pull
        // switch, 2 for the paired frequency resistors, and 3 for chanB, which swaps two selector
        // resistors and the mute at X. Taper moves 5 * 2 + 4 + 2 = 16. tankDrive doesn't appear in
        // the netlist, hence 0.
        size_t changed;  // resistors whose value differs
    } changes[] = {
        {"volA", [](Setting& s) { s.volA = 0.7; }, 2},
        {"trebleB", [](Setting& s) { s.trebleB = 0.9; }, 2},
        {"middleA", [](Setting& s) { s.middleA = 0.2; }, 1},
        {"bassB", [](Setting& s) { s.bassB = 0.2; }, 1},
        {"masterB", [](Setting& s) { s.masterB = 0.1; }, 2},
        {"eqLevel", [](Setting& s) { s.eqLevel = 0.8; }, 2},
        {"eqQ", [](Setting& s) { s.eqQ = 0.8; }, 2},
        {"eqFreq", [](Setting& s) { s.eqFreq = 0.8; }, 2},
        {"reverb", [](Setting& s) { s.reverb = 0.4; }, 2},
        {"fatA", [](Setting& s) { s.fatA = true; }, 1},
        {"brightB", [](Setting& s) { s.brightB = true; }, 1},
        {"chanB", [](Setting& s) { s.chanB = true; }, 3},
        {"taper", [](Setting& s) { s.taper = 2; }, 16},  // 5 pots, 4 rheostats, Q
        {"tankDrive", [](Setting& s) { s.tankDrive = 9; }, 0},
    };
    for (const Change& c : changes) {
        Setting s;
        c.apply(s);
        Built b = build(s);
        ASSERT_EQ(b.net.rs.size(), base.net.rs.size()) << c.what;
        size_t diff = 0;
        for (size_t k = 0; k < b.net.rs.size(); ++k) {
            EXPECT_EQ(b.net.rs[k].a, base.net.rs[k].a) << c.what;
            EXPECT_EQ(b.net.rs[k].b, base.net.rs[k].b) << c.what;
            diff += b.net.rs[k].value != base.net.rs[k].value;
        }
        EXPECT_EQ(diff, c.changed) << c.what;
        // With the resistors replaced by the reference ones, comparing the whole nets proves that
        // capacitors, sources, coils, ports and node names were not touched.
        b.net.rs = base.net.rs;
        EXPECT_EQ(b.net, base.net) << c.what;
        EXPECT_EQ(b.groups, base.groups) << c.what;
    }
}

TEST(NetlistRecords, CopiesPointAtTheirOwnRecords) {
    // The source is on the heap and deleted before the checks, so a copy can't pass by sharing its
    // records. Copy construction and copy assignment are both covered.
    auto* src = new Built(build());
    Built copy = *src;
    Built assigned;
    assigned = *src;
    delete src;
    for (const Built* b : {&copy, &assigned}) {
        for (const dk::Dev& d : b->devs) {
            EXPECT_EQ(d.prm, z60::devParams(*b, d.kind));
            // The record must lie within the bytes of the Built that holds the device, from its
            // start up to but not including its end.
            EXPECT_GE(static_cast<const char*>(d.prm), reinterpret_cast<const char*>(b));
            EXPECT_LT(static_cast<const char*>(d.prm), reinterpret_cast<const char*>(b + 1));
        }
    }
    // copy has been checked by now and may be emptied.
    Built moved = std::move(copy);
    for (const dk::Dev& d : moved.devs) EXPECT_EQ(d.prm, z60::devParams(moved, d.kind));
    // The device function reads the copy's records.
    double v = 12, i, j;
    // Device 2 is a clampPre device. An input of 12 is 0.5 beyond the new level of 11.5, and 5000
    // is 0.5 * 10000. At the level of 13.5 that was copied, 12 would lie below the clamp, so the
    // result shows which record is read.
    moved.clampPre.level = 11.5;
    z60::devFn(moved.devs[2], &v, &i, &j);
    EXPECT_NEAR(i, 5000, 1e-9);
}

}  // namespace
