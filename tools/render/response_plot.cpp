/*
 * Draws two response curves with cairo into an image held in memory, encodes it as PNG into a
 * string and hands the finished bytes to the file writer. The decibel range is worked out from the
 * data first, and the grid, labels and curves then share it through the same two mapping
 * functions, so they line up. Drawing runs from back to front: background, captions, grid, curves,
 * legend. Colour, line width and dash are state of the one cairo context and carry over from call
 * to call, so each step sets what it needs.
 */
#include "response_plot.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

#include "../cli/temp_file.h"

namespace z60render {

namespace {

// Pixel sizes, with y growing downwards: the plot area spans x 80 to 1070 and y 112 to 600, and
// the margins around it hold the captions and axis labels.
constexpr int WIDTH = 1100, HEIGHT = 660;
// Plot area inside the picture.
constexpr double LEFT = 80, RIGHT = WIDTH - 30, TOP = 112, BOTTOM = HEIGHT - 60;
constexpr double F_LO = 20, F_HI = 20000;

// The dB range shown: the curves with some room, on whole grid steps, at
// least 24 dB tall; values below -96 dB are left to run off the bottom.
struct DbRange {
    double lo = -24, hi = 12, step = 6;
};

// Both extremes start at 0, so the 0 dB line is in range whatever the data, and non-finite values
// are ignored. Curves from -20 to 3 dB span 23, so the step is 6 and the range becomes -24 to 6.
// Two flat curves at 0 give -6 to 6, which the last loop lowers to -18 to reach 24 dB.
DbRange rangeOf(const ResponsePlot& plot) {
    double lo = 0, hi = 0;
    for (const auto* c : {&plot.current, &plot.reference})
        for (double x : *c)
            if (std::isfinite(x)) lo = std::min(lo, x), hi = std::max(hi, x);
    // Without this floor a very deep notch would stretch the scale and squash the rest of the
    // curve.
    lo = std::max(lo, -96.0);
    DbRange r;
    r.step = hi - lo > 48 ? 12 : 6;
    r.lo = std::floor((lo - 1) / r.step) * r.step;
    r.hi = std::ceil((hi + 1) / r.step) * r.step;
    while (r.hi - r.lo < 24) r.lo -= r.step;
    return r;
}

// Equal frequency ratios take equal widths: 200 Hz is one of the three decades from 20 Hz to 20
// kHz, so it lands a third of the way along, at 80 + 990 / 3 = 410. The frequency must be above
// zero.
double xOf(double f) { return LEFT + (RIGHT - LEFT) * std::log(f / F_LO) / std::log(F_HI / F_LO); }
// The subtraction from BOTTOM turns the axis over, so r.lo falls on 600 and r.hi on 112. The range
// must not be empty, which rangeOf ensures.
double yOf(const DbRange& r, double db) { return BOTTOM - (BOTTOM - TOP) * (db - r.lo) / (r.hi - r.lo); }

// Here y is the baseline and alignX the share of the text's width lying left of x: 0 starts at x,
// 0.5 centres on it, 1 ends there. A 20-pixel label at x 72 with alignX 1 starts at 52.
void text(cairo_t* cr, double x, double y, const std::string& s, double size, double alignX,
          bool bold = false) {
    cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t e;
    cairo_text_extents(cr, s.c_str(), &e);
    cairo_move_to(cr, x - alignX * e.x_advance, y);
    cairo_show_text(cr, s.c_str());
}

void curve(cairo_t* cr, const DbRange& r, const std::vector<double>& f,
           const std::vector<double>& db) {
    // The first finite point must open the path with a move, and it need not be index 0. A
    // non-finite value in the middle is skipped, so its neighbours are joined by a straight line.
    bool started = false;
    for (size_t i = 0; i < std::min(f.size(), db.size()); ++i) {
        if (!std::isfinite(db[i])) continue;
        const double x = xOf(f[i]), y = yOf(r, db[i]);
        if (started) {
            cairo_line_to(cr, x, y);
        } else {
            cairo_move_to(cr, x, y);
            started = true;
        }
    }
    cairo_stroke(cr);
}

void draw(cairo_t* cr, const ResponsePlot& plot) {
    const DbRange r = rangeOf(plot);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);

    // Title and settings.
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    text(cr, LEFT, 34, plot.title, 20, 0, true);
    cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
    // Rows sit at y 60, 80 and 100; a fourth, at 120, would run into the plot area, which begins
    // at 112.
    for (size_t i = 0; i < plot.subtitle.size(); ++i)
        text(cr, LEFT, 60 + 20 * static_cast<double>(i), plot.subtitle[i], 13, 0);

