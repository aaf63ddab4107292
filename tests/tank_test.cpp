// The spring reverb tank: design figures, strength rules, the linear and the
// nonlinear step, and copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "amp/spring.h"
#include "amp/spring_params.h"
#include "amp/tank.h"

using namespace springrev;

namespace {

constexpr double R96 = 96000;  // 48 kHz with 2x oversampling
constexpr double PI = 3.14159265358979323846;

Tank makeTank(double r = R96, Params p = Params{}) {
    Tank t;
    t.setup(r, p);
    return t;
}

Params oneSpring() {
    Params p;
    p.springs = 1;
    return p;
}

// Runs the tank over `in`, returning `out` per sample.
std::vector<double> run(Tank& t, const std::vector<double>& in) {
    std::vector<double> y(in.size());
    for (std::size_t n = 0; n < in.size(); ++n) {
        t.tick(in[n]);
        y[n] = t.out;
    }
    return y;
}

// Energy-weighted centre (in samples) and energy of y over [a, b).
std::pair<double, double> centroid(const std::vector<double>& y, int a, int b) {
    double s = 0, w = 0;
    for (int n = a; n < b; ++n) {
        s += n * y[n] * y[n];
        w += y[n] * y[n];
    }
    return {w > 0 ? s / w : 0, w};
}

// The strength-dependent values of a tank, for comparisons.
struct StrengthValues {
    bool nonlinear;
    double driveLevel;
    std::vector<double> sat, ref, mod, damp, clip;
    bool operator==(const StrengthValues&) const = default;
};

StrengthValues strengthOf(const Tank& t) {
    StrengthValues v{t.nonlinear, t.driveLevel, {}, {}, {}, {}, {}};
    for (const Spring& s : t.bank) {
        v.sat.push_back(s.satScale);
        v.ref.push_back(s.envRef);
        v.mod.push_back(s.modNow);
        v.damp.push_back(s.dampNow);
        v.clip.push_back(s.clipNow);
    }
    return v;
}

// Ringing state of a tank: delay lines, chain memories and loop states, with
// the samples waiting for the chains' block run through.
std::vector<double> ringingState(const Tank& tank) {
    Tank t = tank;
    for (Spring& s : t.bank) s.flush();
    std::vector<double> v;
    for (const Spring& s : t.bank) {
        v.insert(v.end(), s.lineLow.begin(), s.lineLow.end());
        v.insert(v.end(), s.lineHigh.begin(), s.lineHigh.end());
        v.insert(v.end(), s.mem.begin(), s.mem.end());  // the plain chain's memories
        for (int k = 0; k <= s.nLow; ++k) {  // the stretched chain's histories
            const auto h = s.lowHist.begin() + std::ptrdiff_t(k) * s.lowStride;
            v.insert(v.end(), h, h + s.kLow);
        }
        v.insert(v.end(), {double(s.posLow), double(s.posHigh), s.lpY, s.xoY, s.hpLoopX,
                           s.hpLoopY, s.hpInX, s.hpInY, s.hpHighX, s.hpHighY, s.env, s.fb});
    }
    return v;
}

// A 440 Hz burst of amplitude A for the first 0.1 s, then silence.
std::vector<double> burst(double A, int n, double r = R96) {
    std::vector<double> x(n, 0.0);
    for (int i = 0; i < n && i < int(0.1 * r); ++i) x[i] = A * std::sin(2 * PI * 440 * i / r);
    return x;
}

// ---------------------------------------------------------------------------
// The design record and the spring design.

TEST(SpringParams, DefaultsFillTheTwentyFourComponentSlotsInOrder) {
    // The record is read slot by slot from the amplifier's component record:
    // slots 0 and 6 hold int32 values, all others doubles.
    const Params p;
    unsigned char raw[24 * 8];
    std::memcpy(raw, &p, sizeof raw);
    const double want[24] = {2,    0.033, 0.037, 0.041, 2.75, 4200, 100,  0.6,
                             6000, 40,    120,   0.25,  1.2,  8,    -0.35, 16,
                             0.08, 0.019, 0.03,  0.1,   0.038, 0.001, 0.02, 2};
    for (int s = 0; s < 24; ++s) {
        double got;
        if (s == 0 || s == 6) {
            std::int32_t i;
            std::memcpy(&i, raw + 8 * s, sizeof i);
            got = i;
        } else {
            std::memcpy(&got, raw + 8 * s, sizeof got);
        }
        EXPECT_EQ(got, want[s]) << "slot " << s;
    }
}

TEST(SpringDesign, FiguresAt96kHz) {
    const Params p;
    struct Case {
        int i, lenLow, lenHigh;
    };
    // Round trip r*delay minus the chain's low-frequency group delay:
    // 11*100*0.4/1.6 = 275 for the low loop, 8*1.35/0.65 for the high loop.
    for (Case c : {Case{0, 2893, 3151}, Case{1, 3277, 3535}, Case{2, 3661, 3919}}) {
        Spring s;
        s.design(R96, p, c.i);
        SCOPED_TRACE(c.i);
        EXPECT_EQ(s.nLow, 100);
        EXPECT_EQ(s.kLow, 11);
        EXPECT_EQ(s.aLow, 0.6f);
        // One history per signal of the stretched chain: 11 samples and a block.
        EXPECT_EQ(s.lowStride, 11 + CHAIN_BLOCK);
        EXPECT_EQ(s.lowHist.size(), 101u * (11 + CHAIN_BLOCK));
        ASSERT_EQ(s.high.size(), 8u);
        for (const SAP& a : s.high) {
            EXPECT_EQ(a.len, 1);
            EXPECT_EQ(a.a, -0.35);
        }
        // Inputs and outputs of every plain section, side by side in one arena.
        EXPECT_EQ(s.mem.size(), 2u * 8);
        EXPECT_EQ(s.high.back().at, static_cast<int>(s.mem.size()) - 2);
        EXPECT_EQ(s.lenLow, c.lenLow);
        EXPECT_EQ(s.lenNom, c.lenLow);
        EXPECT_EQ(s.lineLow.size(), std::size_t(c.lenLow));
        EXPECT_EQ(s.lenHigh, c.lenHigh);
        EXPECT_EQ(s.lineHigh.size(), std::size_t(c.lenHigh));
        EXPECT_DOUBLE_EQ(s.gLow, std::pow(10.0, -3 * p.delay[c.i] / 2.75));
        EXPECT_DOUBLE_EQ(s.gHigh, std::pow(10.0, -3 * p.delay[c.i] / 1.2));
    }
    Spring s;
    s.design(R96, p, 0);
    EXPECT_NEAR(s.gLow, 0.92045, 1e-5);
    EXPECT_EQ(s.mixHigh, 0.25);
    EXPECT_DOUBLE_EQ(s.lpA, std::exp(-2 * PI * 6000 / R96));
    EXPECT_DOUBLE_EQ(s.lpB, 1 - s.lpA);
    EXPECT_DOUBLE_EQ(s.xoA, std::exp(-2 * PI * 4200 / R96));
    EXPECT_DOUBLE_EQ(s.xoB, 1 - s.xoA);
    EXPECT_DOUBLE_EQ(s.hpHighA, s.xoA);
    EXPECT_DOUBLE_EQ(s.hpLoopA, std::exp(-2 * PI * 40 / R96));
    EXPECT_DOUBLE_EQ(s.hpInA, std::exp(-2 * PI * 120 / R96));
    EXPECT_DOUBLE_EQ(s.envAtt, std::exp(-1 / (R96 * 0.001)));
    EXPECT_DOUBLE_EQ(s.envRel, std::exp(-1 / (R96 * 0.02)));
    EXPECT_EQ(s.satScale, 0.019);
    EXPECT_EQ(s.envRef, 0.019);
    EXPECT_EQ(s.modNow, 0.03);
    EXPECT_EQ(s.dampNow, 0.1);
    EXPECT_EQ(s.clipNow, 0.038);
}

TEST(SpringDesign, FiguresAt48kHz) {
    Spring s;
    s.design(48000, Params{}, 0);
    EXPECT_EQ(s.kLow, 6);                // lround(48000 / 8400) = lround(5.71)
    EXPECT_EQ(s.lenLow, 1434);           // 1584 - 6*100*0.25
    EXPECT_EQ(s.lenHigh, 1567);          // lround(1584 - 16.6)
}

TEST(SpringDesign, StretchAndLengthLimits) {
    struct Case {
        const char* what;
        double fc, delay0, stagesHigh;
        int K, lenLow, lenHigh, nHigh;
    };
    const Case cases[] = {
        // fc high enough that r/(2 fc) rounds below 1.5: plain first-order sections.
        {"fc 40 kHz", 40000, 0.033, 8, 1, 3143, 3151, 8},
        {"fc above Nyquist", 200000, 0.033, 8, 1, 3143, 3151, 8},
        // A short delay leaves both lines at their minimum of 8 samples.
        {"short delay", 4200, 0.0001, 8, 11, 8, 8, 8},
        // The high section count is truncated, its group delay is not.
        {"fractional high stages", 4200, 0.033, 3.9, 11, 2893, 3160, 3},
        {"negative high stages", 4200, 0.033, -2, 11, 2893, 3172, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Params p;
        p.fc = c.fc;
        p.delay[0] = c.delay0;
        p.stagesHigh = c.stagesHigh;
        Spring s;
        s.design(R96, p, 0);
        EXPECT_EQ(s.kLow, c.K);
        EXPECT_EQ(s.lenLow, c.lenLow);
        EXPECT_EQ(s.lenHigh, c.lenHigh);
        EXPECT_EQ(int(s.high.size()), c.nHigh);
        EXPECT_EQ(int(s.lineLow.size()), c.lenLow);
        EXPECT_EQ(int(s.lineHigh.size()), c.lenHigh);
    }
}

// Runs x through the stretched chain of s in blocks of the given lengths
// (repeated), returning the chain's output.
std::vector<double> runStretchedInBlocks(Spring& s, std::vector<double> x,
                                         const std::vector<int>& blocks) {
    std::size_t at = 0;
    for (std::size_t b = 0; at < x.size(); ++b) {
        const int n = std::min<int>(blocks[b % blocks.size()], int(x.size() - at));
        runStretched(s.aLow, s.nLow, s.kLow, s.lowStride, s.lowHist.data(), x.data() + at, n);
        at += std::size_t(n);
    }
    return x;
}

TEST(SpringDesign, StretchedSectionIsAnAllPassWithDelayedTaps) {
    // H(z) = (a + z^-K) / (1 + a z^-K): impulse response a, then 1 - a^2 at K,
    // then -a (1 - a^2) at 2K, ..., zero in between; total energy 1.
    Params p;
    p.stages = 1;
    Spring s;
    s.design(R96, p, 0);
    ASSERT_EQ(s.kLow, 11);
    const double a = 0.6;
    std::vector<double> x(11 * 200, 0.0);
    x[0] = 1;
    const std::vector<double> y = runStretchedInBlocks(s, x, {CHAIN_BLOCK});
    double energy = 0;
    for (int n = 0; n < int(y.size()); ++n) {
        energy += y[n] * y[n];
        double want = 0;
        if (n == 0) want = a;
        else if (n == 11) want = 1 - a * a;
        else if (n == 22) want = -a * (1 - a * a);
        if (n % 11 != 0 || n <= 22) {
            EXPECT_NEAR(y[n], want, 1e-7) << n;
        }
    }
    EXPECT_NEAR(energy, 1.0, 1e-6);
}

TEST(SpringDesign, StretchedChainMatchesItsSectionsStepBySteps) {
    // The block kernel against the sections stepped one by one, for stretches
    // below, at and above the vector widths and blocks shorter and longer than
    // the stretch: a history out of place shows as a wrong tap.
    struct Case {
        double rate;     // sets the stretch K = lround(rate / 8400)
        int stages;
        std::vector<int> blocks;
    };
    const Case cases[] = {
        {8400, 3, {CHAIN_BLOCK}},            // K = 1
        {25200, 5, {1, 2, 64, 7}},           // K = 3
        {33600, 4, {CHAIN_BLOCK, 3}},        // K = 4
        {48000, 100, {CHAIN_BLOCK}},         // K = 6
        {R96, 100, {CHAIN_BLOCK, 1, 10, 11, 12}},  // K = 11
        {R96, 7, {5}},                       // K = 11, blocks shorter than K
        {384000, 9, {CHAIN_BLOCK, 45, 13}},  // K = 46
    };
    for (const Case& c : cases) {
        Params p;
        p.stages = c.stages;
        Spring s;
        s.design(c.rate, p, 0);
        const int K = s.kLow;
        SCOPED_TRACE(testing::Message() << "K " << K << " stages " << c.stages);
        std::vector<double> x(3000);
        for (std::size_t n = 0; n < x.size(); ++n)
            x[n] = std::sin(0.37 * double(n)) + (n % 97 == 0 ? 1.0 : 0.0);
        const std::vector<double> got = runStretchedInBlocks(s, x, c.blocks);
        // Each section in single precision, its memories in rings of K.
        std::vector<float> xs(std::size_t(K) * std::size_t(c.stages), 0.0f), ys = xs;
        const float a = 0.6f;
        for (std::size_t n = 0; n < x.size(); ++n) {
            float v = static_cast<float>(x[n]);
            const std::size_t pos = n % std::size_t(K);
            for (std::size_t k = 0; k < std::size_t(c.stages); ++k) {
                float& xm = xs[k * std::size_t(K) + pos];
                float& ym = ys[k * std::size_t(K) + pos];
                const float y = a * v + xm - a * ym;
                xm = v;
                ym = y;
                v = y;
            }
            ASSERT_EQ(got[n], double(v)) << n;
        }
    }
}

TEST(SpringDesign, RedesignClearsMemoriesButKeepsFilterStates) {
    Tank t = makeTank();
    for (int n = 0; n < 5000; ++n) t.tick(0.01 * std::sin(n * 0.05));
    t.setStrength(5);
    for (int n = 0; n < 5000; ++n) t.tick(0.01 * std::sin(n * 0.05));
    Spring s = t.bank[0];
    const Spring before = s;
    ASSERT_NE(s.env, 0.0);
    ASSERT_NE(s.emfTerm, 0.0);
    s.design(R96, t.params, 0);
    for (double v : s.lineLow) EXPECT_EQ(v, 0.0);
    for (double v : s.lineHigh) EXPECT_EQ(v, 0.0);
    for (const SAP& a : s.high) EXPECT_EQ(a.pos, 0);
    for (double v : s.mem) EXPECT_EQ(v, 0.0);
    for (double v : s.lowHist) EXPECT_EQ(v, 0.0);
    EXPECT_EQ(s.posLow, 0);
    EXPECT_EQ(s.posHigh, 0);
    EXPECT_EQ(s.env, 0.0);
    EXPECT_EQ(s.fb, 0.0);
    EXPECT_EQ(s.emfTerm, 0.0);
    EXPECT_EQ(s.lpY, before.lpY);
    EXPECT_EQ(s.xoY, before.xoY);
    EXPECT_EQ(s.hpLoopX, before.hpLoopX);
    EXPECT_EQ(s.hpLoopY, before.hpLoopY);
    EXPECT_EQ(s.hpInX, before.hpInX);
    EXPECT_EQ(s.hpInY, before.hpInY);
    EXPECT_EQ(s.hpHighX, before.hpHighX);
    EXPECT_EQ(s.hpHighY, before.hpHighY);
}

// ---------------------------------------------------------------------------
// Tank set-up.

TEST(TankSetup, SpringCountFollowsTheRecord) {
    struct Case {
        std::int32_t springs;
        int n;
    };
    for (Case c : {Case{-3, 1}, Case{0, 1}, Case{1, 1}, Case{2, 2}, Case{3, 3}, Case{5, 3}}) {
        Params p;
        p.springs = c.springs;
        Tank t = makeTank(R96, p);
        EXPECT_EQ(int(t.bank.size()), c.n) << c.springs;
    }
    Params p;
    p.springs = 5;
    Tank t = makeTank(R96, p);
    EXPECT_EQ(t.bank[2].lenLow, 3661);  // the third spring uses the third delay
}

TEST(TankSetup, NormalisesGainByTheSpringsLoopGains) {
    Tank t = makeTank();
    double sum = 0;
    for (const Spring& s : t.bank) sum += 1 / std::sqrt(1 - s.gLow * s.gLow);
    EXPECT_DOUBLE_EQ(t.norm, 16 / sum);
    EXPECT_EQ(t.driveLevel, 0.08);
    EXPECT_EQ(t.out, 0.0);
    EXPECT_FALSE(t.nonlinear);
    const Params def;
    EXPECT_EQ(t.params.springs, def.springs);
    EXPECT_EQ(t.params.delay[1], def.delay[1]);
    EXPECT_EQ(t.params.emf, def.emf);
}

// ---------------------------------------------------------------------------
// Nonlinearity strength.

TEST(TankStrength, NotAboveZeroSelectsLinearAndChangesNothingElse) {
    for (double x : {0.0, -0.0, -3.0, std::numeric_limits<double>::quiet_NaN()}) {
        Tank t = makeTank();
        t.setStrength(8);
        for (int n = 0; n < 3000; ++n) t.tick(0.05 * std::sin(n * 0.01));
        StrengthValues want = strengthOf(t);
        const std::vector<double> ring = ringingState(t);
        t.setStrength(x);
        want.nonlinear = false;
        EXPECT_EQ(strengthOf(t), want) << x;
        EXPECT_EQ(ringingState(t), ring) << x;
    }
}

// The limiters' tanh against long-double tanh: an absolute bound over the
// range where it bends and beyond, odd symmetry, and the edges.
TEST(TankLimit, TanhWithinItsBound) {
    const double ABS = 2e-9;
    const int N = 200000;
    for (int k = 0; k <= N; ++k) {
        const double x = -25 + 50.0 * k / N;
        const double y = limitTanh(x);
        EXPECT_LE(std::fabs(y - std::tanh(static_cast<long double>(x))), ABS) << "x " << x;
        EXPECT_EQ(limitTanh(-x), -y) << "x " << x;
        EXPECT_LE(std::fabs(y), 1.0) << "x " << x;
    }
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double x, want;
    } edges[] = {{0, 0}, {1e-300, 1e-300}, {25, 1}, {1e300, 1}, {inf, 1}, {-inf, -1}};
    for (const Case& c : edges) {
        EXPECT_NEAR(limitTanh(c.x), c.want, ABS) << "x " << c.x;
        EXPECT_LE(std::fabs(limitTanh(c.x)), 1.0) << "x " << c.x;
    }
    EXPECT_TRUE(std::signbit(limitTanh(-0.0)));
    EXPECT_TRUE(std::isnan(limitTanh(std::numeric_limits<double>::quiet_NaN())));
    // Small arguments keep their slope: relative error, not just absolute.
    for (double x : {1e-300, 1e-12, 1e-6, 1e-3})
        EXPECT_NEAR(limitTanh(x), std::tanh(x), 1e-13 * x) << "x " << x;
}

TEST(TankStrength, ValuesAcrossTheRange) {
    const Params p;
    struct Case {
        double x;
        double sat, ref, mod, damp, clip, drive;
    };
    const Case cases[] = {
        // s = 0: the design values.
        {5, p.xSat, p.xSat, p.modDepth, p.dampDepth, p.clip, p.drive},
        // s = -0.5: looser saturation and clip, less modulation, higher drive limit.
        {2.5, p.xSat * 4, p.xSat * 4, p.modDepth / std::sqrt(2.0), p.dampDepth / std::sqrt(2.0),
         p.clip * 4, p.drive * 2},
        // s = 1: tighter saturation, much lower envelope reference.
        {10, p.xSat / 2, p.xSat / 16, p.modDepth * 4, p.dampDepth * 3, p.clip / 2, p.drive},
        // Above the range acts as 10.
        {20, p.xSat / 2, p.xSat / 16, p.modDepth * 4, p.dampDepth * 3, p.clip / 2, p.drive},
        // Just above 0: s close to -1.
        {1e-12, p.xSat * 16, p.xSat * 16, p.modDepth / 2, p.dampDepth / 2, p.clip * 16,
         p.drive * 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        Tank t = makeTank();
        t.setStrength(c.x);
        EXPECT_TRUE(t.nonlinear);
        EXPECT_NEAR(t.driveLevel, c.drive, 1e-12 * c.drive);
        for (const Spring& s : t.bank) {
            EXPECT_NEAR(s.satScale, c.sat, 1e-12 * c.sat);
            EXPECT_NEAR(s.envRef, c.ref, 1e-12 * c.ref);
            EXPECT_NEAR(s.modNow, c.mod, 1e-12 * c.mod);
            EXPECT_NEAR(s.dampNow, c.damp, 1e-12 * c.damp);
            EXPECT_NEAR(s.clipNow, c.clip, 1e-12 * c.clip);
        }
    }
}

TEST(TankStrength, FiveRestoresTheDesignExactlyAndTwentyActsAsTen) {
    Tank design = makeTank();
    const StrengthValues base = strengthOf(design);
    for (double x : {0.5, 3.0, 7.0, 10.0}) {
        Tank t = makeTank();
        t.setStrength(x);
        t.setStrength(5);
        StrengthValues got = strengthOf(t);
        got.nonlinear = false;
        EXPECT_EQ(got, base) << x;
    }
    Tank a = makeTank(), b = makeTank();
    a.setStrength(10);
    b.setStrength(20);
    EXPECT_EQ(strengthOf(a), strengthOf(b));
}

TEST(TankStrength, DampingIsCappedAtOneHalf) {
    Params p;
    p.dampDepth = 0.4;
    Tank t = makeTank(R96, p);
    t.setStrength(10);  // 0.4 * 3 would be 1.2
    for (const Spring& s : t.bank) EXPECT_EQ(s.dampNow, 0.5);
    t.setStrength(1);  // 0.4 * 2^-0.8 = 0.23
    for (const Spring& s : t.bank) EXPECT_NEAR(s.dampNow, 0.4 * std::pow(2.0, -0.8), 1e-15);
}

TEST(TankStrength, ChangingStrengthWhileRingingKeepsTheState) {
    Tank t = makeTank();
    t.setStrength(5);
    for (int n = 0; n < 4000; ++n) t.tick(0.05 * std::sin(n * 0.02));
    const std::vector<double> ring = ringingState(t);
    t.setStrength(9);
    EXPECT_EQ(ringingState(t), ring);
    t.setStrength(0);
    EXPECT_EQ(ringingState(t), ring);
    // The tail keeps sounding in the linear variant.
    double e = 0;
    for (int n = 0; n < 4000; ++n) {
        t.tick(0);
        e += t.out * t.out;
    }
    EXPECT_GT(e, 0.0);
}

// ---------------------------------------------------------------------------
// Linear variant.

TEST(TankLinear, ImpulseIsSilentUntilTheShortestDelayLineHasPassed) {
    Tank t = makeTank();
    const int lenLow = t.bank[0].lenLow;  // the shorter spring's low line
    ASSERT_EQ(lenLow, 2893);
    std::vector<double> in(lenLow + 4000, 0.0);
    in[0] = 1e-3;
    const std::vector<double> y = run(t, in);
    for (int n = 0; n < lenLow; ++n) ASSERT_EQ(y[n], 0.0) << n;
    EXPECT_NE(y[lenLow], 0.0);
    double e = 0;
    for (std::size_t n = lenLow; n < y.size(); ++n) e += y[n] * y[n];
    EXPECT_GT(e, 1e-8);
}

TEST(TankLinear, LowFrequenciesArriveAfterTheRoundTripAndDecayByTheLoopGain) {
    // One spring, a smooth 300 Hz pulse: the first echo is centred one round
    // trip (33 ms = 3168 samples) after the pulse, plus the few samples of the
    // drive filters; each further round trip is scaled by gLow and the loop
    // filters.
    Tank t = makeTank(R96, oneSpring());
    const int c0 = 1000, trip = 3168;
    const double sigma = 144;
    std::vector<double> in(c0 + 3 * trip, 0.0);
    for (int n = 0; n < 2 * c0; ++n)
        in[n] = 1e-3 * std::exp(-0.5 * std::pow((n - c0) / sigma, 2)) *
                std::sin(2 * PI * 300 * (n - c0) / R96);
    const std::vector<double> y = run(t, in);
    auto [at1, e1] = centroid(y, c0 + trip - 1000, c0 + trip + 1000);
    auto [at2, e2] = centroid(y, c0 + 2 * trip - 1000, c0 + 2 * trip + 1000);
    EXPECT_GE(at1 - c0, trip);
    EXPECT_LT(at1 - c0, trip + 48);  // within half a millisecond
    EXPECT_GE(at2 - at1, trip);
    EXPECT_LT(at2 - at1, trip + 48);
    const double gLow = t.bank[0].gLow;
    const double ratio = std::sqrt(e2 / e1);
    EXPECT_LT(ratio, gLow);
    EXPECT_GT(ratio, 0.97 * gLow);
}

TEST(TankLinear, IsHomogeneousAndLeavesTheBackEmfAlone) {
    Tank a = makeTank(), b = makeTank();
    a.backEmf = b.backEmf = 0.125;
    for (int n = 0; n < 20000; ++n) {
        const double x = n < 9600 ? 0.01 * std::sin(n * 0.03) + 0.002 * std::sin(n * 0.7) : 0;
        a.tick(x);
        b.tick(2 * x);
        ASSERT_EQ(b.out, 2 * a.out) << n;  // scaling by two is exact in floating point
    }
    EXPECT_EQ(a.backEmf, 0.125);
    EXPECT_EQ(b.backEmf, 0.125);
}

TEST(TankLinear, LargeInputsStayFiniteAndDecay) {
    Tank t = makeTank();
    double peak = 0;
    for (int n = 0; n < 9600; ++n) {
        t.tick(n % 2 ? 1e6 : -1e6);
        ASSERT_TRUE(std::isfinite(t.out));
        peak = std::max(peak, std::fabs(t.out));
    }
    // After 3 s of silence (beyond the 2.75 s decay time) the tail is far below its peak.
    double tail = 0;
    for (int n = 0; n < 3 * 96000; ++n) {
        t.tick(0);
        ASSERT_TRUE(std::isfinite(t.out));
        if (n >= 3 * 96000 - 9600) tail = std::max(tail, std::fabs(t.out));
    }
    EXPECT_LT(tail, 1e-3 * peak);
}

// ---------------------------------------------------------------------------
// Nonlinear variant.

TEST(TankNonlinear, SmallSignalsSoundLikeTheLinearTank) {
    Tank lin = makeTank(), nl = makeTank();
    nl.setStrength(5);
    ASSERT_TRUE(nl.nonlinear);
    const std::vector<double> x = burst(1e-6, 60000);
    const std::vector<double> a = run(lin, x), b = run(nl, x);
    double num = 0, den = 0;
    for (std::size_t n = 0; n < a.size(); ++n) {
        num += (a[n] - b[n]) * (a[n] - b[n]);
        den += a[n] * a[n];
    }
    ASSERT_GT(den, 0.0);
    // The two variants round differently in the single-precision chain
    // (about 1e-6 of the signal); the saturation terms at this level are
    // far below that.
    EXPECT_LT(std::sqrt(num / den), 1e-5);
}

TEST(TankNonlinear, LoudDriveIsLimitedAndProducesBackEmf) {
    Tank lin = makeTank(), nl = makeTank();
    nl.setStrength(5);
    const std::vector<double> x = burst(1.0, 30000);
    double peakLin = 0, peakNl = 0, peakEmf = 0;
    for (double v : x) {
        lin.tick(v);
        nl.tick(v);
        peakLin = std::max(peakLin, std::fabs(lin.out));
        peakNl = std::max(peakNl, std::fabs(nl.out));
        peakEmf = std::max(peakEmf, std::fabs(nl.backEmf));
        double t = 0;
        for (const Spring& s : nl.bank) t += s.emfTerm;
        ASSERT_EQ(nl.backEmf, t * nl.params.emf);
    }
    EXPECT_LT(peakNl, 0.05 * peakLin);
    EXPECT_GT(peakEmf, 0.0);
    EXPECT_EQ(lin.backEmf, 0.0);
}

TEST(TankNonlinear, StaysFiniteAndBoundedForAnyDrive) {
    const double inf = std::numeric_limits<double>::infinity();
    for (double strength : {0.01, 5.0, 10.0}) {
        Tank t = makeTank();
        t.setStrength(strength);
        double peak = 0;
        for (int n = 0; n < 40000; ++n) {
            const double x = n < 100 ? (n % 2 ? inf : -inf) : (n % 3 ? 1e300 : -1e12);
            t.tick(x);
            ASSERT_TRUE(std::isfinite(t.out)) << strength << " " << n;
            ASSERT_TRUE(std::isfinite(t.backEmf)) << strength << " " << n;
            peak = std::max(peak, std::fabs(t.out));
        }
        EXPECT_LT(peak, 10.0) << strength;
    }
}

TEST(TankNonlinear, HigherStrengthSaturatesEarlier) {
    auto peakAt = [](double strength) {
        Tank t = makeTank();
        t.setStrength(strength);
        double peak = 0;
        for (double v : burst(0.05, 20000)) {
            t.tick(v);
            peak = std::max(peak, std::fabs(t.out));
        }
        return peak;
    };
    const double soft = peakAt(0.5), mid = peakAt(5), hard = peakAt(10);
    EXPECT_GT(soft, mid);
    EXPECT_GT(mid, hard);
}

// One nonlinear spring with its low delay line preset, to look at single samples.
struct TankNonlinearProbe : ::testing::Test {
    Tank t;
    Spring& sp() { return t.bank[0]; }
    void SetUp() override {
        t = makeTank(R96, oneSpring());
        t.setStrength(5);
    }
    // D as seen at the output when the high line is silent: out = norm * D / (1 + (D/sat)^2).
    double outputOf(double D) const {
        const double r = D / t.bank[0].satScale;
        return t.norm * D / (1 + r * r);
    }
};

TEST_F(TankNonlinearProbe, WideSwingShortensTheDelayWithAnInterpolatedRead) {
    // line[i] = i + 1; full envelope; d = (1 - modNow) * 2893 = 2000.25 samples:
    // read between the samples 2000 and 2001 old, that is line[893] and line[892].
    for (int i = 0; i < sp().lenLow; ++i) sp().lineLow[i] = i + 1;
    sp().setLimits(1e12, sp().envRef, sp().clipNow);  // keeps the output term linear
    sp().env = 10 * sp().envRef;
    sp().modNow = 1 - 2000.25 / sp().lenNom;
    t.tick(0);
    EXPECT_NEAR(t.out / t.norm, 894 - 0.25, 1e-9);
}

TEST_F(TankNonlinearProbe, QuietSpringReadsTheFullDelay) {
    for (int i = 0; i < sp().lenLow; ++i) sp().lineLow[i] = 1e-4 * (i + 1);
    sp().posLow = 17;
    t.tick(0);
    EXPECT_DOUBLE_EQ(t.out, outputOf(1e-4 * 18));  // line[posLow], written lenLow samples ago
}

TEST_F(TankNonlinearProbe, EnvelopeAttacksFastAndReleasesSlowly) {
    std::fill(sp().lineLow.begin(), sp().lineLow.end(), -0.01);
    t.tick(0);
    EXPECT_DOUBLE_EQ(sp().env, (1 - sp().envAtt) * 0.01);
    sp().env = 1;
    t.tick(0);
    EXPECT_DOUBLE_EQ(sp().env, sp().envRel + (1 - sp().envRel) * 0.01);
}

TEST_F(TankNonlinearProbe, BackEmfUsesThePreviousSampleDisplacement) {
    // With silent lines and no drive, the new feedback is 0; the back-EMF comes
    // from the previous sample's feedback and crossover output.
    sp().fb = 0.01;
    sp().xoY = 0.005;
    const double w = 0.015, r = w / sp().satScale, G = 1 / (1 + r * r);
    t.tick(0);
    EXPECT_DOUBLE_EQ(sp().emfTerm, (G - 1) * w);
    EXPECT_DOUBLE_EQ(t.backEmf, 2.0 * (G - 1) * w);
    EXPECT_EQ(sp().fb, 0.0);
    EXPECT_DOUBLE_EQ(sp().xoY, sp().xoA * 0.005);
}

TEST_F(TankNonlinearProbe, WideSwingDampsTheLoop) {
    // Same constant line, once quiet and once at full envelope: the loop
    // feedback shrinks by the damping depth.
    auto feedback = [&](double env) {
        Tank probe = t;
        Spring& s = probe.bank[0];
        std::fill(s.lineLow.begin(), s.lineLow.end(), 1e-4);
        s.env = env;
        probe.tick(0);
        return s.fb;
    };
    const double quiet = feedback(0), wide = feedback(10 * sp().envRef);
    ASSERT_NE(quiet, 0.0);
    EXPECT_NEAR(wide / quiet, 1 - sp().dampNow, 1e-12);
}

TEST_F(TankNonlinearProbe, LoopSignalIsClippedBeforeTheChain) {
    // The first section of the low chain remembers its input: the clipped loop signal.
    for (double level : {1e-6, 1.0, 1e3}) {
        Tank probe = t;
        Spring& s = probe.bank[0];
        std::fill(s.lineLow.begin(), s.lineLow.end(), level);
        probe.tick(0);
        s.flush();  // the chains run in blocks
        const double J = s.lowHist[s.kLow - 1];  // its latest input
        const double I = s.fb;
        EXPECT_EQ(J, float(s.clipNow * limitTanh(I / s.clipNow))) << level;
        EXPECT_LE(std::fabs(J), float(s.clipNow)) << level;
        if (level < 1e-3) {
            EXPECT_NEAR(J, I, 1e-7 * std::fabs(I)) << level;
        }
    }
}

TEST_F(TankNonlinearProbe, DisplacementSaturatesTheDrive) {
    // A spring displaced by ten saturation scales takes 1/101 of the drive into
    // both the crossover low-pass and the high-chirp loop.
    sp().fb = 10 * sp().satScale;
    t.tick(0.01);
    const double h = sp().hpInY, G = 1.0 / 101;
    ASSERT_NE(h, 0.0);
    EXPECT_NEAR(sp().hpHighX, h * G, 1e-15);
    EXPECT_NEAR(sp().xoY, sp().xoB * h * G, 1e-15);
}

// ---------------------------------------------------------------------------
// Chain blocks.

// The all-pass chains run over blocks of samples behind the delay lines. A
// tank whose springs run blocks of one sample is the plain sample-by-sample
// tank; every other tank must match it bit for bit, sample for sample, also
// when a short line limits the block, when the modulated read reaches back
// into samples still waiting for their block, across a crossfade and at
// strength changes.
TEST(TankBlocks, MatchTheSampleBySampleTankBitForBit) {
    struct Case {
        const char* name;
        double rate;
        double strength;   // 0: linear
        double delay0;     // first spring's round trip (s)
        double modDepth;   // delay shortening at full envelope
        int springs;
    };
    const Case cases[] = {
        {"linear, two springs", R96, 0, 0.033, 0.03, 2},
        {"nonlinear hard, three springs, 48 kHz", 48000, 10, 0.033, 0.03, 3},
        // Lines of 8 samples: blocks of 8.
        {"short lines, linear", R96, 0, 0.0001, 0.03, 1},
        // The envelope shortens a 8-sample line to 1 sample: reads reach
        // samples that still wait for their block.
        {"short lines, modulated to one sample", R96, 10, 0.0001, 0.5, 1},
        {"long line modulated to a few samples", R96, 10, 0.033, 0.99, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Params p;
        p.springs = c.springs;
        p.delay[0] = c.delay0;
        p.modDepth = c.modDepth;
        Tank blocks = makeTank(c.rate, p);
        if (c.strength > 0) blocks.setStrength(c.strength);
        Tank single = blocks;
        for (Spring& s : single.bank) s.block = 1;
        for (Spring& s : single.fadeBank) s.block = 1;
        ASSERT_GT(blocks.bank[0].block, 1);
        for (int n = 0; n < 30000; ++n) {
            const double x = n < 6000 ? 0.3 * std::sin(n * 0.05) : (n % 997 == 0 ? 0.2 : 0.0);
            if (n == 12000) {  // a crossfade to the other variant and back
                for (Tank* t : {&blocks, &single}) t->setNonlinear(!t->nonlinear);
            }
            if (n == 12500) {
                for (Tank* t : {&blocks, &single}) t->setNonlinear(!t->nonlinear);
            }
            if (n == 20000 && c.strength > 0) {
                for (Tank* t : {&blocks, &single}) t->setStrength(2);
            }
            blocks.tick(x);
            single.tick(x);
            ASSERT_EQ(blocks.out, single.out) << n;
            ASSERT_EQ(blocks.backEmf, single.backEmf) << n;
        }
        EXPECT_EQ(ringingState(blocks), ringingState(single));
    }
}

TEST(TankBlocks, BlockNeverExceedsTheShorterLine) {
    struct Case {
        double delay0;
        int block;
    };
    // 96 kHz: lines of thousands of samples take the full block; a 0.1 ms
    // round trip leaves lines of 8 samples.
    for (Case c : {Case{0.033, CHAIN_BLOCK}, Case{0.0001, 8}}) {
        Params p;
        p.delay[0] = c.delay0;
        Spring s;
        s.design(R96, p, 0);
        EXPECT_EQ(s.block, c.block) << c.delay0;
        EXPECT_LE(s.block, std::min(s.lenLow, s.lenHigh));
        EXPECT_EQ(s.pend, 0);
    }
}

// ---------------------------------------------------------------------------
// Loop gains.

// Largest magnitude over frequency of the low loop's low-pass and high-pass
// in series, at rate r.
double loopFilterPeak(const Spring& s, double r) {
    double peak = 0;
    for (double f = 1; f < r / 2; f *= 1.01) {
        const double w = 2 * PI * f / r;
        // |1 - A e^-jw|^2 = 1 - 2 A cos w + A^2.
        auto den = [&](double A) { return std::sqrt(1 - 2 * A * std::cos(w) + A * A); };
        const double lp = s.lpB / den(s.lpA);
        const double hp = s.hpLoopA * std::sqrt(2 - 2 * std::cos(w)) / den(s.hpLoopA);
        peak = std::max(peak, lp * hp);
    }
    return peak;
}

// Both loops of every spring lose energy on each round trip over the whole
// range of the design (strength 0..10, one to three springs, 44.1 kHz to
// 384 kHz): the chains are all-pass (checked on the kernel itself: an
// impulse keeps its energy), the loop filters never gain, the damping only
// lowers the loop gain and the clip never amplifies. Rounding in the chains
// therefore cannot build up.
TEST(TankLoops, GainStaysBelowOneOverTheDesignRange) {
    double worst = 0;
    for (double r : {44100.0, 48000.0, 88200.0, 96000.0, 192000.0, 384000.0}) {
        for (int springs = 1; springs <= 3; ++springs) {
            Params p;
            p.springs = springs;
            Tank t = makeTank(r, p);
            for (double strength : {0.0, 0.1, 2.5, 5.0, 7.5, 10.0}) {
                if (strength > 0) t.setStrength(strength);
                for (const Spring& s : t.bank) {
                    SCOPED_TRACE(testing::Message() << r << " Hz, " << springs << " springs, strength "
                                                    << strength);
                    EXPECT_GE(s.dampNow, 0.0);
                    EXPECT_LE(s.dampNow, 0.5);
                    EXPECT_GT(s.clipNow, 0.0);
                    const double low = s.gLow * loopFilterPeak(s, r);
                    EXPECT_LT(low, 0.93);
                    EXPECT_LT(s.gHigh, 0.93);
                    EXPECT_LT(std::fabs(s.aLow), 1.0);
                    for (const SAP& a : s.high) EXPECT_LT(std::fabs(a.a), 1.0);
                    worst = std::max({worst, low, s.gHigh});
                }
            }
            // The stretched chain as it runs keeps an impulse's energy.
            Spring s = t.bank[0];
            std::vector<double> x(std::size_t(0.5 * r), 0.0);
            x[0] = 1;
            const std::vector<double> y = runStretchedInBlocks(s, x, {CHAIN_BLOCK});
            double energy = 0;
            for (double v : y) energy += v * v;
            EXPECT_NEAR(energy, 1.0, 1e-4) << r;
        }
    }
    std::printf("largest loop gain over the design range: %.4f\n", worst);
}

// ---------------------------------------------------------------------------
// Copies.

TEST(TankCopy, CopyCarriesTheStateAndRunsIndependently) {
    Tank a = makeTank();
    a.setStrength(6);
    for (int n = 0; n < 5000; ++n) a.tick(0.02 * std::sin(n * 0.02));
    Tank b = a;
    Tank c;
    c = a;
    ASSERT_NE(b.bank[0].lineLow.data(), a.bank[0].lineLow.data());
    ASSERT_NE(b.bank[0].mem.data(), a.bank[0].mem.data());
    ASSERT_NE(b.bank[0].lowHist.data(), a.bank[0].lowHist.data());
    // Driving the original differently does not reach the copies.
    for (int n = 0; n < 5000; ++n) {
        a.tick(0.5);
        b.tick(0);
        c.tick(0);
        ASSERT_EQ(b.out, c.out) << n;
        ASSERT_EQ(b.backEmf, c.backEmf) << n;
    }
    EXPECT_NE(a.out, b.out);
    EXPECT_EQ(ringingState(b), ringingState(c));
}

// Switching between the variants while the tank rings loudly: the return
// glides from one variant's to the other's over 20 ms instead of stepping,
// both ways, and switching back halfway reverses the glide from where it
// stands. The largest sample-to-sample change of the return around the
// switch stays within what the ringing itself has; an instant switch (the
// flag set directly) steps far beyond that when the linear tank's unlimited
// ringing meets the nonlinear variant's saturation.
TEST(TankSwitch, ChangeOfVariantCrossfadesWhileRinging) {
    struct Case {
        const char* name;
        double strength;  // of the nonlinear variant
        bool toNonlinear;
        bool backHalfway;
        bool instantSteps;  // an instant switch steps well beyond the ringing
    };
    const Case cases[] = {
        {"nonlinear (10) to linear", 10, false, false, false},
        {"nonlinear (5) to linear", 5, false, false, false},
        {"linear to nonlinear (10)", 10, true, false, true},
        {"linear to nonlinear (5)", 5, true, false, true},
        {"linear to nonlinear (10) and back halfway", 10, true, true, true},
        {"nonlinear (10) to linear and back halfway", 10, false, true, false},
    };
    const int at = 20000, span = 4000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tank t = makeTank();
        t.setStrength(c.strength);
        t.setNonlinear(!c.toNonlinear);
        EXPECT_EQ(t.nonlinear, !c.toNonlinear);
        // A loud burst, then the tank rings.
        std::vector<double> y;
        for (int n = 0; n < at; ++n) {
            t.tick(n < 4000 ? 0.3 * std::sin(n * 0.05) : 0.0);
            y.push_back(t.out);
        }
        Tank instant = t;
        t.setNonlinear(c.toNonlinear);
        instant.nonlinear = c.toNonlinear;
        EXPECT_EQ(t.nonlinear, c.toNonlinear);
        double stepFaded = 0, stepInstant = 0, ringing = 0;
        for (int n = at - span; n < at; ++n) ringing = std::max(ringing, std::fabs(y[n] - y[n - 1]));
        double last = y.back(), lastInstant = y.back();
        for (int n = 0; n < span; ++n) {
            if (c.backHalfway && n == t.fadeLen / 2) t.setNonlinear(!c.toNonlinear);
            t.tick(0);
            instant.tick(0);
            stepFaded = std::max(stepFaded, std::fabs(t.out - last));
            stepInstant = std::max(stepInstant, std::fabs(instant.out - lastInstant));
            last = t.out;
            lastInstant = instant.out;
        }
        EXPECT_EQ(t.fadeLeft, 0);
        EXPECT_EQ(t.nonlinear, c.toNonlinear != c.backHalfway);
        std::printf("[tank] %s: largest step %.3g faded, %.3g instant; ringing itself %.3g\n", c.name,
                    stepFaded, stepInstant, ringing);
        EXPECT_LT(stepFaded, 1.5 * ringing);
        if (c.instantSteps) {
            EXPECT_GT(stepInstant, 2 * ringing) << "the case must show the step of an instant switch";
        }
    }
}

}  // namespace
