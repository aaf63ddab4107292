// --list-presets: the presets a host's browser would find in the plug-in.
#pragma once

#include "options.h"

namespace z60render {

// Crawls the module opt names and prints one line per preset (name, where it
// comes from, description), then any file that could not be read. Returns
// the exit status.
int listPresetsCommand(const Options& opt);

}  // namespace z60render
