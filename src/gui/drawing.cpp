// One editor frame: the faceplate image and its live overlays, then the
// information strip with status, option switches, meters, strip knobs,
// peak line, the pointer read-out and the response plot.
#include <algorithm>
#include <cmath>
#include <string>

#include "amp/param_ids.h"
#include "amp/step.h"
#include "gui/gui.h"
#include "gui/markings.h"
#include "gui/preset_bar.h"
#include "gui/paint.h"
#include "gui/qfw.h"
#include "gui/strip_layout.h"
#include "gui/texts.h"

namespace z60gui {

namespace {

/// Faceplate y of the top of a read-out box: under the dials' lowest numbers.
constexpr double TIP_TOP = 186;

// Starts a new sub-path first, because cairo_arc would otherwise draw a line from the current
// point, if there is one, to the start of the arc. The path is left for the caller to fill, stroke
// or preserve.
void circle(cairo_t* cr, double x, double y, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x, y, r, 0, 2 * M_PI);
}

// Strokes the path built just before the call and clears it. The width is in user units, so it
// grows and shrinks with the scale in force.
void highlight(cairo_t* cr, double width) {
    rgb(cr, HIGHLIGHT);
    cairo_set_line_width(cr, width);
    cairo_stroke(cr);
}

/// The faceplate image scaled to the window width, remade when s changes.
void faceplate(Gui& g, cairo_t* cr, double s) {
    if (!g.panel) return;
    // The exact comparison of doubles works because s is derived from the window width alone: the
    // same width gives the same s, and the cached image is reused from frame to frame.
    if (!g.panelCache || g.panelCacheScale != s) {
        if (g.panelCache) cairo_surface_destroy(g.panelCache);
        // The size is rounded up so that a fractional last row or column of pixels still has
        // storage, such as 500.3 becoming 501.
        g.panelCache = cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(std::ceil(PANEL_W * s)),
                                                  int(std::ceil(PANEL_H * s)));
        cairo_t* c = cairo_create(g.panelCache);
        cairo_scale(c, s, s);
        cairo_set_source_surface(c, g.panel, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(c), CAIRO_FILTER_GOOD);
        cairo_rectangle(c, 0, 0, PANEL_W, PANEL_H);
        cairo_fill(c);
        // The printed texts, at this size: they stay legible when s is small.
        cairo_identity_matrix(c);
        // The cache has its own cairo context, which starts without user data, so the frame's
        // TEXT_LOG entry is handed on before the markings are drawn. The null destructor leaves
        // ownership with whoever attached it to cr.
        cairo_set_user_data(c, &TEXT_LOG, cairo_get_user_data(cr, &TEXT_LOG), nullptr);
        drawMarkings(c, s);
        cairo_destroy(c);
        g.panelCacheScale = s;
        ++g.cacheBuilds;
    }
    // The cache is already at window size, so this copy must run before drawTo scales the context;
    // otherwise the image would be scaled twice.
    cairo_set_source_surface(cr, g.panelCache, 0, 0);
    cairo_rectangle(cr, 0, 0, PANEL_W * s, PANEL_H * s);
    cairo_fill(cr);
}

/// A jack plug seen from the front: its cable leaving downwards and away
/// from the other jack, the black body and a bright chrome collar.
void plug(cairo_t* cr, double x, double y, double away) {
    // The factor away is 1 or -1 and mirrors the cable: from (662, 136) with 1 it ends at (698,
    // 190). It is drawn first so that the body covers its upper end.
    cairo_move_to(cr, x, y);
    cairo_curve_to(cr, x + away * 4, y + 30, x + away * 22, y + 40, x + away * 36, y + 54);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    rgb(cr, {14, 14, 15});
    cairo_set_line_width(cr, 11);
    // The path is kept so that the thin translucent line can run along the middle of the same
    // cable as a sheen.
    cairo_stroke_preserve(cr);
    rgba(cr, {120, 122, 128}, 0.6);
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
    // The line cap belongs to the context's state and would carry over to later strokes, so it is
    // put back here.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    circle(cr, x, y, 15);
    rgb(cr, {24, 24, 26});
    cairo_fill_preserve(cr);
    rgb(cr, {90, 92, 97});
    cairo_set_line_width(cr, 1.2);
    cairo_stroke(cr);
    circle(cr, x, y, 10.5);
    cairo_pattern_t* chrome = cairo_pattern_create_linear(x - 10, y - 10, x + 10, y + 10);
    cairo_pattern_add_color_stop_rgb(chrome, 0, 0.97, 0.97, 0.98);
    cairo_pattern_add_color_stop_rgb(chrome, 0.5, 0.78, 0.79, 0.81);
    cairo_pattern_add_color_stop_rgb(chrome, 1, 0.55, 0.56, 0.59);
    cairo_set_source(cr, chrome);
    cairo_fill(cr);
    // Drops only this function's reference; the context holds its own for as long as the pattern
    // is its source.
    cairo_pattern_destroy(chrome);
    circle(cr, x, y, 4.5);
    rgb(cr, {30, 30, 32});
    cairo_fill(cr);
}

