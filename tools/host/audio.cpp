/*
 * Owns the channel memory of one audio block and runs a plug-in's process call on it. The
 * constructor allocates either float or double channels and points the CLAP buffers at them, and
 * run passes those same buffers on each call. The buffers hold raw pointers, so the channel
 * vectors must not be resized afterwards.
 */
#include "audio.h"

#include <algorithm>

namespace z60host {

AudioBlock::AudioBlock(uint32_t inChannels, uint32_t outChannels, uint32_t frames, bool use64)
    : frames_(frames), use64_(use64) {
    if (use64) {
        in64.assign(inChannels, std::vector<double>(frames, 0.0));
        out64.assign(outChannels, std::vector<double>(frames, 0.0));
        for (auto& c : in64) inPtr64_.push_back(c.data());
        for (auto& c : out64) outPtr64_.push_back(c.data());
        // Taken only after the last push_back, which could otherwise move the pointer array.
        inBuf_.data64 = inPtr64_.data();
        outBuf_.data64 = outPtr64_.data();
    } else {
        in32.assign(inChannels, std::vector<float>(frames, 0.0f));
        out32.assign(outChannels, std::vector<float>(frames, 0.0f));
        for (auto& c : in32) inPtr32_.push_back(c.data());
        for (auto& c : out32) outPtr32_.push_back(c.data());
        inBuf_.data32 = inPtr32_.data();
        outBuf_.data32 = outPtr32_.data();
    }
    inBuf_.channel_count = inChannels;
    outBuf_.channel_count = outChannels;
}

clap_process_status AudioBlock::run(const Instance& inst, uint32_t frames, const EventList* in,
                                    EventList* out) {
    static EventList none;  // an empty list for calls without events
    EventList sink;
    clap_process p{};
    p.steady_time = steadyTime;
    // A longer request is cut to the allocated length: 600 frames on a 512-frame block process
    // 512.
    p.frames_count = std::min(frames, frames_);
    p.audio_inputs = &inBuf_;
    p.audio_outputs = &outBuf_;
    p.audio_inputs_count = 1;
    p.audio_outputs_count = 1;
    p.in_events = (in ? in : &none)->input();
    p.out_events = (out ? out : &sink)->output();
    // In CLAP a negative steady time means that none is available, so it is not advanced.
    if (steadyTime >= 0) steadyTime += p.frames_count;
    outBuf_.constant_mask = 0;  // the plug-in marks the constant channels itself
    return inst.plugin()->process(inst.plugin(), &p);
}

// The input buffer refers to this same pointer array, so the next run shows the plug-in a null
// channel.
void AudioBlock::detachInput(uint32_t channel) {
    if (channel < inPtr32_.size()) inPtr32_[channel] = nullptr;
    if (channel < inPtr64_.size()) inPtr64_[channel] = nullptr;
}

}  // namespace z60host
