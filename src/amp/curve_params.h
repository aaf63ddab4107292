// Which parameters shape the editor's frequency-response curves.
#pragma once

#include "amp/param_ids.h"

// All but the power amp's clipping, the instrument and output levels, the
// tank's nonlinearity and the input reference: the curves are small-signal
// and leave the spring tank out. Oversampling shapes them, as its filters
// are part of what is heard.
inline bool shapesCurves(int id) {
    return id >= 0 && id < N_PARAMS && id != P_POWER_AMP && id != P_INSTRUMENT_LEVEL &&
           id != P_OUTPUT_LEVEL && id != P_TANK_NONLIN && id != P_INPUT_REF;
}
