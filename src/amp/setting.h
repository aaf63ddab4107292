// Control settings of the amplifier: knob positions, switches, pot law and
// spring-tank mode. A value-initialised record is the neutral setting.
#pragma once

#include <cstdint>

namespace z60 {

struct Setting {
    double volA = 0.5;     // A: Volume, knob position 0..1
    double trebleA = 0.5;  // A: Treble
    double middleA = 0.5;  // A: Middle
    double bassA = 0.5;    // A: Bass
    double gainB = 0.5;    // B: Gain
    double masterB = 0.5;  // B: Master Volume
    double trebleB = 0.5;  // B: Treble
    double middleB = 0.5;  // B: Middle
    double bassB = 0.5;    // B: Bass
    double eqLevel = 0.5;  // EQ: Level (0.5 is flat)
    double eqQ = 0.5;      // EQ: Q
    double eqFreq = 0.5;   // EQ: Frequency
    double reverb = 0;     // Reverb
    bool fatA = false;     // A: Pull Fat pulled
    bool brightA = false;  // A: Pull Bright pulled
    bool fatB = false;     // B: Pull Fat pulled
    bool brightB = false;  // B: Pull Bright pulled
    bool chanB = false;    // channel B selected
    bool jackLow = false;  // the Low input jack is used
    int32_t taper = 0;     // pot law: 0 log 15 %, 1 log 10 %, 2 linear; others act as 0
    bool tankLinear = false;  // the spring tank runs linear
    double tankDrive = 5.0;   // strength of the tank nonlinearity, 0..10
};

}  // namespace z60
