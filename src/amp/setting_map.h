// From the plug-in's parameter values to the amplifier's control setting:
// knob values 0..10 become positions 0..1, switches and the taper selector
// stand at their nearest step, the tank nonlinearity is passed raw.
#pragma once

#include "amp/setting.h"

namespace z60 {

// Number of parameter values a setting is made from (the plug-in's parameters).
inline constexpr int SETTING_PARAMS = 27;
// Index of the speaker option among them (on at its nearest step 1); not part of a setting.
inline constexpr int PARAM_SPEAKER = 26;

// The setting that the parameter values p[0 .. SETTING_PARAMS-1] stand for.
Setting settingFrom(const double p[SETTING_PARAMS]);

}  // namespace z60
