#include "plugin/plot_job.h"

#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "amp/response.h"
#include "plugin/curve_params.h"
#include "plugin/fp_mode.h"
#include "plugin/new_amp.h"
#include "plugin/plugin.h"

bool sameCurves(const PlotRequest& a, const PlotRequest& b) {
    if (a.rate != b.rate) return false;
    for (int i = 0; i < N_PARAMS; ++i)
        if (shapesCurves(i) && a.values[i] != b.values[i]) return false;
    return true;
}

void requestCurves(Plugin* p, const PlotRequest& r) {
    bool start = false;
    {
        std::lock_guard<std::mutex> lock(p->plotM);
        if (p->plotAsked && sameCurves(p->plotLast, r)) return;
        p->plotLast = r;
        p->plotAsked = true;
        p->plotWant = r;
        p->plotWanted = true;
        start = !p->plotBusy.exchange(true);
    }
    if (!start) return;  // the running job takes the request
    try {
        if (p->plotThread.joinable()) p->plotThread.join();  // a job that has just ended
        p->plotThread = std::thread(plotJob, p);
    } catch (...) {
        std::lock_guard<std::mutex> lock(p->plotM);
        p->plotBusy.store(false);
        p->plotAsked = false;  // the next request tries again
    }
}

void takeCurves(Plugin* p, double rate, std::vector<double>& current,
                std::vector<double>& reference) {
    std::lock_guard<std::mutex> lock(p->plotM);
    if (p->plotDone.rate == rate && !p->plotDone.current.empty()) {
        current = p->plotDone.current;
        reference = p->plotDone.reference;
    } else {
        current.clear();
        reference.clear();
    }
}

namespace {

// The curves of one request, with the job's plot amplifier brought to its
// rate and factor first; false when the build was aborted.
bool compute(Plugin* p, const PlotRequest& r, PlotCurves& out) {
    const int factor = z60::oversamplingOf(r.values);
    z60::Amp*& amp = p->plotAmp;
    if (!amp || amp->sampleRate != r.rate || amp->os != factor) {
        delete amp;
        amp = nullptr;
        amp = newAmp(r.rate, factor, &p->plotAbort);
        if (!amp) return false;
    }
    z60::responseCurves(*amp, r.values, out.current, out.reference);
    out.rate = r.rate;
    return true;
}

}  // namespace

void plotJob(Plugin* p) {
    FlushDenormals ftz;
    for (;;) {
        PlotRequest r;
        {
            std::lock_guard<std::mutex> lock(p->plotM);
            if (!p->plotWanted || p->plotAbort.load()) {
                p->plotWanted = false;
                p->plotBusy.store(false);
                return;
            }
            r = p->plotWant;
            p->plotWanted = false;
        }
        PlotCurves out;
        bool done = false;
        try {
            done = compute(p, r, out);
        } catch (...) {
            // Out of memory: nothing delivered.
        }
        {
            std::lock_guard<std::mutex> lock(p->plotM);
            if (done)
                std::swap(p->plotDone, out);
            else if (!p->plotWanted)
                p->plotAsked = false;  // the editor's next request tries again
        }
        p->plotFresh.store(true);
    }
}
