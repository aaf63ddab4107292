// The spring reverb tank: set-up, nonlinearity strength and the per-sample step.
#include "amp/tank.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace springrev {

namespace {

// The limiters' tanh: x P(x^2) / Q(x^2), both of degree 5 with positive
// coefficients, fitted on [0, 12.5] for the least largest error (1.6e-9);
// the argument is held to +-TANH_EDGE, short of where the fit reaches 1,
// and tanh there is within 1e-9 of 1.
constexpr double TANH_EDGE = 10.75;
constexpr double TP1 = 0x1.1de9e52599752p-3, TP2 = 0x1.161506cd78780p-8,
                 TP3 = 0x1.3c81978785102p-15, TP4 = 0x1.759909a999857p-24,
                 TP5 = 0x1.9a98c801868f5p-36;
constexpr double TQ1 = 0x1.e44a47022c2c1p-2, TQ2 = 0x1.d3de4b3ce5068p-6,
                 TQ3 = 0x1.e8ce7530f96a3p-12, TQ4 = 0x1.269f7b3538814p-19,
                 TQ5 = 0x1.20df478eeeb90p-29;

inline double tanhRational(double x) {
    x = x > TANH_EDGE ? TANH_EDGE : x;  // comparisons that let NaN through
    x = x < -TANH_EDGE ? -TANH_EDGE : x;
    // P and Q in three short chains each (powers of s beside the pairs of
    // terms) instead of one long one: the tank's loop waits on this.
    const double s = x * x, s2 = s * s, s4 = s2 * s2;
    const double P = (1 + TP1 * s) + s2 * (TP2 + TP3 * s) + s4 * (TP4 + TP5 * s);
    const double Q = (1 + TQ1 * s) + s2 * (TQ2 + TQ3 * s) + s4 * (TQ4 + TQ5 * s);
    return x * P / Q;
}

}  // namespace

double limitTanh(double x) { return tanhRational(x); }

