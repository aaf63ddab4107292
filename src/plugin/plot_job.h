// The plot core: a settled circuit core kept apart from the running
// amplifiers for the editor's frequency-response plot, built by a
// background job for the instance's sample rate and handed over under plotM.
#pragma once

#include <atomic>

#include "amp/core.h"

struct Plugin;

// A copy of the main circuit core of an amplifier at rate r with
// oversampling factor 1, settled at the neutral setting; null when abort was
// set during the build. Owned by the caller.
z60::Core* newPlotCore(double r, const std::atomic<bool>* abort);

// Body of the plot-core job for rate r: builds a plot core and leaves it in
// plotNew for that rate; always ends by clearing plotBusy and setting
// plotFresh. Runs on the job's own thread.
void plotJob(Plugin* p, double r);

// Makes sure the instance has a plot core for its sample rate: takes over a
// core delivered for that rate, otherwise starts the job unless one runs.
// True when plotCore is ready for use. Editor (main) thread.
bool ensurePlotCore(Plugin* p);
