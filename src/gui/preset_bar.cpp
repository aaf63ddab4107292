/*
 * Paints the preset name between two arrow buttons and tells which arrow a point falls on. Drawing
 * and hit test take their box from the same PRESET_ constants, so a change there moves both
 * together. Nothing is kept between calls: the name is asked from the Gui at each draw, and the
 * hit test judges the coordinates alone, whether or not a bar was drawn.
 */
#include "gui/preset_bar.h"

#include <cairo.h>

#include <cmath>
#include <string>

#include "gui/gui.h"
#include "gui/paint.h"

namespace z60gui {

namespace {

inline constexpr Rgb BAR{40, 43, 49};
inline constexpr Rgb EDGE{62, 66, 74};
inline constexpr Rgb NAME{214, 217, 224};
inline constexpr Rgb ARROW{160, 164, 173};

// A small filled triangle pointing left (dir -1) or right (+1) around (cx, cy).
void arrow(cairo_t* cr, double cx, double cy, int dir) {
    const double w = 4.5, h = 5;
    cairo_move_to(cr, cx - dir * w, cy - h);
    cairo_line_to(cr, cx + dir * w, cy);
    cairo_line_to(cr, cx - dir * w, cy + h);
    cairo_close_path(cr);
    cairo_fill(cr);
}

}  // namespace

void drawPresetBar(const Gui& g, cairo_t* cr) {
    if (!g.presetText) return;
    const std::string name = g.presetText();
    const double cy = (PRESET_Y0 + PRESET_Y1) / 2;
    cairo_save(cr);
    roundRect(cr, PRESET_X0, PRESET_Y0, PRESET_X1, PRESET_Y1, 4);
    rgb(cr, BAR);
    cairo_fill_preserve(cr);
    rgb(cr, EDGE);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    for (double x : {PRESET_X0 + PRESET_ARROW, PRESET_X1 - PRESET_ARROW}) {
        cairo_move_to(cr, x, PRESET_Y0 + 3);
        cairo_line_to(cr, x, PRESET_Y1 - 3);
    }
    cairo_stroke(cr);
    rgb(cr, ARROW);
    arrow(cr, PRESET_X0 + PRESET_ARROW / 2, cy, -1);
    arrow(cr, PRESET_X1 - PRESET_ARROW / 2, cy, +1);
    // The name, clipped to its field.
    const double x0 = PRESET_X0 + PRESET_ARROW + 6, x1 = PRESET_X1 - PRESET_ARROW - 6;
    cairo_rectangle(cr, x0, PRESET_Y0, x1 - x0, PRESET_Y1 - PRESET_Y0);
    // Cuts a long name at the field's edges, x 198 to 442; the restore below lifts the clip.
    cairo_clip(cr);
    font(cr, 12, true);
    rgb(cr, NAME);
    text(cr, name.c_str(), (x0 + x1) / 2, cy + 4.5, Align::Centre);
    cairo_restore(cr);
}

int hitPresetBar(double u, double v) {
    // Two units of slack outside the box, none towards the name: the left arrow takes u 168 to
    // 192, the right one 448 to 472.
    if (v < PRESET_Y0 - 2 || v > PRESET_Y1 + 2) return 0;
    if (u >= PRESET_X0 - 2 && u <= PRESET_X0 + PRESET_ARROW) return -1;
    if (u >= PRESET_X1 - PRESET_ARROW && u <= PRESET_X1 + 2) return +1;
    return 0;
}

}  // namespace z60gui
