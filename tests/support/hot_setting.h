// The hot setting shared by the sound guard and the benchmarks: channel B's
// knobs and switches all up with the EQ's level up and a loud pickup, the
// circuit solver's hardest work.
#pragma once

#include "amp/setting.h"

inline void makeHot(z60::Setting& s, double& inScale) {
    s.chanB = true;
    s.gainB = 1;
    s.masterB = 1;
    s.trebleB = 1;
    s.fatB = true;
    s.brightB = true;
    s.eqLevel = 1;
    inScale = 1;
}
