// The command line of a render: what to read, what to write and how.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace z60render {

// One --set argument, split at its last '=' sign.
struct ParamArg {
    std::string key;    // parameter name or id, as typed
    std::string value;  // number or value text, as typed
};

// Everything a render run is told on the command line.
struct Options {
    std::string plugin;             // module path (default ~/.clap/brevane-z60.clap)
    std::vector<ParamArg> sets;     // --set, in command-line order
    std::string preset;             // --preset NAME, or empty
    std::string loadState;          // --load-state FILE, or empty
    std::string saveState;          // --save-state FILE, or empty
    uint32_t block = 512;           // --block N
    double tail = -1;               // --tail SECONDS; negative: the default
    double rate = 0;                // --rate HZ (demo only); 0: 48000
    int channels = 0;               // --channels 1|2 (demo only); 0: mono
    bool quiet = false;             // --quiet
    bool progress = false;          // --progress
    std::string input;              // IN file; empty renders the built-in demo
    std::string output;             // OUT file
    std::string responseCsv;        // --response OUT.csv, or empty
    std::string responsePng;        // --response-png OUT.png, or empty
    // The editor instead of a render.
    bool editor = false;            // --editor: show it in a window of its own
    std::string screenshot;         // --screenshot OUT.png: render it into a PNG
    uint32_t width = 0;             // --width W: editor width (0: the plug-in's default)
};

// What parseOptions found.
// Response: write the frequency-response curves instead of rendering.
// Editor: show the editor or take a screenshot of it.
// ListPresets: print the plug-in's presets.
enum class Parsed { Render, Response, Help, Error, Editor, ListPresets };

// Reads the render options from argv[1..argc-1]. On Error, *err holds a
// sentence naming the problem.
Parsed parseOptions(int argc, char** argv, Options* opt, std::string* err);

// Reads a whole decimal number (surrounding blanks allowed, nothing else);
// false for anything else, including hexadecimal numbers, infinities, NaN
// and numbers too large for a double.
bool readNumber(const std::string& text, double* value);

// The length of the decimal number at the start of s (an optional sign,
// digits with an optional decimal point, an optional exponent), 0 when s
// does not start with one.
size_t decimalLength(const char* s);

}  // namespace z60render
