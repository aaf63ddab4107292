// One editor frame: the faceplate image and its live overlays, then the
// information strip with status, option switches, meters, strip knobs,
// peak line, the pointer read-out and the response plot.
#include <algorithm>
#include <cmath>
#include <string>

#include "amp/step.h"
#include "gui/gui.h"
#include "gui/preset_bar.h"
#include "gui/paint.h"
#include "gui/qfw.h"
#include "gui/texts.h"

namespace z60gui {

namespace {

void circle(cairo_t* cr, double x, double y, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x, y, r, 0, 2 * M_PI);
}

void highlight(cairo_t* cr, double width) {
    rgb(cr, HIGHLIGHT);
    cairo_set_line_width(cr, width);
    cairo_stroke(cr);
}

/// The faceplate image scaled to the window width, remade when s changes.
void faceplate(Gui& g, cairo_t* cr, double s) {
    if (!g.panel) return;
    if (!g.panelCache || g.panelCacheScale != s) {
        if (g.panelCache) cairo_surface_destroy(g.panelCache);
        g.panelCache = cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(std::ceil(PANEL_W * s)),
                                                  int(std::ceil(PANEL_H * s)));
        cairo_t* c = cairo_create(g.panelCache);
        cairo_scale(c, s, s);
        cairo_set_source_surface(c, g.panel, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(c), CAIRO_FILTER_GOOD);
        cairo_rectangle(c, 0, 0, PANEL_W, PANEL_H);
        cairo_fill(c);
        cairo_destroy(c);
        g.panelCacheScale = s;
        ++g.cacheBuilds;
    }
    cairo_set_source_surface(cr, g.panelCache, 0, 0);
    cairo_rectangle(cr, 0, 0, PANEL_W * s, PANEL_H * s);
    cairo_fill(cr);
}

void jacks(const Gui& g, cairo_t* cr, const double* P) {
    const double jx[2] = {606, 662};
    const int plugged = z60::switchOn(P[17]) ? 1 : 0;
    circle(cr, jx[plugged], 136, 7.98);
    rgb(cr, {32, 32, 32});
    cairo_fill_preserve(cr);
    rgb(cr, {138, 138, 138});
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
    for (int j = 0; j < 2; ++j) {
        if (g.hover != C_JACK_HIGH + j) continue;
        circle(cr, jx[j], 136, 25);
        highlight(cr, 3);
    }
}

void channelSwitch(const Gui& g, cairo_t* cr, const double* P) {
    const bool b = z60::switchOn(P[6]);
    cairo_rectangle(cr, 529, 89, 22, 22);
    rgb(cr, b ? Rgb{58, 60, 64} : Rgb{90, 93, 98});
    cairo_fill(cr);
    cairo_rectangle(cr, 530, 90, 20, 20);
    rgb(cr, b ? Rgb{28, 29, 32} : Rgb{138, 141, 147});
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
    cairo_rectangle(cr, 532, 57, 16, 10);
    rgb(cr, b ? RED : GREEN);
    cairo_fill(cr);
    cairo_pattern_t* glow = cairo_pattern_create_radial(540, 62, 3, 540, 62, 16);
    if (b)
        cairo_pattern_add_color_stop_rgba(glow, 0, 1.0, 0.3, 0.2, 0.45);
    else
        cairo_pattern_add_color_stop_rgba(glow, 0, 0.3, 0.9, 0.2, 0.45);
    cairo_pattern_add_color_stop_rgba(glow, 1, 1.0, 0.3, 0.2, 0);
    circle(cr, 540, 62, 16);
    cairo_set_source(cr, glow);
    cairo_fill(cr);
    cairo_pattern_destroy(glow);
    rgb(cr, {16, 16, 16});
    font(cr, 10, true);
    text(cr, b ? "B" : "A", 540, 66, Align::Centre);
    if (g.hover == C_CHANNEL) {
        cairo_rectangle(cr, 524, 84, 32, 32);
        highlight(cr, 3);
    }
}

