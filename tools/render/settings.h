// Bringing a fresh plug-in instance to the settings of the command line: a
// saved state first, then the --set values on top of it.
#pragma once

#include <string>

#include "../host/host.h"
#include "options.h"

namespace z60render {

// Reads a state file whole. False with a sentence in *err when it cannot be
// read or is too large to be a state.
bool readStateFile(const std::string& path, std::string* data, std::string* err);

// Loads stateText into the instance when opt names a state file, then
// applies opt's --set values as a host flush. Returns 0, or the exit status
// (1 a refused state, 2 a parameter or value the command line got wrong)
// with a sentence in *err.
int applySettings(const z60host::Instance& inst, const Options& opt, const std::string& stateText,
                  std::string* err);

}  // namespace z60render
