// The texts the editor composes from values: strip knob values, the peak
// line, meter readings and the read-out of the control under the pointer.
#pragma once

#include <string>

#include "gui/gui.h"

namespace z60gui {

/// INPUT value: "100 mV · -20.8 dBu".
std::string inputText(double mv);
/// OUTPUT value: "+0.0 dB".
std::string outputText(double db);
/// REVERB TANK value: "linear (as 1.1)" or "5.0 nonlinear".
std::string tankText(double v);
/// The line under INPUT, from the input-reference parameter and the peak.
std::string peakText(double inputRef, double peakDb);
/// Reading of meter row (0..4 stage level, 5 power-amp watts).
std::string meterText(int row, double m);
/// Read-out of any control (empty for none), from the frame's values P.
std::string readoutText(const Gui& g, const double* P, int c);

}  // namespace z60gui
