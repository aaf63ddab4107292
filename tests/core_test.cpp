// The circuit core: preset operating point, settling, setting changes, copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "amp/build.h"
#include "amp/core.h"

namespace {

TEST(Core, InitPresetsTheFetOperatingPoint) {
    z60::Core c;
    c.init(96000, z60::DEFAULT_PARTS, z60::Setting{});
    EXPECT_NEAR(c.vDrain, 8.84, 1e-9);
    // The JFET's ports carry gate-source = -S and drain-source = D - S.
    const int jp = c.built.jfetPort;
    EXPECT_NEAR(c.runner.st.v[jp], -1.0, 1e-9);
    EXPECT_NEAR(c.runner.st.v[jp + 1], 8.84 - 1.0, 1e-9);
    EXPECT_EQ(c.runner.st.vprev, c.runner.st.v);
    // A capacitor from vdd to ground holds 14.44 V with zero current.
    bool found = false;
    const int vdd = c.net.names.at("vdd");
    for (size_t k = 0; k < c.net.cs.size(); ++k)
        if (c.net.cs[k].a == vdd && c.net.cs[k].b == 0) {
            EXPECT_NEAR(c.runner.st.x[k], -c.runner.sys.capG[k] * 14.44,
                        1e-9 * c.runner.sys.capG[k]);
            found = true;
        }
    EXPECT_TRUE(found) << "no capacitor from vdd to ground";
}

TEST(Core, SettlingMovesTheFetToItsTrueOperatingPoint) {
    z60::Core c;
    c.init(48000, z60::DEFAULT_PARTS, z60::Setting{});
    c.settle(0.5);
    // With channel-length modulation the stage settles slightly lower than the preset.
    EXPECT_GT(c.vDrain, 8.4);
    EXPECT_LT(c.vDrain, 8.84);
    EXPECT_EQ(c.runner.st.fails, 0);
    double y[12];
    c.step(0, y);
    for (double v : y) EXPECT_TRUE(std::isfinite(v));
    EXPECT_NEAR(y[0], 0, 1e-3);  // the audio path rests at 0 V
}

TEST(Core, SettleCountsAndAbort) {
    // A twin core stepped by hand the expected number of times must end in
    // the same state.
    struct Case {
        double seconds;
        bool abort;
        long samples;
    };
    for (const Case& k : {Case{0.5, false, 48001}, Case{0, false, 1}, Case{0.5, true, 0}}) {
        z60::Core c;
        c.init(96000, z60::DEFAULT_PARTS, z60::Setting{});
        const double preset = c.vDrain;
        std::atomic<bool> abort{k.abort};
        z60::Core twin = c;
        c.settle(k.seconds, &abort);
        double y[12];
        for (long s = 0; s < k.samples; ++s) twin.step(0, y);
        EXPECT_EQ(c.runner.st.x, twin.runner.st.x) << k.seconds << (k.abort ? " aborted" : "");
        if (k.abort) {
            EXPECT_EQ(c.vDrain, preset);
        }
    }
}

TEST(Core, ApplyWithTheSameSettingKeepsTheState) {
    z60::Core c;
    c.init(48000, z60::DEFAULT_PARTS, z60::Setting{});
    c.settle(0.05);
    double y[12];
    for (int k = 0; k < 100; ++k) c.step(0.1 * std::sin(k * 0.1), y);
    const auto x = c.runner.st.x, v = c.runner.st.v, i = c.runner.st.i;
    c.apply(c.setting);
    EXPECT_EQ(c.runner.st.x, x);
    EXPECT_EQ(c.runner.st.v, v);
    EXPECT_EQ(c.runner.st.i, i);
    EXPECT_EQ(c.runner.cfg.maxStep, 8);
    EXPECT_EQ(c.compiler.nInc, 1u);  // same netlist: the incremental path
}

TEST(Core, LinearTankHasNoBackEmfNode) {
    z60::Setting s;
    s.tankLinear = true;
    z60::Core c;
    c.init(48000, z60::DEFAULT_PARTS, s);
    EXPECT_EQ(c.net.names.count("Lb"), 0u);
    EXPECT_FALSE(c.tank.nonlinear);
    z60::Core n;
    n.init(48000, z60::DEFAULT_PARTS, z60::Setting{});
    EXPECT_EQ(n.net.names.count("Lb"), 1u);
    EXPECT_TRUE(n.tank.nonlinear);
}

TEST(Core, CopiesAreIndependentOfTheirSource) {
    auto src = std::make_unique<z60::Core>();
    src->init(48000, z60::DEFAULT_PARTS, z60::Setting{});
    src->settle(0.02);
    z60::Core copy = *src;
    for (const dk::Dev& d : copy.runner.devs) {
        const char* lo = reinterpret_cast<const char*>(&copy.built);
        const char* p = static_cast<const char*>(d.prm);
        EXPECT_TRUE(p >= lo && p < lo + sizeof copy.built) << "device of kind " << d.kind;
    }
    EXPECT_EQ(copy.compiler.nFull, 1u);  // the source's compiler, its cache replayed
    z60::Core twin = *src;
    src.reset();
    double a[12], b[12];
    for (int k = 0; k < 200; ++k) {
        copy.step(0.2 * std::sin(k * 0.05), a);
        twin.step(0.2 * std::sin(k * 0.05), b);
    }
    for (int k = 0; k < 12; ++k) EXPECT_EQ(a[k], b[k]);
}

}  // namespace

