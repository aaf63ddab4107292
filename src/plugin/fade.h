// The output's fades, which hide a change of amplifier or of a switch: a
// raised-cosine fade-out or fade-in, and after a switch change the silence
// in which the switched circuit settles before it fades in. Every time is
// given in seconds, so that each lasts the same at every sample rate.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

// How long each fade lasts, in seconds.
struct FadeTimes {
    double handOver;    // each way, around a change of amplifier
    double switchOut;   // before a switch change takes effect
    double switchHold;  // silence after it (30 samples at 48 kHz)
    double switchIn;    // after the silence
};
inline constexpr FadeTimes FADES{0.003, 0.003, 0.000625, 0.004};

// Samples a time spans at a rate: at least one.
inline int32_t fadeSamples(double seconds, double rate) {
    return std::max(1, static_cast<int>(std::lround(seconds * rate)));
}

// The fade under way (audio thread).
struct Fade {
    int32_t len = 0;   // samples of the ramp
    int32_t pos = 0;   // samples of the ramp done
    int32_t dir = 0;   // -1 fading out, +1 fading in, 0 none
    int32_t hold = 0;  // samples of silence left before the ramp

    // Starts a ramp of the given length in seconds: out (dir -1) or in (+1).
    void start(int32_t direction, double seconds, double rate) {
        len = fadeSamples(seconds, rate);
        pos = 0;
        dir = direction;
        hold = 0;
    }
    // After a switch change: silence, then the fade-in.
    void startAfterSwitch(double rate) {
        start(+1, FADES.switchIn, rate);
        hold = fadeSamples(FADES.switchHold, rate);
    }
    void clear() { len = pos = dir = hold = 0; }
    // Whether a fade-out has run its course.
    bool outDone() const { return dir < 0 && pos >= len; }

    // The gain of the next sample, given the output gain g: g without a
    // fade; a fade-in that completes ends the fade, a fade-out stays at
    // silence once done.
    double next(double g) {
        if (dir == 0) return g;
        if (hold > 0) {
            --hold;
            return 0;
        }
        double w = 1;
        if (pos < len) {
            w = 0.5 - 0.5 * std::cos(std::numbers::pi * pos / len);
            ++pos;
        }
        if (dir < 0) return (1 - w) * g;
        if (pos >= len) dir = 0;
        return w * g;
    }
};
