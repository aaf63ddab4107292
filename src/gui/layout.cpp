// Where the panel's controls lie and which parameters they move.
#include "gui/gui.h"

#include <chrono>

#include "amp/param_ids.h"

namespace z60gui {

// This table and the three after it share one index with Z60KNOB, so a knob must be moved in all
// of them together.
const char* const KNAME[N_KNOBS] = {
    "VOLUME (A)", "TREBLE (A)", "MIDDLE (A)", "BASS (A)", "GAIN (B)", "MASTER VOL (B)",
    "TREBLE (B)", "MIDDLE (B)", "BASS (B)",   "LEVEL",    "Q",        "FREQUENCY",
    "REVERB"};
const int KPARAM[N_KNOBS] = {P_A_VOLUME, P_A_TREBLE, P_A_MIDDLE, P_A_BASS, P_B_GAIN,
                              P_B_MASTER, P_B_TREBLE, P_B_MIDDLE, P_B_BASS, P_EQ_LEVEL,
                              P_EQ_Q,     P_EQ_FREQUENCY, P_REVERB};
// hitPanel lists the entries that are not -1 (0, 1, 4, 6) by hand; change both together.
const int KPULL[N_KNOBS] = {P_A_FAT, P_A_BRIGHT, -1, -1, P_B_FAT, -1, P_B_BRIGHT,
                             -1,      -1,         -1, -1, -1,      -1};
const char* const PULLNAME[N_KNOBS] = {"PULL FAT (A)", "PULL BRIGHT (A)", "", "", "PULL FAT (B)",
                                       "", "PULL BRIGHT (B)", "", "", "", "", "", ""};
// In the order of C_INPUT, C_OUTPUT, C_TANK, not left to right.
const double KN_X[3] = {1020, 1130, 896};

int controlParam(int c) {
    if (c >= 0 && c < N_KNOBS) return KPARAM[c];
    if (c == C_INPUT) return P_INSTRUMENT_LEVEL;
    if (c == C_OUTPUT) return P_OUTPUT_LEVEL;
    if (c == C_TANK) return P_TANK_NONLIN;
    // Pull switches, the channel switch and jacks end here, so knobVal reads 0 for them and
    // setKnob does nothing.
    return -1;
}

double nowSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace z60gui
