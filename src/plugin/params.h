// The parameter table and the host's parameters extension: count, info,
// values and their text forms. A parameter's id is its index in PD.
#pragma once

#include <cstdint>

#include "amp/param_ids.h"
#include "amp/step.h"
#include "plugin/clap_abi.h"

struct ParamDesc {
    const char* name;
    double min;
    double max;
    double def;
    const char* const* names;  // value names of an enumerated parameter, or null
    int32_t count;             // number of value names
};

extern const ParamDesc PD[N_PARAMS];

// The group a host shows a parameter in ("Channel A", "EQ", ...): the
// module path of its info.
const char* paramModule(int id);

namespace qfin {
extern const char* const N_REF[2];
}

// Step (0 .. count-1) at which a value of a parameter with value names stands:
// the nearest one. Its text, the circuit and the processing loop's switch
// test all go by this; 0 for a parameter without value names.
inline int paramStep(int id, double value) { return z60::stepOf(value, PD[id].count); }

uint32_t par_count(const clap_plugin* plugin);
bool par_info(const clap_plugin* plugin, uint32_t index, clap_param_info* info);
bool par_value(const clap_plugin* plugin, clap_id id, double* value);
bool par_v2t(const clap_plugin* plugin, clap_id id, double value, char* buf, uint32_t size);
bool par_t2v(const clap_plugin* plugin, clap_id id, const char* text, double* value);
void par_flush(const clap_plugin* plugin, const clap_input_events* in,
               const clap_output_events* out);

// Text of a value, independent of any instance (same as par_v2t).
void valueText(int id, double value, char* buf, uint32_t size);
// Value of a text, independent of any instance (same as par_t2v); false when
// the text is neither a value name nor begins with a finite number.
bool textValue(int id, const char* text, double* value);

extern const clap_plugin_params EXT_PARAMS;
