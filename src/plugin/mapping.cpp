// From parameter values to the amplifier: the setting they stand for, and
// how a running amplifier follows them.
#include <cmath>

#include "amp/setting_map.h"
#include "plugin/plugin.h"

// Each parameter is loaded separately, so a call that overlaps a store from another thread can mix
// old and new values.
z60::Setting Plugin::target() const {
    double v[N_PARAMS];
    for (int i = 0; i < N_PARAMS; ++i) v[i] = param[i].load();
    return z60::settingFrom(v);
}

void Plugin::applyTo(z60::Amp* a, bool full) const {
    if (!a) return;
    a->inScale = param[P_INSTRUMENT_LEVEL].load() / 1000;
    a->powerOn = paramStep(P_POWER_AMP, param[P_POWER_AMP].load()) == 1;
    a->speakerOn = paramStep(P_SPEAKER, param[P_SPEAKER].load()) == 1;
    const z60::Setting s = target();
    // Works on a copy of the running setting, so fields not overwritten below, the knobs among
    // them, keep their present values when it goes back into the core.
    z60::Setting cur = a->core.setting;
    const bool switches = s.fatA == cur.fatA && s.brightA == cur.brightA && s.fatB == cur.fatB &&
                          s.brightB == cur.brightB && s.chanB == cur.chanB &&
                          s.jackLow == cur.jackLow;
    // tankDrive is left out of this test on purpose: a change of it alone takes the glide below
    // and does not reconfigure the core.
    const bool sameMode = switches && s.taper == cur.taper && s.tankLinear == cur.tankLinear;
    a->target = s;
    if (sameMode) {
        if (!(s.tankDrive == cur.tankDrive)) {
            a->core.setting.tankDrive = s.tankDrive;
            a->core.tank.glideStrength(s.tankDrive);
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
        if (full)
            a->core.jump(cur);
        else
            a->core.apply(cur);
    }
    // A full application leaves nothing to glide: the core jumps to the target and the speaker mix
    // goes straight to 1 or 0. Otherwise spkMix and glideCount stay untouched here.
    if (full) {
        a->core.jump(a->target);
        a->glideCount = 0;
        a->spkMix = a->speakerOn ? 1 : 0;
    }
}