void jacks(const Gui& g, cairo_t* cr, const double* P) {
    const double jx[2] = {606, 662};
    // The switch value becomes an index: on puts the plug at x 662 with its cable to the right,
    // off at x 606 with its cable to the left.
    const int plugged = z60::switchOn(P[P_INPUT_JACK]) ? 1 : 0;
    plug(cr, jx[plugged], 136, plugged ? 1 : -1);
    for (int j = 0; j < 2; ++j) {
        // Relies on the two jacks having consecutive control ids, in the same order as jx.
        if (g.hover != C_JACK_HIGH + j) continue;
        circle(cr, jx[j], 136, 25);
        highlight(cr, 3);
    }
}

void channelSwitch(const Gui& g, cairo_t* cr, const double* P, double s) {
    const bool b = z60::switchOn(P[P_CHANNEL]);
    cairo_rectangle(cr, 529, 89, 22, 22);
    rgb(cr, b ? Rgb{58, 60, 64} : Rgb{90, 93, 98});
    cairo_fill(cr);
    cairo_rectangle(cr, 530, 90, 20, 20);
    rgb(cr, b ? Rgb{28, 29, 32} : Rgb{138, 141, 147});
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
    cairo_rectangle(cr, 530, 54, 20, 18);
    rgb(cr, b ? RED : GREEN);
    cairo_fill(cr);
    cairo_pattern_t* glow = cairo_pattern_create_radial(540, 63, 3, 540, 63, 16);
    if (b)
        cairo_pattern_add_color_stop_rgba(glow, 0, 1.0, 0.3, 0.2, 0.45);
    else
        cairo_pattern_add_color_stop_rgba(glow, 0, 0.3, 0.9, 0.2, 0.45);
    // The outer stop is fully transparent at radius 16, the radius of the circle filled below, so
    // the glow fades out without a visible rim.
    cairo_pattern_add_color_stop_rgba(glow, 1, 1.0, 0.3, 0.2, 0);
    circle(cr, 540, 63, 16);
    cairo_set_source(cr, glow);
    cairo_fill(cr);
    cairo_pattern_destroy(glow);
    rgb(cr, {16, 16, 16});
    font(cr, std::min(markingSize(10, s), 17.5), true);  // as tall as the lamp allows
    textCentredOn(cr, b ? "B" : "A", 540, 63);
    if (g.hover == C_CHANNEL) {
        cairo_rectangle(cr, 524, 84, 32, 32);
        highlight(cr, 3);
    }
}

/// Half the width of a pull switch's label plate (over its printed caption)
/// at faceplate scale s, with the caption's font selected.
double pullPlate(cairo_t* cr, int k, double s) {
    font(cr, markingSize(9.5, s), false);
    cairo_text_extents_t e;
    cairo_text_extents(cr, pullCaption(k), &e);
    // The plate is at least 64 units wide in total; longer captions get 3 units of margin at
    // either end. A caption 50 wide gives 32, one 70 wide gives 38.
    return std::max(32.0, e.width / 2 + 3);
}

