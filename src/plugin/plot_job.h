// The plot job: computes the editor's frequency-response curves on a thread
// of its own, so that the editor's (main) thread only hands over the
// parameter values and picks up finished curves. The job keeps its own
// settled amplifier (the plot amplifier) apart from the running ones, built
// for the instance's sample rate and the oversampling factor the curves are
// asked for.
#pragma once

#include <atomic>
#include <vector>

#include "amp/amp.h"
#include "plugin/params.h"

struct Plugin;

// What the editor asks for: curves for these parameter values at this rate.
struct PlotRequest {
    double values[N_PARAMS] = {};
    double rate = 0;
};

// Whether two requests give the same curves: the same rate, and the same
// value of every parameter that shapes them (curve_params.h).
bool sameCurves(const PlotRequest& a, const PlotRequest& b);

// Finished curves, with the rate they were computed for.
struct PlotCurves {
    std::vector<double> current, reference;
    double rate = 0;
};

// Posts a request to the job unless it gives the curves already asked for,
// and starts the job when none runs. Does not wait for the curves. Main thread.
void requestCurves(Plugin* p, const PlotRequest& r);

// Copies the latest finished curves for rate into current and reference;
// empties both when there are none for that rate. Main thread.
void takeCurves(Plugin* p, double rate, std::vector<double>& current,
                std::vector<double>& reference);

// Body of the job: computes the latest request until none is left (or the
// abort flag is set), leaving each result in plotDone and setting plotFresh;
// ends by clearing plotBusy. Runs on the job's own thread.
void plotJob(Plugin* p);
