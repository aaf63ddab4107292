// Small-signal frequency response of the amplifier for the editor's plot:
// the circuit linearised at its operating point, followed by the power amp
// and the output capacitor and, with the speaker option, the cabinet; shown
// in dB relative to 1 kHz on a logarithmic grid from 20 Hz to 20 kHz.
#pragma once

#include <complex>
#include <functional>
#include <utility>
#include <vector>

#include "amp/core.h"
#include "amp/parts.h"
#include "amp/setting.h"
#include "amp/setting_map.h"

namespace z60 {

// Points of a response curve.
inline constexpr int RESPONSE_POINTS = 120;
// Frequency of grid point i: 20 * 1000^(i / 119) Hz.
double responseFrequency(int i);

// Analog prototype of the power amp's filter at f Hz.
std::complex<double> powerAmpResponse(const Parts& p, double f);
// The output capacitor into the load at f Hz: j w tau / (1 + j w tau), tau = cSpk rSpk.
std::complex<double> outputCapResponse(const Parts& p, double f);
// The cabinet's acoustic response at f Hz divided by its series capacitor
// into the reference load, scaled so that the speaker is as loud at 1 kHz
// as the capacitor alone (the scale cancels in curves relative to 1 kHz).
double speakerRelative(double f);

// The devices of a core replaced by their linearisation: each device's block
// of the solver's Jacobian rows and its port range (first port, count).
struct Linearised {
    std::vector<std::vector<double>> gs;
    std::vector<std::pair<int, int>> ranges;
};
Linearised linearise(const Core& c);

// Magnitude of the amplifier's small-signal response for the setting last
// applied to a core: instrument input to the power-amp input, times the
// power amp and the output capacitor, and with the speaker the cabinet.
// Holds a pointer to the core, which must outlive it and stay unchanged.
struct Magnitude {
    const Core* core = nullptr;
    bool speaker = false;
    Linearised lin;

    Magnitude(const Core& c, bool withSpeaker);
    // |H(f)| at f Hz.
    double operator()(double f) const;
};

// Fills out with RESPONSE_POINTS values in dB relative to mag(1000): a
// 1 kHz magnitude below 1e-30 counts as 1e-30 and ratios below 1e-12 (or not
// a number) as 1e-12, so every entry is finite and at least -240 dB.
void responseDb(const std::function<double(double)>& mag, std::vector<double>& out);

// The flat setting the current curve is compared with: every knob at mid
// travel (a flat EQ), no reverb, channel A without pulls, the neutral tank;
// the input jack and the pot law as in the current setting.
Setting referenceSetting(const Setting& current);

// Both curves for the parameter values p (the plug-in's): the setting they
// stand for, then the reference setting, each applied to the core in turn
// (the core keeps the reference setting); the speaker option of p applies
// to both.
void responseCurves(Core& core, const double p[SETTING_PARAMS], std::vector<double>& current,
                    std::vector<double>& reference);

}  // namespace z60
