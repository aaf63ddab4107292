// The LV2 module's port indices: two audio inputs (the right one optional:
// without it the input is mono), two audio outputs, one control input per
// parameter (its index is LV2_PORT_PARAM0 + the parameter id) and the
// latency report. The bundle's description, the module and the tests all go
// by these numbers.
#pragma once

#include <cstdint>

#include "amp/param_ids.h"

inline constexpr uint32_t LV2_PORT_IN_L = 0;
inline constexpr uint32_t LV2_PORT_IN_R = 1;
inline constexpr uint32_t LV2_PORT_OUT_L = 2;
inline constexpr uint32_t LV2_PORT_OUT_R = 3;
inline constexpr uint32_t LV2_PORT_PARAM0 = 4;
inline constexpr uint32_t LV2_PORT_LATENCY = LV2_PORT_PARAM0 + N_PARAMS;
// Number of ports.
inline constexpr uint32_t LV2_PORT_COUNT = LV2_PORT_LATENCY + 1;

// The port of a parameter id.
inline constexpr uint32_t lv2ParamPort(int id) { return LV2_PORT_PARAM0 + static_cast<uint32_t>(id); }
