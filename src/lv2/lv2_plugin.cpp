// The LV2 plug-in: descriptor, instantiation with the host's features,
// ports, activation and the run callback. The host owns every control
// port's value: run passes a changed one to the core at the start of the
// block, and the latency port always reads the core's latency.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include "lv2/shell.h"
#include "lv2/uris.h"
#include "plugin/plugin.h"

namespace z60lv2 {
namespace {


// What the host offers: the features the shell reads. A feature with a
// null URI or null data counts as not offered.
struct Offered {
    const LV2_URID_Map* map = nullptr;
    const LV2_Options_Option* options = nullptr;
    const LV2_Worker_Schedule* schedule = nullptr;
};

Offered readFeatures(const LV2_Feature* const* features) {
    Offered o;
    for (; features && *features; ++features) {
        const LV2_Feature* f = *features;
        if (!f->URI || !f->data) continue;
        if (!std::strcmp(f->URI, LV2_URID__map)) {
            auto* map = static_cast<const LV2_URID_Map*>(f->data);
            if (map->map) o.map = map;
        } else if (!std::strcmp(f->URI, LV2_OPTIONS__options)) {
            o.options = static_cast<const LV2_Options_Option*>(f->data);
        } else if (!std::strcmp(f->URI, LV2_WORKER__schedule)) {
            o.schedule = static_cast<const LV2_Worker_Schedule*>(f->data);
        }
    }
    return o;
}

// The host's largest run (bufsz:maxBlockLength, an atom:Int), or 0 when it
// tells none usable.
uint32_t maxBlockOption(const Offered& o) {
    if (!o.options || !o.map) return 0;
    const LV2_URID key = o.map->map(o.map->handle, LV2_BUF_SIZE__maxBlockLength);
    const LV2_URID atomInt = o.map->map(o.map->handle, LV2_ATOM__Int);
    for (const LV2_Options_Option* opt = o.options; opt->key || opt->value; ++opt) {
        if (opt->key != key || opt->type != atomInt || opt->size != sizeof(int32_t) || !opt->value)
            continue;
        int32_t v;
        std::memcpy(&v, opt->value, sizeof v);
        if (v > 0) return static_cast<uint32_t>(v);
    }
    return 0;
}

Lv2Shell* shellOfHandle(LV2_Handle h) { return shellOf(static_cast<Plugin*>(h)); }

LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*,
                       const LV2_Feature* const* features) {
    const Offered o = readFeatures(features);
    if (!(rate >= MIN_RATE && rate <= MAX_RATE)) return nullptr;
    auto* s = new (std::nothrow) Lv2Shell;
    if (!s) return nullptr;
    s->rate = rate;
    const uint32_t mb = maxBlockOption(o);
    s->maxBlock = std::min(mb ? mb : DEFAULT_MAX_BLOCK, MAX_CHUNK);
    s->schedule = o.schedule && o.schedule->schedule_work ? o.schedule : nullptr;
    // Without urid:map (lv2apply offers no feature at all) the amplifier
    // plays as well; only its state cannot be saved or restored.
    if (o.map) {
        s->uridState = o.map->map(o.map->handle, lv2id::STATE_URI);
        s->uridString = o.map->map(o.map->handle, LV2_ATOM__String);
    }
    s->core = coreCreate(s);
    if (!s->core) {
        delete s;
        return nullptr;
    }
    for (int id = 0; id < N_PARAMS; ++id) s->taken[id] = static_cast<float>(coreParam(s->core, id));
    return s->core;
}

void connectPort(LV2_Handle h, uint32_t port, void* data) {
    Lv2Shell* s = shellOfHandle(h);
    switch (port) {
        case LV2_PORT_IN_L: s->inL = static_cast<const float*>(data); return;
        case LV2_PORT_IN_R: s->inR = static_cast<const float*>(data); return;
        case LV2_PORT_OUT_L: s->outL = static_cast<float*>(data); return;
        case LV2_PORT_OUT_R: s->outR = static_cast<float*>(data); return;
        case LV2_PORT_LATENCY: s->latency = static_cast<float*>(data); return;
        default:
            if (port >= LV2_PORT_PARAM0 && port < LV2_PORT_PARAM0 + N_PARAMS)
                s->control[port - LV2_PORT_PARAM0] = static_cast<const float*>(data);
    }
}

// Passes every control port whose value differs from the one last taken to
// the core: limited to the parameter's range; a port reading NaN, or not
// connected, is left alone. A new oversampling factor asks for its build
// here, since the first block after activation starts afresh at the values
// it finds without looking at the factor.
void takePorts(Lv2Shell* s) {
    bool changed = false;
    for (int id = 0; id < N_PARAMS; ++id) {
        const float* port = s->control[id];
        if (!port) continue;
        const float v = *port;
        if (v == s->taken[id] || std::isnan(v)) continue;
        s->taken[id] = v;
        coreSetParam(s->core, id, v);  // the core limits it to the parameter's range
        changed = true;
    }
    if (changed) coreParamsSet(s->core);
}

// The first build happens here, at the factor the ports ask for, so that a
// host without a worker that runs at once hears that factor from the start.
void activate(LV2_Handle h) {
    Lv2Shell* s = shellOfHandle(h);
    takePorts(s);
    s->active = coreActivate(s->core, s->rate, s->maxBlock);
    s->steady = 0;
    if (s->active && !s->schedule) startOwnThread(s);
}

void deactivate(LV2_Handle h) {
    Lv2Shell* s = shellOfHandle(h);
    stopOwnThread(s);
    if (s->active) coreDeactivate(s->core);
    s->active = false;
}

// lv2file connects the ports only after activation (to null before it), so
// the factor its first run asks for was not known when activation built the
// amplifier. A host without a worker is an offline tool: before its first
// frame, the activation is done again at that factor (on this thread, once),
// so that the whole file is rendered at it, as z60-render does. A host with
// a worker, or one already playing, has the build done off the audio thread
// and taken over behind a fade.
void activateAgainForFirstFactor(Lv2Shell* s) {
    if (!s->active || s->schedule || s->steady != 0 || !coreFactorPending(s->core)) return;
    deactivate(s->core);
    activate(s->core);
    s->turnWanted.store(false);
}

void silence(float* out, uint32_t n) {
    if (out) std::fill(out, out + n, 0.0f);
}

void run(LV2_Handle h, uint32_t n) {
    Lv2Shell* s = shellOfHandle(h);
    if (s->latency) *s->latency = static_cast<float>(coreLatency(s->core));
    takePorts(s);
    activateAgainForFirstFactor(s);
    if (!s->active || !s->inL || !s->outL || !s->outR) {
        silence(s->outL, n);
        silence(s->outR, n);
    } else {
        // The core takes a run longer than the activation's maximum in
        // pieces. The host's runs follow one another: the shell's frame
        // count is the sample counter the core tells gaps by.
        coreProcess(s->core, s->inL, s->inR, s->outL, s->outR, n, s->steady);
        s->steady += n;
    }
    passTurn(s);
}

void cleanup(LV2_Handle h) {
    Lv2Shell* s = shellOfHandle(h);
    deactivate(h);
    coreDestroy(s->core);
    delete s;
}

const void* extensionData(const char* uri) {
    if (!uri) return nullptr;
    if (!std::strcmp(uri, LV2_STATE__interface)) return stateInterface();
    if (!std::strcmp(uri, LV2_WORKER__interface)) return workerInterface();
    return nullptr;
}

const LV2_Descriptor DESCRIPTOR = {lv2id::PLUGIN_URI, instantiate, connectPort, activate,
                                   run,        deactivate,  cleanup,     extensionData};

}  // namespace

void takePortsIntoCore(Lv2Shell* s) {
    bool changed = false;
    for (int id = 0; id < N_PARAMS; ++id) {
        const float* port = s->control[id];
        if (!port) continue;
        const float v = *port;
        if (std::isnan(v) || v == static_cast<float>(coreParam(s->core, id))) continue;
        coreSetParam(s->core, id, v);
        changed = true;
    }
    if (changed) coreParamsSet(s->core);
}

}  // namespace z60lv2

extern "C" __attribute__((visibility("default"))) const LV2_Descriptor* lv2_descriptor(
    uint32_t index) {
    return index == 0 ? &z60lv2::DESCRIPTOR : nullptr;
}
