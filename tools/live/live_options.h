// The command line of z60-live: which JACK server and ports, how many
// inputs, whether the editor shows, and the plug-in settings it shares with
// z60-render (--plugin, --load-state, --set, --width).
#pragma once

#include <string>
#include <vector>

#include "../cli/options.h"

namespace z60live {

struct LiveOptions {
    // The plug-in, the saved state to load, the --set values and the editor
    // width, read by z60-render's own option code.
    z60render::Options render;
    std::string clientName = "brevane-z60";  // --name NAME
    std::string server;                      // --server NAME; empty: JACK's default
    int inputs = 1;                          // --inputs 1|2
    bool connect = false;                    // --connect: physical ports
    std::vector<std::string> in, out;        // --in PORT / --out PORT, in order
    bool demo = false;                       // --demo: the built-in DI instead of the inputs
    bool gui = true;                         // false with --no-gui
    bool remember = true;                    // false with --forget
};

enum class LiveParsed { Run, Help, Error };

// Reads the options from argv[1..argc-1]. On Error, *err holds a sentence.
LiveParsed parseLiveOptions(int argc, char** argv, LiveOptions* opt, std::string* err);

}  // namespace z60live
