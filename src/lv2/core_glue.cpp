// The LV2 shell's calls into the instance core.
#include <algorithm>
#include <cmath>
#include <new>
#include <string>

#include "lv2/shell.h"
#include "plugin/params.h"
#include "plugin/plugin.h"

namespace z60lv2 {
namespace {

struct Glue {
    clap_host host{};
};

uint32_t noEvents(const clap_input_events*) { return 0; }
const clap_event_header* noEvent(const clap_input_events*, uint32_t) { return nullptr; }
bool dropEvent(const clap_output_events*, const clap_event_header*) { return false; }
const clap_input_events NO_EVENTS{nullptr, noEvents, noEvent};
const clap_output_events DROP_EVENTS{nullptr, dropEvent};

}  // namespace

Lv2Shell* shellOf(Plugin* p) { return static_cast<Lv2Shell*>(p->host->host_data); }

Plugin* coreCreate(Lv2Shell* s) {
    auto* g = new (std::nothrow) Glue;
    if (!g) return nullptr;
    g->host.host_data = s;
    g->host.get_extension = [](const clap_host*, const char*) -> const void* { return nullptr; };
    g->host.request_callback = [](const clap_host* h) {
        static_cast<Lv2Shell*>(h->host_data)->turnWanted.store(true);
    };
    auto* p = new (std::nothrow) Plugin;
    if (!p) {
        delete g;
        return nullptr;
    }
    p->host = &g->host;
    pl_init(&p->clap);
    return p;
}

void coreDestroy(Plugin* p) {
    auto* g = reinterpret_cast<Glue*>(const_cast<clap_host*>(p->host));
    pl_destroy(&p->clap);
    delete g;
}

bool coreActivate(Plugin* p, double rate, uint32_t maxFrames) {
    return pl_activate(&p->clap, rate, 1, maxFrames);
}

void coreDeactivate(Plugin* p) { pl_deactivate(&p->clap); }

void coreSetParam(Plugin* p, int id, double value) {
    p->param[id].store(value);
    p->dirty.store(true);
}

void coreParamsSet(Plugin* p) {
    if (p->active.load() && wantedFactor(p) != p->osFactor.load()) ask_main(p);
}

double coreParam(const Plugin* p, int id) { return p->param[id].load(); }

void coreProcess(Plugin* p, const float* inL, const float* inR, float* outL, float* outR,
                 uint32_t n, int64_t steady) {
    float* in[2] = {const_cast<float*>(inL), const_cast<float*>(inR)};
    float* out[2] = {outL, outR};
    const clap_audio_buffer ib{in, nullptr, inR ? 2u : 1u, 0, 0};
    clap_audio_buffer ob{out, nullptr, 2, 0, 0};
    const clap_process pr{steady, n, nullptr, &ib, &ob, 1, 1, &NO_EVENTS, &DROP_EVENTS};
    pl_process(&p->clap, &pr);
}

void coreTurn(Plugin* p) { pl_main(&p->clap); }

uint32_t coreLatency(const Plugin*) { return LATENCY; }

std::string coreStateText(Plugin* p) {
    std::string text;
    const clap_ostream os{&text, [](const clap_ostream* s, const void* b, uint64_t n) -> int64_t {
                              static_cast<std::string*>(s->ctx)->append(
                                  static_cast<const char*>(b), n);
                              return static_cast<int64_t>(n);
                          }};
    try {
        if (!EXT_STATE.save(&p->clap, &os)) return {};
    } catch (const std::bad_alloc&) {
        return {};
    }
    return text;
}

bool coreLoadState(Plugin* p, std::string_view text) {
    struct Src {
        std::string_view t;
    } src{text};
    const clap_istream is{&src, [](const clap_istream* s, void* b, uint64_t n) -> int64_t {
                              auto* r = static_cast<Src*>(s->ctx);
                              const size_t k = std::min<size_t>(n, r->t.size());
                              std::copy_n(r->t.data(), k, static_cast<char*>(b));
                              r->t.remove_prefix(k);
                              return static_cast<int64_t>(k);
                          }};
    return EXT_STATE.load(&p->clap, &is);
}

}  // namespace z60lv2