namespace {

TEST(Core, RebuildsMatchAFreshBuildAndKnobStepsAllocateNothing) {
    z60::Core c;
    c.init(48000, z60::DEFAULT_PARTS, z60::Setting{});
    z60::Setting s = c.setting;
    auto fresh = [](const z60::Setting& st) {
        z60::Built b;
        z60::buildInto(b, z60::DEFAULT_PARTS, st);
        return b.net;
    };
    // Knob steps, a switch, the tank mode (another topology) and back.
    for (int k = 0; k < 6; ++k) {
        s.volA += 0.01;
        s.trebleB -= 0.02;
        if (k == 2) s.chanB = true;
        if (k == 3) s.tankLinear = true;
        if (k == 4) s.tankLinear = false;
        c.jump(s);  // the circuit's variant at once (apply keeps the back-EMF while the tank fades)
        EXPECT_EQ(c.net, fresh(s)) << "step " << k;
        EXPECT_EQ(c.built.net, c.net);
    }
    for (int k = 0; k < 2; ++k) {  // the first steps size the compiler's working storage
        s.gainB += 0.01;
        c.apply(s);
    }
    // Knob steps and pull switches between them (the switches' base inverse
    // is made at the first), on the core and on a copy of it.
    z60::Core copy = c;
    const uint64_t copyBase = copy.compiler.nBase, copyLow = copy.compiler.nLow;
    z60test::startCounting();
    for (int k = 0; k < 20; ++k) {
        s.gainB += 0.005;
        s.eqFreq -= 0.003;
        if (k % 6 == 5) s.brightB = !s.brightB;
        if (k == 8) s.fatB = !s.fatB;
        c.apply(s);
    }
    // The copy's first knob step makes the operators of its inverse for the
    // low-rank compiles, in the room its copied compiler holds.
    z60::Setting t = copy.setting;
    t.gainB += 0.005;
    copy.apply(t);
    s.fatB = !s.fatB;
    copy.apply(s);
    EXPECT_EQ(z60test::stopCounting(), 0);
    EXPECT_GT(c.compiler.nBase, copyBase + 2);
    EXPECT_EQ(copy.compiler.nBase, copyBase + 1);
    EXPECT_GT(c.compiler.nLow, 10u);
    EXPECT_GT(copy.compiler.nLow, copyLow);
}

// A core on channel B at 48 kHz whose compiler meets knob steps by the
// low-rank correction (maxLow LOW_ROOM) or by updates of its inverse (0);
// returns the setting it was made at.
z60::Setting initOnPath(z60::Core& c, int maxLow) {
    z60::Setting s;
    s.chanB = true;
    c.init(48000, z60::DEFAULT_PARTS, s);
    c.compiler.maxLow = maxLow;
    return s;
}

// Glides of two knobs over most of their travel and back: each step a
// low-rank compile from the one inverse of the first compile, or (maxLow 0)
// an update of the inverse with a full compile after sixteen. Measured
// against a full compile of the same netlist at every step, block by block
// relative to the block's largest entry (this circuit's smallest entries
// carry the full compile's own rounding, some 1e-8 of the largest).
TEST(Core, LongGlidesAgreeWithAFullCompile) {
    for (int maxLow : {dk::Compiler::LOW_ROOM, 0}) {
        SCOPED_TRACE("maxLow " + std::to_string(maxLow));
        z60::Core c;
        z60::Setting s = initOnPath(c, maxLow);
        double worst = 0;
        for (int k = 0; k < 200; ++k) {
            const double x = k < 100 ? 0.02 + 0.0096 * k : 0.98 - 0.0096 * (k - 100);
            s.gainB = x;
            s.trebleB = 1 - x;
            c.apply(s);
            const dk::Sys full = dk::Compiler{}.compile(c.net, c.sr);
            ASSERT_TRUE(full.ok);
            const dk::Sys& a = c.runner.sys;
            for (auto m : {&dk::Sys::Bx, &dk::Sys::Bu, &dk::Sys::Bi, &dk::Sys::Px, &dk::Sys::Pu,
                           &dk::Sys::Pi, &dk::Sys::Yx, &dk::Sys::Yu, &dk::Sys::Yi}) {
                const std::vector<double>&got = (a.*m).d, &want = (full.*m).d;
                ASSERT_EQ(got.size(), want.size());
                double big = 0, diff = 0;
                for (size_t e = 0; e < want.size(); ++e) {
                    big = std::max(big, std::fabs(want[e]));
                    diff = std::max(diff, std::fabs(got[e] - want[e]));
                }
                if (big > 0) worst = std::max(worst, diff / big);
            }
        }
        EXPECT_LT(worst, 1e-11);
        if (maxLow > 0) {
            EXPECT_EQ(c.compiler.nFull, 1u);
            EXPECT_GT(c.compiler.nLow, 190u);
        }
        std::printf("core glides (maxLow %d), worst difference from a full compile: %.3g "
                    "of the largest entry\n", maxLow, worst);
    }
}

}  // namespace

