// The whole amplifier circuit against ngspice: the settled operating point,
// transients through both channels, and small-signal sweeps; and the
// parametric EQ's cut and boost figures from the small-signal analysis.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "amp/build.h"
#include "amp/core.h"
#include "dk/ac.h"
#include "spice_deck.h"

namespace {

using namespace z60test;

constexpr double PI = std::numbers::pi;
const z60::Parts& P = z60::DEFAULT_PARTS;

// Every knob at mid travel, reverb included, on the given channel.
z60::Setting midKnobs(bool chanB) {
    z60::Setting s;
    s.reverb = 0.5;
    s.chanB = chanB;
    return s;
}

// Steps the core's solver directly with the tank's two inputs held at 0 V,
// the instrument input at u0; y receives the outputs.
void stepQuiet(z60::Core& c, double u0, double* y) {
    const double u[4] = {u0, P.vSupply, 0, 0};
    c.runner.step(u, y);
    c.portOutputs(y);
}

// A core at rate fs resting at setting s. Like the plug-in's cores it is
// initialised and settled for 0.5 s at the neutral setting, where the tank
// stays quiet; then it follows s and runs `extra` seconds longer with the
// tank's inputs at exactly 0 V, the circuit that the ngspice deck describes.
z60::Core settledCore(double fs, const z60::Setting& s, double extra) {
    z60::Core c;
    c.init(fs, P, z60::Setting{});
    c.settle(0.5);
    EXPECT_LT(std::abs(c.tank.out), 1e-6);
    EXPECT_LT(std::abs(c.tank.backEmf), 1e-6);
    c.apply(s);
    double y[12];
    for (long k = static_cast<long>(extra * fs); k >= 0; --k) stepQuiet(c, 0, y);
    return c;
}

// Inputs of the deck: the supply, the tank's inputs at 0 V, and the instrument.
std::vector<SpiceIn> deckInputs(const SpiceIn& instrument) {
    std::vector<SpiceIn> in(4);
    in[z60::IN_INSTRUMENT] = instrument;
    in[z60::IN_SUPPLY].dc = P.vSupply;
    return in;
}

// Index of the capacitor from node a to ground, -1 if there is none.
int capToGround(const dk::Net& net, const std::string& a) {
    const int n = net.names.at(a);
    for (size_t k = 0; k < net.cs.size(); ++k)
        if ((net.cs[k].a == n && net.cs[k].b == 0) || (net.cs[k].b == n && net.cs[k].a == 0))
            return static_cast<int>(k);
    return -1;
}

// The devices linearised at the core's present operating point: each
// device's block of the solver's Jacobian rows, and its port range.
struct Linearised {
    std::vector<std::vector<double>> gs;
    std::vector<std::pair<int, int>> ranges;
};

Linearised linearise(const z60::Core& c) {
    Linearised l;
    for (const dk::Dev& d : c.runner.devs) {
        std::vector<double> g(static_cast<size_t>(d.np * d.np));
        for (int r = 0; r < d.np; ++r)
            for (int k = 0; k < d.np; ++k)
                g[r * d.np + k] = c.runner.st.J[(d.port + r) * dk::JROW + k];
        l.gs.push_back(std::move(g));
        l.ranges.emplace_back(d.port, d.np);
    }
    return l;
}

// Small-signal transfer from the instrument input to node `node` of the core.
std::complex<double> transfer(const z60::Core& c, const Linearised& l, double f,
                              const std::string& node) {
    return dk::acResponse(c.net, l.gs, l.ranges, f, z60::IN_INSTRUMENT, c.net.names.at(node), 0);
}

double dB(double x) { return 20 * std::log10(x); }

class AmpAgainstNgspice : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveNgspice()) GTEST_SKIP() << "/usr/bin/ngspice is not installed";
    }
};

