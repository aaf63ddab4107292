#include "amp/speaker.h"

#include <cmath>
#include <complex>
#include <numbers>

#include "amp/acoustic.h"
#include "amp/bilinear.h"
#include "amp/matched_section.h"

namespace g12t {

void Speaker::design(double r, const Params& p) {
    constexpr double kTwoPi = 2.0 * std::numbers::pi;

    // Drivers: third-order bilinear transform of H_drv.
    const DriverPoly d = driverPoly(p);
    driver = z60::Iir{};
    driver.n = 3;
    aor::bilinear(d.num, d.den, 3, r, driver.b, driver.a);

    // Tone shape: second-order sections that follow their prototypes up to 0.4 r.
    lp1 = lowpassSection(p.fLp1, p.qLp1, r);
    lp2 = lowpassSection(p.fLp2, p.qLp2, r);
    for (size_t i = 0; i < peaks.size(); ++i)
        peaks[i] = peakSection(p.peak[i].f, p.peak[i].q, p.peak[i].gainDb, r);

    // Rear wave: 1 / (1 + s / (2 pi fRear)), bilinear.
    const double rn[2] = {1.0, 0.0};
    const double rd[2] = {1.0, 1.0 / (kTwoPi * p.fRear)};
    rear = z60::Iir{};
    rear.n = 1;
    aor::bilinear(rn, rd, 1, r, rear.b, rear.a);

    // Its delay: D = tau r, split into whole and fractional samples.
    const double delay = rearTau(p) * r;
    rearDelay = static_cast<int32_t>(std::floor(delay));
    rearFrac = delay - rearDelay;
    rearLine.assign(static_cast<size_t>(rearDelay) + 2, 0.0);
    rearPos = 0;

    // Level: as loud at 1 kHz as the series capacitor into rLoad,
    // H_ref = j W / (1 + j W), W = 2 pi 1000 cSeries rLoad.
    const double om = kTwoPi * 1000.0 * p.cSeries * p.rLoad;
    const double ref = std::abs(std::complex<double>(0.0, om) / std::complex<double>(1.0, om));
    gain = std::pow(10.0, p.gainDb / 20.0) * ref / std::abs(acoustic(1000.0, p));

    clear();
}

void Speaker::clear() {
    driver.clear();
    lp1.clear();
    lp2.clear();
    for (z60::Iir& pk : peaks) pk.clear();
    rear.clear();
    for (double& s : rearLine) s = 0.0;
    rearPos = 0;
}

}  // namespace g12t
