// The faceplate's printed texts, drawn at the window's size with a minimum.
#include "gui/markings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "amp/param_ids.h"
#include "gui/gui.h"
#include "gui/paint.h"

namespace z60gui {

namespace {

constexpr Rgb INK{226, 227, 224};        // knob names and captions
constexpr Rgb SCALE_INK{205, 206, 204};  // dial numbers
constexpr Rgb SMALL_INK{178, 180, 184};  // pull captions

/// Printed names of the faceplate knobs, in the order of Z60KNOB.
constexpr const char* PRINTED[N_KNOBS] = {"VOLUME", "TREBLE", "MIDDLE", "BASS", "GAIN",
                                          "MASTER", "TREBLE", "MIDDLE", "BASS", "LEVEL",
                                          "Q",      "FREQUENCY", "REVERB"};
constexpr int K_LEVEL = 9, K_Q = 10, K_FREQUENCY = 11;

/// Baseline of the knob names and of the pull captions; radius of the dial numbers.
constexpr double NAME_BASELINE = 72, PULL_BASELINE = 53, NUMBER_RADIUS = 44;

/// One marking: its text at faceplate point (x, y), printed size, weight, colour.
struct Ink {
    double s;
    cairo_t* cr;

    void select(double size, bool bold, Rgb c) const {
        font(cr, markingSize(size, s) * s, bold);
        rgb(cr, c);
    }
    /// Baseline at y, aligned at x.
    void at(const char* t, double x, double y, double size, bool bold, Rgb c, Align a) const {
        select(size, bold, c);
        text(cr, t, x * s, y * s, a);
    }
    /// Ink box centred on (x, y).
    void on(const char* t, double x, double y, double size, bool bold, Rgb c) const {
        select(size, bold, c);
        textCentredOn(cr, t, x * s, y * s);
    }
    /// A sign (not a text to read) centred on (x, y), at its printed size.
    void sign(const char* t, double x, double y, double size, Rgb c) const {
        font(cr, size * s, true);
        rgb(cr, c);
        textCentredOn(cr, t, x * s, y * s);
    }
};

/// A point on a knob's dial: dial position d (0 ... 10) at radius rad.
void dialPoint(const KnobPos& k, double d, double rad, double& x, double& y) {
    const double a = (30 * d - 150) * M_PI / 180;
    x = k.x + rad * std::sin(a);
    y = k.y - rad * std::cos(a);
}

void dialNumbers(const Ink& ink, int k) {
    const KnobPos& kp = Z60KNOB[k];
    char b[8];
    double x, y;
    if (k == K_Q) return;  // only the broad and narrow peak symbols, printed on the image
    if (k == K_FREQUENCY) {
        struct Mark {
            double d;
            const char* label;
        };
        // The unit goes with the mark at the top, where there is room.
        constexpr Mark MARKS[] = {{0, "100"}, {2.8, "200"}, {5, "500 Hz"}, {7.2, "1K"}, {10, "5K"}};
        for (const Mark& m : MARKS) {
            const double extra = m.d == 5 ? 0 : m.d == 0 || m.d == 10 ? 5 : 8;
            dialPoint(kp, m.d, NUMBER_RADIUS + extra, x, y);
            ink.on(m.label, x, y, 9.5, false, SCALE_INK);
        }
        return;
    }
    for (int d = 0; d <= 10; ++d) {
        dialPoint(kp, d, NUMBER_RADIUS + (d == 10 && k != K_LEVEL ? 2 : 0), x, y);
        std::snprintf(b, sizeof b, "%d", k == K_LEVEL ? std::abs(d - 5) : d);
        ink.on(b, x, y, 10, false, SCALE_INK);
    }
    if (k == K_LEVEL) {
        dialPoint(kp, -0.7, NUMBER_RADIUS + 2, x, y);
        ink.sign("\xe2\x88\x92", x, y, 11, SCALE_INK);  // minus sign
        dialPoint(kp, 10.7, NUMBER_RADIUS + 2, x, y);
        ink.sign("+", x, y, 11, SCALE_INK);
    }
}

}  // namespace

double markingSize(double size, double s) { return std::max(size, MIN_TEXT_PX / s); }

const char* pullCaption(int k) {
    return KPULL[k] == P_A_FAT || KPULL[k] == P_B_FAT ? "PULL FAT" : "PULL BRIGHT";
}

double pullCaptionX(int k) {
    // Volume or gain and treble stand side by side: their captions lean
    // apart (the shorter one left, the longer one right).
    return Z60KNOB[k].x + (KPULL[k] == P_A_FAT || KPULL[k] == P_B_FAT ? -PULL_LEAN : PULL_LEAN);
}

void drawMarkings(cairo_t* cr, double s) {
    const Ink ink{s, cr};
    for (int k = 0; k < N_KNOBS; ++k) {
        const KnobPos& kp = Z60KNOB[k];
        dialNumbers(ink, k);
        ink.at(PRINTED[k], kp.x, NAME_BASELINE, 12, true, INK, Align::Centre);
        if (KPULL[k] >= 0)
            ink.at(pullCaption(k), pullCaptionX(k), PULL_BASELINE, 9.5, false, SMALL_INK,
                   Align::Centre);
    }
    ink.at("PARAMETRIC EQ", Z60KNOB[K_Q].x, 52, 11, true, INK, Align::Centre);
    ink.at("A/B", 540, 47, 11, true, INK, Align::Centre);
    // Over their jacks, nudged apart so that they read as two words.
    ink.at("HIGH", 600, 108, 10, true, INK, Align::Centre);
    ink.at("LOW", 668, 108, 10, true, INK, Align::Centre);
    ink.at("INPUT", 634, 182, 12, true, INK, Align::Centre);
    ink.at("POWER", 1737, NAME_BASELINE, 12, true, INK, Align::Centre);
    ink.at("ON", 1762, 101, 10, true, INK, Align::Centre);
    ink.at("OFF", 1762, 180, 10, true, INK, Align::Centre);
}

}  // namespace z60gui