void knobs(const Gui& g, cairo_t* cr, const double* P, double s) {
    for (int k = 0; k < N_KNOBS; ++k) {
        const KnobPos& kp = Z60KNOB[k];
        // A negative p marks a knob without a parameter, and a negative q one without a pull
        // switch. Neither may be used as an index into P, so both are tested before use.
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
            // This call also selects the caption's font, which the text call below depends on, so
            // it has to come before the caption is drawn.
            const double half = pullPlate(cr, k, s), cx = pullCaptionX(k);
            roundRect(cr, cx - half, 37, cx + half, 57, 3);
            rgb(cr, AMBER);
            cairo_fill(cr);
            rgb(cr, {17, 17, 17});
            text(cr, pullCaption(k), cx, 53, Align::Centre);
        }
        // The dial runs over d from 0 to 10. P_EQ_LEVEL is shifted by 5 so that its value 0 lands
        // mid-dial; a knob without a parameter rests at d = 0.
        const double d = p < 0 ? 0 : (p == P_EQ_LEVEL ? P[p] + 5 : P[p]);
        cairo_save(cr);
        cairo_translate(cr, x, y);
        // Maps d to 30 degrees per unit, clockwise from straight up: 0 gives -150, 5 gives 0 and
        // 10 gives 150. The pointer can then be drawn as a plain vertical line.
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
        // The outline lies 2 units outside the plate on all four sides, and it appears whether the
        // switch is on or off, so an unlit switch can be found too.
        if (g.hover == C_PULL + k && q >= 0) {
            const double half = pullPlate(cr, k, s) + 2, cx = pullCaptionX(k);
            roundRect(cr, cx - half, 35, cx + half, 59, 4);
            highlight(cr, 2);
        }
    }
}

// Paints the strip's opaque background, so it has to run before the other parts of the strip,
// which draw over it. Coordinates are strip units, 1200 across the window.
void statusHeader(const Gui& g, const StripLayout& L, cairo_t* cr) {
    cairo_rectangle(cr, 0, 0, 1200, 150);
    rgb(cr, {25, 27, 31});
    cairo_fill(cr);
    cairo_rectangle(cr, 0, 0, 1200, 1);
    rgb(cr, {42, 45, 51});
    cairo_fill(cr);
    font(cr, 12, false);
    rgb(cr, {108, 112, 121});
    text(cr, VERSION_TEXT, L.top[0].left(), 20, Align::Left);
    // The callback is optional; without it the right end of the line stays blank.
    if (g.statusText) {
        const std::string st = g.statusText();
        rgb(cr, {141, 145, 154});
        text(cr, st.c_str(), 1184, 20, Align::Right);
    }
}

void optionSwitches(const Gui& g, const StripLayout& L, cairo_t* cr, const double* P) {
    // Turns a parameter value into a position from 0 to 2 that is fit to index the labels: 1.4
    // gives 1, and 2.7 rounds to 3 and is limited to 2.
    auto three = [](double v) { return int(std::clamp(std::round(v), 0.0, 2.0)); };
    int sel[4];
    const char* note[4];
    sel[0] = z60::switchOn(P[P_SPEAKER]) ? 0 : 1;
    note[0] = SWITCHES[0].notes[0];
    sel[1] = three(P[P_OVERSAMPLING]);
    // The first note is shown when the selected oversampling is the one in g.osRunning, the second
    // while the two differ.
    note[1] = SWITCHES[1].notes[sel[1] == g.osRunning ? 0 : 1];
    sel[2] = z60::switchOn(P[P_POWER_AMP]) ? 0 : 1;
    note[2] = SWITCHES[2].notes[sel[2]];
    sel[3] = three(P[P_POT_TAPER]);
    note[3] = SWITCHES[3].notes[0];
    for (int i = 0; i < 4; ++i)
        qfw::toggle(cr, L.switches[i].x, sel[i], SWITCHES[i].n, SWITCHES[i].title,
                    SWITCHES[i].labels, note[i]);
}

