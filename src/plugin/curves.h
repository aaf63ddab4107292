// Frequency-response curves for the editor: the current setting and the
// reference setting, 120 values in dB relative to 1 kHz from 20 Hz to 20 kHz.
#pragma once

#include <vector>

struct Plugin;
struct PlotJob;
struct PlotRequest;

inline constexpr int CURVE_POINTS = 120;

// Asks the plot job for the curves of the current parameter values (unless
// it was asked for the same curves already) and fills both lists with the
// latest finished curves for the instance's sample rate, or empties both
// when there are none yet. Never waits for a computation: the job sets its
// fresh flag when it has finished one. Main thread.
void curves(Plugin* p, std::vector<double>& current, std::vector<double>& reference);

// The same for any plot job and request: asks the job for the curves of r
// (unless asked already) and fills both lists with its latest finished
// curves for r's rate, or empties both. Main thread.
void curvesFor(PlotJob& job, const PlotRequest& r, std::vector<double>& current,
               std::vector<double>& reference);