namespace {

// A copy replays its source's cached full compile instead of compiling
// afresh; it must then run exactly as a copy that compiled afresh does,
// through knob steps past the next full compile. A source whose cache has
// taken updates since is compiled afresh.
TEST(Core, CopiesRunExactlyAsIfCompiledAfresh) {
    for (int updates : {0, 3}) {
        SCOPED_TRACE(std::to_string(updates) + " updates in the source's cache");
        z60::Core src;
        z60::Setting s;
        s.chanB = true;
        src.init(48000, z60::DEFAULT_PARTS, s);
        src.settle(0.01);
        for (int k = 0; k < updates; ++k) {
            s.gainB += 0.01;
            src.apply(s);
        }
        z60::Core copy = src;
        z60::Core fresh = src;
        fresh.compiler = dk::Compiler{};
        fresh.apply(fresh.setting);
        EXPECT_EQ(copy.compiler.since, fresh.compiler.since);
        double a[12], b[12];
        for (int k = 0; k < 40 * 64; ++k) {
            if (k % 64 == 0) {  // a glide step: 40 of them, two full compiles
                s.gainB += 0.004;
                s.trebleB -= 0.003;
                copy.apply(s);
                fresh.apply(s);
            }
            copy.step(0.3 * std::sin(k * 0.03), a);
            fresh.step(0.3 * std::sin(k * 0.03), b);
            for (int j = 0; j < 12; ++j) ASSERT_EQ(a[j], b[j]) << "sample " << k << " output " << j;
        }
    }
}

}  // namespace