// The settled core rests at ngspice's operating point: every port voltage
// and the FET stage's nodes, on both channels.
TEST_F(AmpAgainstNgspice, SettledCoreRestsAtTheOperatingPoint) {
    for (bool chanB : {false, true}) {
        z60::Setting s;
        s.chanB = chanB;
        z60::Core c = settledCore(96000, s, 0);
        double y[12];
        stepQuiet(c, 0, y);
        SpiceOp op = spiceOp(c.built, deckInputs({}));
        ASSERT_TRUE(op.ok) << op.log;
        const dk::Net& net = c.net;
        double worst = 0;
        int worstPort = -1;
        for (size_t k = 0; k < net.ports.size(); ++k) {
            const double ref = op.v[net.ports[k].p] - op.v[net.ports[k].n];
            const double dev = std::abs(c.runner.st.v[k] - ref);
            EXPECT_LT(dev, 1e-3) << "port " << k << " ours " << c.runner.st.v[k] << " ngspice "
                                 << ref;
            if (dev > worst) worst = dev, worstPort = static_cast<int>(k);
        }
        const double vS = c.runner.capVoltage(capToGround(net, "S"));
        const double vdd = c.runner.capVoltage(capToGround(net, "vdd"));
        const double vD = y[z60::OUT_DRAIN];
        const struct {
            const char* name;
            double ours;
        } nodes[] = {{"S", vS}, {"D", vD}, {"vdd", vdd}};
        double worstNode = 0;
        for (const auto& n : nodes) {
            const double dev = std::abs(n.ours - op.at(c.built, n.name));
            EXPECT_LT(dev, 1e-3) << n.name << " ours " << n.ours << " ngspice " << op.at(c.built, n.name);
            worstNode = std::max(worstNode, dev);
        }
        std::printf("[ngspice] channel %c operating point: worst port %d off by %.3g V, "
                    "FET nodes off by at most %.3g V (S %.6f, D %.6f, vdd %.6f V)\n",
                    chanB ? 'B' : 'A', worstPort, worst, worstNode, vS, vD, vdd);
    }
}

// A 100 mV, 440 Hz sine through each channel at 192 kHz: node g agrees with
// ngspice's finely stepped solution over 20 ms of steady state.
TEST_F(AmpAgainstNgspice, SineThroughEachChannelMatchesTheTransient) {
    const double fs = 192000, amp = 0.1, hz = 440, tEnd = 0.03, tCmp = 0.01;
    struct Case {
        const char* name;
        z60::Setting s;
    };
    z60::Setting a = midKnobs(false), b = midKnobs(true);
    a.volA = 0.7;
    b.gainB = 0.8;
    for (const Case& k : {Case{"A", a}, Case{"B", b}}) {
        z60::Core c = settledCore(fs, k.s, 0.05);
        const int n = static_cast<int>(std::lround(tEnd * fs));
        std::vector<double> ours(n + 1);
        double y[12], clip = 0;
        for (int i = 0; i <= n; ++i) {
            stepQuiet(c, amp * std::sin(2 * PI * hz * i / fs), y);
            ours[i] = y[z60::OUT_PREAMP];
            clip = std::max(clip, std::abs(y[z60::OUT_CLIP]));
        }
        EXPECT_EQ(c.runner.st.fails, 0);

        SpiceTran tr = spiceTran(c.built, deckInputs({0, amp, hz}), 1 / fs, tEnd, {"g"}, 1 / fs / 8);
        ASSERT_TRUE(tr.ok) << tr.log;
        const std::vector<double> ref = resample(tr.t, tr.v[0], 0, 1 / fs, n + 1);
        double peak = 0, worst = 0;
        for (int i = static_cast<int>(tCmp * fs); i <= n; ++i) {
            peak = std::max(peak, std::abs(ref[i]));
            worst = std::max(worst, std::abs(ours[i] - ref[i]));
        }
        std::printf("[ngspice] channel %s transient at g: peak %.4f V, worst difference %.3g V "
                    "(%.3f %% of peak), %zu ngspice points; clipper peak %.3f V\n",
                    k.name, peak, worst, 100 * worst / peak, tr.t.size(), clip);
        EXPECT_GT(peak, 0.01) << "channel " << k.name << " passes no signal";
        EXPECT_LT(worst, 0.01 * peak) << "channel " << k.name;
    }
}

