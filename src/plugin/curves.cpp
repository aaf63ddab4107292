/*
 * Turns the instance's parameter values and sample rate into a request for the plot job and
 * returns the curves it has finished by then.
 */
#include "plugin/curves.h"

#include "amp/response.h"
#include "amp/setting_map.h"
#include "plugin/plot_job.h"
#include "plugin/plugin.h"

static_assert(CURVE_POINTS == z60::RESPONSE_POINTS);

void curvesFor(PlotJob& job, const PlotRequest& r, std::vector<double>& current,
               std::vector<double>& reference) {
    try {
        requestCurves(job, r);
        takeCurves(job, r.rate, current, reference);
        return;
    } catch (...) {
        // Out of memory while copying: no curves this time.
    }
    // Whatever the lists held when the exception came, both end up empty.
    current.clear();
    reference.clear();
}

void curves(Plugin* p, std::vector<double>& current, std::vector<double>& reference) {
    PlotRequest r;
    for (int i = 0; i < N_PARAMS; ++i) r.values[i] = p->param[i].load();
    r.rate = p->sampleRate;
    curvesFor(p->plot, r, current, reference);
}
