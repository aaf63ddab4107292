#include "amp/setting_map.h"

#include "amp/step.h"

namespace z60 {

Setting settingFrom(const double p[SETTING_PARAMS]) {
    Setting s{};
    s.volA = p[0] / 10;
    s.trebleA = p[1] / 10;
    s.middleA = p[2] / 10;
    s.bassA = p[3] / 10;
    s.gainB = p[7] / 10;
    s.masterB = p[8] / 10;
    s.trebleB = p[9] / 10;
    s.middleB = p[10] / 10;
    s.bassB = p[11] / 10;
    s.eqLevel = (p[14] + 5) / 10;  // EQ level -5..5: 0 is flat
    s.eqQ = p[15] / 10;
    s.eqFreq = p[16] / 10;
    s.reverb = p[23] / 10;
    s.fatA = stepOf(p[4], 2) == 1;
    s.brightA = stepOf(p[5], 2) == 1;
    s.fatB = stepOf(p[12], 2) == 1;
    s.brightB = stepOf(p[13], 2) == 1;
    s.chanB = stepOf(p[6], 2) == 1;
    s.jackLow = stepOf(p[17], 2) == 1;
    s.taper = stepOf(p[22], 3);
    s.tankDrive = p[24];
    s.tankLinear = s.tankDrive <= 0;
    return s;
}

}  // namespace z60
