// The audio processing callback. Until an amplifier runs, every block is
// answered with silence.
#include <cstring>

#include "plugin/plugin.h"

void zeroOut(const clap_process* process) {
    if (!process || !process->audio_outputs) return;
    const uint32_t n = process->frames_count;
    for (uint32_t port = 0; port < process->audio_outputs_count; ++port) {
        const clap_audio_buffer& b = process->audio_outputs[port];
        for (uint32_t c = 0; c < b.channel_count; ++c) {
            if (b.data32 && b.data32[c])
                std::memset(b.data32[c], 0, n * sizeof(float));
            else if (b.data64 && b.data64[c])
                std::memset(b.data64[c], 0, n * sizeof(double));
        }
    }
}

clap_process_status pl_process(const clap_plugin*, const clap_process* process) {
    zeroOut(process);
    return CLAP_PROCESS_CONTINUE;
}
