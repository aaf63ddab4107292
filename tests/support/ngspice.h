// Running ngspice in batch mode from the tests: a deck is written into a
// fresh temporary folder, run there, and the tables its control block wrote
// with `wrdata` are read back.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace z60test {

struct SpiceResult {
    bool ok = false;   // ngspice ran and wrote every requested table
    std::string log;   // what it printed
    std::map<std::string, std::vector<std::vector<double>>> tables;  // file -> rows
};

// Runs `deck` (whose .control block writes the given files with wrdata,
// relative names) and reads those files as rows of numbers.
SpiceResult runSpice(const std::string& deck, const std::vector<std::string>& files);

// Tolerances that keep ngspice's own error well below what we compare.
inline constexpr const char* SPICE_TIGHT =
    ".options reltol=1e-7 abstol=1e-15 vntol=1e-10 chgtol=1e-18 method=trap\n";

}  // namespace z60test
