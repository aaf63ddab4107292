#include "plugin/plot_job.h"

#include <exception>
#include <memory>
#include <thread>

#include "plugin/fp_mode.h"
#include "plugin/new_amp.h"
#include "plugin/plugin.h"

z60::Core* newPlotCore(double r, const std::atomic<bool>* abort) {
    std::unique_ptr<z60::Amp> amp(newAmp(r, 1, abort));
    if (!amp) return nullptr;
    return new z60::Core(amp->core);
}

void plotJob(Plugin* p, double r) {
    FlushDenormals ftz;
    try {
        std::unique_ptr<z60::Core> core(newPlotCore(r, &p->plotAbort));
        if (core) {
            std::lock_guard<std::mutex> lock(p->plotM);
            delete p->plotNew;
            p->plotNew = core.release();
            p->plotNewRate = r;
        }
    } catch (...) {
        // Nothing delivered; the editor's next request starts another job.
    }
    p->plotBusy.store(false);
    p->plotFresh.store(true);
}

bool ensurePlotCore(Plugin* p) {
    try {
        const double rate = p->sampleRate;
        if (p->plotCore && p->plotRate == rate) return true;
        {
            std::lock_guard<std::mutex> lock(p->plotM);
            if (p->plotNew && p->plotNewRate == rate) {
                delete p->plotCore;
                p->plotCore = p->plotNew;
                p->plotRate = p->plotNewRate;
                p->plotNew = nullptr;
            }
        }
        if (p->plotCore && p->plotRate == rate) return true;
        if (!p->plotBusy.exchange(true)) {
            try {
                if (p->plotThread.joinable()) p->plotThread.join();
                p->plotThread = std::thread(plotJob, p, rate);
            } catch (...) {
                p->plotBusy.store(false);  // the next request tries again
            }
        }
    } catch (...) {
        // No plot core this time (a lock that could not be taken).
    }
    return false;
}
