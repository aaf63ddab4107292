// The amplifier's device equations: op-amp clamps, diode pairs and the JFET.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "amp/devices.h"
#include "dk/runner.h"

namespace {

using z60::devFn;

// Checks the currents and slopes devFn gives for clamps, diodes and JFETs: against closed-form
// values, then finite differences, and last against devsFn, which takes a list of devices in one
// call. All but the list test go through eval, which returns an Eval: i holds one current per port
// and j the slopes row by row, so with two ports j[2] is the slope of i[1] over the first voltage.
// With one port the tests read only i[0] and j[0]. The list test calls both functions directly,
// because its devices sit at different ports.
struct Eval {
    double i[2] = {};
    double j[4] = {};
};

// prm is untyped, so the caller must match it to kind: a Clamp or Diode record with np 1, a Jfet
// with np 2. An output left at NaN fails any EXPECT_NEAR that reads it, where a zero could pass
// unnoticed.
Eval eval(int kind, const void* prm, int np, double v0, double v1 = 0) {
    dk::Dev d;
    d.kind = kind;
    d.np = np;
    d.prm = prm;
    double v[2] = {v0, v1};
    Eval e;
    // Poison the outputs: the function must write every entry.
    for (double& x : e.i) x = NAN;
    for (double& x : e.j) x = NAN;
    devFn(d, v, e.i, e.j);
    return e;
}

TEST(DevicesClamp, CurrentsAndSlopesAtTheLevelAndBeyond) {
    gk::Clamp c{13.5};
    struct Case {
        double v, i, j;
    } cases[] = {
        {0, 0, 0},
        {13.5, 20 * std::log(2.0), 5000},
        {-13.5, -20 * std::log(2.0), 5000},
        {14, 5000, 1e4},
        {-14, -5000, 1e4},
        {1e6, 20 * (1e6 - 13.5) / 0.002, 1e4},  // far outside: still a finite resistor
    };
    for (int kind : {z60::DEV_CLAMP, z60::DEV_CLAMP_IN, z60::DEV_CLAMP_DRV}) {
        for (const Case& k : cases) {
            Eval e = eval(kind, &c, 1, k.v);
            EXPECT_NEAR(e.i[0], k.i, 1e-9 * std::abs(k.i) + 1e-12) << "kind " << kind << " v " << k.v;
            EXPECT_NEAR(e.j[0], k.j, 1e-9 * k.j + 1e-12) << "kind " << kind << " v " << k.v;
        }
    }
    // Inside the swing the clamp draws practically nothing.
    Eval e = eval(z60::DEV_CLAMP, &c, 1, 13.4);
    EXPECT_LT(std::abs(e.i[0]), 1e-15);
    // Where the quiet return ends, the softplus it stands for is as small.
    for (double v : {13.5 - z60::CLAMP_QUIET, -(13.5 - z60::CLAMP_QUIET)}) {
        Eval q = eval(z60::DEV_CLAMP, &c, 1, v);
        EXPECT_LT(std::abs(q.i[0]), 1e-15) << v;
        EXPECT_LT(q.j[0], 1e-11) << v;
    }
    // The level comes from the record.
    gk::Clamp c11{11};
    EXPECT_NEAR(eval(z60::DEV_CLAMP_IN, &c11, 1, 11.5).i[0], 5000, 1e-9);
}

// The devices' exponential against long-double exp: relative error over the
// whole range (below DBL_MIN plus a step of the subnormals' grid) and the
// edges.
TEST(DevicesExp, BoundedErrorOverItsWholeRange) {
    const double REL = 1e-15;
    auto check = [&](double x) {
        const long double ref = std::exp(static_cast<long double>(x));
        const double y = z60::devExp(x);
        const long double err = std::fabs(static_cast<long double>(y) - ref);
        // Below DBL_MIN the result also rounds to the subnormals' coarser grid.
        const double grid = ref < DBL_MIN ? std::numeric_limits<double>::denorm_min() : 0;
        EXPECT_LE(err, REL * ref + grid) << "x " << x;
    };
    // A dense sweep from below the smallest subnormal to the overflow, and
    // the device arguments in finer steps.
    const int N = 400000;
    for (int k = 0; k <= N; ++k) check(-745.1 + (709.78 + 745.1) * k / N);
    for (int k = 0; k <= N; ++k) check(-45 + 90.0 * k / N);
    // Around the points where the rounding to a multiple of ln2/32 changes,
    // a few ulps either side.
    const double step = std::log(2.0) / 32;
    for (int n = -34400; n <= 32760; n += 37) {
        double x = (n + 0.5) * step;
        for (int u = 0; u < 3; ++u) x = std::nextafter(x, -INFINITY);
        for (int u = 0; u < 6; ++u, x = std::nextafter(x, INFINITY)) check(x);
    }

    const double inf = INFINITY, big = DBL_MAX;
    struct Case {
        double x, want;
    } edges[] = {
        {0, 1},  {-0.0, 1}, {1e-300, 1},  {-1e-300, 1},   {inf, inf},  {-inf, 0},
        {big, inf}, {-big, 0}, {1e300, inf}, {-1e300, 0}, {709.79, inf}, {-745.2, 0},
        {-745.1, std::numeric_limits<double>::denorm_min()},
    };
    for (const Case& c : edges) EXPECT_EQ(z60::devExp(c.x), c.want) << "x " << c.x;
    EXPECT_TRUE(std::isfinite(z60::devExp(709.78)));
    EXPECT_TRUE(std::isnan(z60::devExp(NAN)));
    EXPECT_TRUE(std::isnan(z60::devExp(-NAN)));
}

// Across the corner, where softplus is neither 0 nor linear, the current and
// slope follow the softplus and the logistic function (long double).
TEST(DevicesClamp, CornerFollowsTheSoftplus) {
    gk::Clamp c{13.5};
    auto softplus = [](long double x) { return std::log1p(std::exp(x)); };
    auto logistic = [](long double x) { return 1 / (1 + std::exp(-x)); };
    const int N = 20000;
    for (int side : {1, -1}) {
        for (int k = 0; k <= N; ++k) {
            // a = (v - L) / Vk from -41 to 36: both ends' shortcuts and all between.
            const double v = side * (c.level + z60::CLAMP_KNEE * (-41 + 77.0 * k / N));
            const double a = (v - c.level) / z60::CLAMP_KNEE, b = (-v - c.level) / z60::CLAMP_KNEE;
            const long double i = (z60::CLAMP_KNEE / z60::CLAMP_RON) * (softplus(a) - softplus(b));
            const long double j = (logistic(a) + logistic(b)) / z60::CLAMP_RON;
            Eval e = eval(z60::DEV_CLAMP, &c, 1, v);
            EXPECT_NEAR(e.i[0], i, 1e-13 * std::fabs(i) + 1e-15) << "v " << v;
            EXPECT_NEAR(e.j[0], j, 1e-13 * j + 1e-12) << "v " << v;
        }
    }
}

TEST(DevicesDiode, OriginAndLinearContinuation) {
    z60::Diode d{2.5e-9, 0.045};
    Eval e0 = eval(z60::DEV_DIODE, &d, 1, 0);
    EXPECT_EQ(e0.i[0], 0);
    EXPECT_DOUBLE_EQ(e0.j[0], 2 * 2.5e-9 / 0.045);

    // Below the limit: 2 Is sinh(v/Vt).
    double v = 0.5;
    Eval e = eval(z60::DEV_DIODE, &d, 1, v);
    EXPECT_NEAR(e.i[0], 2 * d.is * std::sinh(v / d.vt), 1e-12 * e.i[0]);
    EXPECT_NEAR(e.j[0], 2 * d.is * std::cosh(v / d.vt) / d.vt, 1e-12 * e.j[0]);

    // Above 15 Vt: the exponential continues along its tangent.
    const double e15 = 3269017.3724721107;
    // The limit is 15 * 0.045 = 0.675 V, so all three voltages lie on the tangent. At 1e4 V the
    // exponent would be about 222222, far beyond what a double's exp can hold, hence the
    // finiteness check below.
    for (double vv : {1.0, 10.0, 1e4}) {
        double a = vv / d.vt;
        Eval p = eval(z60::DEV_DIODE, &d, 1, vv);
        Eval n = eval(z60::DEV_DIODE, &d, 1, -vv);
        // e15 is exp(15). Only the growing exponential is replaced by its tangent; the opposite
        // diode's exp(-a) stays as it is.
        EXPECT_NEAR(p.i[0], d.is * (e15 * (1 + a - 15) - std::exp(-a)), 1e-12 * p.i[0]);
        EXPECT_NEAR(p.j[0], d.is * (e15 + std::exp(-a)) / d.vt, 1e-12 * p.j[0]);
        EXPECT_DOUBLE_EQ(n.i[0], -p.i[0]);
        EXPECT_DOUBLE_EQ(n.j[0], p.j[0]);
        EXPECT_TRUE(std::isfinite(p.i[0]));
    }
    // Continuous at the limit.
    double vl = 15 * d.vt;
    // The two points are about 1.4e-12 V apart and the slope there is about 0.18 A/V, so a
    // continuous curve differs by some 2.5e-13 A, while a step at the joint would exceed the
    // tolerance.
    EXPECT_NEAR(eval(z60::DEV_DIODE, &d, 1, vl * (1 + 1e-12)).i[0],
                eval(z60::DEV_DIODE, &d, 1, vl * (1 - 1e-12)).i[0], 1e-9);
}

TEST(DevicesJfet, OperatingRegions) {
    z60::Jfet f{0.004, -2, 0.02};
    // The first parameter over the square of the second. In saturation at vgs 0 and vds 5 the
    // drive is 0 + 2 = 2, so the current is 0.001 * 2 * 2 * (1 + 0.02 * 5) = 0.0044. In triode at
    // vds 1 the square becomes vds * (2 * 2 - vds) = 3; at the boundary both forms give 1.
    const double beta = 0.004 / 4;
    struct Case {
        const char* what;
        double vgs, vds, id, gm, gds;
    } cases[] = {
        {"saturation", 0, 5, 0.0044, 0.0044, 80e-6},
        {"saturation, biased", -1, 5, beta * 1 * 1.1, 2 * beta * 1 * 1.1, 0.02 * beta},
        {"triode", 0, 1, beta * 3 * 1.02, 2 * beta * 1 * 1.02, 2 * beta * 1 * 1.02 + 0.02 * beta * 3},
        {"boundary", -1, 1, beta * 1.02, 2 * beta * 1.02, 0.02 * beta},
        {"pinched off", -2, 5, 0, 0, 0},
        {"far below pinch-off", -10, 5, 0, 0, 0},
        {"zero drain voltage", 0, 0, 0, 0, 2 * beta * 2},
    };
    for (const Case& c : cases) {
        Eval e = eval(z60::DEV_JFET, &f, 2, c.vgs, c.vds);
        EXPECT_NEAR(e.i[1], c.id, 1e-12) << c.what;
        EXPECT_NEAR(e.j[2], c.gm, 1e-12) << c.what;
        EXPECT_NEAR(e.j[3], c.gds, 1e-12) << c.what;
        EXPECT_EQ(e.j[1], 0) << c.what;  // the gate current ignores vds
        EXPECT_NEAR(e.i[0], 1e-12 * (std::exp(c.vgs / 0.03) - 1), 1e-25) << c.what;
    }
}

TEST(DevicesJfet, ReversedDrainMirrors) {
    z60::Jfet f{0.004, -2, 0.02};
    for (double vgs : {-1.5, -0.5, 0.0}) {
        for (double vds : {0.3, 1.0, 4.0}) {
            Eval r = eval(z60::DEV_JFET, &f, 2, vgs, -vds);
            // With the drain below the source the two ends swap roles, so the controlling voltage
            // is measured from the other end: vgs -0.5 with vds -1 mirrors vgs 0.5 with vds 1. The
            // gate currents are not compared, since they follow the differing vgs.
            Eval m = eval(z60::DEV_JFET, &f, 2, vgs + vds, vds);
            EXPECT_DOUBLE_EQ(r.i[1], -m.i[1]) << vgs << " " << vds;
        }
    }
}

TEST(DevicesJfet, GateDiodeContinuesLinearly) {
    z60::Jfet f{0.004, -2, 0.02};
    // This is exp(22), the value where the gate exponential turns into its tangent, at 22 * 0.03 =
    // 0.66 V. Both voltages tested lie above it.
    const double e22 = 3584912846.131592;
    for (double vgs : {1.0, 100.0}) {
        double g = vgs / 0.03;
        Eval e = eval(z60::DEV_JFET, &f, 2, vgs, 5);
        EXPECT_NEAR(e.i[0], 1e-12 * (e22 * (1 + g - 22) - 1), 1e-12 * std::abs(e.i[0]));
        EXPECT_NEAR(e.j[0], 1e-12 * e22 / 0.03, 1e-12 * e.j[0]);
    }
    // Any unknown kind is a JFET.
    Eval u = eval(9, &f, 2, 0, 5);
    EXPECT_NEAR(u.i[1], 0.0044, 1e-12);
}

// A NaN voltage gives a NaN current in every kind (the engine tests for it).
TEST(DevicesNaN, PropagatesThroughEveryKind) {
    gk::Clamp c{13.5};
    z60::Diode d{2.5e-9, 0.045};
    z60::Jfet f{0.004, -2, 0.02};
    EXPECT_TRUE(std::isnan(eval(z60::DEV_CLAMP, &c, 1, NAN).i[0]));
    EXPECT_TRUE(std::isnan(eval(z60::DEV_DIODE, &d, 1, NAN).i[0]));
    EXPECT_TRUE(std::isnan(eval(z60::DEV_JFET, &f, 2, NAN, 5).i[0]));
    EXPECT_TRUE(std::isnan(eval(z60::DEV_JFET, &f, 2, 0, NAN).i[1]));
}

// Central differences against the analytic Jacobian, across every region
// and both sides of each continuation point.
TEST(DevicesJacobian, MatchesFiniteDifferences) {
    gk::Clamp c{13.5};
    z60::Diode d{2.5e-9, 0.045};
    z60::Jfet f{0.004, -2, 0.02};
    struct Pt {
        int kind;
        const void* prm;
        int np;
        double v0, v1;
    };
    std::vector<Pt> pts;
    for (double v : {-14.0, -13.51, -13.5, -13.499, 0.0, 5.0, 13.49, 13.5, 13.503, 13.6, 20.0})
        pts.push_back({z60::DEV_CLAMP, &c, 1, v, 0});
    // 0.674 and 0.676 straddle the diode's 0.675 V limit.
    for (double v : {-1.0, -0.3, 0.0, 0.1, 0.3, 0.6, 0.674, 0.676, 0.8, 3.0})
        pts.push_back({z60::DEV_DIODE, &d, 1, v, 0});
    // 0.65 and 0.67 straddle the gate's 0.66 V limit, and negative vds exercises the mirrored
    // drain.
    for (double vgs : {-2.5, -1.7, -1.0, 0.0, 0.3, 0.65, 0.67, 2.0})
        for (double vds : {-3.0, -0.7, -0.2, 0.2, 0.7, 1.3, 3.0, 8.0})
            pts.push_back({z60::DEV_JFET, &f, 2, vgs, vds});
    for (const Pt& p : pts) {
        Eval e = eval(p.kind, p.prm, p.np, p.v0, p.v1);
        for (int col = 0; col < p.np; ++col) {
            // Small against the narrowest feature, the clamp's 0.002 V knee, yet large enough that
            // the difference of two currents is not lost in rounding.
            double h = 1e-7;
            double vp[2] = {p.v0, p.v1}, vm[2] = {p.v0, p.v1};
            vp[col] += h;
            vm[col] -= h;
            Eval ep = eval(p.kind, p.prm, p.np, vp[0], vp[1]);
            Eval em = eval(p.kind, p.prm, p.np, vm[0], vm[1]);
            for (int row = 0; row < p.np; ++row) {
                double fd = (ep.i[row] - em.i[row]) / (2 * h);
                double an = e.j[row * p.np + col];
                // The 1e-9 floor stops the relative tolerance from collapsing where both slopes
                // are almost zero, as for a clamp at 0 V.
                double scale = std::max({std::abs(fd), std::abs(an), 1e-9});
                EXPECT_NEAR(an, fd, 1e-4 * scale)
                    << "kind " << p.kind << " v " << p.v0 << "," << p.v1 << " d i" << row << "/d v" << col;
            }
        }
    }
}

// The list form gives, bit for bit, what the one-device function gives, for
// every kind, region and non-finite voltage, with the Jacobian rows spread
// JROW apart at each device's port and nothing else written.
TEST(DevicesList, EqualsTheOneDeviceFunction) {
    gk::Clamp c{13.5};
    z60::Diode d{2.5e-9, 0.045};
    z60::Jfet f{0.004, -2, 0.02};
    // Both sides of the gate's (0.66 V) and the diode's (0.675 V)
    // continuation and of the clamp's quiet edge (13.42 V) and rails.
    const double volts[] = {0.0,   -0.0,   1e-3,  -0.3, 0.6,   0.659, 0.661, 0.675, 0.676,
                            3.0,   -13.42, -13.5, 13.419, 13.42, 13.421, 13.5,  13.6,  20.0,
                            -1e6,  1e6,    NAN,   INFINITY, -INFINITY};
    // Devices of every kind, one and two ports, at shuffled ports 0 .. 8.
    std::vector<dk::Dev> devs;
    auto add = [&](int kind, const void* prm, int port, int np) {
        dk::Dev dv;
        dv.kind = kind;
        dv.prm = prm;
        dv.port = port;
        dv.np = np;
        devs.push_back(dv);
    };
    add(z60::DEV_JFET, &f, 3, 2);
    add(z60::DEV_CLAMP, &c, 0, 1);
    add(z60::DEV_DIODE, &d, 6, 1);
    add(z60::DEV_CLAMP_IN, &c, 2, 1);
    add(z60::DEV_CLAMP_DRV, &c, 1, 1);
    add(z60::DEV_JFET, &f, 7, 2);
    add(z60::DEV_DIODE, &d, 5, 1);
    const int np = 9;
    const std::vector<int> list = {0, 1, 2, 3, 4, 5, 6};
    auto same = [](double a, double b) {
        return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
    };
    const int nv = sizeof volts / sizeof volts[0];
    for (int a = 0; a < nv; ++a) {
        for (int b = 0; b < nv; b += 3) {
            std::vector<double> v(np), i(np, 7.0), J(np * dk::JROW, 7.0);
            for (int p = 0; p < np; ++p) v[p] = volts[(a + b * p) % nv];
            z60::devsFn(devs.data(), list.data(), static_cast<int>(list.size()), v.data(),
                        i.data(), J.data());
            std::vector<double> i1(np, 7.0), J1(np * dk::JROW, 7.0);
            for (const dk::Dev& dv : devs) {
                double jac[4];
                z60::devFn(dv, &v[dv.port], &i1[dv.port], jac);
                for (int r = 0; r < dv.np; ++r)
                    for (int col = 0; col < dv.np; ++col)
                        J1[(dv.port + r) * dk::JROW + col] = jac[r * dv.np + col];
            }
            for (int p = 0; p < np; ++p) {
                EXPECT_TRUE(same(i[p], i1[p])) << "port " << p << " v " << v[p];
                for (int col = 0; col < dk::JROW; ++col)
                    EXPECT_TRUE(same(J[p * dk::JROW + col], J1[p * dk::JROW + col]))
                        << "port " << p << " col " << col << " v " << v[p];
            }
        }
    }
}

}  // namespace
