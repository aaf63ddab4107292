// Where the faceplate's knobs stand, in faceplate units (one unit per pixel of
// the 1800 x 260 artwork). The artwork generator (tools/panelgen) draws the
// knobs and their dials here, and the editor lays its pointers, hit tests and
// printed names over the same places, so both read this one table.
// Constants only: the generator includes it without linking the editor.
#pragma once

namespace z60gui {

/// Centre and body radius of a faceplate knob, in faceplate units.
struct KnobPos {
    double x, y, r;
};

inline constexpr int N_KNOBS = 13;

/// The knobs left to right: channel A's volume, treble, middle and bass;
/// channel B's gain, master, treble, middle and bass; the EQ's level, Q and
/// frequency; the reverb.
inline constexpr KnobPos Z60KNOB[N_KNOBS] = {
    {120, 136, 31},  {224, 136, 31},  {328, 136, 31},  {432, 136, 31}, {766, 136, 31},
    {870, 136, 31},  {974, 136, 31},  {1078, 136, 31}, {1182, 136, 31}, {1294, 136, 31},
    {1398, 136, 31}, {1502, 136, 31}, {1612, 136, 31}};

}  // namespace z60gui