namespace {

// Every control rewritten in place gives the netlist a rebuild gives: each
// knob to both ends and back inside, each switch, the pot law, and the
// changes of topology that rebuild (the Low jack, the tank mode).
TEST(Core, EveryControlChangeGivesTheNetlistOfARebuild) {
    using S = z60::Setting;
    const auto fresh = [](const S& st) {
        z60::Built b;
        z60::buildInto(b, z60::DEFAULT_PARTS, st);
        return b.net;
    };
    double S::*const knobs[] = {&S::volA,  &S::trebleA, &S::middleA, &S::bassA,   &S::gainB,
                                &S::masterB, &S::trebleB, &S::middleB, &S::bassB, &S::eqLevel,
                                &S::eqQ,   &S::eqFreq,  &S::reverb};
    bool S::*const flags[] = {&S::fatA, &S::brightA, &S::fatB,     &S::brightB,
                              &S::chanB, &S::jackLow, &S::tankLinear};
    z60::Core c;
    c.init(48000, z60::DEFAULT_PARTS, S{});
    S s = c.setting;
    const auto check = [&](const char* what) {
        c.jump(s);  // the circuit's variant at once (apply keeps the back-EMF while the tank fades)
        ASSERT_TRUE(c.runner.sys.ok) << what;
        EXPECT_EQ(c.net, fresh(s)) << what;
        EXPECT_EQ(c.built.net, c.net) << what;
    };
    for (auto k : knobs)
        for (double x : {0.0, 1.0, 0.37}) {
            s.*k = x;
            check("knob");
        }
    for (auto f : flags)
        for (int k = 0; k < 2; ++k) {
            s.*f = !(s.*f);
            check("switch");
        }
    for (int taper : {1, 2, 0}) {
        s.taper = taper;
        check("pot law");
    }
    // Several at once, across a rebuild.
    s.gainB = 0.9;
    s.eqLevel = 0.1;
    s.brightB = true;
    s.tankLinear = true;
    check("several with the tank mode");
    s.gainB = 0.2;
    s.taper = 2;
    s.chanB = !s.chanB;
    check("several after the rebuild");
}

}  // namespace

namespace {

// Turning the tank linear keeps the drive coil wired to the back-EMF while
// the nonlinear variant fades out (its back-EMF fading with it, to exactly
// 0), and the next apply after the crossfade gives the linear circuit; back
// to nonlinear before that, it simply stays wired.
TEST(Core, BackEmfStaysWiredUntilTheNonlinearTankHasFadedOut) {
    for (bool backHalfway : {false, true}) {
        SCOPED_TRACE(backHalfway ? "back to nonlinear halfway" : "to linear");
        z60::Core c;
        c.init(48000, z60::DEFAULT_PARTS, z60::Setting{});
        double y[12];
        for (int k = 0; k < 4800; ++k) c.step(0.05 * std::sin(k * 0.03), y);  // the tank rings
        z60::Setting s = c.setting;
        s.tankLinear = true;
        c.apply(s);
        EXPECT_TRUE(c.backEmfWired);
        EXPECT_EQ(c.net.names.count("Lb"), 1u);
        EXPECT_FALSE(c.backEmfStale());
        for (int k = 0; k < c.tank.fadeLen; ++k) {
            if (backHalfway && k == c.tank.fadeLen / 2) {
                s.tankLinear = false;
                c.apply(s);
            }
            c.step(0.05 * std::sin(k * 0.03), y);
        }
        EXPECT_EQ(c.tank.fadeLeft, 0);
        EXPECT_EQ(c.backEmfStale(), !backHalfway);
        c.apply(s);
        EXPECT_EQ(c.backEmfWired, backHalfway);
        EXPECT_EQ(c.net.names.count("Lb"), backHalfway ? 1u : 0u);
        if (!backHalfway) {
            EXPECT_EQ(c.tank.backEmf, 0.0);
            z60::Built b;
            z60::buildInto(b, z60::DEFAULT_PARTS, s);
            EXPECT_EQ(c.net, b.net);
        }
    }
}

}  // namespace