void meters(const Gui& g, const StripLayout& L, cairo_t* cr, const double* P) {
    rgb(cr, TITLE);
    font(cr, 13, true);
    text(cr, "DRIVE", L.meterX, 30, Align::Left);
    const bool chB = z60::switchOn(P[P_CHANNEL]);
    // Leaves the one-unit frame at both ends of the bar free; the fill and the clipping mark both
    // use this width.
    const double fillW = METER_BAR_W - 2;
    for (int k = 0; k < 6; ++k) {
        const double yk = 36 + 18 * k, m = g.meter[k];
        // Row 1 is greyed while channel B is selected, rows 2 and 3 while it is not. A greyed row
        // keeps its frame and mark but gets no fill, and its value reads "-".
        const bool greyed = (k == 1 && chB) || ((k == 2 || k == 3) && !chB);
        font(cr, 11.5, false);
        rgb(cr, greyed ? GREYED : LABEL);
        text(cr, METER_ROWS[k], L.meterX, yk + 11, Align::Left);
        cairo_rectangle(cr, L.barX, yk, METER_BAR_W, 13);
        rgb(cr, {15, 17, 20});
        cairo_fill(cr);
        cairo_rectangle(cr, L.barX + 0.5, yk + 0.5, METER_BAR_W - 1, 12);
        rgb(cr, {46, 49, 56});
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        double f, mark, yellowAbove;
        bool clip;
        // The first five rows reach full width at 1.5 and clip from 1 on, two thirds along. The
        // bar turns yellow above 0.7, as 0.7 / 1.5 = 0.4667: a reading of 0.9 fills 0.6 of the bar
        // in yellow.
        if (k < 5) {
            f = std::min(m / 1.5, 1.0);
            mark = 1 / 1.5;
            clip = m >= 1;
            yellowAbove = 0.4666666666666666;
        } else {
            // The last row is full at 125, with its mark at 100 / 125 = 0.8 and yellow above 70,
            // as 70 / 125 = 0.56. Here exactly 100 does not yet count as clipping.
            f = std::min(m / 125, 1.0);
            mark = 0.8;
            clip = m > 100;
            yellowAbove = 0.5599999999999999;
        }
        if (g.metersLive && !greyed) {
            // A negative reading gives an empty bar instead of a rectangle running off to the
            // left.
            cairo_rectangle(cr, L.barX + 1, yk + 1, fillW * std::max(f, 0.0), 11);
            rgb(cr, clip ? RED : (f > yellowAbove ? YELLOW : GREEN));
            cairo_fill(cr);
        }
        // Drawn after the fill so that the mark stays visible on a bar that has passed it.
        const double markX = fillW * mark + L.barX + 1;
        cairo_rectangle(cr, markX - 0.5, yk, 1, 13);
        cairo_set_source_rgba(cr, 1, 1, 1, 0.45);
        cairo_fill(cr);
        // The clipping marks are labelled: over the stage rows, under the power amp's.
        if (k == 0 || k == 5) {
            font(cr, 10.5, false);
            rgb(cr, LABEL);
            text(cr, k == 0 ? "100 %" : "100 W", markX, k == 0 ? yk - 2.5 : yk + 23.5,
                 Align::Centre);
        }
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
        font(cr, 11.5, false);
        text(cr, v.c_str(), L.valueX, yk + 11, Align::Left);
    }
}

void stripKnobs(const Gui& g, cairo_t* cr, const double* P) {
    static const char* const NAME[3] = {"INPUT", "OUTPUT", "REVERB TANK"};
    const std::string val[3] = {inputText(P[P_INSTRUMENT_LEVEL]), outputText(P[P_OUTPUT_LEVEL]),
                                tankText(P[P_TANK_NONLIN])};
    for (int j = 0; j < 3; ++j) {
        const double x = KN_X[j];
        // The three strip knobs need consecutive control ids from C_INPUT on, in the order of NAME
        // and val.
        const int c = C_INPUT + j;
        circle(cr, x, 72, 22);
        rgb(cr, {12, 12, 12});
        cairo_fill_preserve(cr);
        rgb(cr, {69, 71, 76});
        cairo_set_line_width(cr, 1.5);
        cairo_stroke(cr);
        // Brings the knob position from a 0 to 10 scale to 0 to 1, which the rotation spreads over
        // 300 degrees: position 5 gives 0.5 and a pointer straight up.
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
        // The value line is this knob's read-out: lit while pointed at.
        const bool pointed = g.showHover && (g.drag >= 0 ? g.drag : g.hover) == c;
        // During a drag only the dragged knob's value can light up, even if the pointer has moved
        // over another knob. The ring above follows either one and does not depend on showHover.
        rgb(cr, pointed ? HIGHLIGHT : VALUE);
        font(cr, 12, false);
        text(cr, val[j].c_str(), x, 131, Align::Centre);
    }
    rgb(cr, LABEL);
    font(cr, 11.5, false);
    text(cr, peakText(P[P_INPUT_REF], g.peakDb).c_str(), 1020, 148, Align::Centre);
}

/// Faceplate x of the control a read-out box belongs under, or -1 for a
/// control without one (the strip knobs light their own value line).
double tipAnchor(int c) {
    if (c >= 0 && c < N_KNOBS) return Z60KNOB[c].x;
    // A pull switch shares the anchor of its knob, so its box appears under the dial and not under
    // the caption.
    if (c >= C_PULL && c < C_PULL + N_KNOBS) return Z60KNOB[c - C_PULL].x;
    if (c == C_CHANNEL) return 540;
    if (c == C_JACK_HIGH) return 606;
    if (c == C_JACK_LOW) return 662;
    return -1;
}

