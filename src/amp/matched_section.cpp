#include "amp/matched_section.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "amp/acoustic.h"

namespace g12t {

namespace {

// The digital section from its poles and the squared magnitude of its
// numerator, B0 phi0 + B1 phi1 + B2 phi2 (phi1 = sin^2(w/2), phi0 = 1 - phi1,
// phi2 = 4 phi0 phi1): W = (sqrt B0 + sqrt B1) / 2, b0 = (W + sqrt(W^2 + B2)) / 2
// (the root taken as 0 when W^2 + B2 is not positive), b1 = (sqrt B0 - sqrt B1) / 2,
// b2 = W - b0.
z60::Iir fromSquares(double a1, double a2, double cb0, double cb1, double cb2) {
    const double r0 = std::sqrt(cb0), r1 = std::sqrt(cb1);
    const double w = 0.5 * (r0 + r1);
    const double disc = w * w + cb2;
    const double b0 = 0.5 * (w + (disc > 0.0 ? std::sqrt(disc) : 0.0));
    z60::Iir f;
    f.n = 2;
    f.b[0] = b0;
    f.b[1] = 0.5 * (r0 - r1);
    f.b[2] = w - b0;
    f.a[0] = 1.0;
    f.a[1] = a1;
    f.a[2] = a2;
    return f;
}

// Weights of B0, B1, B2 (and of A0, A1, A2) at digital frequency w.
struct Phi {
    double p0, p1, p2;
};

Phi phiAt(double w) {
    const double s = std::sin(0.5 * w);
    const double p1 = s * s, p0 = 1.0 - p1;
    return {p0, p1, 4.0 * p0 * p1};
}

// Sections whose pole lies below this fraction of the rate are matched at DC,
// at the pole and at TOP of the rate; from here up they are fitted.
constexpr double NEAR_NYQUIST = 0.2;
// Top of the band the sections follow their prototype in, as a fraction of the rate.
constexpr double TOP = 0.4;
constexpr int FIT_POINTS = 200;

// Section for a prototype of pole frequency f0 and damping zeta whose squared
// magnitude at w = f / f0 is mag2(w), at rate r. Poles by impulse invariance,
// their angle held at or below the Nyquist frequency (no fold-over); the
// numerator is exact at DC and
//   - f0 < NEAR_NYQUIST r: exact at f0 and at TOP r;
//   - otherwise: the least-squares fit of the relative error of the squared
//     magnitude at FIT_POINTS frequencies evenly up to TOP r.
// Above TOP r the section is free, so that a section near or beyond the
// Nyquist frequency still follows its prototype's skirt across the band.
template <class Mag2>
z60::Iir designSection(double f0, double zeta, double r, Mag2 mag2) {
    const double w0 = 2.0 * std::numbers::pi * f0 / r;
    const double e = std::exp(-zeta * w0);
    const double a1 =
        zeta <= 1.0 ? -2.0 * e * std::cos(std::min(w0 * std::sqrt(1.0 - zeta * zeta), std::numbers::pi))
                    : -2.0 * e * std::cosh(w0 * std::sqrt(zeta * zeta - 1.0));
    const double a2 = e * e;
    const double ca0 = (1.0 + a1 + a2) * (1.0 + a1 + a2);
    const double ca1 = (1.0 - a1 + a2) * (1.0 - a1 + a2);
    const double ca2 = -4.0 * a2;
    const auto den = [&](const Phi& p) { return ca0 * p.p0 + ca1 * p.p1 + ca2 * p.p2; };
    const double cb0 = ca0 * mag2(0.0);

    // Two equations in B1 and B2: m (B1, B2) = v.
    double m[2][2] = {}, v[2] = {};
    if (f0 < NEAR_NYQUIST * r) {
        const double f[2] = {f0, TOP * r};
        for (int k = 0; k < 2; ++k) {
            const Phi p = phiAt(2.0 * std::numbers::pi * f[k] / r);
            m[k][0] = p.p1;
            m[k][1] = p.p2;
            v[k] = den(p) * mag2(f[k] / f0) - cb0 * p.p0;
        }
    } else {
        for (int i = 1; i <= FIT_POINTS; ++i) {
            const double f = TOP * r * i / FIT_POINTS;
            const Phi p = phiAt(2.0 * std::numbers::pi * f / r);
            const double t = den(p) * mag2(f / f0);  // the wanted numerator
            const double x[2] = {p.p1 / t, p.p2 / t};
            const double y = 1.0 - cb0 * p.p0 / t;
            for (int a = 0; a < 2; ++a) {
                v[a] += x[a] * y;
                for (int b = 0; b < 2; ++b) m[a][b] += x[a] * x[b];
            }
        }
    }
    const double det = m[0][0] * m[1][1] - m[0][1] * m[1][0];
    const double cb1 = (v[0] * m[1][1] - m[0][1] * v[1]) / det;
    const double cb2 = (m[0][0] * v[1] - v[0] * m[1][0]) / det;
    if (!std::isfinite(cb1) || !std::isfinite(cb2))  // degenerate: the plain match
        return matchedSection(f0, zeta, r, mag2(0.0), mag2(0.5 * r / f0), mag2(1.0));
    return fromSquares(a1, a2, cb0, std::max(cb1, 0.0), cb2);
}

}  // namespace

z60::Iir matchedSection(double f0, double zeta, double r, double m0, double mn, double m1) {
    const double w0 = 2.0 * std::numbers::pi * f0 / r;
    const double e = std::exp(-zeta * w0);
    const double a1 = zeta <= 1.0 ? -2.0 * e * std::cos(w0 * std::sqrt(1.0 - zeta * zeta))
                                  : -2.0 * e * std::cosh(w0 * std::sqrt(zeta * zeta - 1.0));
    const double a2 = e * e;

    const double ca0 = (1.0 + a1 + a2) * (1.0 + a1 + a2);
    const double ca1 = (1.0 - a1 + a2) * (1.0 - a1 + a2);
    const double ca2 = -4.0 * a2;
    const double s = std::sin(0.5 * w0);
    const double phi1 = s * s;
    const double phi0 = 1.0 - phi1;
    const double phi2 = 4.0 * phi0 * phi1;

    const double cb0 = ca0 * m0;
    const double cb1 = ca1 * mn;
    const double cb2 =
        phi2 > 0.0 ? ((ca0 * phi0 + ca1 * phi1 + ca2 * phi2) * m1 - cb0 * phi0 - cb1 * phi1) / phi2
                   : 0.0;

    return fromSquares(a1, a2, cb0, cb1, cb2);
}

z60::Iir lowpassSection(double f0, double q, double r) {
    return designSection(f0, 1.0 / (2.0 * q), r,
                         [q](double w) { return std::norm(lowpassResponse(w, q)); });
}

z60::Iir peakSection(double f0, double q, double gainDb, double r) {
    const double a = std::pow(10.0, gainDb / 40.0);
    return designSection(f0, 1.0 / (2.0 * a * q), r,
                         [q, gainDb](double w) { return std::norm(peakResponse(w, q, gainDb)); });
}

}  // namespace g12t
