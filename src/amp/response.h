// Small-signal frequency response of the amplifier as it is heard: the
// circuit linearised at its operating point and discretised as it runs (the
// trapezoidal rule at the circuit rate), the power amp's filter, the output
// capacitor or the cabinet model at that rate, and the oversampling filters;
// shown in dB relative to 1 kHz on a logarithmic grid from 20 Hz to 20 kHz.
#pragma once

#include <complex>
#include <functional>
#include <utility>
#include <vector>

#include "amp/amp.h"
#include "amp/core.h"
#include "amp/iir.h"
#include "amp/parts.h"
#include "amp/setting.h"
#include "amp/setting_map.h"
#include "amp/speaker.h"

namespace z60 {

// Points of a response curve.
inline constexpr int RESPONSE_POINTS = 120;
// Frequency of grid point i: 20 * 1000^(i / 119) Hz.
double responseFrequency(int i);

// The oversampling factor (1, 2 or 4) the parameter values p ask for.
int oversamplingOf(const double p[N_PARAMS]);

// Analog prototype of the power amp's filter at f Hz.
std::complex<double> powerAmpResponse(const Parts& p, double f);
// The output capacitor into the load at f Hz: j w tau / (1 + j w tau), tau = cSpk rSpk.
std::complex<double> outputCapResponse(const Parts& p, double f);

// The analog frequency at which a network discretised by the trapezoidal
// rule (the bilinear map) at rate r responds as the discrete one does at f:
// (r / pi) tan(pi f / r), for f below r / 2.
double warpedFrequency(double f, double r);
// A filter section's response at f Hz when it runs at rate r.
std::complex<double> sectionResponse(const Iir& s, double f, double r);
// The cabinet model's response at f Hz when it runs at rate r: its sections
// and gain, less the delayed rear wave.
std::complex<double> speakerResponse(const g12t::Speaker& s, double f, double r);
// Gain of an amplifier's oversampling at f Hz: its filter interpolates the
// input and again decimates the output at the circuit rate, so |FIR(f)|^2;
// 1 without oversampling.
double oversamplingGain(const Amp& a, double f);

// The devices of a core replaced by their linearisation: each device's block
// of the solver's Jacobian rows and its port range (first port, count).
struct Linearised {
    std::vector<std::vector<double>> gs;
    std::vector<std::pair<int, int>> ranges;
};
Linearised linearise(const Core& c);

// The analog circuit's small-signal response at f Hz from the instrument
// input to the power amp's input, for the setting last applied to the core.
std::complex<double> circuitResponse(const Core& c, const Linearised& lin, double f);

// Magnitude of the amplifier's small-signal response as heard, for the
// setting last applied to its core: the circuit at the warped frequency of
// its rate, times the power amp's filter and the output capacitor (or, with
// the speaker, the cabinet model) at the circuit rate, times the
// oversampling filters. Nothing is heard at or above the host rate's
// Nyquist frequency: 0 there. Holds a pointer to the amplifier, which must
// outlive it and stay unchanged.
struct Magnitude {
    const Amp* amp = nullptr;
    bool speaker = false;
    Linearised lin;

    Magnitude(const Amp& a, bool withSpeaker);
    // |H(f)| at f Hz.
    double operator()(double f) const;
};

// Fills out with RESPONSE_POINTS values in dB relative to mag(1000): a
// 1 kHz magnitude below 1e-30 counts as 1e-30 and ratios below 1e-12 (or not
// a number) as 1e-12, so every entry is finite and at least -240 dB.
void responseDb(const std::function<double(double)>& mag, std::vector<double>& out);

// The setting a current curve is drawn for: that of the parameter values p,
// with the tank at its neutral drive (the tank is not part of the
// small-signal network, so its nonlinearity cannot move a curve).
Setting curveSetting(const double p[N_PARAMS]);

// The flat setting the current curve is compared with: every knob at mid
// travel (a flat EQ), no reverb, channel A without pulls, the neutral tank;
// the input jack and the pot law as in the current setting.
Setting referenceSetting(const Setting& current);

// Both curves for the parameter values p (the plug-in's), as an amplifier
// heard at its own rate and oversampling factor: the setting they stand for,
// then the reference setting, each applied to its core in turn (the core
// keeps the reference setting); the speaker option of p applies to both.
void responseCurves(Amp& amp, const double p[N_PARAMS], std::vector<double>& current,
                    std::vector<double>& reference);

}  // namespace z60
