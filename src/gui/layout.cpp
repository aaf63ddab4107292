// Where the panel's controls lie and which parameters they move.
#include "gui/gui.h"

#include <chrono>

namespace z60gui {

const char* const KNAME[N_KNOBS] = {
    "VOLUME (A)", "TREBLE (A)", "MIDDLE (A)", "BASS (A)", "GAIN (B)", "MASTER VOL (B)",
    "TREBLE (B)", "MIDDLE (B)", "BASS (B)",   "LEVEL",    "Q",        "FREQUENCY",
    "REVERB"};
const int KPARAM[N_KNOBS] = {0, 1, 2, 3, 7, 8, 9, 10, 11, 14, 15, 16, 23};
const int KPULL[N_KNOBS] = {4, 5, -1, -1, 12, -1, 13, -1, -1, -1, -1, -1, -1};
const char* const PULLNAME[N_KNOBS] = {"PULL FAT (A)", "PULL BRIGHT (A)", "", "", "PULL FAT (B)",
                                       "", "PULL BRIGHT (B)", "", "", "", "", "", ""};
const KnobPos Z60KNOB[N_KNOBS] = {
    {120, 136, 31},  {224, 136, 31},  {328, 136, 31},  {432, 136, 31}, {766, 136, 31},
    {870, 136, 31},  {974, 136, 31},  {1078, 136, 31}, {1182, 136, 31}, {1294, 136, 31},
    {1398, 136, 31}, {1502, 136, 31}, {1612, 136, 31}};
const double KN_X[3] = {1020, 1130, 896};

int controlParam(int c) {
    if (c >= 0 && c < N_KNOBS) return KPARAM[c];
    if (c == C_INPUT) return 19;
    if (c == C_OUTPUT) return 21;
    if (c == C_TANK) return 24;
    return -1;
}

double nowSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace z60gui
