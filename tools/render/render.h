// The render command: loads the plug-in, applies state and parameters, runs
// the input (or the built-in demo) through it block by block as a host would,
// writes the output file and prints a one-line summary.
#pragma once

#include "../cli/options.h"

namespace z60render {

// Runs one render; returns the exit status (0 success, 1 failure, 2 a
// parameter or format the command line got wrong) after printing any error
// as one line on stderr.
int renderCommand(const Options& opt);

}  // namespace z60render
