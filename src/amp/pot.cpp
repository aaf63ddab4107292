/*
 * Turns knob positions into track fractions and adds the resulting resistances, or a switch's
 * two-valued resistance, to a netlist.
 */
#include "amp/pot.h"

#include <algorithm>
#include <cmath>

namespace z60 {

double potLaw(double x, int32_t taper) {
    x = clampKnob(x);
    if (taper == 2) return x;
    if (taper == 1) return (std::pow(81.0, x) - 1) / 80;  // 10 % at mid travel
    // The square root of b is 17/3, so x = 0.5 gives (14/3) / (280/9) = 0.15.
    const double b = 289.0 / 9.0;                         // 15 % at mid travel
    return (std::pow(b, x) - 1) / (b - 1);
}

void pot(dk::Net& net, const std::string& top, const std::string& wiper,
         const std::string& bottom, double P, double t) {
    net.r(top, wiper, std::max(1.0, P * (1 - t)));
    net.r(wiper, bottom, std::max(1.0, P * t));
}

void rheostat(dk::Net& net, const std::string& a, const std::string& b, double P, double t) {
    net.r(a, b, std::max(1.0, P * t));
}

void switchR(dk::Net& net, const std::string& a, const std::string& b, bool closed) {
    net.r(a, b, closed ? SWITCH_CLOSED : SWITCH_OPEN);
}

}  // namespace z60
