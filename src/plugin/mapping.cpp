// From parameter values to the amplifier: the setting they stand for, and
// how a running amplifier follows them.
#include <cmath>

#include "plugin/plugin.h"

z60::Setting Plugin::target() const {
    auto p = [this](int i) { return param[i].load(); };
    z60::Setting s{};
    s.volA = p(0) / 10;
    s.trebleA = p(1) / 10;
    s.middleA = p(2) / 10;
    s.bassA = p(3) / 10;
    s.gainB = p(7) / 10;
    s.masterB = p(8) / 10;
    s.trebleB = p(9) / 10;
    s.middleB = p(10) / 10;
    s.bassB = p(11) / 10;
    s.eqLevel = (p(14) + 5) / 10;
    s.eqQ = p(15) / 10;
    s.eqFreq = p(16) / 10;
    s.reverb = p(23) / 10;
    s.fatA = p(4) > 0.5;
    s.brightA = p(5) > 0.5;
    s.fatB = p(12) > 0.5;
    s.brightB = p(13) > 0.5;
    s.chanB = p(6) > 0.5;
    s.jackLow = p(17) > 0.5;
    const double t = p(22);
    const long k = std::isnan(t) ? 0 : std::lround(t);
    s.taper = k == 1 ? 1 : k >= 2 ? 2 : 0;
    s.tankDrive = p(P_TANK_NONLIN);
    s.tankLinear = s.tankDrive <= 0;
    return s;
}

void Plugin::applyTo(z60::Amp* a, bool full) const {
    if (!a) return;
    a->inScale = param[P_INSTRUMENT_LEVEL].load() / 1000;
    a->powerOn = param[18].load() > 0.5;
    a->speakerOn = param[P_SPEAKER].load() > 0.5;
    const z60::Setting s = target();
    z60::Setting cur = a->core.setting;
    const bool switches = s.fatA == cur.fatA && s.brightA == cur.brightA && s.fatB == cur.fatB &&
                          s.brightB == cur.brightB && s.chanB == cur.chanB &&
                          s.jackLow == cur.jackLow;
    const bool sameMode = switches && s.taper == cur.taper && s.tankLinear == cur.tankLinear;
    a->target = s;
    if (sameMode) {
        if (!(s.tankDrive == cur.tankDrive)) {
            a->core.setting.tankDrive = s.tankDrive;
            if (s.tankDrive > 0) a->core.tank.setStrength(s.tankDrive);
        }
    } else {
        // A new topology at once; the knobs keep gliding from where they are.
        cur.fatA = s.fatA;
        cur.brightA = s.brightA;
        cur.fatB = s.fatB;
        cur.brightB = s.brightB;
        cur.chanB = s.chanB;
        cur.jackLow = s.jackLow;
        cur.taper = s.taper;
        cur.tankLinear = s.tankLinear;
        cur.tankDrive = s.tankDrive;
        a->core.apply(cur);
    }
    if (full) {
        a->core.apply(a->target);
        a->glideCount = 0;
        a->spkMix = a->speakerOn ? 1 : 0;
    }
}
