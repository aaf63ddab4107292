// Audio ports, configurable audio ports and latency: one main port each way,
// mono or stereo, and a constant latency.
#include <cstring>

#include "plugin/clap_shell.h"
#include "plugin/instance.h"

namespace {

uint32_t ap_count(const clap_plugin*, bool) { return 1; }

// The channel counts are read at each call, so the answer follows the last configuration cap_apply
// stored.
bool ap_get(const clap_plugin* plugin, uint32_t index, bool isInput, clap_audio_port_info* info) {
    if (index != 0 || !info) return false;
    const ClapInstance* ci = clapOf(self(plugin));
    int32_t ch = isInput ? ci->inChannels.load() : ci->outChannels.load();
    std::memset(info, 0, sizeof *info);
    info->id = 0;
    std::strcpy(info->name, isInput ? "Input" : "Output");
    info->flags = CLAP_AUDIO_PORT_IS_MAIN;
    info->channel_count = static_cast<uint32_t>(ch);
    info->port_type = ch == 1 ? CLAP_PORT_MONO : CLAP_PORT_STEREO;
    // No in-place pair is offered for input and output.
    info->in_place_pair = CLAP_INVALID_ID;
    return true;
}

// Without a port type the channel count alone decides. With one, both must agree: stereo with 1
// channel is refused, as is any type other than mono or stereo.
bool requestOk(const clap_audio_port_configuration_request& r) {
    if (r.port_index != 0) return false;
    if (r.channel_count != 1 && r.channel_count != 2) return false;
    if (!r.port_type) return true;
    if (std::strcmp(r.port_type, CLAP_PORT_MONO) == 0) return r.channel_count == 1;
    if (std::strcmp(r.port_type, CLAP_PORT_STEREO) == 0) return r.channel_count == 2;
    return false;
}

// An empty list is accepted, even with a null pointer.
bool cap_can(const clap_plugin*, const clap_audio_port_configuration_request* req, uint32_t n) {
    if (n > 0 && !req) return false;
    for (uint32_t i = 0; i < n; ++i)
        if (!requestOk(req[i])) return false;
    return true;
}

bool cap_apply(const clap_plugin* plugin, const clap_audio_port_configuration_request* req,
               uint32_t n) {
    // The whole list is checked before anything is stored, so a refused one leaves both counts as
    // they were.
    if (!cap_can(plugin, req, n)) return false;
    ClapInstance* ci = clapOf(self(plugin));
    // Input and output are set separately, so mono in with stereo out is possible. A direction not
    // named keeps its count; if named twice, the later request wins.
    for (uint32_t i = 0; i < n; ++i)
        (req[i].is_input ? ci->inChannels : ci->outChannels)
            .store(static_cast<int32_t>(req[i].channel_count));
    return true;
}

uint32_t g_latency(const clap_plugin* plugin) { return instLatency(self(plugin)); }

}  // namespace

const clap_plugin_latency EXT_LATENCY = {g_latency};
const clap_plugin_audio_ports EXT_PORTS = {ap_count, ap_get};
const clap_plugin_configurable_audio_ports EXT_CAP = {cap_can, cap_apply};
