// Pointer input on the editor window: hit tests, dial mapping, drags, the
// wheel, double-clicks, switches, jacks and the peak line.
#include <algorithm>
#include <cmath>

#include "amp/step.h"
#include "gui/gui.h"
#include "gui/preset_bar.h"

namespace z60gui {

namespace {

/// Strip option-switch columns: parameter of the column holding strip x u, or -1.
int switchColumn(double u) {
    if (u >= 28 && u <= 148) return 26;
    if (u > 148 && u <= 266) return 20;
    if (u > 266 && u <= 384) return 18;
    if (u > 384 && u <= 502) return 22;
    return -1;
}

double roundHalfAway(double v) { return std::round(v); }

}  // namespace

int Gui::hitKnob(double x, double y) const {
    const double s = w / PANEL_W, t = w / 1200.0;
    for (int k = 0; k < N_KNOBS; ++k) {
        const KnobPos& kp = Z60KNOB[k];
        const double dx = x / s - kp.x, dy = y / s - kp.y, rr = 1.3 * kp.r;
        if (dx * dx + dy * dy <= rr * rr) return k;
    }
    const double u = x / t, v = (y - PANEL_H * s) / t;
    for (int j = 0; j < 3; ++j) {
        const double dx = u - KN_X[j], dy = v - 72;
        if (dx * dx + dy * dy <= 1024) return C_INPUT + j;
    }
    return C_NONE;
}

int Gui::hitPanel(double x, double y) const {
    const double s = w / PANEL_W;
    const double fx = x / s, fy = y / s;
    if (fy < 36) return C_NONE;
    if (fy <= 60) {
        if (std::fabs(fx - 120) <= 40) return C_PULL + 0;
        if (std::fabs(fx - 224) <= 40) return C_PULL + 1;
        if (std::fabs(fx - 766) <= 40) return C_PULL + 4;
        if (std::fabs(fx - 974) <= 40) return C_PULL + 6;
        if (std::fabs(fx - 540) <= 22) return fy >= 50 ? C_CHANNEL : C_NONE;
        return C_NONE;
    }
    if (std::fabs(fx - 540) <= 22) return fy <= 122 ? C_CHANNEL : C_NONE;
    if ((fx - 606) * (fx - 606) + (fy - 136) * (fy - 136) <= 729) return C_JACK_HIGH;
    if ((fx - 662) * (fx - 662) + (fy - 136) * (fy - 136) <= 729) return C_JACK_LOW;
    return C_NONE;
}

double Gui::knobVal(int c) const {
    const int p = controlParam(c);
    if (p < 0 || !getParam) return 0;
    const double v = getParam(p);
    if (c == C_INPUT) return 10 * std::log(std::clamp(v, 1.0, 5000.0)) / std::log(5000.0);
    if (c == C_OUTPUT) return 10 * (v + 36) / 60;
    if (p == 14) return v + 5;
    return v;
}

void Gui::setKnob(int c, double d) {
    const int p = controlParam(c);
    if (p < 0 || !setParam) return;
    if (d >= 10) d = 10;
    if (!(d > 0)) d = 0;
    double v;
    if (c == C_INPUT)
        v = roundHalfAway(std::pow(5000.0, d / 10));
    else if (c == C_OUTPUT)
        v = roundHalfAway(2 * (60 * d / 10 - 36)) / 2;
    else
        v = roundHalfAway(10 * d) / 10 - (p == 14 ? 5 : 0);
    setParam(p, v);
}

void Gui::moveSwitch(int p, int step) {
    if (!setParam || !getParam) return;
    const double cur = getParam(p);
    if (p == 20 || p == 22) {
        const double n = roundHalfAway(cur) + (step != 0 ? step : 1);
        setParam(p, std::clamp(n, 0.0, 2.0));
        return;
    }
    double r;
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
        setParam(6, z60::switchOn(getParam(6)) ? 0 : 1);
    } else if (c == C_JACK_HIGH) {
        setParam(17, 0);
    } else if (c == C_JACK_LOW) {
        setParam(17, 1);
    }
}

bool Gui::onPress(double x, double y, unsigned button, unsigned long timeMs) {
    const double s = w / PANEL_W, t = w / 1200.0;
    const double u = x / t, v = (y - PANEL_H * s) / t;
    if (button == 4 || button == 5) {
        const int k = hitKnob(x, y);
        if (k >= 0) {
            setKnob(k, knobVal(k) + (button == 4 ? 0.2 : -0.2));
        } else {
            const int p = switchColumn(u);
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
        if (getParam && z60::switchOn(getParam(25))) {
            if (setParam) setParam(25, 0);
        } else if (resetPeak) {
            resetPeak();
        }
        return true;
    }
    const int k = hitKnob(x, y);
    if (k >= 0) {
        const double T = timeMs / 1000.0;
        if (k == lastClickKnob && T - lastClickT < 0.35) {
            setKnob(k, resetDial(k));
        } else {
            drag = k;
            dragY = y;
            dragVal = knobVal(k);
            const int p = controlParam(k);
            if (gesture && p >= 0) gesture(p, true);
        }
        showHover = true;
        lastClickT = T;
        lastClickKnob = k;
        return true;
    }
    const int c = hitPanel(x, y);
    if (c >= 0) {
        clickPanel(c);
        return true;
    }
    const int p = switchColumn(u);
    if (p >= 0 && v >= 26 && v <= 148) {
        if (p == 26 || p == 18)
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
    if (gesture && p >= 0) gesture(p, false);
    drag = -1;
    return true;
}

bool Gui::onMotion(double x, double y) {
    if (drag >= 0) {
        const double s = w / PANEL_W, t = w / 1200.0;
        const double g = drag >= C_INPUT ? 0.05 / t : 0.04 / s;
        setKnob(drag, dragVal + (dragY - y) * g);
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
    if (drag < 0) showHover = false;
    return was;
}

}  // namespace z60gui
