// Pots, rheostats and switches as resistors of a netlist.
#pragma once

#include <cstdint>
#include <string>

#include "dk/net.h"

namespace z60 {

// Resistance of a closed and of an open switch (ohm).
inline constexpr double SWITCH_CLOSED = 0.001;
inline constexpr double SWITCH_OPEN = 1e8;

// Knob position limited to 0..1 (NaN counts as 0).
inline double clampKnob(double x) { return x > 0 ? (x < 1 ? x : 1.0) : 0.0; }

// Fraction of the track between wiper and bottom for knob position x
// (clamped to 0..1): taper 2 linear, 1 logarithmic 10 %, others logarithmic 15 %.
double potLaw(double x, int32_t taper);

// Pot of track resistance P with law value t: top-wiper max(1, P (1 - t)),
// then wiper-bottom max(1, P t).
void pot(dk::Net& net, const std::string& top, const std::string& wiper,
         const std::string& bottom, double P, double t);

// Rheostat a-b of track resistance P with law value t: max(1, P t).
void rheostat(dk::Net& net, const std::string& a, const std::string& b, double P, double t);

// Switch a-b: SWITCH_CLOSED or SWITCH_OPEN.
void switchR(dk::Net& net, const std::string& a, const std::string& b, bool closed);

}  // namespace z60
