/*
 * Evaluates a loudspeaker's analog response at one frequency as a complex number. The driver's
 * high-pass is multiplied by a flat gain, two low-passes and the peaks, then by one minus the
 * delayed rear wave. No state is kept between calls.
 */
#include "amp/acoustic.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace g12t {

namespace {
constexpr double kTwoPi = 2.0 * std::numbers::pi;
}

DriverPoly driverPoly(const Params& p) {
    const double w0 = kTwoPi * p.fs;
    const double cmes = p.qes / (w0 * p.re);
    const double lces = 1.0 / (w0 * w0 * cmes);
    const double res = p.qms * p.re / p.qes;
    const double n = p.n;
    // Paralleling leaves the product cmes1 * lces1 at 1 / w0^2, so the resonance stays at fs.
    const double re1 = p.re / n, cmes1 = n * cmes, lces1 = lces / n, res1 = res / n;
    const double c = p.cSeries;
    DriverPoly d;
    // Equals den[3], so the response tends to 1 far above resonance.
    d.num[3] = re1 * c * cmes1 * lces1;
    d.den[0] = 1.0;
    d.den[1] = lces1 / res1 + re1 * c;
    d.den[2] = re1 * lces1 * c / res1 + cmes1 * lces1 + lces1 * c;
    d.den[3] = c * cmes1 * lces1 * re1;
    return d;
}

double rearTau(const Params& p) {
    // With fRear = 1000 the low-pass already delays 0.159 ms; a shorter path clamps to 0, never an
    // advance.
    return std::max(0.0, p.dRear / p.c - 1.0 / (kTwoPi * p.fRear));
}

std::complex<double> lowpassResponse(double w, double q) {
    return 1.0 / std::complex<double>(1.0 - w * w, w / q);
}

std::complex<double> peakResponse(double w, double q, double gainDb) {
    // Divided by 40 because a acts twice: at w = 1 the ratio is a^2, so 6 dB gives 1.41^2, about
    // 2.
    const double a = std::pow(10.0, gainDb / 40.0);
    return std::complex<double>(1.0 - w * w, w * a / q) /
           std::complex<double>(1.0 - w * w, w / (a * q));
}

std::complex<double> acoustic(double f, const Params& p) {
    using cd = std::complex<double>;
    const double w = kTwoPi * f;
    const cd s(0.0, w);
    const DriverPoly d = driverPoly(p);
    // Horner in s.
    const cd num = d.num[3] * s * s * s;
    const cd den = ((d.den[3] * s + d.den[2]) * s + d.den[1]) * s + d.den[0];
    cd h = num / den;
    h *= std::pow(10.0, p.gainDb / 20.0);
    h *= lowpassResponse(f / p.fLp1, p.qLp1);
    h *= lowpassResponse(f / p.fLp2, p.qLp2);
    for (const Peak& pk : p.peak) h *= peakResponse(f / pk.f, pk.q, pk.gainDb);
    const cd rear = std::exp(cd(0.0, -w * rearTau(p))) / cd(1.0, w / (kTwoPi * p.fRear));
    return h * (1.0 - rear);
}

}  // namespace g12t
