// Small cairo helpers shared by the editor's drawing: colours, fonts and
// text placed left, centred or right of an x at a baseline.
#pragma once

#include <cairo.h>

namespace z60gui {

/// An 8-bit RGB colour.
struct Rgb {
    int r, g, b;
};

inline constexpr Rgb BACKGROUND{10, 10, 10};
inline constexpr Rgb HIGHLIGHT{255, 211, 77};
inline constexpr Rgb TITLE{220, 222, 226};
inline constexpr Rgb VALUE{207, 209, 214};
inline constexpr Rgb LABEL{154, 158, 166};
inline constexpr Rgb GREYED{94, 98, 106};
inline constexpr Rgb AMBER{255, 217, 138};
inline constexpr Rgb GREEN{62, 194, 90};
inline constexpr Rgb YELLOW{232, 178, 60};
inline constexpr Rgb RED{255, 59, 42};

/// Sets an opaque 8-bit colour, or one with alpha.
inline void rgb(cairo_t* cr, Rgb c) { cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0); }
inline void rgba(cairo_t* cr, Rgb c, double a) {
    cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, a);
}

/// Selects "Sans" upright at a size, bold or regular.
inline void font(cairo_t* cr, double size, bool bold) {
    cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
}

/// Where a text goes: starting at x, centred on x, or ending at x.
enum class Align { Left, Centre, Right };

/// Shows a text at baseline y with the current font and source.
inline void text(cairo_t* cr, const char* s, double x, double y, Align a) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, s, &e);
    double sx = x - e.x_bearing;
    if (a == Align::Centre) sx -= e.width / 2;
    if (a == Align::Right) sx -= e.width;
    cairo_move_to(cr, sx, y);
    cairo_show_text(cr, s);
}

/// Adds a rounded rectangle path from (x0, y0) to (x1, y1).
inline void roundRect(cairo_t* cr, double x0, double y0, double x1, double y1, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x1 - r, y0 + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x1 - r, y1 - r, r, 0, M_PI / 2);
    cairo_arc(cr, x0 + r, y1 - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x0 + r, y0 + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

}  // namespace z60gui
