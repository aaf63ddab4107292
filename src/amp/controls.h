// The resistors the controls set: pot sections, rheostats, the EQ's frequency
// resistors and the pull and channel switches. The builder records each one
// by its index in the netlist, so that a change of knobs or switches that
// keeps the circuit's topology rewrites those values in place instead of
// rebuilding the netlist from names.
#pragma once

#include <cstdint>

#include "amp/parts.h"
#include "amp/setting.h"

namespace z60 {

// How a control sets its resistor (t is the knob's law value: potLaw of the
// position when tapered, the clamped position otherwise).
enum class Law : uint8_t {
    Upper,   // max(1, P (1 - t)): a pot's section above the wiper
    Lower,   // max(1, P t): a pot's section below the wiper, a rheostat
    Freq,    // freqResistor of the position: the EQ's frequency resistor
    Switch,  // on while the flag is set, off otherwise
};

struct Control {
    int32_t r = 0;  // index of the resistor in the netlist's resistor list
    Law law = Law::Lower;
    bool tapered = false;              // Upper, Lower: law value from the pot law
    double Setting::*knob = nullptr;   // Upper, Lower, Freq
    bool Setting::*flag = nullptr;     // Switch
    double P = 0;                      // Upper, Lower: track resistance
    double on = 0, off = 0;            // Switch: ohms with the flag set, clear
};

// The resistance the control gives for parts p and setting s.
double controlOhms(const Control& c, const Parts& p, const Setting& s);

// Whether the control's resistance may differ between settings a and b (its
// knob or flag differs, or the pot law, for a tapered one).
bool controlMoves(const Control& c, const Setting& a, const Setting& b);

}  // namespace z60