    // Grid: the usual frequencies and whole dB steps.
    cairo_set_line_width(cr, 1);
    static const double MARKS[] = {20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000};
    static const char* const LABELS[] = {"20", "50", "100", "200", "500",
                                         "1k", "2k", "5k", "10k", "20k"};
    // Multiples 2 to 9 of each decade give the pale lines, and those beyond 20000 are skipped. The
    // decades themselves, such as 100 and 1000, come from the labelled marks below, which also
    // paint over the pale lines they share.
    for (int decade = 10; decade <= 10000; decade *= 10)
        for (int k = 2; k <= 9; ++k) {
            const double f = decade * k;
            if (f < F_LO || f > F_HI) continue;
            cairo_set_source_rgb(cr, 0.93, 0.93, 0.93);
            cairo_move_to(cr, std::round(xOf(f)) + 0.5, TOP);
            cairo_line_to(cr, std::round(xOf(f)) + 0.5, BOTTOM);
            cairo_stroke(cr);
        }
    for (int i = 0; i < 10; ++i) {
        // A one-pixel line centred on a half coordinate fills exactly one pixel column; on a whole
        // coordinate it would blur over two.
        const double x = std::round(xOf(MARKS[i])) + 0.5;
        cairo_set_source_rgb(cr, 0.8, 0.8, 0.8);
        cairo_move_to(cr, x, TOP);
        cairo_line_to(cr, x, BOTTOM);
        cairo_stroke(cr);
        cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
        text(cr, x, BOTTOM + 20, LABELS[i], 13, 0.5);
    }
    // The range ends are whole multiples of 6 or 12, so the sums are exact and the comparison with
    // 0 below is reliable.
    for (double db = r.lo; db <= r.hi + 1e-9; db += r.step) {
        const double y = std::round(yOf(r, db)) + 0.5;
        if (db == 0)
            cairo_set_source_rgb(cr, 0.55, 0.55, 0.55);
        else
            cairo_set_source_rgb(cr, 0.8, 0.8, 0.8);
        cairo_move_to(cr, LEFT, y);
        cairo_line_to(cr, RIGHT, y);
        cairo_stroke(cr);
        char label[16];
        std::snprintf(label, sizeof label, "%+.0f", db);
        cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
        text(cr, LEFT - 8, y + 4, db == 0 ? "0" : label, 13, 1);
    }
    cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
    text(cr, (LEFT + RIGHT) / 2, HEIGHT - 14, "Frequency (Hz)", 13, 0.5);
    // Saving and restoring confines the shifted, rotated coordinates to the axis title, which is
    // centred on the plot's height and reads upwards.
    cairo_save(cr);
    cairo_translate(cr, 24, (TOP + BOTTOM) / 2);
    cairo_rotate(cr, -std::numbers::pi / 2);
    text(cr, 0, 0, "dB relative to 1 kHz", 13, 0.5);
    cairo_restore(cr);
    cairo_rectangle(cr, LEFT + 0.5, TOP + 0.5, RIGHT - LEFT, BOTTOM - TOP);
    cairo_stroke(cr);

    // Curves, clipped to the plot area: the dashed reference over the current
    // one, so that both stay visible where they coincide.
    cairo_save(cr);
    cairo_rectangle(cr, LEFT, TOP, RIGHT - LEFT, BOTTOM - TOP);
    // Values under the range map below the plot area, and without the clip their lines would cross
    // the frequency labels. The restore after the curves lifts it again for the legend.
    cairo_clip(cr);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    const double dash[] = {8, 5};
    cairo_set_line_width(cr, 3);
    cairo_set_source_rgb(cr, 0.80, 0.25, 0.05);
    curve(cr, r, plot.freq, plot.current);
    cairo_set_dash(cr, dash, 2, 0);
    cairo_set_line_width(cr, 1.5);
    cairo_set_source_rgb(cr, 0.25, 0.25, 0.25);
    curve(cr, r, plot.freq, plot.reference);
    cairo_set_dash(cr, nullptr, 0, 0);
    cairo_restore(cr);

    // Legend in the lower right corner of the plot.
    const double lw = 250, lh = 58, lx = RIGHT - lw - 12, ly = BOTTOM - lh - 12;
    cairo_set_source_rgba(cr, 1, 1, 1, 0.9);
    cairo_rectangle(cr, lx, ly, lw, lh);
    // Preserving the path lets the stroke below outline the same rectangle.
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0.7, 0.7, 0.7);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    cairo_set_line_width(cr, 3);
    cairo_set_source_rgb(cr, 0.80, 0.25, 0.05);
    cairo_move_to(cr, lx + 12, ly + 19);
    cairo_line_to(cr, lx + 52, ly + 19);
    cairo_stroke(cr);
    cairo_set_line_width(cr, 1.5);
    cairo_set_dash(cr, dash, 2, 0);
    cairo_set_source_rgb(cr, 0.25, 0.25, 0.25);
    cairo_move_to(cr, lx + 12, ly + 41);
    cairo_line_to(cr, lx + 52, ly + 41);
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    text(cr, lx + 62, ly + 24, "current settings", 13, 0);
    text(cr, lx + 62, ly + 46, "reference (flat, channel A)", 13, 0);
}

// The encoder delivers the PNG in pieces, so each call adds to the string passed as closure.
cairo_status_t appendTo(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

bool writeResponsePng(const std::string& path, const ResponsePlot& plot, std::string* err) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, WIDTH, HEIGHT);
    cairo_t* cr = cairo_create(surface);
    draw(cr, plot);
    // A cairo context keeps its first error and ignores later drawing, so this one check covers
    // the creation and the whole of draw. It must be read before the context is destroyed.
    const cairo_status_t drawn = cairo_status(cr);
    cairo_destroy(cr);
    if (drawn != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        *err = std::string("cannot draw the response plot: ") + cairo_status_to_string(drawn);
        return false;
    }

    std::string png;
    // Encoding goes to memory so that nothing is written at the path unless the whole picture
    // encoded.
    const cairo_status_t encoded = cairo_surface_write_to_png_stream(surface, appendTo, &png);
    cairo_surface_destroy(surface);
    // The one picture of the run is done: let cairo and fontconfig drop their
    // font caches, so that leak checkers see only what the program keeps.
    cairo_debug_reset_static_data();
    // Fontconfig goes last, after the surface, the context and cairo's own caches, which may still
    // refer to its fonts.
    FcFini();
    if (encoded != CAIRO_STATUS_SUCCESS) {
        *err = std::string("cannot encode the response plot: ") + cairo_status_to_string(encoded);
        return false;
    }
    return writeFileWhole(path, png, "the picture", Streams::Write, err);
}

}  // namespace z60render