// The small-signal response from the instrument input to node g, with the
// devices linearised from the solver's Jacobian, matches ngspice's .ac.
TEST_F(AmpAgainstNgspice, LinearisedResponseMatchesAcSweep) {
    for (bool chanB : {false, true}) {
        z60::Setting s;
        s.chanB = chanB;
        z60::Core c = settledCore(96000, s, 0);
        const Linearised l = linearise(c);
        SpiceIn in;
        in.ac = 1;
        SpiceAc ac = spiceAc(c.built, deckInputs(in), 10, 20, 20000, "g");
        ASSERT_TRUE(ac.ok) << ac.log;
        ASSERT_GE(ac.f.size(), 30u);
        double worst = 0, at = 0;
        for (size_t k = 0; k < ac.f.size(); ++k) {
            const double d = dB(std::abs(transfer(c, l, ac.f[k], "g")) / std::abs(ac.h[k]));
            if (std::abs(d) > std::abs(worst)) worst = d, at = ac.f[k];
        }
        std::printf("[ngspice] channel %c small-signal response at g: worst %.2e dB at %.0f Hz\n",
                    chanB ? 'B' : 'A', worst, at);
        EXPECT_LT(std::abs(worst), 0.05) << "channel " << (chanB ? 'B' : 'A') << " at " << at << " Hz";
    }
}

// The parametric EQ, small-signal at its output v2, relative to the level
// knob at mid travel: one settled core, re-applied for each setting.
class AmpEq : public ::testing::Test {
protected:
    static void SetUpTestSuite() { core = new z60::Core(settledCore(48000, z60::Setting{}, 0)); }
    static void TearDownTestSuite() {
        delete core;
        core = nullptr;
    }

    // |transfer| from the instrument input to node at f for setting s.
    static double gain(const z60::Setting& s, double f, const char* node) {
        core->apply(s);
        return std::abs(transfer(*core, linearise(*core), f, node));
    }

    static z60::Core* core;
};

z60::Core* AmpEq::core = nullptr;

TEST_F(AmpEq, MidLevelIsFlat) {
    const z60::Setting flat;  // every EQ knob at mid travel
    for (double f : {20.0, 100.0, 500.0, 2000.0, 10000.0, 20000.0})
        EXPECT_NEAR(dB(gain(flat, f, "v2") / gain(flat, f, "A1")), 0, 0.05) << f << " Hz";
}

TEST_F(AmpEq, CutAndBoostAroundTheCentreFrequency) {
    struct Case {
        double level, q, f, dB;
    };
    // Centre 500 Hz (frequency knob at mid travel); the Q knob at 0 is broad, at 1 narrow.
    const Case cases[] = {
        {0, 0.5, 500, -15.4},  {1, 0.5, 500, 15.4},  {0, 0.5, 10000, -1.6}, {1, 0.5, 10000, 1.6},
        {1, 0, 50, 5},         {1, 0, 5000, 5},      {1, 1, 300, 6},        {1, 1, 800, 6},
    };
    const z60::Setting flat;
    for (const Case& k : cases) {
        z60::Setting s = flat;
        s.eqLevel = k.level;
        s.eqQ = k.q;
        const double got = dB(gain(s, k.f, "v2") / gain(flat, k.f, "v2"));
        std::printf("[eq] level %.0f, Q %.1f at %5.0f Hz: %+.2f dB (about %+.1f dB)\n", k.level, k.q,
                    k.f, got, k.dB);
        EXPECT_NEAR(got, k.dB, 0.5) << "level " << k.level << " Q " << k.q << " at " << k.f << " Hz";
    }
    // The narrow band is narrower than the broad one: at 50 Hz it has all but vanished.
    z60::Setting narrow = flat;
    narrow.eqLevel = 1;
    narrow.eqQ = 1;
    EXPECT_LT(dB(gain(narrow, 50, "v2") / gain(flat, 50, "v2")), 1);
}

}  // namespace
