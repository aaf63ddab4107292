#include "amp/matched_section.h"

#include <cmath>
#include <complex>
#include <numbers>

#include "amp/acoustic.h"

namespace g12t {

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

z60::Iir lowpassSection(double f0, double q, double r) {
    const double mn = std::norm(lowpassResponse(0.5 * r / f0, q));
    return matchedSection(f0, 1.0 / (2.0 * q), r, 1.0, mn, q * q);
}

z60::Iir peakSection(double f0, double q, double gainDb, double r) {
    const double a = std::pow(10.0, gainDb / 40.0);
    const double mn = std::norm(peakResponse(0.5 * r / f0, q, gainDb));
    const double m1 = std::norm(peakResponse(1.0, q, gainDb));
    return matchedSection(f0, 1.0 / (2.0 * a * q), r, 1.0, mn, m1);
}

}  // namespace g12t
