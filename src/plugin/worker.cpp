// The build worker: an amplifier for a new oversampling factor, prepared off
// the audio thread while the old one keeps playing, on a thread of the
// instance's own or on one the shell gives it.
#include <memory>
#include <new>

#include "plugin/fp_mode.h"
#include "plugin/new_amp.h"
#include "plugin/instance.h"

void retire(Plugin* p, AmpPair* pair) {
    AmpPair* head = p->retired.load();
    do {
        pair->next = head;
    } while (!p->retired.compare_exchange_weak(head, pair));
}

namespace {

void buildBody(Plugin* p, double rate, int factor) {
    FlushDenormals ftz;
    z60::Amp* amp = nullptr;
    AmpPair* pair = nullptr;
    try {
        amp = newAmp(rate, factor, &p->buildAbort);
        if (!amp) {
            p->building.store(false);
            return;
        }
        pair = new AmpPair{amp, nullptr, nullptr};
        amp = nullptr;
        pair->proto = new z60::Amp(*pair->amp);
        pair->amp2 = new z60::Amp(*pair->amp);
        deletePair(p->ready.exchange(pair));
    } catch (...) {
        delete amp;
        deletePair(pair);
        p->building.store(false);
    }
}

}  // namespace

void startBuild(Plugin* p) {
    if (!p->active.load()) return;
    const int f = wantedFactor(p);
    if (f == p->osFactor.load() || p->building.load()) return;
    try {
        if (p->worker.joinable()) p->worker.join();
        p->building.store(true);
        p->worker = std::thread(buildBody, p, p->sampleRate, f);
    } catch (...) {
        p->building.store(false);  // no thread (out of memory or threads): nothing is building
    }
}

void instRunBuild(Plugin* p) {
    p->buildAsked.store(false);
    try {
        std::lock_guard<std::mutex> lock(p->workerM);
        if (!p->active.load()) return;
        const int f = wantedFactor(p);
        if (f == p->osFactor.load() || p->building.load()) return;
        if (p->worker.joinable()) p->worker.join();  // a build thread that has ended
        p->building.store(true);
        buildBody(p, p->sampleRate, f);
    } catch (...) {
        // No lock to be had: no build this time; the next request tries again.
    }
}
