// The option-switch widget.
#include "gui/qfw.h"

#include <cmath>

#include "gui/paint.h"

namespace qfw {

using namespace z60gui;

// Paints back to front, so the order of the blocks matters: the nut covers the body and the lever
// covers the nut. n must be 2 or 3, since the loops read n entries from the tables and from
// labels. title and note may be null, which leaves their line empty.
void toggle(cairo_t* cr, double x, int selected, int n, const char* title,
            const char* const* labels, const char* note) {
    // Dot heights and label baselines; each baseline lies 5 below its dot so that the text looks
    // level with it. Two positions use the outer places of the three.
    static const double POS3[3] = {61, 88, 115}, LAB3[3] = {66, 93, 120};
    static const double POS2[2] = {61, 115}, LAB2[2] = {66, 120};
    const double* pos = n == 3 ? POS3 : POS2;
    const double* lab = n == 3 ? LAB3 : LAB2;

    if (title) {
        rgb(cr, TITLE);
        font(cr, 14, true);
        text(cr, title, x, 40, Align::Centre);
    }

    roundRect(cr, x - 19, 52, x + 19, 124, 6);
    cairo_pattern_t* g = cairo_pattern_create_linear(0, 52, 0, 124);
    cairo_pattern_add_color_stop_rgb(g, 0, 0.17, 0.18, 0.2);
    cairo_pattern_add_color_stop_rgb(g, 1, 0.08, 0.085, 0.095);
    cairo_set_source(cr, g);
    // Keeps the path, so that the outline below follows the same shape.
    cairo_fill_preserve(cr);
    // The context holds its own reference to the pattern, so this one can go at once.
    cairo_pattern_destroy(g);
    rgb(cr, {62, 65, 72});
    cairo_set_line_width(cr, 1.2);
    cairo_stroke(cr);

    for (int i = 0; i < n; ++i) {
        cairo_arc(cr, x + 13, pos[i], 2, 0, 2 * M_PI);
        rgb(cr, i == selected ? AMBER : Rgb{80, 83, 90});
        cairo_fill(cr);
    }

    // The nut's corners lie at 30, 90, 150 degrees and so on, which puts one at the bottom (x,
    // 101), one at the top (x, 75) and upright sides left and right.
    for (int i = 0; i < 6; ++i) {
        const double a = (30 + 60 * i) * M_PI / 180;
        const double px = x + 13 * std::cos(a), py = 88 + 13 * std::sin(a);
        if (i == 0)
            cairo_move_to(cr, px, py);
        else
            cairo_line_to(cr, px, py);
    }
    cairo_close_path(cr);
    g = cairo_pattern_create_linear(x - 13, 75, x + 13, 101);
    cairo_pattern_add_color_stop_rgb(g, 0, 0.9, 0.9, 0.91);
    cairo_pattern_add_color_stop_rgb(g, 0.5, 0.62, 0.63, 0.65);
    cairo_pattern_add_color_stop_rgb(g, 1, 0.38, 0.39, 0.41);
    cairo_set_source(cr, g);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(g);
    rgb(cr, {43, 44, 48});
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    cairo_arc(cr, x, 88, 7.5, 0, 2 * M_PI);
    rgb(cr, {27, 28, 31});
    cairo_fill(cr);

    // In the middle position the lever points at the viewer: only its round end shows, with no
    // shaft or shadow.
    if (n == 3 && selected == 1) {
        cairo_arc(cr, x, 88, 9, 0, 2 * M_PI);
        g = cairo_pattern_create_radial(x - 3, 85, 1, x, 88, 10);
        cairo_pattern_add_color_stop_rgb(g, 0, 1, 1, 1);
        cairo_pattern_add_color_stop_rgb(g, 0.6, 0.75, 0.76, 0.78);
        cairo_pattern_add_color_stop_rgb(g, 1, 0.42, 0.43, 0.45);
        cairo_set_source(cr, g);
        cairo_fill(cr);
        cairo_pattern_destroy(g);
    } else {
        // Position 0 points up and any other down, so selected 1 of 2 and selected 2 of 3 look the
        // same. dir only shifts the highlight on the tip towards the nut.
        const double dir = selected == 0 ? -1 : 1;
        const double tip = selected == 0 ? 57 : 119;
        // The shadow leans to the right and comes before the shaft, which covers part of it.
        cairo_move_to(cr, x - 2, 88);
        cairo_line_to(cr, x + 6, tip + 3);
        cairo_line_to(cr, x + 12, tip + 3);
        cairo_line_to(cr, x + 5, 88);
        cairo_close_path(cr);
        cairo_set_source_rgba(cr, 0, 0, 0, 0.35);
        cairo_fill(cr);

        cairo_move_to(cr, x - 3.5, 88);
        cairo_line_to(cr, x - 5.5, tip);
        cairo_line_to(cr, x + 5.5, tip);
        cairo_line_to(cr, x + 3.5, 88);
        cairo_close_path(cr);
        g = cairo_pattern_create_linear(x - 6, 0, x + 6, 0);
        cairo_pattern_add_color_stop_rgb(g, 0, 0.5, 0.51, 0.53);
        cairo_pattern_add_color_stop_rgb(g, 0.45, 0.97, 0.97, 0.98);
        cairo_pattern_add_color_stop_rgb(g, 1, 0.45, 0.46, 0.48);
        cairo_set_source(cr, g);
        cairo_fill(cr);
        cairo_pattern_destroy(g);

        cairo_arc(cr, x, tip, 7, 0, 2 * M_PI);
        g = cairo_pattern_create_radial(x - 2, tip - 2 * dir - 1, 1, x, tip, 7.5);
        cairo_pattern_add_color_stop_rgb(g, 0, 1, 1, 1);
        cairo_pattern_add_color_stop_rgb(g, 0.6, 0.78, 0.79, 0.81);
        cairo_pattern_add_color_stop_rgb(g, 1, 0.45, 0.46, 0.48);
        cairo_set_source(cr, g);
        cairo_fill(cr);
        cairo_pattern_destroy(g);
    }

    for (int i = 0; i < n; ++i) {
        const bool sel = i == selected;
        // layoutStrip measures the labels in this bold face, so selecting another one never needs
        // more room than was reserved.
        font(cr, 12.5, sel);
        rgb(cr, sel ? AMBER : Rgb{141, 145, 154});
        text(cr, labels[i], x + 24, lab[i], Align::Left);
    }

    if (note) {
        rgb(cr, {154, 158, 166});
        font(cr, 12, false);
        text(cr, note, x, 144, Align::Centre);
    }
}

}  // namespace qfw
