#include "plugin/curves.h"

#include "amp/response.h"
#include "amp/setting_map.h"
#include "plugin/plot_job.h"
#include "plugin/plugin.h"

static_assert(CURVE_POINTS == z60::RESPONSE_POINTS);
static_assert(N_PARAMS == z60::SETTING_PARAMS);

void curves(Plugin* p, std::vector<double>& current, std::vector<double>& reference) {
    try {
        if (ensurePlotCore(p)) {
            double v[N_PARAMS];
            for (int i = 0; i < N_PARAMS; ++i) v[i] = p->param[i].load();
            z60::responseCurves(*p->plotCore, v, current, reference);
            return;
        }
    } catch (...) {
        // Out of memory while rebuilding: no curves this time.
    }
    current.clear();
    reference.clear();
}
