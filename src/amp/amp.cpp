#include "amp/amp.h"

#include <algorithm>
#include <cstring>
#include <numbers>

#include "amp/bilinear.h"
#include "amp/speaker_params.h"
#include "dk/clones.h"

namespace z60 {

namespace {

typedef double V4 __attribute__((vector_size(32)));

// The sum of a[k] b[k], k < n: eight terms at a time in two four-lane sums
// (short chains of dependent adds), then the rest in order.
inline double dot(const double* a, const double* b, int n) {
    V4 s0{}, s1{};
    int k = 0;
    for (; k + 8 <= n; k += 8) {
        V4 x0, y0, x1, y1;
        std::memcpy(&x0, a + k, sizeof x0);
        std::memcpy(&y0, b + k, sizeof y0);
        std::memcpy(&x1, a + k + 4, sizeof x1);
        std::memcpy(&y1, b + k + 4, sizeof y1);
        s0 += x0 * y0;
        s1 += x1 * y1;
    }
    const V4 s = s0 + s1;
    double sum = (s[0] + s[1]) + (s[2] + s[3]);
    for (; k < n; ++k) sum += a[k] * b[k];
    return sum;
}

// The thirteen knob positions of a setting, in order.
constexpr double Setting::*KNOBS[] = {
    &Setting::volA,    &Setting::trebleA, &Setting::middleA, &Setting::bassA,   &Setting::gainB,
    &Setting::masterB, &Setting::trebleB, &Setting::middleB, &Setting::bassB,   &Setting::eqLevel,
    &Setting::eqQ,     &Setting::eqFreq,  &Setting::reverb,
};

}  // namespace

void Amp::init(double rate, int factor, const Parts& p, const Setting& s,
               const std::atomic<bool>* abort) {
    sampleRate = rate;
    os = std::max(factor, 1);
    parts = p;
    target = s;
    const double fs = sampleRate * os;

    core.init(fs, parts, s);
    core.settle(0.5, abort);
    snapshot = core;

    // Power amp: non-inverting stage with Rf to a ground leg of Rg parallel
    // to the series Rs-Cs, scaled to the midband gain G.
    const double Rf = parts.paRf, Rg = parts.paRg, Rs = parts.paRs, Cs = parts.paCs;
    const double Rp = Rg * Rs / (Rg + Rs);
    const double m = parts.paGain / (1 + Rf / Rp);
    const double an[2] = {m * (Rf + Rg) / Rg, m * Cs * (Rf * (Rg + Rs) + Rg * Rs) / Rg};
    const double ad[2] = {1, Rs * Cs};
    paFilter = Iir{};
    paFilter.n = 1;
    aor::bilinear(an, ad, 1, fs, paFilter.b, paFilter.a);

    // Output capacitor into the load: s R C / (1 + s R C), bilinear.
    const double k = 2 * fs * parts.cSpk * parts.rSpk;
    hpFilter = Iir{};
    hpFilter.n = 1;
    hpFilter.b[0] = k / (1 + k);
    hpFilter.b[1] = -k / (1 + k);
    hpFilter.a[0] = 1;
    hpFilter.a[1] = (1 - k) / (1 + k);

    clipMax = parts.paMax;
    clipKnee = parts.paKnee;
    // The power amp's input is fed only through passive networks from
    // op-amps held within their clamp levels (the EQ's output stage and the
    // reverb recovery); a coupling capacitor can at most double a swing.
    // Four times the highest clamp level is out of the circuit's reach, at
    // any setting, with clipping on or off.
    railLimit = 4 * std::max({parts.swingPre, parts.swingIn, parts.swingDrv});
    blown = false;
    speaker.design(fs, g12t::Params{});
    spkMix = speakerOn ? 1 : 0;

    taps = 0;
    fir.clear();
    poly.clear();
    upHist.clear();
    downHist.clear();
    upPos = downPos = 0;
    if (os > 1) {
        // Blackman-windowed sinc, cut-off 0.458 of the host Nyquist band.
        taps = filterTaps(os);
        const double fc = 0.458 / os;
        fir.resize(taps);
        double sum = 0;
        for (int j = 0; j < taps; ++j) {
            const double w = 0.42 - 0.5 * std::cos(2 * std::numbers::pi * j / (taps - 1)) +
                             0.08 * std::cos(4 * std::numbers::pi * j / (taps - 1));
            const double d = j - (taps - 1) / 2.0;
            fir[j] = d == 0 ? 2 * fc * w
                            : std::sin(2 * std::numbers::pi * fc * d) / (std::numbers::pi * d) * w;
            sum += fir[j];
        }
        for (double& h : fir) h /= sum;
        poly.assign(PHASE_TAPS * os, 0.0);
        for (int ph = 0; ph < os; ++ph)
            for (int t = 0; t < PHASE_TAPS; ++t)
                if (ph + t * os < taps) poly[PHASE_TAPS * ph + t] = fir[ph + t * os];
        upHist.assign(2 * PHASE_TAPS, 0.0);
        downHist.assign(2 * taps, 0.0);
    }
    phaseIn.assign(os, 0.0);
    hostY = 0;
    live = true;
}

void Amp::glideStep() {
    const double f = std::exp(-64 / (0.015 * sampleRate));
    Setting s = core.setting;
    bool moved = false;
    for (auto field : KNOBS) {
        const double d = target.*field - s.*field;
        if (d == 0) continue;
        s.*field = std::fabs(d) > 1e-4 ? s.*field + d * (1 - f) : target.*field;
        moved = true;
    }
    // Also once the tank has faded out of its nonlinear variant: the circuit
    // then drops the back-EMF, which has reached 0.
    if (moved || core.backEmfStale()) core.apply(s);
}

void Amp::recover() {
    const Setting s = core.setting;
    core = snapshot;
    core.jump(s);
    std::fill(upHist.begin(), upHist.end(), 0.0);
    std::fill(downHist.begin(), downHist.end(), 0.0);
    paFilter.clear();
    hpFilter.clear();
    speaker.clear();
    muteCount = static_cast<int32_t>(0.1 * sampleRate) - 1;
}

double Amp::run1(double x) {
    double y[12];
    core.step(x, y);
    return afterCircuit(y);
}

double Amp::afterCircuit(const double* y) {
    if (!(std::fabs(y[0]) <= railLimit)) blown = true;  // NaN included
    pkIn = std::max(pkIn, std::fabs(y[1]));
    pkChanA = std::max(pkChanA, std::max(std::fabs(y[2]), std::fabs(y[3])));
    pkDiode = std::max(pkDiode, std::fabs(y[6]));
    pkFet = std::max(pkFet, std::fabs(y[7] - core.vDrain));
    pkEq = std::max(pkEq, std::fabs(y[8]));

    double u = paFilter.stepOrder<1>(y[0]);
    if (powerOn) u = softClip(u, clipKnee, clipMax);
    pkPower = std::max(pkPower, std::fabs(u));

    const double g = hpFilter.stepOrder<1>(u);
    const double p = speaker.step(u);

    const double goal = speakerOn ? 1 : 0;
    if (goal != spkMix) {
        const double stepSize = 1 / (0.02 * core.sr);
        if (goal > spkMix)
            spkMix = std::min(spkMix + stepSize, goal);
        else if (goal < spkMix)
            spkMix = spkMix - stepSize < goal ? goal : spkMix - stepSize;
    }
    double out = g;
    if (spkMix > 0) {
        const double S = spkMix * spkMix * (3 - 2 * spkMix);
        out = g + S * (p - g);
    }
    return out / 40;
}

// AVX2 where the processor has it: the filters' sums four lanes wide.
DK_AVX2_CLONES void Amp::hostInput(float sample) {
    const double x = inputVolts(sample, inScale);

    if (++glideCount > 63) {
        glideCount = 0;
        glideStep();
    }

    if (os == 1) {
        phaseIn[0] = x;
        return;
    }
    upPos = upPos == 0 ? PHASE_TAPS - 1 : upPos - 1;
    upHist[upPos] = x;
    upHist[upPos + PHASE_TAPS] = x;
    // The newest input from its register: a vector load over the slot just
    // stored would wait for the store.
    for (int ph = 0; ph < os; ++ph) {
        const double* c = &poly[PHASE_TAPS * ph];
        phaseIn[ph] = os * (c[0] * x + dot(c + 1, &upHist[upPos + 1], PHASE_TAPS - 1));
    }
}

DK_AVX2_CLONES void Amp::phaseOutput(int ph, const double* y) {
    const double r = afterCircuit(y);
    if (os == 1) {
        hostY = r;
        return;
    }
    downPos = downPos == 0 ? taps - 1 : downPos - 1;
    downHist[downPos] = r;
    downHist[downPos + taps] = r;
    if (ph == outputPhase(os))  // the newest output from its register, as above
        hostY = fir[0] * r + dot(fir.data() + 1, &downHist[downPos + 1], taps - 1);
}

float Amp::hostOutput() {
    // Guard: only a blow-up mutes (a circuit output beyond the rails or a
    // non-finite result); a legitimate level, however loud with the power
    // amp's clipping off, passes.
    const bool bad = blown || !std::isfinite(hostY);
    blown = false;
    if (muteCount > 0) {
        --muteCount;
    } else if (bad) {
        recover();
    }
    return bad ? 0.0f : static_cast<float>(hostY);
}

void Amp::process(float* samples, int n) {
    if (!live) {
        std::fill(samples, samples + n, 0.0f);
        return;
    }
    for (int s = 0; s < n; ++s) {
        hostInput(samples[s]);
        for (int ph = 0; ph < os; ++ph) {
            double y[12];
            core.step(phaseIn[ph], y);
            phaseOutput(ph, y);
        }
        samples[s] = hostOutput();
    }
}

void processPair(Amp& a, Amp& b, float* l, float* r, int n) {
    a.process(l, n);
    b.process(r, n);
}

}  // namespace z60
