#include "amp/devices.h"

#include <cmath>

#include "dk/runner.h"

namespace z60 {

namespace {

// The exponentials at their continuation points, from the same exponential
// as below them, so that the tangent continues the curve it leaves.
constexpr double DIODE_EXP_AT_LIMIT = devExp(DIODE_EXP_LIMIT);
constexpr double GATE_EXP_AT_LIMIT = devExp(GATE_EXP_LIMIT);

// exp(a) up to a = lim, continued along its tangent above: value and slope;
// elim = exp(lim).
inline void expLin(double a, double lim, double elim, double& e, double& de) {
    if (a <= lim) {
        e = devExp(a);
        de = e;
    } else {
        de = elim;
        e = elim * (1 + a - lim);
    }
}

// ln(1 + y) for 0 <= y <= 1 (NaN passes). Above sqrt2 - 1 it takes ln 2 out
// of 1 + y, so that z = y or (y - 1)/2 lies within [1/sqrt2 - 1, sqrt2 - 1],
// and ln(1 + z) = 2 atanh(s) with s = z / (2 + z), |s| <= 0.1716:
// 2s + s w G(w), w = s^2, G a degree-5 Chebyshev fit (relative error 7e-16).
constexpr double SQRT2_M1 = 0x1.a827999fcef32p-2;
constexpr double LN2 = 0x1.62e42fefa39efp-1;
constexpr double G0 = 0x1.55555555553b8p-1, G1 = 0x1.9999999b86b7cp-2,
                 G2 = 0x1.2492462aa8c89p-2, G3 = 0x1.c71fcd1ced0aep-3,
                 G4 = 0x1.7382d06f0c1dep-3, G5 = 0x1.546adfbbda333p-3;

inline double log1pUnit(double y) {
    const bool high = y > SQRT2_M1;
    const double z = high ? (y - 1) * 0.5 : y;
    const double s = z / (2 + z);
    const double w = s * s;
    const double w2 = w * w;  // G in three short chains, for a shorter latency
    const double G = (G0 + G1 * w) + w2 * ((G2 + G3 * w) + w2 * (G4 + G5 * w));
    const double l = 2 * s + s * w * G;
    return high ? l + LN2 : l;
}

// Where softplus is x itself, or 0, to double precision.
constexpr double SOFTPLUS_LINEAR = 35;
constexpr double SOFTPLUS_ZERO = -40;

// softplus(x) = ln(1 + e^x) and its slope, the logistic function, both from
// y = e^-|x| <= 1: softplus = max(x, 0) + ln(1 + y).
inline void softplus(double x, double& sp, double& sig) {
    if (x > SOFTPLUS_LINEAR) {
        sp = x;
        sig = 1;
    } else if (x < SOFTPLUS_ZERO) {
        sp = 0;
        sig = 0;
    } else {
        const double y = devExp(-std::fabs(x));
        const double l = log1pUnit(y);
        const double r = 1 / (1 + y);
        sp = x > 0 ? x + l : l;
        sig = x > 0 ? r : y * r;
    }
}

// The corner's divisions as products (both reciprocals are exact integers).
constexpr double CLAMP_PER_KNEE = 1 / CLAMP_KNEE;
constexpr double CLAMP_GON = 1 / CLAMP_RON;
static_assert(CLAMP_PER_KNEE == 500 && CLAMP_GON == 10000);

// The clamp at its corner or beyond, a = (v-L)/Vk and b = (-v-L)/Vk. Out of
// line: inlined, its softplus pair cost the device loop registers that the
// common cases (a clamp well inside its rails, the diodes, the JFET) use.
[[gnu::noinline]] void clampCorner(double a, double b, double* i, double* jac) {
    double spa, sa, spb, sb;
    softplus(a, spa, sa);
    softplus(b, spb, sb);
    i[0] = (CLAMP_KNEE / CLAMP_RON) * (spa - spb);
    jac[0] = (sa + sb) * CLAMP_GON;
}

inline void clamp(const gk::Clamp& c, const double* v, double* i, double* jac) {
    // i = (Vk/Rk) (softplus((v-L)/Vk) - softplus((-v-L)/Vk)): ~0 inside +-L,
    // a 0.1 mOhm resistor to +-L outside, the corner rounded over ~Vk.
    // Well inside the rails (most calls) one compare decides; NaN goes on.
    if (std::fabs(v[0]) < c.level - CLAMP_QUIET) {
        i[0] = 0;
        jac[0] = 0;
        return;
    }
    clampCorner((v[0] - c.level) * CLAMP_PER_KNEE, (-v[0] - c.level) * CLAMP_PER_KNEE, i, jac);
}

inline void diodePair(const Diode& p, const double* v, double* i, double* jac) {
    // i = Is (E(v/Vt) - E(-v/Vt)) = 2 Is sinh(v/Vt), linear beyond |v/Vt| = 15.
    double a = v[0] * p.perVt;
    double ep, dp, en, dn;
    if (std::fabs(a) <= DIODE_EXP_LIMIT) {
        // Both sides on their exponential: two exponentials side by side
        // (shorter than one and a division after it).
        ep = dp = devExp(a);
        en = dn = devExp(-a);
    } else {
        expLin(a, DIODE_EXP_LIMIT, DIODE_EXP_AT_LIMIT, ep, dp);
        expLin(-a, DIODE_EXP_LIMIT, DIODE_EXP_AT_LIMIT, en, dn);
    }
    i[0] = p.is * (ep - en);
    jac[0] = p.is * (dp + dn) * p.perVt;
}

// The Jacobian's rows: j0 (gate-source port) and j1 (drain-source port).
inline void jfet(const Jfet& p, const double* v, double* i, double* j0, double* j1) {
    j0[1] = j1[0] = j1[1] = 0;
    // Gate diode, gate to source: ig = 1e-12 (E(vgs/0.03) - 1), linear beyond 22.
    double e, de;
    expLin(v[0] * GATE_PER_VT, GATE_EXP_LIMIT, GATE_EXP_AT_LIMIT, e, de);
    i[0] = GATE_IS * (e - 1);
    j0[0] = GATE_IS * de * GATE_PER_VT;

    // Channel: with vds < 0 drain and source swap roles.
    const bool fwd = v[1] >= 0;
    const double vg = fwd ? v[0] : v[0] - v[1];
    const double vd = fwd ? v[1] : -v[1];
    const double vov = vg - p.vp;
    if (vov <= 0) {  // cut off
        i[1] = 0;
        return;
    }
    const double beta = p.beta;
    const double m = 1 + p.lambda * vd;
    double id, gm, gds;
    if (vov > vd) {
        // Triode: id = beta (2 vov vd - vd^2) (1 + lambda vd).
        double f = beta * (2 * vov * vd - vd * vd);
        id = f * m;
        gm = 2 * beta * vd * m;
        gds = 2 * beta * (vov - vd) * m + p.lambda * f;
    } else {
        // Saturation: id = beta vov^2 (1 + lambda vd).
        double f = beta * vov * vov;
        id = f * m;
        gm = 2 * beta * vov * m;
        gds = p.lambda * f;
    }
    if (fwd) {
        i[1] = id;
        j1[0] = gm;
        j1[1] = gds;
    } else {
        i[1] = -id;
        j1[0] = -gm;
        j1[1] = gm + gds;
    }
}

// One device of any kind: port currents into i, the first port's Jacobian
// row into row0 and the second's (a JFET's drain-source port) into row1.
// Kinds 0, 3 and 4 are clamps, 1 a diode pair, anything else a JFET.
inline void evalKind(const dk::Dev& d, const double* v, double* i, double* row0, double* row1) {
    switch (d.kind) {
        case DEV_CLAMP:
        case DEV_CLAMP_IN:
        case DEV_CLAMP_DRV:
            clamp(*static_cast<const gk::Clamp*>(d.prm), v, i, row0);
            break;
        case DEV_DIODE:
            diodePair(*static_cast<const Diode*>(d.prm), v, i, row0);
            break;
        default:
            jfet(*static_cast<const Jfet*>(d.prm), v, i, row0, row1);
            break;
    }
}

}  // namespace

void devFn(const dk::Dev& d, const double* v, double* i, double* jac) {
    evalKind(d, v, i, jac, jac + 2);  // a JFET's 2 x 2 Jacobian, row-major
}

void devsFn(const dk::Dev* devs, const int* list, int n, const double* v, double* i,
            double* J) {
    for (int k = 0; k < n; ++k) {
        const dk::Dev& d = devs[list[k]];
        const int p = d.port;
        double* row = J + static_cast<size_t>(p) * dk::JROW;
        evalKind(d, v + p, i + p, row, row + dk::JROW);
    }
}

}  // namespace z60
