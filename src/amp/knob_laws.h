// What the panel's knobs and switches mean, read by every layer that needs it:
// the EQ frequency pot's calibration (the circuit sets its frequency resistor
// by it; the parameter's text and the editor's read-out print it) and the
// names of the pot tapers (the parameter's value names, the editor's read-out
// and its strip switch). Header only, so that the editor needs no link to the
// circuit engine for it.
#pragma once

#include <cmath>

namespace z60 {

// Break points of the EQ frequency pot: knob positions (0..1) and the centre
// frequencies (Hz) the panel prints there. Between two of them the frequency
// moves geometrically.
inline constexpr int EQ_FREQ_POINTS = 5;
inline constexpr double EQ_FREQ_KNOB[EQ_FREQ_POINTS] = {0, 0.28, 0.5, 0.72, 1};
inline constexpr double EQ_FREQ_HZ[EQ_FREQ_POINTS] = {100, 200, 500, 1000, 5000};

// EQ centre frequency (Hz) at frequency-knob position x (limited to 0..1,
// NaN counts as 0).
inline double eqFrequencyAt(double x) {
    if (!(x > 0)) x = 0;
    if (x > 1) x = 1;
    const double* D = EQ_FREQ_KNOB;
    const double* F = EQ_FREQ_HZ;
    int k = 1;
    while (k < EQ_FREQ_POINTS - 1 && x > D[k]) ++k;
    return F[k - 1] * std::pow(F[k] / F[k - 1], (x - D[k - 1]) / (D[k] - D[k - 1]));
}

// A pot taper's names: the Pot taper parameter's value name, the word the
// editor's read-out uses and the label of the editor's switch position.
struct TaperName {
    const char* value;
    const char* readout;
    const char* label;
};

// The tapers by step of the Pot taper parameter (potLaw's taper argument).
inline constexpr int N_TAPERS = 3;
inline constexpr TaperName TAPER_NAMES[N_TAPERS] = {
    {"Log 15 % (original)", "log 15 %", "LOG 15 %"},
    {"Log 10 %", "log 10 %", "LOG 10 %"},
    {"Linear", "linear", "LINEAR"},
};

}  // namespace z60
