// Small device functions for exercising the solver.
#pragma once

#include <cmath>

#include "dk/net.h"

namespace z60test {

enum TestKind { DIODES = 1, LINEAR = 2, COUPLED = 3, CLIPPER = 4 };

struct DiodePrm {
    double is = 1e-12, vt = 0.026;
};

// A linear port i = k v that reports the slope j to the solver (j != k gives
// a deliberately wrong Jacobian); counts its evaluations.
struct LinearPrm {
    double k = 0, j = 0;
    int* calls = nullptr;
};

// A dead band on each port: no current and a zero slope while |v| < level
// (or a reported slope of leak there), a conductance g beyond; the ports do
// not interact.
struct ClipperPrm {
    double level = 1, g = 1e-2, leak = 0;
};

// Antiparallel diodes: i = 2 is sinh(v / vt), linear beyond |v / vt| = 40.
inline void testDevFn(const dk::Dev& d, const double* v, double* i, double* jac) {
    if (d.kind == DIODES) {
        const auto* p = static_cast<const DiodePrm*>(d.prm);
        const double a = v[0] / p->vt, A = 40;
        auto E = [A](double x) { return x <= A ? std::exp(x) : std::exp(A) * (1 + x - A); };
        auto dE = [A](double x) { return std::exp(x <= A ? x : A); };
        i[0] = p->is * (E(a) - E(-a));
        jac[0] = p->is * (dE(a) + dE(-a)) / p->vt;
        return;
    }
    if (d.kind == COUPLED) {  // two diode ports joined by a conductance
        const auto* p = static_cast<const DiodePrm*>(d.prm);
        const double gc = 1e-3;
        for (int r = 0; r < 2; ++r) {
            const double a = v[r] / p->vt, o = v[1 - r];
            const double e = std::exp(std::fmin(std::fabs(a), 40.0));
            i[r] = p->is * std::copysign(e - 1, a) + gc * (v[r] - o);
            jac[r * 2 + r] = p->is * e / p->vt + gc;
            jac[r * 2 + 1 - r] = -gc;
        }
        return;
    }
    if (d.kind == CLIPPER) {
        const auto* p = static_cast<const ClipperPrm*>(d.prm);
        for (int r = 0; r < d.np; ++r) {
            const double over = std::fabs(v[r]) - p->level;
            i[r] = over > 0 ? p->g * std::copysign(over, v[r]) : 0;
            for (int c = 0; c < d.np; ++c) jac[r * d.np + c] = r != c ? 0 : over > 0 ? p->g : p->leak;
        }
        return;
    }
    const auto* p = static_cast<const LinearPrm*>(d.prm);
    if (p->calls) ++*p->calls;
    for (int r = 0; r < d.np; ++r) {
        i[r] = p->k * v[r];
        for (int c = 0; c < d.np; ++c) jac[r * d.np + c] = r == c ? p->j : 0;
    }
}

}  // namespace z60test
