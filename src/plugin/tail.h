// The tail: how long the output rings on after the input stops, and telling
// the host when a setting changes that.
#pragma once

#include <cstdint>

struct Plugin;

// Seconds the amplifier alone takes to fall 90 dB below its output's peak
// after an impulse (its coupling and output networks).
inline constexpr double AMP_DECAY_SECONDS = 0.25;

// The tail in samples at a sample rate with a reverb knob value: with the
// reverb off, the amplifier's own decay; with it on, the spring tank's
// slowest loop falling 90 dB (1.5 times its design decay time) after its
// longest spring's delay, and the amplifier's decay after that.
uint32_t tailSamples(double reverb, double rate);

// Compares the tail of the current setting with the one the host was told
// and, on a change, leaves it for the audio thread to tell. Any thread:
// allocates nothing, locks nothing.
void checkTail(Plugin* p);

// Audio thread (a host's tail call is taken there): tells the shell of a
// pending change.
void tellTail(Plugin* p);
