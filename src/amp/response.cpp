#include "amp/response.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "amp/acoustic.h"
#include "amp/build.h"
#include "amp/speaker_params.h"
#include "amp/step.h"
#include "dk/ac.h"

namespace z60 {

namespace {

constexpr double TWO_PI = 2 * std::numbers::pi;

// The cabinet's level-matching reference: its series capacitor into rLoad.
double seriesCapMagnitude(const g12t::Params& sp, double f) {
    const double w = TWO_PI * f * sp.cSeries * sp.rLoad;
    return std::abs(std::complex<double>(0, w) / std::complex<double>(1, w));
}

// The fixed cabinet description and its level constant, computed once.
struct Cabinet {
    g12t::Params params;
    double k = 1;
    Cabinet() {
        k = std::pow(10.0, params.gainDb / 20) * seriesCapMagnitude(params, 1000) /
            std::abs(g12t::acoustic(1000, params));
    }
};

const Cabinet& cabinet() {
    static const Cabinet c;
    return c;
}

}  // namespace

double responseFrequency(int i) {
    return 20 * std::pow(1000.0, static_cast<double>(i) / (RESPONSE_POINTS - 1));
}

std::complex<double> powerAmpResponse(const Parts& p, double f) {
    const double w = TWO_PI * f;
    const double Rf = p.paRf, Rg = p.paRg, Rs = p.paRs, Cs = p.paCs;
    const double m = p.paGain / (1 + Rf / (Rg * Rs / (Rg + Rs)));
    const std::complex<double> num(m * (Rf + Rg) / Rg, w * m * Cs * (Rf * (Rg + Rs) + Rg * Rs) / Rg);
    return num / std::complex<double>(1, w * Rs * Cs);
}

std::complex<double> outputCapResponse(const Parts& p, double f) {
    const double wt = TWO_PI * f * p.cSpk * p.rSpk;
    return std::complex<double>(0, wt) / std::complex<double>(1, wt);
}

double speakerRelative(double f) {
    const Cabinet& c = cabinet();
    return c.k * std::abs(g12t::acoustic(f, c.params)) / seriesCapMagnitude(c.params, f);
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
                const size_t at = static_cast<size_t>(d.port + row) * 16 + col;
                if (at < r.J.size()) g[static_cast<size_t>(row) * d.np + col] = r.J[at];
            }
        l.gs.push_back(std::move(g));
        l.ranges.emplace_back(d.port, d.np);
    }
    return l;
}

Magnitude::Magnitude(const Core& c, bool withSpeaker)
    : core(&c), speaker(withSpeaker), lin(linearise(c)) {}

double Magnitude::operator()(double f) const {
    const dk::Net& net = core->net;
    double m = 0;
    if (!net.outs.empty()) {
        const dk::Net::Out& o = net.outs[OUT_PREAMP];
        m = std::abs(dk::acResponse(net, lin.gs, lin.ranges, f, IN_INSTRUMENT, o.p, o.n));
    }
    m *= std::abs(powerAmpResponse(core->parts, f) * outputCapResponse(core->parts, f));
    if (speaker) m *= speakerRelative(f);
    return m;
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

Setting referenceSetting(const Setting& current) {
    Setting s{};  // knobs at mid travel, reverb 0, switches off, neutral tank
    s.jackLow = current.jackLow;
    s.taper = current.taper;
    s.tankLinear = false;
    s.tankDrive = 5;
    return s;
}

void responseCurves(Core& core, const double p[SETTING_PARAMS], std::vector<double>& current,
                    std::vector<double>& reference) {
    const bool speaker = stepOf(p[PARAM_SPEAKER], 2) == 1;
    const Setting s = settingFrom(p);
    core.apply(s);
    responseDb(Magnitude(core, speaker), current);
    core.apply(referenceSetting(s));
    responseDb(Magnitude(core, speaker), reference);
}

}  // namespace z60
