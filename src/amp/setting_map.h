// From the plug-in's parameter values to the amplifier's control setting:
// knob values 0..10 become positions 0..1, switches and the taper selector
// stand at their nearest step, the tank nonlinearity is passed raw.
#pragma once

#include "amp/param_ids.h"
#include "amp/setting.h"

namespace z60 {

// The setting that the parameter values p[0 .. N_PARAMS-1] stand for. The
// speaker option (P_SPEAKER) is not part of a setting.
Setting settingFrom(const double p[N_PARAMS]);

}  // namespace z60
