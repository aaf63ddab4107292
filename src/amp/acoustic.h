// The cabinet's analog prototype: drivers fed through the series capacitor,
// the fixed tone shape and the open back's rear wave.
#pragma once

#include <complex>

#include "amp/speaker_params.h"

namespace g12t {

// Third-order driver response H_drv(s) = num(s) / den(s), ascending powers of s.
struct DriverPoly {
    double num[4] = {};
    double den[4] = {};
};

// Driver response of p.n drivers in parallel behind p.cSeries. With
// w0 = 2 pi fs: Cmes = qes / (w0 re), Lces = 1 / (w0^2 Cmes), Res = qms re / qes;
// in parallel Re' = re/n, Cmes' = n Cmes, Lces' = Lces/n, Res' = Res/n; C = cSeries:
//   num = (0, 0, 0, Re' C Cmes' Lces')
//   den = (1, Lces'/Res' + Re' C, Re' Lces' C/Res' + Cmes' Lces' + Lces' C, C Cmes' Lces' Re')
DriverPoly driverPoly(const Params& p);

// Delay of the rear wave beyond its low-pass's own group delay, in seconds:
// tau = max(0, dRear / c - 1 / (2 pi fRear)).
double rearTau(const Params& p);

// Second-order low-pass at normalised frequency w = f / f0: 1 / (1 - w^2 + j w / Q).
std::complex<double> lowpassResponse(double w, double q);

// Peaking section at w = f / f0 with A = 10^(gainDb / 40):
// (1 - w^2 + j w A / Q) / (1 - w^2 + j w / (A Q)).
std::complex<double> peakResponse(double w, double q, double gainDb);

// Complex response of the analog prototype at f Hz:
// H_drv 10^(gainDb/20) H_lp1 H_lp2 prod(H_pk) (1 - e^(-j w tau) / (1 + j w / (2 pi fRear))).
std::complex<double> acoustic(double f, const Params& p);

}  // namespace g12t
