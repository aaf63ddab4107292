// The instance: construction with every parameter at its default, the
// lifecycle callbacks, extension lookup and the main-thread callback.
#include <cmath>
#include <algorithm>
#include <cstring>
#include <iterator>

#include "plugin/clap_shell.h"
#include "plugin/editor.h"
#include "plugin/new_amp.h"
#include "plugin/gui_queue.h"
#include "plugin/plugin.h"
#include "plugin/preset.h"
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
    clap.desc = &DESC;
    clap.plugin_data = this;
    clap.init = pl_init;
    clap.destroy = pl_destroy;
    clap.activate = pl_activate;
    clap.deactivate = pl_deactivate;
    clap.start_processing = pl_start;
    clap.stop_processing = pl_stop;
    clap.reset = pl_reset;
    clap.process = pl_process;
    clap.get_extension = pl_ext;
    clap.on_main_thread = pl_main;
}

void Plugin::joinWorker() {
    std::lock_guard<std::mutex> lock(workerM);
    buildAbort.store(true);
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
    if (!p->mainAsked.exchange(true) && p->host && p->host->request_callback)
        p->host->request_callback(p->host);
}

namespace {

void deleteAmps(Plugin* p) {
    delete p->amp;
    delete p->amp2;
    delete p->proto;
    p->amp = p->amp2 = p->proto = nullptr;
}

}  // namespace

bool pl_init(const clap_plugin* plugin) {
    Plugin* p = self(plugin);
    if (p->host && p->host->get_extension)
        p->hostTail =
            static_cast<const clap_host_tail*>(p->host->get_extension(p->host, CLAP_EXT_TAIL));
    return true;
}

void pl_destroy(const clap_plugin* plugin) {
    Plugin* p = self(plugin);
    try {
        p->joinWorker();
        stopPlotJob(p->plot);
    } catch (...) {
        // A join that cannot be made leaves the thread as it is.
    }
    if (p->timerId != UINT32_MAX && p->host && p->host->get_extension) {
        auto* timers = static_cast<const clap_host_timer_support*>(
            p->host->get_extension(p->host, CLAP_EXT_TIMER_SUPPORT));
        if (timers && timers->unregister_timer) timers->unregister_timer(p->host, p->timerId);
        p->timerId = UINT32_MAX;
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
bool pl_activate(const clap_plugin* plugin, double rate, uint32_t, uint32_t maxFrames) {
    Plugin* p = self(plugin);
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

void pl_deactivate(const clap_plugin* plugin) {
    Plugin* p = self(plugin);
    p->active.store(false);
    try {
        p->joinWorker();
    } catch (...) {
        // A join that cannot be made leaves the thread as it is.
    }
    deleteAmps(p);
}

bool pl_start(const clap_plugin* plugin) {
    self(plugin)->resetReq.store(true);
    return true;
}

void pl_stop(const clap_plugin*) {}

void pl_reset(const clap_plugin* plugin) { self(plugin)->resetReq.store(true); }

const void* pl_ext(const clap_plugin*, const char* id) {
    if (!id) return nullptr;
    if (!std::strcmp(id, CLAP_EXT_GUI)) return &EXT_GUI;
    if (!std::strcmp(id, CLAP_EXT_TIMER_SUPPORT)) return &EXT_TIMER;
    if (!std::strcmp(id, CLAP_EXT_LATENCY)) return &EXT_LATENCY;
    if (!std::strcmp(id, CLAP_EXT_PARAMS)) return &EXT_PARAMS;
    if (!std::strcmp(id, CLAP_EXT_AUDIO_PORTS)) return &EXT_PORTS;
    if (!std::strcmp(id, CLAP_EXT_CONFIGURABLE_AUDIO_PORTS) ||
        !std::strcmp(id, CLAP_EXT_CONFIGURABLE_AUDIO_PORTS_COMPAT))
        return &EXT_CAP;
    if (!std::strcmp(id, CLAP_EXT_STATE)) return &EXT_STATE;
    if (!std::strcmp(id, CLAP_EXT_TAIL)) return &EXT_TAIL;
    if (!std::strcmp(id, CLAP_EXT_PRESET_LOAD) || !std::strcmp(id, CLAP_EXT_PRESET_LOAD_COMPAT))
        return &EXT_PRESET_LOAD;
    return nullptr;
}

void pl_main(const clap_plugin* plugin) {
    Plugin* p = self(plugin);
    p->mainAsked.store(false);
    deleteChain(p->retired.exchange(nullptr));
    if (!p->guiOverflow.empty()) {  // editor events kept while the queue was full
        moveGuiOverflow(p);
        requestFlush(p);
    }
    try {
        std::lock_guard<std::mutex> lock(p->workerM);
        startBuild(p);
    } catch (...) {
        // No build this time; the next request tries again.
    }
}
