// The spring reverb tank: set-up, nonlinearity strength and the per-sample step.
#include "amp/tank.h"

#include <algorithm>
#include <cmath>

namespace springrev {

namespace {

// Runs x through an all-pass chain, each section feeding the next.
inline double runChain(std::vector<SAP>& chain, double x) {
    for (SAP& s : chain) x = s.step(x);
    return x;
}

}  // namespace

void Tank::setup(double r, const Params& p) {
    params = p;
    driveLevel = params.drive;
    const int n = springCount(params.springs);
    bank.clear();
    bank.resize(static_cast<std::size_t>(n));
    double sum = 0;
    for (int j = 0; j < n; ++j) {
        bank[static_cast<std::size_t>(j)].design(r, params, j);
        const double g = bank[static_cast<std::size_t>(j)].gLow;
        sum += 1 / std::sqrt(1 - g * g);
    }
    norm = params.gain / sum;
    out = 0;
}

void Tank::setStrength(double x) {
    // 1. Not above 0 (NaN included): linear, nothing else changes.
    if (!(x > 0)) {
        nonlinear = false;
        return;
    }
    // 2. s runs from -1 to 1 over 0..10, 0 at 5.
    nonlinear = true;
    const double s = x < 10 ? (x - 5) / 5 : 1.0;
    const Params& p = params;
    double sat, ref, mod, damp, clp, drv;
    if (s < 0) {  // 3.
        sat = ref = p.xSat * std::pow(16.0, -s);
        mod = p.modDepth * std::pow(2.0, s);
        damp = std::min(p.dampDepth * std::pow(2.0, s), 0.5);
        clp = p.clip * std::pow(16.0, -s);
        drv = p.drive * std::pow(4.0, -s);
    } else {  // 4.
        sat = p.xSat * std::pow(2.0, -s);
        ref = p.xSat * std::pow(16.0, -s);
        mod = p.modDepth * std::pow(4.0, s);
        damp = std::min(p.dampDepth * std::pow(3.0, s), 0.5);
        clp = p.clip * std::pow(2.0, -s);
        drv = p.drive;
    }
    // 5. Into every spring and the tank; no state is touched.
    for (Spring& sp : bank) {
        sp.satScale = sat;
        sp.envRef = ref;
        sp.modNow = mod;
        sp.dampNow = damp;
        sp.clipNow = clp;
    }
    driveLevel = drv;
}

void Tank::tick(double P) {
    if (!nonlinear) {
        double m = 0;
        for (Spring& sp : bank) {
            // 1. Drive high-pass.
            const double h = (sp.hpInY + P - sp.hpInX) * sp.hpInA;
            sp.hpInX = P;
            sp.hpInY = h;
            // 2. Crossover low-pass of the drive.
            sp.xoY = sp.xoA * sp.xoY + sp.xoB * h;
            // 3. The sample written lenLow samples ago.
            const double D = sp.lineLow[sp.posLow];
            // 4. Loop low-pass and high-pass.
            sp.lpY = sp.lpA * sp.lpY + sp.lpB * D;
            const double q = (sp.hpLoopY + sp.lpY - sp.hpLoopX) * sp.hpLoopA;
            sp.hpLoopX = sp.lpY;
            sp.hpLoopY = q;
            // 5. Low chain into the low delay line.
            sp.lineLow[sp.posLow] = runChain(sp.low, sp.gLow * q + sp.xoY);
            if (++sp.posLow == sp.lenLow) sp.posLow = 0;
            // 6. High loop input.
            const double E = sp.lineHigh[sp.posHigh];
            const double v = (sp.hpHighY + h - sp.hpHighX) * sp.hpHighA;
            sp.hpHighX = h;
            sp.hpHighY = v;
            // 7. High chain into the high delay line.
            sp.lineHigh[sp.posHigh] = runChain(sp.high, sp.gHigh * E + v);
            if (++sp.posHigh == sp.lenHigh) sp.posHigh = 0;
            // 8. Output sum.
            m = m + sp.mixHigh * E + D;
        }
        out = norm * m;
        return;
    }

    // Nonlinear variant: soft limit of the drive current, once for all springs.
    const double u = driveLevel * std::tanh(P / driveLevel);
    double m = 0, t = 0;
    for (Spring& sp : bank) {
        // 1. Envelope relative to its reference.
        const double er = sp.env / sp.envRef;
        const double e = std::min(er * er, 1.0);
        // 2. Modulated, interpolated read of the low delay line.
        const double d = std::max((1 - sp.modNow * e) * sp.lenNom, 1.0);
        std::int32_t k;
        double f;
        if (d < sp.lenLow) {
            k = static_cast<std::int32_t>(d);
            f = d - k;
        } else {
            k = sp.lenLow;
            f = 0;
        }
        std::int32_t j = sp.posLow - k;
        if (j < 0) j += sp.lenLow;
        double D = sp.lineLow[j];
        if (f != 0) {
            std::int32_t j1 = j - 1;
            if (j1 < 0) j1 += sp.lenLow;
            D = D + f * (sp.lineLow[j1] - D);
        }
        // 3. Drive high-pass.
        const double h = (sp.hpInY + u - sp.hpInX) * sp.hpInA;
        sp.hpInX = u;
        sp.hpInY = h;
        // 4. Displacement saturation from the previous sample's values.
        const double w = sp.fb + sp.xoY;
        const double ws = w / sp.satScale;
        const double G = 1 / (1 + ws * ws);
        // 5. Loop low-pass and high-pass.
        sp.lpY = sp.lpA * sp.lpY + sp.lpB * D;
        const double q = (sp.hpLoopY + sp.lpY - sp.hpLoopX) * sp.hpLoopA;
        sp.hpLoopX = sp.lpY;
        sp.hpLoopY = q;
        // 6. Damped loop feedback.
        const double I = q * sp.gLow * (1 - sp.dampNow * e);
        // 7. Back-EMF term from the old values, then the new feedback.
        sp.emfTerm = (G - 1) * w;
        sp.fb = I;
        // 8. Crossover low-pass of the saturated drive.
        const double hG = h * G;
        sp.xoY = sp.xoA * sp.xoY + sp.xoB * hG;
        // 9. Clip inside the loop.
        const double J = sp.clipNow * std::tanh((I + sp.xoY) / sp.clipNow);
        // 10. Low chain into the low delay line.
        sp.lineLow[sp.posLow] = runChain(sp.low, J);
        if (++sp.posLow == sp.lenLow) sp.posLow = 0;
        // 11. High loop.
        const double E = sp.lineHigh[sp.posHigh];
        const double v = (sp.hpHighY + hG - sp.hpHighX) * sp.hpHighA;
        sp.hpHighX = hG;
        sp.hpHighY = v;
        sp.lineHigh[sp.posHigh] = runChain(sp.high, sp.gHigh * E + v);
        if (++sp.posHigh == sp.lenHigh) sp.posHigh = 0;
        // 12. Envelope of the delayed signal.
        const double aD = std::fabs(D);
        const double c = aD > sp.env ? sp.envAtt : sp.envRel;
        sp.env = c * sp.env + (1 - c) * aD;
        // 13. Sums.
        t = t + sp.emfTerm;
        const double Ds = D / sp.satScale;
        m = m + sp.mixHigh * E + D / (1 + Ds * Ds);
    }
    backEmf = t * params.emf;
    out = norm * m;
}

}  // namespace springrev
