// Drawing the two frequency-response curves into a PNG file: a logarithmic
// frequency axis from 20 Hz to 20 kHz, a dB grid, both curves, a legend and
// a title naming the settings.
#pragma once

#include <string>
#include <vector>

namespace z60render {

// What the picture shows: the grid frequencies with both curves in dB, a
// title and a few lines describing the settings.
struct ResponsePlot {
    std::vector<double> freq;
    std::vector<double> current;
    std::vector<double> reference;
    std::string title;
    std::vector<std::string> subtitle;
};

// Writes the picture as a PNG, whole (under a temporary name renamed when
// complete, or into a FIFO or device named). False with a sentence in *err.
bool writeResponsePng(const std::string& path, const ResponsePlot& plot, std::string* err);

}  // namespace z60render
