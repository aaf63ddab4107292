// Turning --set arguments into parameter values the plug-in understands:
// the parameter by its exact name or id, the value as a number or as a
// value text read by the plug-in's own text_to_value.
#pragma once

#include <string>

#include "../host/host.h"
#include "options.h"

namespace z60render {

// A resolved --set: which parameter gets which plain value.
struct ParamValue {
    clap_id id = CLAP_INVALID_ID;
    double value = 0;
    std::string name;  // the parameter's display name
};

// Resolves one --set argument against the plug-in's parameters. False with a
// sentence in *err for an unknown parameter, a value text that means nothing
// to the parameter, or a value outside its range.
bool resolveParam(const z60host::Instance& inst, const ParamArg& arg, ParamValue* out,
                  std::string* err);

// The plug-in's text for a parameter's current value ("?" when it has none).
std::string valueText(const z60host::Instance& inst, clap_id id);

}  // namespace z60render
