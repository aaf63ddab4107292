#include "amp/setting_map.h"

#include <cmath>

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
    s.fatA = p[4] > 0.5;
    s.brightA = p[5] > 0.5;
    s.fatB = p[12] > 0.5;
    s.brightB = p[13] > 0.5;
    s.chanB = p[6] > 0.5;
    s.jackLow = p[17] > 0.5;
    const double t = p[22];
    const long k = std::isnan(t) ? 0 : std::lround(t);
    s.taper = k == 1 ? 1 : k >= 2 ? 2 : 0;
    s.tankDrive = p[24];
    s.tankLinear = s.tankDrive <= 0;
    return s;
}

}  // namespace z60
