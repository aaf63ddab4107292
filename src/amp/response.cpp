/*
 * Computes the amplifier's small-signal curves by multiplying the magnitudes of its stages,
 * frequency by frequency. responseCurves applies a setting to the core, then builds a Magnitude,
 * which linearises the devices once and reuses that for every grid point. The circuit is solved as
 * an analog network at a warped frequency, while the filter sections are evaluated directly on the
 * unit circle. responseDb then divides by the 1 kHz magnitude, so a curve shows shape and not
 * absolute level. Because both curves share one core, the order of applying and measuring matters.
 */
#include "amp/response.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "amp/build.h"
#include "amp/step.h"
#include "dk/ac.h"

namespace z60 {

namespace {

constexpr double TWO_PI = 2 * std::numbers::pi;

// z^-1 on the unit circle at f Hz for rate r.
std::complex<double> unitDelay(double f, double r) { return std::polar(1.0, -TWO_PI * f / r); }

}  // namespace

double responseFrequency(int i) {
    // Dividing by RESPONSE_POINTS - 1 puts the last point exactly on the upper end: i = 0 gives 20
    // Hz and i = 119 gives 20 kHz.
    return 20 * std::pow(1000.0, static_cast<double>(i) / (RESPONSE_POINTS - 1));
}

int oversamplingOf(const double p[N_PARAMS]) {
    static const int FACTOR[3] = {1, 2, 4};
    return FACTOR[stepOf(p[P_OVERSAMPLING], 3)];
}

std::complex<double> powerAmpResponse(const Parts& p, double f) {
    const double w = TWO_PI * f;
    const double Rf = p.paRf, Rg = p.paRg, Rs = p.paRs, Cs = p.paCs;
    // Scales the prototype so that its gain well above the corner of Rs and Cs equals paGain. With
    // the default parts Rg parallel Rs is about 9091 ohm, so m = 105 / 199, and the gain at DC is
    // 19 m, about 10.
    const double m = p.paGain / (1 + Rf / (Rg * Rs / (Rg + Rs)));
    const std::complex<double> num(m * (Rf + Rg) / Rg, w * m * Cs * (Rf * (Rg + Rs) + Rg * Rs) / Rg);
    return num / std::complex<double>(1, w * Rs * Cs);
}

std::complex<double> outputCapResponse(const Parts& p, double f) {
    const double wt = TWO_PI * f * p.cSpk * p.rSpk;
    return std::complex<double>(0, wt) / std::complex<double>(1, wt);
}

double warpedFrequency(double f, double r) {
    // The result lies above f and grows without bound toward r / 2: at r = 48000, f = 12000 gives
    // about 15279 Hz.
    return r / std::numbers::pi * std::tan(std::numbers::pi * f / r);
}

std::complex<double> sectionResponse(const Iir& s, double f, double r) {
    if (s.n < 1 || s.n > 4) return 1;  // passes the signal unchanged
    const std::complex<double> zi = unitDelay(f, r);
    std::complex<double> num = s.b[s.n], den = s.a[s.n];
    for (int k = s.n - 1; k >= 0; --k) {  // Horner in z^-1
        num = num * zi + s.b[k];
        // The leading denominator coefficient counts as 1 whatever a[0] holds, so sections must be
        // normalised to it.
        den = den * zi + (k == 0 ? 1.0 : s.a[k]);
    }
    return num / den;
}

std::complex<double> speakerResponse(const g12t::Speaker& s, double f, double r) {
    std::complex<double> v = sectionResponse(s.driver, f, r) * sectionResponse(s.lp1, f, r) *
                             sectionResponse(s.lp2, f, r) * s.gain;
    for (const Iir& pk : s.peaks) v *= sectionResponse(pk, f, r);
    const std::complex<double> zi = unitDelay(f, r);
    // The rear wave leaves rearDelay samples later, interpolated toward one more.
    const std::complex<double> delay =
        std::pow(zi, s.rearDelay) * ((1 - s.rearFrac) + s.rearFrac * zi);
    return v * (1.0 - sectionResponse(s.rear, f, r) * delay);
}

double oversamplingGain(const Amp& a, double f) {
    if (a.os <= 1 || a.fir.empty()) return 1;
    const std::complex<double> zi = unitDelay(f, a.core.sr);
    std::complex<double> h = 0;
    // Horner from the last tap down; the unsigned index is tested before it is decremented, so the
    // loop ends after tap 0.
    for (size_t j = a.fir.size(); j-- > 0;) h = h * zi + a.fir[j];
    return std::norm(h);
}

Linearised linearise(const Core& c) {
    Linearised l;
    const dk::Runner& r = c.runner;
    l.gs.reserve(r.devs.size());
    l.ranges.reserve(r.devs.size());
    for (const dk::Dev& d : r.devs) {
        std::vector<double> g(static_cast<size_t>(d.np) * d.np, 0.0);
        for (int row = 0; row < d.np; ++row)
            for (int col = 0; col < d.np; ++col) {
                // J is stored by rows of JROW entries, and a device's block starts on the diagonal
                // at its first port. Entries beyond the end of J stay 0.
                const size_t at = static_cast<size_t>(d.port + row) * dk::JROW + col;
                if (at < r.st.J.size()) g[static_cast<size_t>(row) * d.np + col] = r.st.J[at];
            }
        l.gs.push_back(std::move(g));
        l.ranges.emplace_back(d.port, d.np);
    }
    return l;
}

std::complex<double> circuitResponse(const Core& c, const Linearised& lin, double f) {
    const dk::Net& net = c.net;
    if (net.outs.empty()) return 0;
    const dk::Net::Out& o = net.outs[OUT_PREAMP];
    return dk::acResponse(net, lin.gs, lin.ranges, f, IN_INSTRUMENT, o.p, o.n);
}

Magnitude::Magnitude(const Amp& a, bool withSpeaker)
    : amp(&a), speaker(withSpeaker), lin(linearise(a.core)) {}

double Magnitude::operator()(double f) const {
    const Amp& a = *amp;
    const double r = a.core.sr;
    // Written as a negated conjunction so that a frequency that is not a number also gives 0.
    if (!(f > 0 && f < a.sampleRate / 2 && f < r / 2)) return 0;
    // Only the circuit takes the warped frequency; the sections below are already evaluated as
    // digital filters, and warping them too would shift their response twice.
    double m = std::abs(circuitResponse(a.core, lin, warpedFrequency(f, r)));
    m *= std::abs(sectionResponse(a.paFilter, f, r));
    m *= speaker ? std::abs(speakerResponse(a.speaker, f, r))
                 : std::abs(sectionResponse(a.hpFilter, f, r));
    return m * oversamplingGain(a, f);
}

void responseDb(const std::function<double(double)>& mag, std::vector<double>& out) {
    const double r1k = mag(1000);
    const double r = r1k > 1e-30 ? r1k : 1e-30;  // also catches a 1 kHz value that is not a number
    out.resize(RESPONSE_POINTS);
    for (int i = 0; i < RESPONSE_POINTS; ++i) {
        const double ratio = mag(responseFrequency(i)) / r;
        // Infinite ratios stay finite too: the upper end is bounded like the lower.
        const double x = ratio > 1e-12 ? std::min(ratio, 1e12) : 1e-12;
        out[i] = 20 * std::log10(x);
    }
}

Setting curveSetting(const double p[N_PARAMS]) {
    Setting s = settingFrom(p);
    // These two override what settingFrom derived from the tank parameter, so they must follow it.
    s.tankLinear = false;
    s.tankDrive = 5;
    return s;
}

Setting referenceSetting(const Setting& current) {
    Setting s{};  // knobs at mid travel, reverb 0, switches off, neutral tank
    s.jackLow = current.jackLow;
    s.taper = current.taper;
    s.tankLinear = false;
    s.tankDrive = 5;
    return s;
}

void responseCurves(Amp& amp, const double p[N_PARAMS], std::vector<double>& current,
                    std::vector<double>& reference) {
    const bool speaker = stepOf(p[P_SPEAKER], 2) == 1;
    const Setting s = curveSetting(p);
    amp.core.apply(s);
    responseDb(Magnitude(amp, speaker), current);
    // The first curve must be finished before this call changes the core. A second Magnitude is
    // needed because the first holds the linearisation of the old setting.
    amp.core.apply(referenceSetting(s));
    responseDb(Magnitude(amp, speaker), reference);
}

}  // namespace z60