/// The read-out of the control under the pointer or being dragged: a small
/// box just under that control's dial, in the faceplate's free lower band,
/// at a legible size. Drawn in window pixels.
void readoutTip(const Gui& g, cairo_t* cr, int c) {
    const double ax = tipAnchor(c);
    if (g.readout.empty() || ax < 0) return;
    const double s = g.w / PANEL_W, t = g.w / 1200.0;
    // The text scales with the window, 11.5 pixels at a width of 1200 and 23 at 2400, but does not
    // shrink below MIN_TEXT_PX. The box is measured from this size, so it grows with it.
    const double size = std::max(11.5 * t, MIN_TEXT_PX);
    font(cr, size, false);
    cairo_text_extents_t e;
    cairo_text_extents(cr, g.readout.c_str(), &e);
    // The limit of the window width less 8 also keeps the clamp below valid: its upper bound, g.w
    // - 4 - wBox, cannot then fall below its lower bound of 4.
    const double pad = 0.6 * size, wBox = std::min(e.x_advance + 2 * pad, g.w - 8.0);
    const double hBox = 1.6 * size, top = TIP_TOP * s;
    const double x0 = std::clamp(ax * s - wBox / 2, 4.0, g.w - 4.0 - wBox);
    roundRect(cr, x0, top, x0 + wBox, top + hBox, 0.3 * size);
    rgba(cr, {24, 23, 19}, 0.94);
    cairo_fill_preserve(cr);
    rgba(cr, HIGHLIGHT, 0.7);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    cairo_save(cr);
    // Text wider than a limited box is cut off 2 pixels inside the border; being centred, it loses
    // both ends.
    cairo_rectangle(cr, x0 + 2, top, wBox - 4, hBox);
    cairo_clip(cr);
    rgb(cr, HIGHLIGHT);
    // The baseline sits 0.36 of the text size below the middle, so that the letters look centred:
    // at size 12.5 the box is 20 high and the baseline 14.5 below its top.
    text(cr, g.readout.c_str(), x0 + wBox / 2, top + 0.5 * hBox + 0.36 * size, Align::Centre);
    cairo_restore(cr);
}

}  // namespace

// Draws in window pixels at first, then the controls in faceplate units and the strip in its own
// units, each behind a save so that the next part starts from a known transform. Parameters are
// read once into P, so all parts of a frame agree; without getParam they are all 0.
void Gui::drawTo(cairo_t* cr) {
    double P[N_PARAMS];
    for (int i = 0; i < N_PARAMS; ++i) P[i] = getParam ? getParam(i) : 0;
    const double s = w / PANEL_W, t = w / 1200.0;

    // The read-out of the control being dragged, or else the one under the pointer.
    readout.clear();
    // Needs P filled, and has to precede readoutTip, which shows nothing while readout is empty.
    if (showHover) readout = readoutText(*this, P, drag >= 0 ? drag : hover);

    const StripLayout& L = layout();
    rgb(cr, BACKGROUND);
    cairo_paint(cr);
    faceplate(*this, cr, s);

    cairo_save(cr);
    cairo_scale(cr, s, s);
    jacks(*this, cr, P);
    channelSwitch(*this, cr, P, s);
    knobs(*this, cr, P, s);
    cairo_restore(cr);

    cairo_save(cr);
    // Puts the strip's origin at the lower edge of the faceplate, then switches to strip units;
    // the translation comes first because PANEL_H * s is in window pixels.
    cairo_translate(cr, 0, PANEL_H * s);
    cairo_scale(cr, t, t);
    statusHeader(*this, L, cr);
    drawPresetBar(*this, cr);
    optionSwitches(*this, L, cr, P);
    meters(*this, L, cr, P);
    stripKnobs(*this, cr, P);
    drawPlot(cr, P);  // restores the strip's state

    // Comes last so that the box lies on top, and after the strip's state is restored, because it
    // computes window pixels itself.
    if (showHover) readoutTip(*this, cr, drag >= 0 ? drag : hover);
}

// Recomputes the layout only when the window width has changed. The reference points at the member
// strip, so a later call after a resize overwrites what it refers to.
const StripLayout& Gui::layout() {
    const double t = w / 1200.0;
    if (strip.t != t) strip = layoutStrip(t);
    return strip;
}

}  // namespace z60gui
