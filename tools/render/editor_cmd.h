// Showing the plug-in's editor without a DAW: in a window of its own with
// the built-in demo running silently through the plug-in, or rendered once
// into a PNG file.
#pragma once

#include "../cli/options.h"

namespace z60render {

// Runs --editor or --screenshot with the state of --load-state and the
// --set values applied first; --editor saves the state into --save-state
// when its window is closed (or the program is interrupted). Returns the
// exit status (0 success, 1 failure, 2 a parameter the command line got
// wrong) after printing any error as one line on stderr.
int editorCommand(const Options& opt);

}  // namespace z60render
