// Frequency-response curves for the editor: the current setting and the
// reference setting, 120 values in dB relative to 1 kHz from 20 Hz to 20 kHz.
#pragma once

#include <vector>

struct Plugin;

inline constexpr int CURVE_POINTS = 120;

// Fills both lists with CURVE_POINTS values, or empties both when no plot
// core is ready yet (a background job is then started). Main thread.
void curves(Plugin* p, std::vector<double>& current, std::vector<double>& reference);
