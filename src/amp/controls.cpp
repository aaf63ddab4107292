/*
 * Turns a knob or switch position into ohms and tells whether a setting change can alter them, so
 * that Core::follow rewrites just the affected resistors.
 */
#include "amp/controls.h"

#include <algorithm>

#include "amp/build.h"
#include "amp/pot.h"

namespace z60 {

double controlOhms(const Control& c, const Parts& p, const Setting& s) {
    switch (c.law) {
        case Law::Upper:
        case Law::Lower: {
            const double x = s.*c.knob;
            const double t = c.tapered ? potLaw(x, s.taper) : clampKnob(x);
            // With P = 1000 and t = 1, Upper gives 1 ohm instead of 0.
            return c.law == Law::Upper ? std::max(1.0, c.P * (1 - t)) : std::max(1.0, c.P * t);
        }
        case Law::Freq: return freqResistor(p, s.*c.knob);
        case Law::Switch: return s.*c.flag ? c.on : c.off;
    }
    return c.off;
}

bool controlMoves(const Control& c, const Setting& a, const Setting& b) {
    if (c.law == Law::Switch) return a.*c.flag != b.*c.flag;
    return !(a.*c.knob == b.*c.knob) || (c.tapered && a.taper != b.taper);
}

}  // namespace z60
