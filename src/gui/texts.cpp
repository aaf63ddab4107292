// Value texts, the peak line, meter readings and the pointer read-out.
#include "gui/texts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "amp/knob_laws.h"
#include "amp/param_ids.h"
#include "amp/step.h"

namespace z60gui {

namespace {

// The value that "%.<decimals>f" of v shows: a figure derived from it then
// agrees with the figure read beside it.
double shownValue(double v, int decimals) {
    // Large enough for the 309 digits of the biggest double. With one decimal, 4.26 comes back as
    // 4.3.
    char b[512];
    std::snprintf(b, sizeof b, "%.*f", decimals, v);
    return std::strtod(b, nullptr);
}

/// Decimals a knob value is read with: one, or two for a value set between
/// the tenths (by fine adjustment).
int knobDecimals(double v) { return std::fabs(10 * v - std::round(10 * v)) < 1e-6 ? 1 : 2; }

}  // namespace

// Takes mv as a peak value and derives the dBu figure from the millivolts as displayed. 100 mV is
// 0.0707 V RMS, which over 0.7746 V gives 0.0913, or -20.8 dBu.
std::string inputText(double mv) {
    char b[40];
    // Whole millivolts, or tenths when set by fine adjustment.
    const int n = std::fabs(mv - std::round(mv)) < 1e-6 ? 0 : 1;
    const double shown = shownValue(mv, n);
    // The constant is what the formula gives for 1e-6 mV. It keeps the logarithm finite, so 0 mV
    // reads -180.8 dBu.
    const double arg =
        shown <= 1e-6 ? 9.128709292241653e-10 : shown / 1000 / std::sqrt(2.0) / 0.7745966692;
    std::snprintf(b, sizeof b, "%.*f mV \u00b7 %+.1f dBu", n, mv, 20 * std::log10(arg));
    return b;
}

std::string outputText(double db) {
    char b[40];
    // The sign is always written, so zero reads +0.0 dB; 2.25 gets two decimals and reads +2.25
    // dB.
    std::snprintf(b, sizeof b, "%+.*f dB", knobDecimals(db), db);
    return b;
}

std::string tankText(double v) {
    if (v <= 0) return "linear (as 1.1)";
    char b[40];
    std::snprintf(b, sizeof b, "%.*f nonlinear", knobDecimals(v), v);
    return b;
}

std::string peakText(double inputRef, double peakDb) {
    char b[64];
    // The switch goes first: while it is on, peakDb is not looked at. Otherwise a peakDb below
    // -900 means that no peak has been heard, and no number is shown.
    if (z60::switchOn(inputRef))
        std::snprintf(b, sizeof b, "at 0 dBFS (old)  \u00b7 click: auto");
    else if (peakDb < -900)
        std::snprintf(b, sizeof b, "at your peak (not heard yet)");
    else
        std::snprintf(b, sizeof b, "at your peak (%.1f dBFS) \u00b7 reset", peakDb);
    return b;
}

// Rows below 5 take m as a fraction, so 0.5 reads 50 %; the others take it as watts. Under 0.05 W
// a dash stands where rounding would give 0.0 W.
std::string meterText(int row, double m) {
    char b[24];
    if (row < 5)
        std::snprintf(b, sizeof b, "%.0f %%", 100 * m);
    else if (m < 0.05)
        std::snprintf(b, sizeof b, "-");
    else if (m < 10)
        std::snprintf(b, sizeof b, "%.1f W", m);
    else
        std::snprintf(b, sizeof b, "%.0f W", m);
    return b;
}

namespace {

const char* taperName(double t) { return z60::TAPER_NAMES[z60::stepOf(t, z60::N_TAPERS)].readout; }

/// Share of the pot's resistance at knob value v for a taper value.
double potPercent(double v, double taper) {
    // Knob values outside 0 to 10 end at 0 or 100 percent. Between them the curve (B^a - 1) / (B -
    // 1) meets both ends exactly: at knob 5, B = 81 gives 10 percent and B = 32.11 gives 15.
    // Tapers from 2 up are linear.
    const double a = v / 10;
    if (a <= 0) return 0;
    if (a >= 1) return 100;
    const double r = std::round(taper);
    if (r >= 2) return 100 * a;
    const double B = r == 1 ? 81.0 : 32.111111111111114;
    return 100 * (std::pow(B, a) - 1) / (B - 1);
}

}  // namespace

// Reads the live values through getParam, not a frame's copy. With a positive size, buf always
// ends as a terminated string: empty for an index out of range, cut short when the text is too
// long.
void Gui::knobText(int k, char* buf, int size) const {
    if (size <= 0) return;
    buf[0] = 0;
    if (k < 0 || k >= N_KNOBS) return;
    const int p = KPARAM[k];
    const char* name = KNAME[k];
    if (p < 0 || !getParam) {
        std::snprintf(buf, size, "%s  (not simulated)", name);
        return;
    }
    const double v = getParam(p);
    const double taper = getParam(P_POT_TAPER);
    const int n = knobDecimals(v);
    if (p == P_EQ_LEVEL) {
        std::snprintf(buf, size, "%s  %+.*f  (center = flat)", name, n, v);
    } else if (p == P_EQ_FREQUENCY) {
        // The frequency is computed from the rounded knob value, as a share of 0 to 1, so that it
        // belongs to the figure printed before it.
        std::snprintf(buf, size, "%s  %.*f  (about %.0f Hz)", name, n, v,
                      z60::eqFrequencyAt(shownValue(v, n) / 10));
    } else if (p == P_EQ_Q) {
        std::snprintf(buf, size, "%s  %.*f  (%s; left = broad, right = narrow)", name, n, v,
                      taperName(taper));
    } else if (p == P_REVERB) {
        // This pot ignores the taper setting: knob 5 is 50 percent under each of them.
        std::snprintf(buf, size, "%s  %.*f  (pot %.0f %%, linear; spring tank)", name, n, v,
                      10 * v);
    } else {
        const char* suffix = "";
        const int q = KPULL[k];
        if (q >= 0 && z60::switchOn(getParam(q)))
            suffix = (q == P_A_FAT || q == P_B_FAT) ? " - FAT" : " - BRIGHT";
        std::snprintf(buf, size, "%s  %.*f  (pot %.0f %%, %s)%s", name, n, v,
                      potPercent(v, taper), taperName(taper), suffix);
    }
}

// Knobs are codes from 0, their pull switches the same index plus C_PULL. The range tests must
// stay ahead of the KPULL lookup, which they keep inside the table. A knob's text comes from
// getParam by way of knobText, the rest from P; a code without a branch gives an empty string.
std::string readoutText(const Gui& g, const double* P, int c) {
    char b[128];
    b[0] = 0;
    if (c >= 0 && c < N_KNOBS) {
        g.knobText(c, b, sizeof b);
    } else if (c >= C_PULL && c < C_PULL + N_KNOBS && KPULL[c - C_PULL] >= 0) {
        const bool pulled = z60::switchOn(P[KPULL[c - C_PULL]]);
        std::snprintf(b, sizeof b, "%s: %s (click to %s)", PULLNAME[c - C_PULL],
                      pulled ? "PULLED" : "pushed in", pulled ? "push in" : "pull");
    } else if (c == C_CHANNEL) {
        std::snprintf(b, sizeof b, "A/B: channel %s (click to switch)",
                      z60::switchOn(P[6]) ? "B" : "A");
    } else if (c == C_JACK_HIGH) {
        // P[17] on means the LOW jack is in use, hence the swapped order of the two texts here and
        // below.
        std::snprintf(b, sizeof b, "INPUT HIGH (1 Mohm)%s",
                      z60::switchOn(P[17]) ? "" : " - plugged in");
    } else if (c == C_JACK_LOW) {
        std::snprintf(b, sizeof b, "INPUT LOW (60 kohm, -12 dB)%s",
                      z60::switchOn(P[17]) ? " - plugged in" : "");
    } else if (c == C_INPUT) {
        return inputText(P[19]);
    } else if (c == C_OUTPUT) {
        return outputText(P[21]);
    } else if (c == C_TANK) {
        return tankText(P[24]);
    }
    return b;
}

}  // namespace z60gui
