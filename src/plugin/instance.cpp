// The instance core's lifecycle: construction with every parameter at its
// default, creation for a shell, activation and deactivation, resets, host
// parameter values, the main-thread turn, latency and freeing.
#include "plugin/instance.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <new>

#include "plugin/editor.h"
#include "plugin/gui_queue.h"
#include "plugin/new_amp.h"
#include "plugin/tail.h"

void deletePair(AmpPair* p) {
    if (!p) return;
    delete p->amp;
    delete p->amp2;
    delete p->proto;
    delete p;
}

void deleteChain(AmpPair* head) {
    while (head) {
        AmpPair* next = head->next;
        deletePair(head);
        head = next;
    }
}

int osFactorOf(double v) {
    static const int FACTOR[3] = {1, 2, 4};
    return FACTOR[paramStep(P_OVERSAMPLING, v)];
}

Plugin::Plugin() {
    for (int i = 0; i < N_PARAMS; ++i) param[i].store(PD[i].def);
    for (auto& l : levels) l.store(0);
}

void Plugin::joinWorker() {
    // Raised before the lock, which a blocking build holds: it stops early.
    buildAbort.store(true);
    std::lock_guard<std::mutex> lock(workerM);
    if (worker.joinable()) worker.join();
    buildAbort.store(false);
    building.store(false);
    deletePair(ready.exchange(nullptr));
    deleteChain(retired.exchange(nullptr));
    deletePair(pending);
    pending = nullptr;
    switchFade = false;
    fadeLen = fadePos = fadeDir = fadeHold = 0;
}

void ask_main(Plugin* p) {
    if (!p->mainAsked.exchange(true) && p->shell.mainTurnWanted)
        p->shell.mainTurnWanted(p->shell.ctx);
}

void askBuild(Plugin* p) {
    if (!p->shell.buildWanted) {
        ask_main(p);
        return;
    }
    if (!p->active.load() || p->building.load() || wantedFactor(p) == p->osFactor.load()) return;
    if (!p->buildAsked.exchange(true)) p->shell.buildWanted(p->shell.ctx);
}

namespace {

void deleteAmps(Plugin* p) {
    delete p->amp;
    delete p->amp2;
    delete p->proto;
    p->amp = p->amp2 = p->proto = nullptr;
}

}  // namespace

Plugin* instCreate(const Shell& shell) {
    Plugin* p = new (std::nothrow) Plugin();
    if (p) p->shell = shell;
    return p;
}

void instDestroy(Plugin* p) {
    if (!p) return;
    try {
        p->joinWorker();
        stopPlotJob(p->plot);
    } catch (...) {
        // A join that cannot be made leaves the thread as it is.
    }
    closeEditor(p);
    deleteAmps(p);
    delete p;
}

// Activation accepts a sample rate from MIN_RATE to MAX_RATE (1 kHz to
// 1.536 MHz) and refuses anything else, including rates that are not finite
// numbers. The work buffers hold the host's maximum block, at most MAX_CHUNK
// frames; longer blocks are processed in pieces. A failure to provide the
// amplifiers or buffers (out of memory) also refuses activation.
bool instActivate(Plugin* p, double rate, uint32_t maxFrames) {
    if (!(rate >= MIN_RATE && rate <= MAX_RATE)) return false;
    const int f = wantedFactor(p);
    try {
        p->joinWorker();
        p->sampleRate = rate;
        deleteAmps(p);
        p->proto = newAmp(rate, f, nullptr);
        if (!p->proto) return false;
        p->amp = new z60::Amp(*p->proto);
        p->amp2 = new z60::Amp(*p->proto);
        const size_t frames = std::clamp<uint32_t>(maxFrames, 1, MAX_CHUNK);
        p->bufL.assign(frames + BUFFER_SLACK, 0.0f);
        p->bufR.assign(frames + BUFFER_SLACK, 0.0f);
        p->bufP.assign(frames + BUFFER_SLACK, 0.0f);
    } catch (...) {
        deleteAmps(p);
        return false;
    }
    p->osFactor.store(f);
    p->dirty.store(true);
    p->dualMono = p->rightStale = true;
    std::fill(std::begin(p->delayL), std::end(p->delayL), 0.0f);
    std::fill(std::begin(p->delayR), std::end(p->delayR), 0.0f);
    p->delayLPos = p->delayRPos = 0;
    p->silentSamples = 0;
    p->idle.store(false);
    p->resetReq.store(true);
    p->lastProcess = 0;
    p->nextSteady = -1;
    // The host asks for the tail of the new rate itself after activation.
    p->tailTold.store(tailSamples(p->param[P_REVERB].load(), rate));
    p->tailPending.store(false);
    p->active.store(true);
    return true;
}

void instDeactivate(Plugin* p) {
    p->active.store(false);
    try {
        p->joinWorker();
    } catch (...) {
        // A join that cannot be made leaves the thread as it is.
    }
    deleteAmps(p);
}

void instReset(Plugin* p) { p->resetReq.store(true); }

void instSetParam(Plugin* p, int id, double value) {
    if (id < 0 || id >= N_PARAMS) return;
    const ParamDesc& d = PD[id];
    double v = value;
    if (std::isnan(v) || v > d.max) v = d.max;
    if (v < d.min) v = d.min;
    p->param[id].store(v);
    p->dirty.store(true);
}

void instParamsSet(Plugin* p) {
    checkTail(p);
    if (p->active.load() && wantedFactor(p) != p->osFactor.load()) askBuild(p);
}

double instParam(const Plugin* p, int id) {
    return id >= 0 && id < N_PARAMS ? p->param[id].load() : 0;
}

void instMainTurn(Plugin* p) {
    p->mainAsked.store(false);
    deleteChain(p->retired.exchange(nullptr));
    if (!p->guiOverflow.empty()) {  // editor events kept while the queue was full
        moveGuiOverflow(p);
        requestFlush(p);
    }
    if (p->shell.buildWanted) {
        askBuild(p);
        return;
    }
    try {
        std::lock_guard<std::mutex> lock(p->workerM);
        startBuild(p);
    } catch (...) {
        // No build this time; the next request tries again.
    }
}

uint32_t instLatency(const Plugin*) { return LATENCY; }
