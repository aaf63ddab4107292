// The CLAP plug-in object: creation around an instance with the host's
// interfaces as the instance's shell callbacks, the lifecycle and process
// callbacks, the extension lookup, the main-thread callback and the tail
// extension.
#include <cstring>
#include <new>

#include "plugin/clap_shell.h"
#include "plugin/instance.h"

namespace {

const void* hostExt(const ClapInstance* ci, const char* id) {
    return ci->host && ci->host->get_extension ? ci->host->get_extension(ci->host, id) : nullptr;
}

const clap_host_params* hostParams(const ClapInstance* ci) {
    return static_cast<const clap_host_params*>(hostExt(ci, CLAP_EXT_PARAMS));
}

// The instance's requests, as the host's interfaces take them.
void askCallback(void* ctx) {
    const ClapInstance* ci = static_cast<const ClapInstance*>(ctx);
    if (ci->host && ci->host->request_callback) ci->host->request_callback(ci->host);
}

void tailChanged(void* ctx) {
    const ClapInstance* ci = static_cast<const ClapInstance*>(ctx);
    if (ci->hostTail && ci->hostTail->changed) ci->hostTail->changed(ci->host);
}

void rescanValues(void* ctx) {
    const ClapInstance* ci = static_cast<const ClapInstance*>(ctx);
    const clap_host_params* hp = hostParams(ci);
    if (hp && hp->rescan) hp->rescan(ci->host, CLAP_PARAM_RESCAN_VALUES);
}

void requestFlushOf(void* ctx) {
    const ClapInstance* ci = static_cast<const ClapInstance*>(ctx);
    const clap_host_params* hp = hostParams(ci);
    if (hp && hp->request_flush) hp->request_flush(ci->host);
}

void presetLoaded(void* ctx, const char* key) {
    tellLoaded(static_cast<const ClapInstance*>(ctx), CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr,
               key);
}

bool pl_init(const clap_plugin* plugin) {
    ClapInstance* ci = clapOf(self(plugin));
    ci->hostTail = static_cast<const clap_host_tail*>(hostExt(ci, CLAP_EXT_TAIL));
    return true;
}

void pl_destroy(const clap_plugin* plugin) {
    Plugin* p = self(plugin);
    ClapInstance* ci = clapOf(p);
    unregisterTimer(ci);
    instDestroy(p);
    delete ci;
}

bool pl_activate(const clap_plugin* plugin, double rate, uint32_t, uint32_t maxFrames) {
    return instActivate(self(plugin), rate, maxFrames);
}

void pl_deactivate(const clap_plugin* plugin) { instDeactivate(self(plugin)); }

bool pl_start(const clap_plugin* plugin) {
    instReset(self(plugin));
    return true;
}

void pl_stop(const clap_plugin*) {}

void pl_reset(const clap_plugin* plugin) { instReset(self(plugin)); }

// Clears frames 0 .. frames - 1 of every channel of the output ports from first on.
void zeroPorts(const clap_process* pr, uint32_t first) {
    if (!pr->audio_outputs) return;
    for (uint32_t port = first; port < pr->audio_outputs_count; ++port) {
        const clap_audio_buffer& b = pr->audio_outputs[port];
        for (uint32_t c = 0; c < b.channel_count; ++c) {
            if (b.data32 && b.data32[c])
                std::memset(b.data32[c], 0, pr->frames_count * sizeof(float));
            else if (b.data64 && b.data64[c])
                std::memset(b.data64[c], 0, pr->frames_count * sizeof(double));
        }
    }
}

// The main input and output ports as the instance processes them; no audio
// when the host gave either none.
ProcessBlock blockOf(const clap_process* pr) {
    ProcessBlock b;
    b.frames = pr->frames_count;
    b.steadyTime = pr->steady_time;
    b.audio = pr->audio_inputs_count > 0 && pr->audio_outputs_count > 0 && pr->audio_inputs &&
              pr->audio_outputs;
    if (!b.audio) return b;
    const clap_audio_buffer& in = pr->audio_inputs[0];
    const clap_audio_buffer& out = pr->audio_outputs[0];
    b.in = in.data32;
    b.in64 = in.data64;
    b.inChannels = in.channel_count;
    b.out = out.data32;
    b.out64 = out.data64;
    b.outChannels = out.channel_count;
    return b;
}

// Marks every output channel constant (all silent) or none.
void markConstant(const clap_process* pr, bool silent) {
    if (!pr->audio_outputs) return;
    for (uint32_t port = 0; port < pr->audio_outputs_count; ++port) {
        clap_audio_buffer& b = pr->audio_outputs[port];
        b.constant_mask = silent ? (b.channel_count >= 64 ? ~uint64_t{0}
                                                          : (uint64_t{1} << b.channel_count) - 1)
                                 : 0;
    }
}

bool hasEvents(const clap_process* pr) {
    return pr->in_events && pr->in_events->size && pr->in_events->size(pr->in_events) > 0;
}

clap_process_status pl_process(const clap_plugin* plugin, const clap_process* process) {
    Plugin* p = self(plugin);
    if (!process) return CLAP_PROCESS_CONTINUE;
    apply_events(p, process->in_events);
    emit_gui(p, process->out_events);
    const ProcessBlock b = blockOf(process);
    // Ports beyond the main ones, which the plug-in does not offer, stay silent.
    zeroPorts(process, b.audio ? 1 : 0);
    const bool quiet = instProcess(p, b);
    markConstant(process, quiet);
    // Idle through the whole block and no event in it: the host may let the
    // instance sleep until input or an event arrives. The processing is the
    // same either way, so a host that ignores this hears no difference.
    const bool sleep = quiet && p->idle.load() && !hasEvents(process);
    return sleep ? CLAP_PROCESS_SLEEP : CLAP_PROCESS_CONTINUE;
}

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

void pl_main(const clap_plugin* plugin) { instMainTurn(self(plugin)); }

uint32_t tl_get(const clap_plugin* plugin) { return instTail(self(plugin)); }

}  // namespace

const clap_plugin* clapCreate(const clap_host* host) {
    auto* ci = new (std::nothrow) ClapInstance;
    if (!ci) return nullptr;
    Shell s;
    s.ctx = ci;
    s.mainTurnWanted = askCallback;
    s.tailChanged = tailChanged;
    s.paramsChanged = rescanValues;
    s.editorEventsQueued = requestFlushOf;
    s.presetLoaded = presetLoaded;
    ci->core = instCreate(s);
    if (!ci->core) {
        delete ci;
        return nullptr;
    }
    ci->host = host;
    ci->clap.desc = &DESC;
    ci->clap.plugin_data = ci->core;
    ci->clap.init = pl_init;
    ci->clap.destroy = pl_destroy;
    ci->clap.activate = pl_activate;
    ci->clap.deactivate = pl_deactivate;
    ci->clap.start_processing = pl_start;
    ci->clap.stop_processing = pl_stop;
    ci->clap.reset = pl_reset;
    ci->clap.process = pl_process;
    ci->clap.get_extension = pl_ext;
    ci->clap.on_main_thread = pl_main;
    return &ci->clap;
}

const clap_plugin_tail EXT_TAIL = {tl_get};