void knobs(const Gui& g, cairo_t* cr, const double* P) {
    for (int k = 0; k < N_KNOBS; ++k) {
        const KnobPos& kp = Z60KNOB[k];
        const int p = KPARAM[k], q = KPULL[k];
        const double x = kp.x, y = kp.y, r = kp.r;
        if (p < 0) {
            circle(cr, x, y, r + 2);
            rgba(cr, {10, 10, 10}, 0.55);
            cairo_fill(cr);
        }
        if (q >= 0 && z60::switchOn(P[q])) {
            circle(cr, x, y, r - 2);
            rgb(cr, {232, 226, 207});
            cairo_set_line_width(cr, 5);
            cairo_stroke(cr);
            roundRect(cr, x - 36, 42, x + 36, 56, 3);
            rgb(cr, AMBER);
            cairo_fill(cr);
            rgb(cr, {17, 17, 17});
            font(cr, 9.5, true);
            text(cr, (q == 4 || q == 12) ? "PULL FAT" : "PULL BRIGHT", x, 53, Align::Centre);
        }
        const double d = p < 0 ? 0 : (p == 14 ? P[p] + 5 : P[p]);
        cairo_save(cr);
        cairo_translate(cr, x, y);
        cairo_rotate(cr, (30 * d - 150) * M_PI / 180);
        cairo_move_to(cr, 0, -0.25 * r);
        cairo_line_to(cr, 0, -0.92 * r);
        rgb(cr, p < 0 ? Rgb{106, 106, 106} : Rgb{242, 242, 242});
        cairo_set_line_width(cr, 4);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_stroke(cr);
        cairo_restore(cr);
        if (g.drag == k || g.hover == k) {
            circle(cr, x, y, 1.1 * r);
            highlight(cr, 3);
        }
        if (g.hover == C_PULL + k && q >= 0) {
            roundRect(cr, x - 38, 40, x + 38, 58, 4);
            highlight(cr, 2);
        }
    }
}

void statusHeader(const Gui& g, cairo_t* cr) {
    cairo_rectangle(cr, 0, 0, 1200, 150);
    rgb(cr, {25, 27, 31});
    cairo_fill(cr);
    cairo_rectangle(cr, 0, 0, 1200, 1);
    rgb(cr, {42, 45, 51});
    cairo_fill(cr);
    font(cr, 12, false);
    rgb(cr, {108, 112, 121});
    text(cr, "PLUGIN VERSION 1.16", 16, 20, Align::Left);
    if (g.statusText) {
        const std::string st = g.statusText();
        rgb(cr, {141, 145, 154});
        text(cr, st.c_str(), 1184, 20, Align::Right);
    }
}

void optionSwitches(const Gui& g, cairo_t* cr, const double* P) {
    static const char* const SPK[2] = {"ON", "OFF"};
    static const char* const OS[3] = {"1x", "2x", "4x"};
    static const char* const PA[2] = {"CLIP", "LINEAR"};
    static const char* const TAPER[3] = {"LOG 15 %", "LOG 10 %", "LINEAR"};
    auto three = [](double v) { return int(std::clamp(std::round(v), 0.0, 2.0)); };
    const int os = three(P[20]);
    qfw::toggle(cr, 60, 88, z60::switchOn(P[26]) ? 0 : 1, 2, "SPEAKER", SPK, "G12T-75, open", true);
    qfw::toggle(cr, 178, 88, os, 3, "OVERSAMPLING", OS,
                os == g.osRunning ? "against aliasing" : "switching ...", true);
    qfw::toggle(cr, 296, 88, z60::switchOn(P[18]) ? 0 : 1, 2, "POWER AMP", PA,
                z60::switchOn(P[18]) ? "100 W into 4 ohm" : "no limit", true);
    qfw::toggle(cr, 414, 88, three(P[22]), 3, "POT TAPER", TAPER, "A pots (vol, tone, Q)", true);
}

void meters(const Gui& g, cairo_t* cr, const double* P) {
    static const char* const ROW[6] = {"input stage (IC1)", "channel A stages", "ch. B diodes",
                                       "ch. B 2SK30A",      "EQ stages",        "power amp"};
    rgb(cr, TITLE);
    font(cr, 13, true);
    text(cr, "DRIVE", 548, 30, Align::Left);
    const bool chB = z60::switchOn(P[6]);
    for (int k = 0; k < 6; ++k) {
        const double yk = 36 + 18 * k, m = g.meter[k];
        const bool greyed = (k == 1 && chB) || ((k == 2 || k == 3) && !chB);
        font(cr, 11.5, false);
        rgb(cr, greyed ? GREYED : LABEL);
        text(cr, ROW[k], 548, yk + 11, Align::Left);
        cairo_rectangle(cr, 655, yk, 120, 13);
        rgb(cr, {15, 17, 20});
        cairo_fill(cr);
        cairo_rectangle(cr, 655.5, yk + 0.5, 119, 12);
        rgb(cr, {46, 49, 56});
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        double f, mark, yellowAbove;
        bool clip;
        if (k < 5) {
            f = std::min(m / 1.5, 1.0);
            mark = 1 / 1.5;
            clip = m >= 1;
            yellowAbove = 0.4666666666666666;
        } else {
            f = std::min(m / 125, 1.0);
            mark = 0.8;
            clip = m > 100;
            yellowAbove = 0.5599999999999999;
        }
        if (g.metersLive && !greyed) {
            cairo_rectangle(cr, 656, yk + 1, 118 * std::max(f, 0.0), 11);
            rgb(cr, clip ? RED : (f > yellowAbove ? YELLOW : GREEN));
            cairo_fill(cr);
        }
        cairo_rectangle(cr, 118 * mark + 656 - 0.5, yk, 1, 13);
        cairo_set_source_rgba(cr, 1, 1, 1, 0.45);
        cairo_fill(cr);
        std::string v = "-";
        if (greyed) {
            rgb(cr, GREYED);
        } else if (clip && g.metersLive) {
            rgb(cr, {255, 179, 168});
            v = meterText(k, m);
        } else {
            rgb(cr, VALUE);
            if (g.metersLive) v = meterText(k, m);
        }
        text(cr, v.c_str(), 783, yk + 11, Align::Left);
    }
}

