// The plot job: computes the editor's frequency-response curves on a thread
// of its own, so that the editor's (main) thread only hands over the
// parameter values and picks up finished curves. The job keeps its own
// settled amplifier (the plot amplifier) apart from the running ones, built
// for the rate and the oversampling factor the curves are asked for.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "amp/amp.h"
#include "plugin/params.h"

// What the editor asks for: curves for these parameter values at this rate.
struct PlotRequest {
    double values[N_PARAMS] = {};
    double rate = 0;
};

// Whether two requests give the same curves: the same rate, and the same
// value of every parameter that shapes them (amp/curve_params.h).
bool sameCurves(const PlotRequest& a, const PlotRequest& b);

// Finished curves, with the rate they were computed for.
struct PlotCurves {
    std::vector<double> current, reference;
    double rate = 0;
};

// One instance's plot job. The amplifier belongs to the job's thread; the
// request and result records are guarded by m, which neither side holds
// while the curves are computed.
struct PlotJob {
    z60::Amp* amp = nullptr;
    std::thread thread;
    std::atomic<bool> busy{false};   // a job thread runs
    std::atomic<bool> fresh{false};  // a computation has ended since the editor looked
    std::atomic<bool> abort{false};
    std::mutex m;
    PlotRequest want;  // the request the job takes next, when wanted
    bool wanted = false;
    PlotRequest last;  // the last request posted, when asked
    bool asked = false;
    PlotCurves done;  // the latest finished curves

    PlotJob() = default;
    PlotJob(const PlotJob&) = delete;
    PlotJob& operator=(const PlotJob&) = delete;
    ~PlotJob();  // stops the job and frees the amplifier
};

// Posts a request to the job unless it gives the curves already asked for,
// and starts the job's thread when none runs. Does not wait for the curves.
// Main thread.
void requestCurves(PlotJob& j, const PlotRequest& r);

// Copies the latest finished curves for rate into current and reference;
// empties both when there are none for that rate. Main thread.
void takeCurves(PlotJob& j, double rate, std::vector<double>& current,
                std::vector<double>& reference);

// Sets the abort flag and waits for the job's thread (a build under way is
// abandoned). Main thread.
void stopPlotJob(PlotJob& j);

// Body of the job's thread: computes the latest request until none is left
// (or abort is set), leaving each result in done and setting fresh; ends by
// clearing busy.
void runPlotJob(PlotJob* j);
