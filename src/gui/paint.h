// Small cairo helpers shared by the editor's drawing: colours, fonts and
// text placed left, centred or right of an x at a baseline.
#pragma once

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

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

/// Smallest font size, in pixels, of a text a user must read: a cap height
/// of about 7 pixels with the editor's Sans.
inline constexpr double MIN_TEXT_PX = 9.6;

/// Where a text goes: starting at x, centred on x, or ending at x.
enum class Align { Left, Centre, Right };

/// The ink box of a text shown, in device pixels.
struct TextBox {
    double x0, y0, x1, y1;
    std::string s;
};

/// Key under which a context may carry a std::vector<TextBox> that every
/// text shown through text() is added to (for layout checks).
inline const cairo_user_data_key_t TEXT_LOG{};

/// Adds the ink box of a text shown at (x, y) to the context's text log, if any.
inline void logText(cairo_t* cr, const char* s, double x, double y, const cairo_text_extents_t& e) {
    auto* log = static_cast<std::vector<TextBox>*>(cairo_get_user_data(cr, &TEXT_LOG));
    if (!log || e.width <= 0) return;
    double xs[4] = {x + e.x_bearing, x + e.x_bearing + e.width, x + e.x_bearing,
                    x + e.x_bearing + e.width};
    double ys[4] = {y + e.y_bearing, y + e.y_bearing, y + e.y_bearing + e.height,
                    y + e.y_bearing + e.height};
    for (int i = 0; i < 4; ++i) cairo_user_to_device(cr, &xs[i], &ys[i]);
    log->push_back({*std::min_element(xs, xs + 4), *std::min_element(ys, ys + 4),
                    *std::max_element(xs, xs + 4), *std::max_element(ys, ys + 4), s});
}

/// Shows a text at baseline y with the current font and source.
inline void text(cairo_t* cr, const char* s, double x, double y, Align a) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, s, &e);
    double sx = x - e.x_bearing;
    if (a == Align::Centre) sx -= e.width / 2;
    if (a == Align::Right) sx -= e.width;
    cairo_move_to(cr, sx, y);
    cairo_show_text(cr, s);
    logText(cr, s, sx, y, e);
}

/// Shows a short text with its ink box centred on (x, y).
inline void textCentredOn(cairo_t* cr, const char* s, double x, double y) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, s, &e);
    const double sx = x - e.x_bearing - e.width / 2, sy = y - e.y_bearing - e.height / 2;
    cairo_move_to(cr, sx, sy);
    cairo_show_text(cr, s);
    logText(cr, s, sx, sy, e);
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