void stripKnobs(const Gui& g, cairo_t* cr, const double* P) {
    static const char* const NAME[3] = {"INPUT", "OUTPUT", "REVERB TANK"};
    const std::string val[3] = {inputText(P[19]), outputText(P[21]), tankText(P[24])};
    for (int j = 0; j < 3; ++j) {
        const double x = KN_X[j];
        const int c = C_INPUT + j;
        circle(cr, x, 72, 22);
        rgb(cr, {12, 12, 12});
        cairo_fill_preserve(cr);
        rgb(cr, {69, 71, 76});
        cairo_set_line_width(cr, 1.5);
        cairo_stroke(cr);
        const double a = g.knobVal(c) / 10;
        cairo_save(cr);
        cairo_translate(cr, x, 72);
        cairo_rotate(cr, (300 * a - 150) * M_PI / 180);
        cairo_move_to(cr, 0, -6);
        cairo_line_to(cr, 0, -19);
        rgb(cr, {242, 242, 238});
        cairo_set_line_width(cr, 4);
        cairo_stroke(cr);
        cairo_restore(cr);
        if (g.drag == c || g.hover == c) {
            circle(cr, x, 72, 28);
            highlight(cr, 3);
        }
        rgb(cr, TITLE);
        font(cr, 13, true);
        text(cr, NAME[j], x, 114, Align::Centre);
        rgb(cr, VALUE);
        font(cr, 12, false);
        text(cr, val[j].c_str(), x, 131, Align::Centre);
    }
    rgb(cr, LABEL);
    font(cr, 11, false);
    text(cr, peakText(P[25], g.peakDb).c_str(), 1020, 148, Align::Centre);
}

/// The read-out of the control under the pointer: a small tooltip-like box
/// in the free middle of the strip's top line.
void readoutTip(const Gui& g, cairo_t* cr) {
    if (g.readout.empty()) return;
    font(cr, 11.5, false);
    cairo_text_extents_t e;
    cairo_text_extents(cr, g.readout.c_str(), &e);
    const double cx = 500, wBox = std::min(e.x_advance + 16, 640.0);
    roundRect(cr, cx - wBox / 2, 6, cx + wBox / 2, 25, 4);
    rgb(cr, {40, 38, 30});
    cairo_fill_preserve(cr);
    rgba(cr, HIGHLIGHT, 0.6);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    cairo_save(cr);
    cairo_rectangle(cr, cx - wBox / 2 + 4, 6, wBox - 8, 19);
    cairo_clip(cr);
    rgb(cr, HIGHLIGHT);
    text(cr, g.readout.c_str(), cx, 20, Align::Centre);
    cairo_restore(cr);
}

}  // namespace

void Gui::drawTo(cairo_t* cr) {
    double P[27];
    for (int i = 0; i < 27; ++i) P[i] = getParam ? getParam(i) : 0;
    const double s = w / PANEL_W, t = w / 1200.0;

    // The read-out of the control being dragged, or else the one under the pointer.
    readout.clear();
    if (showHover) readout = readoutText(*this, P, drag >= 0 ? drag : hover);

    rgb(cr, BACKGROUND);
    cairo_paint(cr);
    faceplate(*this, cr, s);

    cairo_save(cr);
    cairo_scale(cr, s, s);
    jacks(*this, cr, P);
    channelSwitch(*this, cr, P);
    knobs(*this, cr, P);
    cairo_restore(cr);

    cairo_save(cr);
    cairo_translate(cr, 0, PANEL_H * s);
    cairo_scale(cr, t, t);
    statusHeader(*this, cr);
    drawPresetBar(*this, cr);
    optionSwitches(*this, cr, P);
    meters(*this, cr, P);
    stripKnobs(*this, cr, P);
    readoutTip(*this, cr);
    drawPlot(cr, P);  // restores the strip's state
}

}  // namespace z60gui
