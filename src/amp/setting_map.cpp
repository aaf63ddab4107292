/*
 * Converts the flat parameter array into a Setting, scaling knobs linearly and without clamping
 * (12 becomes 1.2) and rounding selectors through stepOf.
 */
#include "amp/setting_map.h"

#include "amp/step.h"

namespace z60 {

namespace {

// A pull switch or the channel selector: on at its nearest step 1.
bool on(double value) { return stepOf(value, 2) == 1; }

}  // namespace

Setting settingFrom(const double p[N_PARAMS]) {
    Setting s{};
    s.volA = p[P_A_VOLUME] / 10;
    s.trebleA = p[P_A_TREBLE] / 10;
    s.middleA = p[P_A_MIDDLE] / 10;
    s.bassA = p[P_A_BASS] / 10;
    s.gainB = p[P_B_GAIN] / 10;
    s.masterB = p[P_B_MASTER] / 10;
    s.trebleB = p[P_B_TREBLE] / 10;
    s.middleB = p[P_B_MIDDLE] / 10;
    s.bassB = p[P_B_BASS] / 10;
    // The shift comes before the division, so -5 gives 0 and 5 gives 1.
    s.eqLevel = (p[P_EQ_LEVEL] + 5) / 10;  // EQ level -5..5: 0 is flat
    s.eqQ = p[P_EQ_Q] / 10;
    s.eqFreq = p[P_EQ_FREQUENCY] / 10;
    s.reverb = p[P_REVERB] / 10;
    s.fatA = on(p[P_A_FAT]);
    s.brightA = on(p[P_A_BRIGHT]);
    s.fatB = on(p[P_B_FAT]);
    s.brightB = on(p[P_B_BRIGHT]);
    s.chanB = on(p[P_CHANNEL]);
    s.jackLow = on(p[P_INPUT_JACK]);
    s.taper = stepOf(p[P_POT_TAPER], 3);
    s.tankDrive = p[P_TANK_NONLIN];
    // Reads the drive stored just above: zero or less selects the linear tank, and any positive
    // value the nonlinear one.
    s.tankLinear = s.tankDrive <= 0;
    return s;
}

}  // namespace z60
