// Audio buffers and the process record for one process call of a plug-in.
#pragma once

#include <cstdint>
#include <vector>

#include "events.h"
#include "host.h"

namespace z60host {

class AudioBlock {
public:
    // One input and one output port with the given channel counts; 32-bit
    // buffers unless use64 is set.
    AudioBlock(uint32_t inChannels, uint32_t outChannels, uint32_t frames, bool use64 = false);

    // Runs the plug-in's process on the buffers for the given number of
    // frames (at most the capacity), with the events of in (none when null)
    // and collecting output events into out (dropped when null).
    clap_process_status run(const Instance& inst, uint32_t frames, const EventList* in = nullptr,
                            EventList* out = nullptr);

    // From now on the host hands the plug-in no buffer (a null pointer) for
    // this input channel.
    void detachInput(uint32_t channel);

    uint32_t capacity() const { return frames_; }
    // The output channels the plug-in marked constant in the last call.
    uint64_t outputMask() const { return outBuf_.constant_mask; }
    bool is64() const { return use64_; }
    std::vector<std::vector<float>> in32, out32;
    std::vector<std::vector<double>> in64, out64;
    // The steady time of the next call, advanced by each call's frames; -1
    // (the host keeps no steady time) stays -1.
    int64_t steadyTime = 0;

private:
    uint32_t frames_;
    bool use64_;
    std::vector<float*> inPtr32_, outPtr32_;
    std::vector<double*> inPtr64_, outPtr64_;
    clap_audio_buffer inBuf_{}, outBuf_{};
};

}  // namespace z60host
