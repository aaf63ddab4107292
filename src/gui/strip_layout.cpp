// The strip's upper band laid out from measured text extents.
#include "gui/strip_layout.h"

#include <cairo.h>

#include <algorithm>

#include "gui/paint.h"

namespace z60gui {

namespace {

/// Strip x where the version text starts and where the strip knobs' texts
/// begin (REVERB TANK's name and value, the leftmost of them).
constexpr double STRIP_LEFT = 16;
/// Where the drive meters stand when there is room; never further left.
constexpr double METER_X = 548;

/// Advance of a text in strip units with the strip's fonts at the context's scale.
double advance(cairo_t* cr, const char* s, double size, bool bold) {
    font(cr, size, bold);
    cairo_text_extents_t e;
    cairo_text_extents(cr, s, &e);
    return std::max(e.x_advance, e.x_bearing + e.width);
}

}  // namespace

double placeLeftToRight(StripBox* boxes, int n, double start, double gap) {
    double edge = start - gap;
    for (int i = 0; i < n; ++i) {
        boxes[i].x = edge + gap + boxes[i].before;
        edge = boxes[i].right();
    }
    return edge;
}

StripLayout layoutStrip(double t) {
    StripLayout L;
    L.t = t;
    cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
    cairo_t* cr = cairo_create(scratch);
    cairo_scale(cr, t, t);

    L.top[0] = {"version", 0, advance(cr, VERSION_TEXT, 12, false), 0};
    placeLeftToRight(L.top, 1, STRIP_LEFT);

    // A switch reaches over its centred title and notes, its body (19 either
    // side) and its position labels (from 24 right of the centre).
    for (int i = 0; i < 4; ++i) {
        const SwitchText& sw = SWITCHES[i];
        double half = advance(cr, sw.title, 14, true) / 2;
        for (const char* note : sw.notes) half = std::max(half, advance(cr, note, 12, false) / 2);
        double labels = 0;
        for (int k = 0; k < sw.n; ++k) labels = std::max(labels, advance(cr, sw.labels[k], 12.5, true));
        L.switches[i] = {sw.title, std::max(half, 19.0), std::max(half, 24 + labels), 0};
    }
    const double switchesEnd = placeLeftToRight(L.switches, 4, STRIP_LEFT);

    double rowLabels = 0;
    for (const char* row : METER_ROWS) rowLabels = std::max(rowLabels, advance(cr, row, 11.5, false));
    L.meterX = std::max(METER_X, switchesEnd + STRIP_GAP);
    L.barX = L.meterX + rowLabels + 9;
    L.valueX = L.barX + METER_BAR_W + 8;

    cairo_destroy(cr);
    cairo_surface_destroy(scratch);
    return L;
}

}  // namespace z60gui
