// The CLAP shell: the plug-in object a CLAP host holds around the instance
// core (plugin/instance.h), the host's interfaces it asks for, and the
// extensions it offers. The object's plugin_data is the instance record;
// the shell's own record is the instance's shell context.
#pragma once

#include <atomic>
#include <cstdint>

#include "plugin/clap_abi.h"
#include "plugin/plugin.h"

// One CLAP plug-in object with what the host gave it. Set on the main
// thread when created (clap, host, core) and in init (hostTail); the
// channel counts by the configurable-audio-ports extension while inactive.
struct ClapInstance {
    clap_plugin clap{};
    const clap_host* host = nullptr;
    const clap_host_tail* hostTail = nullptr;
    Plugin* core = nullptr;
    uint32_t timerId = UINT32_MAX;  // the editor's host timer, while registered
    std::atomic<int32_t> inChannels{2};
    std::atomic<int32_t> outChannels{2};
};

// The instance record of a plug-in object.
inline Plugin* self(const clap_plugin* p) { return static_cast<Plugin*>(p->plugin_data); }
// The CLAP shell's record of an instance it created.
inline ClapInstance* clapOf(const Plugin* p) { return static_cast<ClapInstance*>(p->shell.ctx); }

// A new plug-in object for the host, its instance at the default setting;
// null when memory runs out. Main thread.
const clap_plugin* clapCreate(const clap_host* host);

// Host parameter events: each core parameter-value event for an id below
// N_PARAMS goes to the instance (instSetParam).
void apply_events(Plugin* p, const clap_input_events* in);
// Moves the queued editor events to the host's output list (drops them
// without one). Never waits and never allocates: audio thread or main thread.
void emit_gui(Plugin* p, const clap_output_events* out);

// Tells the host a preset was loaded (its preset-load extension's loaded),
// when the host has that extension. Main thread.
void tellLoaded(const ClapInstance* ci, uint32_t kind, const char* location, const char* key);

// Lets go of the editor's host timer, if one is registered. Main thread.
void unregisterTimer(ClapInstance* ci);

extern const clap_plugin_descriptor DESC;
extern const clap_plugin_params EXT_PARAMS;
extern const clap_plugin_latency EXT_LATENCY;
extern const clap_plugin_audio_ports EXT_PORTS;
extern const clap_plugin_configurable_audio_ports EXT_CAP;
extern const clap_plugin_state EXT_STATE;
extern const clap_plugin_tail EXT_TAIL;
extern const clap_plugin_preset_load EXT_PRESET_LOAD;
extern const clap_plugin_gui EXT_GUI;
extern const clap_plugin_timer_support EXT_TIMER;
