// Second-order digital sections that follow an analog prototype's magnitude:
// the plain matched section (exact at DC, at the pole frequency and at the
// Nyquist frequency), and the cabinet's low-pass and peaking sections, which
// follow their prototype up to 0.4 of the rate at any rate, also when the
// pole frequency lies near or beyond the Nyquist frequency.
#pragma once

#include "amp/iir.h"

namespace g12t {

// Matched section at rate r for a prototype with pole frequency f0 (Hz), pole
// damping zeta and squared magnitudes m0 (DC), mn (Nyquist) and m1 (at f0).
//   poles by impulse invariance: e = exp(-zeta w0), w0 = 2 pi f0 / r,
//     a1 = -2 e cos(w0 sqrt(1 - zeta^2))  (zeta <= 1), -2 e cosh(w0 sqrt(zeta^2 - 1)) otherwise,
//     a2 = e^2
//   A0 = (1 + a1 + a2)^2, A1 = (1 - a1 + a2)^2, A2 = -4 a2,
//   phi1 = sin^2(w0/2), phi0 = 1 - phi1, phi2 = 4 phi0 phi1
//   B0 = A0 m0, B1 = A1 mn, B2 = ((A0 phi0 + A1 phi1 + A2 phi2) m1 - B0 phi0 - B1 phi1) / phi2
//   W = (sqrt B0 + sqrt B1) / 2, b0 = (W + sqrt(W^2 + B2)) / 2 (the root taken as 0
//   when W^2 + B2 is not positive), b1 = (sqrt B0 - sqrt B1) / 2, b2 = W - b0.
// When f0 falls on DC or the Nyquist frequency (phi2 = 0) the match at f0 is the
// match there already, and B2 is taken as 0.
z60::Iir matchedSection(double f0, double zeta, double r, double m0, double mn, double m1);

// The cabinet's sections at rate r. Poles by impulse invariance as above, but
// their angle held at the Nyquist frequency at most (a pole frequency beyond
// it does not fold back into the band); the numerator is exact at DC and
//   - for f0 below 0.2 r: exact at f0 and at 0.4 r;
//   - for f0 from 0.2 r up: the least-squares fit of the squared magnitude's
//     relative error at 200 frequencies evenly spaced up to 0.4 r.
// Above 0.4 r the section is free.

// Second-order low-pass 1 / (1 - w^2 + j w / Q), w = f / f0; zeta = 1 / (2 Q).
z60::Iir lowpassSection(double f0, double q, double r);

// Peaking section (1 - w^2 + j w A / Q) / (1 - w^2 + j w / (A Q)),
// A = 10^(gainDb / 40); zeta = 1 / (2 A Q).
z60::Iir peakSection(double f0, double q, double gainDb, double r);

}  // namespace g12t
