#include "plugin/plot_job.h"

#include <sys/resource.h>
#include <unistd.h>

#include <exception>
#include <memory>

#include "amp/response.h"
#include "amp/curve_params.h"
#include "plugin/fp_mode.h"
#include "plugin/new_amp.h"

bool sameCurves(const PlotRequest& a, const PlotRequest& b) {
    if (a.rate != b.rate) return false;
    for (int i = 0; i < N_PARAMS; ++i)
        if (shapesCurves(i) && a.values[i] != b.values[i]) return false;
    return true;
}

PlotJob::~PlotJob() {
    try {
        stopPlotJob(*this);
    } catch (...) {
        // A join that cannot be made leaves the thread as it is.
    }
    delete amp;
}

void requestCurves(PlotJob& j, const PlotRequest& r) {
    bool start = false;
    {
        std::lock_guard<std::mutex> lock(j.m);
        if (j.asked && sameCurves(j.last, r)) return;
        j.last = r;
        j.asked = true;
        j.want = r;
        j.wanted = true;
        start = !j.busy.exchange(true);
    }
    if (!start) return;  // the running job takes the request
    try {
        if (j.thread.joinable()) j.thread.join();  // a job that has just ended
        j.thread = std::thread(runPlotJob, &j);
    } catch (...) {
        std::lock_guard<std::mutex> lock(j.m);
        j.busy.store(false);
        j.asked = false;  // the next request tries again
    }
}

void takeCurves(PlotJob& j, double rate, std::vector<double>& current,
                std::vector<double>& reference) {
    std::lock_guard<std::mutex> lock(j.m);
    if (j.done.rate == rate && !j.done.current.empty()) {
        current = j.done.current;
        reference = j.done.reference;
    } else {
        current.clear();
        reference.clear();
    }
}

void stopPlotJob(PlotJob& j) {
    j.abort.store(true);
    if (j.thread.joinable()) j.thread.join();
}

namespace {

// Niceness of the job's thread (0 normal, 19 lowest).
constexpr int JOB_NICENESS = 10;

// The curves of one request, with the job's amplifier brought to its rate
// and factor first; false when the build was aborted.
bool compute(PlotJob& j, const PlotRequest& r, PlotCurves& out) {
    const int factor = z60::oversamplingOf(r.values);
    if (!j.amp || j.amp->sampleRate != r.rate || j.amp->os != factor) {
        delete j.amp;
        j.amp = nullptr;
        j.amp = newAmp(r.rate, factor, &j.abort);
        if (!j.amp) return false;
    }
    z60::responseCurves(*j.amp, r.values, out.current, out.reference);
    out.rate = r.rate;
    return true;
}

}  // namespace

void runPlotJob(PlotJob* j) {
    FlushDenormals ftz;
    // Background work: the host's own threads, the editor's among them, come first.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), JOB_NICENESS);
    for (;;) {
        PlotRequest r;
        {
            std::lock_guard<std::mutex> lock(j->m);
            if (!j->wanted || j->abort.load()) {
                j->wanted = false;
                j->busy.store(false);
                return;
            }
            r = j->want;
            j->wanted = false;
        }
        PlotCurves out;
        bool done = false;
        try {
            done = compute(*j, r, out);
        } catch (...) {
            // Out of memory: nothing delivered.
        }
        {
            std::lock_guard<std::mutex> lock(j->m);
            if (done)
                std::swap(j->done, out);
            else if (!j->wanted)
                j->asked = false;  // the editor's next request tries again
        }
        j->fresh.store(true);
    }
}
