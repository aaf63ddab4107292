// The build worker: an amplifier for a new oversampling factor, prepared off
// the audio thread while the old one keeps playing.
#include <memory>
#include <new>

#include "plugin/fp_mode.h"
#include "plugin/new_amp.h"
#include "plugin/plugin.h"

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
