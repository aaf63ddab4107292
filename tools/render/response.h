// The response command: the frequency-response curves the editor shows, for
// the settings given on the command line, as a CSV table and/or a PNG plot.
#pragma once

#include "../cli/options.h"

namespace z60render {

// Loads the plug-in, applies state and --set values, reads back its
// parameter values and computes both curves with the editor's own code;
// writes opt.responseCsv and opt.responsePng (each when given). Returns the
// exit status after printing any error as one line on stderr.
int responseCommand(const Options& opt);

}  // namespace z60render