namespace {

// The compile writes the runner's dense operators straight from the
// matrices: through knob steps (low-rank compiles, or updates of the inverse
// and full compiles) and a switch they must hold the bits that the
// compressed rows made dense give.
TEST(Core, DenseOperatorsFromTheCompileEqualThoseFromTheCompressedRows) {
    const auto sameBits = [](const dk::AlignedDoubles& a, const dk::AlignedDoubles& b) {
        return a.size() == b.size() &&
               (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
    };
    for (int maxLow : {dk::Compiler::LOW_ROOM, 0}) {
        SCOPED_TRACE("maxLow " + std::to_string(maxLow));
        z60::Core c;
        z60::Setting s = initOnPath(c, maxLow);
        for (int k = 0; k < 30; ++k) {
            SCOPED_TRACE("step " + std::to_string(k));
            if (k == 9) {
                s.brightB = !s.brightB;
            } else {
                s.gainB += 0.01;
                s.trebleB -= 0.005;
            }
            dk::Compiler plain = c.compiler;  // the same cache: the same compile
            plain.dense = false;
            c.apply(s);
            dk::Sys sys;
            plain.compileInto(c.net, c.sr, sys);
            ASSERT_TRUE(sys.ok);
            dk::Runner r;
            r.cfg = c.runner.cfg;
            r.devs = c.runner.devs;
            r.set(sys);
            const dk::Sys& a = c.runner.sys;
            EXPECT_TRUE(a.bxui.dense && a.yxui.dense && a.pxu.dense && a.pi.dense);
            EXPECT_TRUE(sameBits(a.pxu.full, r.sys.pxu.full));
            EXPECT_TRUE(sameBits(a.pi.full, r.sys.pi.full));
            EXPECT_TRUE(sameBits(a.bxui.full, r.sys.bxui.full));
            EXPECT_TRUE(sameBits(a.yxui.full, r.sys.yxui.full));
            EXPECT_EQ(c.runner.plan.bxyRows, r.plan.bxyRows);
            EXPECT_TRUE(sameBits(c.runner.plan.bxy, r.plan.bxy));
            EXPECT_EQ(c.runner.plan.gPi, r.plan.gPi);
        }
        EXPECT_GT(c.compiler.nInc, 0u);
        EXPECT_EQ(c.compiler.nBase, 1u);  // the switch
        if (maxLow > 0)
            EXPECT_EQ(c.compiler.nLow, 29u);  // every knob step
        else
            EXPECT_GT(c.compiler.nFull, 1u);
    }
}

}  // namespace

namespace {

// Every port's residual at the end of a sample, computed afresh from the
// sample's source [x u i]: |v - (Px x + Pu u + Pi i)|, the largest.
double freshResidual(const dk::Runner& r) {
    const dk::Sys& s = r.sys;
    const double* x = r.tmp.xui.data();
    const double* u = x + s.ns;
    const double* i = u + s.nu;
    double worst = 0;
    for (int p = 0; p < s.np; ++p) {
        double vp = 0;
        for (int k = 0; k < s.ns; ++k) vp += s.Px(p, k) * x[k];
        for (int k = 0; k < s.nu; ++k) vp += s.Pu(p, k) * u[k];
        for (int k = 0; k < s.np; ++k) vp += s.Pi(p, k) * i[k];
        worst = std::max(worst, std::fabs(r.st.v[p] - vp));
    }
    return worst;
}

}  // namespace

// A sample the sweeps settle leaves every port within the tolerance of the
// circuit's equations, though the sweeps pass over slots that an earlier
// sweep already found converged: a later slot's change of current must
// bring such a slot back into the next sweep. Loud input on a high-gain
// setting, so that the diodes, the FET and the clamps all change currents.
TEST(Core, SweptSamplesMeetEveryPortsEquation) {
    z60::Core c;
    z60::Setting s;
    s.chanB = true;
    s.gainB = 1;
    s.masterB = 0.9;
    s.reverb = 0.6;
    c.init(48000, z60::DEFAULT_PARTS, s);
    c.settle(0.05);
    double y[12];
    int swept = 0;
    for (int k = 0; k < 4800; ++k) {
        c.step(3 * std::sin(2 * std::numbers::pi * 330 * k / 48000.0), y);
        const dk::Runner& r = c.runner;
        if (r.st.passes >= r.cfg.maxSweeps) continue;  // settled by the joint solve
        ++swept;
        ASSERT_LT(freshResidual(r), 2 * r.cfg.tol) << "sample " << k;
    }
    EXPECT_GT(swept, 4000);
}
