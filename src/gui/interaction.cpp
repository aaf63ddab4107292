// Pointer input on the editor window: hit tests, dial mapping, drags, the
// wheel, double-clicks, switches, jacks and the peak line.
#include <algorithm>
#include <cmath>

#include "amp/param_ids.h"
#include "amp/step.h"
#include "gui/gui.h"
#include "gui/markings.h"
#include "gui/preset_bar.h"

namespace z60gui {

namespace {

/// Strip option-switch columns: parameter of the column holding strip x u,
/// or -1. A column reaches half the gap beyond its switch's texts.
int switchColumn(const StripLayout& L, double u) {
    // The left edge is inclusive and the right edge exclusive, so a point on an edge shared by two
    // columns belongs to the right-hand one.
    for (int i = 0; i < 4; ++i)
        if (u >= L.switches[i].left() - STRIP_GAP / 2 && u < L.switches[i].right() + STRIP_GAP / 2)
            return SWITCHES[i].param;
    return -1;
}

double roundHalfAway(double v) { return std::round(v); }

}  // namespace

// Works in two spaces: faceplate units, 1800 across the window, and strip units, 1200 across, with
// v counted from the faceplate's lower edge. Callers try this before hitPanel, so a knob wins over
// a label or switch.
int Gui::hitKnob(double x, double y) const {
    const double s = w / PANEL_W, t = w / 1200.0;
    for (int k = 0; k < N_KNOBS; ++k) {
        const KnobPos& kp = Z60KNOB[k];
        // The reach is 1.3 times the body: 40.3 units for a radius of 31. Neighbouring knobs stand
        // at least 104 units apart, so their circles do not overlap.
        const double dx = x / s - kp.x, dy = y / s - kp.y, rr = 1.3 * kp.r;
        if (dx * dx + dy * dy <= rr * rr) return k;
    }
    const double u = x / t, v = (y - PANEL_H * s) / t;
    for (int j = 0; j < 3; ++j) {
        const double dx = u - KN_X[j], dy = v - 72;
        // 1024 is a radius of 32 strip units squared. The sum relies on KN_X having the order of
        // C_INPUT, C_OUTPUT, C_TANK.
        if (dx * dx + dy * dy <= 1024) return C_INPUT + j;
    }
    return C_NONE;
}

int Gui::hitPanel(double x, double y) const {
    const double s = w / PANEL_W;
    const double fx = x / s, fy = y / s;
    if (fy < 36) return C_NONE;
    // Pull captions share this band with the channel switch, which answers only from y 50 down
    // here and on to y 122 below it.
    if (fy <= 60) {
        // The label areas of the pull switches, around their captions.
        for (int k : {0, 1, 4, 6}) {
            const bool fat = KPULL[k] == P_A_FAT || KPULL[k] == P_B_FAT;
            const double half = fat ? PULL_HALF_FAT : PULL_HALF_BRIGHT;
            if (std::fabs(fx - pullCaptionX(k)) <= half) return C_PULL + k;
        }
        if (std::fabs(fx - 540) <= 22) return fy >= 50 ? C_CHANNEL : C_NONE;
        return C_NONE;
    }
    if (std::fabs(fx - 540) <= 22) return fy <= 122 ? C_CHANNEL : C_NONE;
    // 729 is a radius of 27 squared; the jack centres are 56 apart, so the two circles stay
    // separate.
    if ((fx - 606) * (fx - 606) + (fy - 136) * (fy - 136) <= 729) return C_JACK_HIGH;
    if ((fx - 662) * (fx - 662) + (fy - 136) * (fy - 136) <= 729) return C_JACK_LOW;
    return C_NONE;
}

// The inverse of dialValue, left unrounded. Input level is logarithmic (1 gives 0, 5000 gives 10),
// and the clamp keeps the logarithm finite and not negative. Output runs from -36 to 24, so 0 dB
// sits at dial 6.
double Gui::knobVal(int c) const {
    const int p = controlParam(c);
    if (p < 0 || !getParam) return 0;
    const double v = getParam(p);
    if (c == C_INPUT) return 10 * std::log(std::clamp(v, 1.0, 5000.0)) / std::log(5000.0);
    if (c == C_OUTPUT) return 10 * (v + 36) / 60;
    if (p == P_EQ_LEVEL) return v + 5;
    return v;
}

double dialValue(int c, double d, bool fine) {
    if (d >= 10) d = 10;
    // Written as a negation so that NaN also ends up at 0.
    if (!(d > 0)) d = 0;
    // Steps per unit of the value: the knob's grid, or ten times finer.
    const double k = fine ? FINE_DIVISOR : 1;
    // Dial 5 is 5000 to the power 0.5, about 70.71: 71 on the normal grid, 70.7 on the fine one.
    if (c == C_INPUT) return roundHalfAway(k * std::pow(5000.0, d / 10)) / k;  // 1 mV
    if (c == C_OUTPUT) return roundHalfAway(2 * k * (60 * d / 10 - 36)) / (2 * k);  // 0.5 dB
    return roundHalfAway(10 * k * d) / (10 * k) - (controlParam(c) == P_EQ_LEVEL ? 5 : 0);  // 0.1
}

void Gui::setKnob(int c, double d, bool fine) {
    const int p = controlParam(c);
    if (p < 0 || !setParam) return;
    setParam(p, dialValue(c, d, fine));
}

// The default bypasses dialValue, so it is sent exactly as given, not rounded to the knob's grid.
void Gui::resetKnob(int c) {
    const int p = controlParam(c);
    if (p < 0 || !setParam || !paramDefault) return;
    setParam(p, paramDefault(p));
}

void Gui::moveSwitch(int p, int step) {
    if (!setParam || !getParam) return;
    const double cur = getParam(p);
    if (p == P_OVERSAMPLING || p == P_POT_TAPER) {
        // These two have the positions 0, 1 and 2. A step of 0 counts as one forward, and the
        // clamp stops at the ends instead of wrapping.
        const double n = roundHalfAway(cur) + (step != 0 ? step : 1);
        setParam(p, std::clamp(n, 0.0, 2.0));
        return;
    }
    double r;
    // On-off switches run the other way: a step of -1 (wheel up or upper half) switches on, +1
    // switches off and 0 toggles.
    if (step < 0)
        r = 1;
    else if (step > 0)
        r = 0;
    else
        r = z60::switchOn(cur) ? 0 : 1;
    setParam(p, r);
}

void Gui::clickPanel(int c) {
    if (!setParam || !getParam) return;
    if (c >= C_PULL && c < C_PULL + N_KNOBS) {
        const int p = KPULL[c - C_PULL];
        if (p >= 0) setParam(p, z60::switchOn(getParam(p)) ? 0 : 1);
    } else if (c == C_CHANNEL) {
        setParam(P_CHANNEL, z60::switchOn(getParam(P_CHANNEL)) ? 0 : 1);
    } else if (c == C_JACK_HIGH) {
        setParam(P_INPUT_JACK, 0);
    } else if (c == C_JACK_LOW) {
        setParam(P_INPUT_JACK, 1);
    }
}

bool Gui::onPress(double x, double y, unsigned button, unsigned long timeMs, bool fine) {
    const double s = w / PANEL_W, t = w / 1200.0;
    const double u = x / t, v = (y - PANEL_H * s) / t;
    // X reports the wheel as buttons 4 (up) and 5 (down). These presses are consumed even where
    // nothing moves.
    if (button == 4 || button == 5) {
        const int k = hitKnob(x, y);
        if (k >= 0) {
            const double step = fine ? WHEEL_STEP / FINE_DIVISOR : WHEEL_STEP;
            setKnob(k, knobVal(k) + (button == 4 ? step : -step), fine);
        } else {
            const int p = switchColumn(layout(), u);
            if (p >= 0 && v >= 26 && v <= 148) moveSwitch(p, button == 4 ? -1 : 1);
        }
        return true;
    }
    if (button != 1) return false;
    if (const int step = hitPresetBar(u, v)) {
        if (stepPreset) stepPreset(step);
        return true;
    }
    if (std::fabs(u - 1020) < 85 && v > 136 && v < 154) {
        // While the input reference is on, a click here only switches it off; it takes another
        // click to reset the peak.
        if (getParam && z60::switchOn(getParam(P_INPUT_REF))) {
            if (setParam) setParam(P_INPUT_REF, 0);
        } else if (resetPeak) {
            resetPeak();
        }
        return true;
    }
    const int k = hitKnob(x, y);
    if (k >= 0) {
        const double T = timeMs / 1000.0;
        const bool near = std::hypot(x - lastClickX, y - lastClickY) <= DOUBLE_CLICK_PX;
        // This branch starts no drag, so moving the pointer during the second press leaves the
        // knob at its default.
        if (k == lastClickKnob && T - lastClickT < DOUBLE_CLICK_S && near) {
            // The second press of a double-click: reset, and a third press
            // starts afresh.
            resetKnob(k);
            lastClickKnob = -2;
        } else {
            // The host hears of the drag only once it changes the value.
            drag = k;
            dragY = y;
            // Kept unrounded, so the drag starts from the true position and not from the nearest
            // grid step.
            dragVal = knobVal(k);
            dragFine = fine;
            dragBegun = false;
            pressX = x;
            pressY = y;
            pressMoved = false;
            lastClickT = T;
            lastClickX = x;
            lastClickY = y;
            lastClickKnob = k;
        }
        showHover = true;
        return true;
    }
    lastClickKnob = -2;
    const int c = hitPanel(x, y);
    if (c >= 0) {
        clickPanel(c);
        return true;
    }
    const int p = switchColumn(layout(), u);
    if (p >= 0 && v >= 26 && v <= 148) {
        // These two toggle wherever they are clicked; the others step by the half clicked, split
        // at v 88.
        if (p == P_SPEAKER || p == P_POWER_AMP)
            moveSwitch(p, 0);
        else
            moveSwitch(p, v < 88 ? -1 : 1);
        return true;
    }
    return false;
}

bool Gui::onRelease(unsigned button) {
    if (button != 1 || drag < 0) return false;
    const int p = controlParam(drag);
    // Closes the gesture onMotion opened; a press that changed nothing sends the host neither
    // begin nor end.
    if (dragBegun && gesture && p >= 0) gesture(p, false);
    // A press that dragged cannot be the first half of a double-click.
    if (dragBegun || pressMoved) lastClickKnob = -2;
    drag = -1;
    dragBegun = false;
    return true;
}

bool Gui::onMotion(double x, double y, bool fine) {
    if (drag >= 0) {
        // 0.05 dial units per pixel: 40 pixels up adds 2, or 0.2 at the fine rate.
        const double full = 10 / DRAG_FULL_PX;  // dial units per pixel
        if (fine != dragFine) {
            // Count the travel from here at the new rate: the knob does not jump.
            dragVal += (dragY - y) * (dragFine ? full / FINE_DIVISOR : full);
            dragY = y;
            dragFine = fine;
        }
        if (std::hypot(x - pressX, y - pressY) > DOUBLE_CLICK_PX) pressMoved = true;
        // Always counted from the anchor, never added up per event, so rounding cannot accumulate.
        // Travel beyond an end stop has to be taken back before the knob moves again.
        const double d = dragVal + (dragY - y) * (fine ? full / FINE_DIVISOR : full);
        const int p = controlParam(drag);
        if (p >= 0 && setParam && getParam) {
            const double value = dialValue(drag, d, fine);
            // Motion within one grid step sends nothing. The gesture must open before the first
            // setParam of the drag.
            if (value != getParam(p)) {
                if (!dragBegun && gesture) gesture(p, true);
                dragBegun = true;
                setParam(p, value);
            }
        }
        return true;
    }
    int c = hitKnob(x, y);
    if (c < 0) c = hitPanel(x, y);
    showHover = c >= 0;
    if (c != hover) {
        hover = c;
        return true;
    }
    return false;
}

bool Gui::onLeave() {
    const bool was = hover >= 0;
    hover = -1;
    // During a drag the read-out stays on although the pointer has left the window.
    if (drag < 0) showHover = false;
    return was;
}

}  // namespace z60gui