namespace {

// Passes the low chain's input x for this sample to the spring's block (the
// low line's slot is passed now, filled when the block runs) and advances the
// high loop with the drive's high part h (high-passed at the crossover), whose
// chain input waits the same way; returns the high loop's delayed output E.
inline double advanceLines(Spring& s, double x, double h) {
    s.pendLow[static_cast<std::size_t>(s.pend)] = x;
    if (++s.posLow == s.lenLow) s.posLow = 0;
    const double E = s.lineHigh[static_cast<std::size_t>(s.posHigh)];
    const double v = (s.hpHighY + h - s.hpHighX) * s.hpHighA;
    s.hpHighX = h;
    s.hpHighY = v;
    s.pendHigh[static_cast<std::size_t>(s.pend)] = s.gHigh * E + v;
    if (++s.posHigh == s.lenHigh) s.posHigh = 0;
    if (++s.pend >= s.block) s.flush();
    return E;
}

// One sample of a bank of springs in one variant: adds the springs' output to
// m and, in the nonlinear variant, their back-EMF terms to t.
void runBank(std::vector<Spring>& bank, bool nonlinear, double driveLevel, double P, double& m,
             double& t) {
    // The springs are independent except for the output sums, which run in
    // spring order. The all-pass chains run in blocks behind the lines
    // (advanceLines, Spring::flush), with exactly the arithmetic of a
    // sample-by-sample pass.
    const std::size_t count = bank.size();
    // Soft limit of the drive current, once for all springs: u = L tanh(P / L).
    const double u = nonlinear ? driveLevel * tanhRational(P / driveLevel) : 0.0;
    for (std::size_t c = 0; c < count; ++c) {
        Spring& s = bank[c];
        if (!nonlinear) {
            // Drive high-pass: h = A (h' + P - P').
            const double h = (s.hpInY + P - s.hpInX) * s.hpInA;
            s.hpInX = P;
            s.hpInY = h;
            // Crossover low-pass of the drive: y = A y' + B h.
            s.xoY = s.xoA * s.xoY + s.xoB * h;
            // The sample written lenLow samples ago.
            const double d = s.lineLow[s.posLow];
            // Loop low-pass, then loop high-pass: q = A (q' + lp - lp').
            s.lpY = s.lpA * s.lpY + s.lpB * d;
            const double q = (s.hpLoopY + s.lpY - s.hpLoopX) * s.hpLoopA;
            s.hpLoopX = s.lpY;
            s.hpLoopY = q;
            const double E = advanceLines(s, s.gLow * q + s.xoY, h);
            m = m + s.mixHigh * E + d;
            continue;
        }

        // Envelope relative to its reference: e = min((env / envRef)^2, 1).
        const double er = s.env * s.perRef;
        const double e = std::min(er * er, 1.0);
        // Modulated delay d = max((1 - mod e) lenNom, 1), read between the
        // samples k and k + 1 old.
        const double dl = std::max((1 - s.modNow * e) * s.lenNom, 1.0);
        std::int32_t k;
        double f;
        if (dl < s.lenLow) {
            k = static_cast<std::int32_t>(dl);
            f = dl - k;
        } else {
            k = s.lenLow;
            f = 0;
        }
        // A read that reaches a sample still waiting for its block runs the block first.
        if (k <= s.pend) s.flush();
        std::int32_t j = s.posLow - k;
        if (j < 0) j += s.lenLow;
        double d = s.lineLow[j];
        if (f != 0) {
            std::int32_t j1 = j - 1;
            if (j1 < 0) j1 += s.lenLow;
            d = d + f * (s.lineLow[j1] - d);
        }
        // Drive high-pass of the limited current.
        const double h = (s.hpInY + u - s.hpInX) * s.hpInA;
        s.hpInX = u;
        s.hpInY = h;
        // Displacement saturation from the previous sample's values:
        // G = 1 / (1 + ((fb + xoY) / satScale)^2).
        const double w = s.fb + s.xoY;
        const double ws = w * s.perSat;
        const double G = 1 / (1 + ws * ws);
        // Loop low-pass and high-pass.
        s.lpY = s.lpA * s.lpY + s.lpB * d;
        const double q = (s.hpLoopY + s.lpY - s.hpLoopX) * s.hpLoopA;
        s.hpLoopX = s.lpY;
        s.hpLoopY = q;
        // Damped loop feedback: I = q gLow (1 - damp e).
        const double I = q * s.gLow * (1 - s.dampNow * e);
        // Back-EMF term from the old displacement, then the new feedback.
        s.emfTerm = (G - 1) * w;
        s.fb = I;
        // Crossover low-pass of the saturated drive.
        const double hG = h * G;
        s.xoY = s.xoA * s.xoY + s.xoB * hG;
        // Clip inside the loop: J = c tanh((I + xoY) / c).
        const double x = s.clipNow * tanhRational((I + s.xoY) * s.perClip);
        // Envelope of the delayed signal, fast attack and slow release.
        const double aD = std::fabs(d);
        const double ce = aD > s.env ? s.envAtt : s.envRel;
        s.env = ce * s.env + (1 - ce) * aD;
        const double E = advanceLines(s, x, hG);
        // Sums: t += emfTerm; m += mix E + D / (1 + (D / satScale)^2).
        t = t + s.emfTerm;
        const double Ds = d * s.perSat;
        m = m + s.mixHigh * E + d / (1 + Ds * Ds);
    }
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
    fadeBank = bank;
    fadeLen = std::max(1, static_cast<int>(std::lround(FADE_SECONDS * r)));
    fadeLeft = 0;
    glideFactor = std::exp(-GLIDE_SAMPLES / (GLIDE_SECONDS * r));
    glideLeft = 0;
}

void Tank::setStrength(double x) {
    // 1. Not above 0 (NaN included): linear, nothing else changes.
    if (!(x > 0)) {
        nonlinear = false;
        return;
    }
    nonlinear = true;
    strength = strengthGoal = x;
    glideLeft = 0;
    applyStrength(x);
}

void Tank::glideStrength(double x) {
    if (!(x > 0) || x == strengthGoal) return;
    strengthGoal = x;
    if (glideLeft == 0) glideLeft = 1;  // the first step with the next sample
}

StrengthSet strengthValues(const Params& p, double x) {
    // 2. s runs from -1 to 1 over 0..10, 0 at 5.
    const double s = x < 10 ? (x - 5) / 5 : 1.0;
    StrengthSet v;
    if (s < 0) {  // 3.
        v.sat = v.ref = p.xSat * std::pow(16.0, -s);
        v.mod = p.modDepth * std::pow(2.0, s);
        v.damp = std::min(p.dampDepth * std::pow(2.0, s), 0.5);
        v.clip = p.clip * std::pow(16.0, -s);
        v.drive = p.drive * std::pow(4.0, -s);
    } else {  // 4.
        v.sat = p.xSat * std::pow(2.0, -s);
        v.ref = p.xSat * std::pow(16.0, -s);
        v.mod = p.modDepth * std::pow(4.0, s);
        v.damp = std::min(p.dampDepth * std::pow(3.0, s), 0.5);
        v.clip = p.clip * std::pow(2.0, -s);
        v.drive = p.drive;
    }
    return v;
}

void Tank::applyStrength(double x) { putStrength(strengthValues(params, x)); }

void Tank::putStrength(const StrengthSet& v) {
    // 5. Into every spring and the tank; no state is touched.
    for (Spring& sp : bank) {
        sp.setLimits(v.sat, v.ref, v.clip);
        sp.modNow = v.mod;
        sp.dampNow = v.damp;
    }
    driveLevel = v.drive;
}

void Tank::glideSample() {
    if (--glideLeft > 0) {
        // Inside a segment: every value moves by its step, so that the
        // delay's read point and the limits move without a jump.
        const StrengthSet& d = glideDelta;
        for (Spring& sp : bank) {
            sp.setLimits(sp.satScale + d.sat, sp.envRef + d.ref, sp.clipNow + d.clip);
            sp.modNow += d.mod;
            sp.dampNow += d.damp;
        }
        driveLevel += d.drive;
        return;
    }
    // A segment's end: the exact values of the strength reached, then the
    // next segment toward the goal.
    const StrengthSet from = strengthValues(params, strength);
    putStrength(from);
    if (strength == strengthGoal) return;
    const double d = strengthGoal - strength;
    strength = std::fabs(d) > 1e-3 ? strength + d * (1 - glideFactor) : strengthGoal;
    const StrengthSet to = strengthValues(params, strength);
    const double k = 1.0 / GLIDE_SAMPLES;
    glideDelta = {(to.sat - from.sat) * k,   (to.ref - from.ref) * k,   (to.mod - from.mod) * k,
                  (to.damp - from.damp) * k, (to.clip - from.clip) * k, (to.drive - from.drive) * k};
    glideLeft = GLIDE_SAMPLES;
}

void Tank::setNonlinear(bool on) {
    if (on == nonlinear) return;
    if (fadeLeft > 0 && on == fadeNonlinear) {
        // Back before the crossfade has ended: the springs fading out take
        // over again from where the mix stands.
        std::swap(bank, fadeBank);
        std::swap(driveLevel, fadeDriveLevel);
        fadeNonlinear = nonlinear;
        nonlinear = on;
        fadeLeft = fadeLen - fadeLeft;
        return;
    }
    if (fadeLen <= 0 || fadeBank.size() != bank.size()) {  // not set up: nothing rings
        nonlinear = on;
        return;
    }
    fadeBank = bank;  // same sizes: copied into the storage setup made
    fadeNonlinear = nonlinear;
    fadeDriveLevel = driveLevel;
    nonlinear = on;
    fadeLeft = fadeLen;
    if (on) {
        // Springs fading in afresh start at the glide's goal.
        strength = strengthGoal;
        glideLeft = 0;
        applyStrength(strength);
    }
}

void Tank::tick(double P) {
    if (glideLeft > 0 && nonlinear) glideSample();
    double m = 0, t = 0;
    runBank(bank, nonlinear, driveLevel, P, m, t);
    if (fadeLeft > 0) {
        // Crossfade from the springs in the old variant: raised-cosine weight
        // g of the old, from 1 down to 0.
        double mOld = 0, tOld = 0;
        runBank(fadeBank, fadeNonlinear, fadeDriveLevel, P, mOld, tOld);
        const double g = 0.5 - 0.5 * std::cos(std::numbers::pi * fadeLeft / fadeLen);
        m += g * (mOld - m);
        const double emfNew = nonlinear ? t * params.emf : 0.0;
        const double emfOld = fadeNonlinear ? tOld * params.emf : 0.0;
        backEmf = emfNew + g * (emfOld - emfNew);
        if (--fadeLeft == 0 && !nonlinear) backEmf = 0;
    } else if (nonlinear) {
        backEmf = t * params.emf;
    }
    out = norm * m;
}

}  // namespace springrev
