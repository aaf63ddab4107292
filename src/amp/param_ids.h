// The plug-in's 27 parameters by name. A parameter's id is its index in the
// parameter table (plugin/params.cpp) and in every array of parameter values;
// hosts store these ids in their sessions, so they never change. Everything
// that picks one parameter out of the values (the amplifier's setting map,
// the editor, the tools, the tests) names it here.
#pragma once

enum ParamId : int {
    P_A_VOLUME = 0,
    P_A_TREBLE = 1,
    P_A_MIDDLE = 2,
    P_A_BASS = 3,
    P_A_FAT = 4,     // A: Pull Fat (volume)
    P_A_BRIGHT = 5,  // A: Pull Bright (treble)
    P_CHANNEL = 6,   // channel select, A or B
    P_B_GAIN = 7,
    P_B_MASTER = 8,
    P_B_TREBLE = 9,
    P_B_MIDDLE = 10,
    P_B_BASS = 11,
    P_B_FAT = 12,     // B: Pull Fat (gain)
    P_B_BRIGHT = 13,  // B: Pull Bright (treble)
    P_EQ_LEVEL = 14,
    P_EQ_Q = 15,
    P_EQ_FREQUENCY = 16,
    P_INPUT_JACK = 17,
    P_POWER_AMP = 18,
    P_INSTRUMENT_LEVEL = 19,
    P_OVERSAMPLING = 20,
    P_OUTPUT_LEVEL = 21,
    P_POT_TAPER = 22,
    P_REVERB = 23,
    P_TANK_NONLIN = 24,
    P_INPUT_REF = 25,
    P_SPEAKER = 26,
};

// Number of parameters: the length of every array of parameter values.
inline constexpr int N_PARAMS = 27;
