// The frequency-response plot below the strip: when to fetch the curves,
// and the grid, labels, curves and legend.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "amp/param_ids.h"
#include "amp/step.h"
#include "gui/gui.h"
#include "gui/paint.h"
#include "amp/curve_params.h"

namespace z60gui {

namespace {

// The curves' floor: frequencies where nothing is heard (at and above the
// host rate's Nyquist frequency) sit on it. They leave the plot's range
// alone and are drawn on its bottom border.
constexpr double NOTHING_HEARD_DB = -239.5;

double xOf(double f) { return 58 + 1124 * std::log(f / 20) / std::log(1000.0); }

/// Strokes one curve as a polyline over the graph, values clamped to its box.
void polyline(cairo_t* cr, const std::vector<double>& c, double lo, double hi) {
    const size_t n = c.size();
    for (size_t i = 0; i < n; ++i) {
        const double x = 58 + 1124.0 * double(i) / double(n > 1 ? n - 1 : 1);
        double y = 260 - (c[i] - lo) * 224 / (hi - lo);
        if (!(y >= 36)) y = std::isnan(c[i]) ? 260 : 36;
        y = std::min(y, 260.0);
        if (i == 0)
            cairo_move_to(cr, x, y);
        else
            cairo_line_to(cr, x, y);
    }
    cairo_stroke(cr);
}

/// Whether the reference curve lies on the current one: both there and
/// nowhere apart by more than a small fraction of a decibel (far less than
/// a line's width at any plot range).
bool sameCurve(const std::vector<double>& cur, const std::vector<double>& ref) {
    if (cur.empty() || cur.size() != ref.size()) return false;
    for (size_t i = 0; i < cur.size(); ++i)
        if (!(std::abs(cur[i] - ref[i]) < 0.05)) return false;
    return true;
}

}  // namespace

void Gui::updateCurves(const double* P) {
    char key[400];
    size_t used = 0;
    key[0] = 0;
    for (int i = 0; i < N_PARAMS; ++i) {
        if (!shapesCurves(i)) continue;
        if (used > 398) break;
        const int n = std::snprintf(key + used, sizeof key - used, "%.4g|", P[i]);
        if (n > 0) used = std::min(used + size_t(n), sizeof key - 1);
    }
    if (!fetchCurves || plotKey == key) {
        plotPending = false;
        return;
    }
    const double now = nowSeconds();
    if (now - plotTime > 0.1 || curCurve.empty()) {
        fetchCurves(curCurve, refCurve);
        plotKey = key;
        plotTime = now;
        plotPending = false;
    } else {
        plotPending = true;
    }
}

void Gui::drawPlot(cairo_t* cr, const double* P) {
    updateCurves(P);
    cairo_save(cr);
    cairo_translate(cr, 0, 150);
    cairo_rectangle(cr, 0, 0, 1200, 300);
    rgb(cr, {20, 22, 26});
    cairo_fill(cr);

    const bool chB = z60::switchOn(P[P_CHANNEL]);
    char title[160];
    if (z60::switchOn(P[P_SPEAKER]))
        std::snprintf(title, sizeof title,
                      "FREQUENCY RESPONSE  (small signal, channel %s, sound pressure 2x12 G12T-75 "
                      "open back, re 1 kHz)",
                      chB ? "B" : "A");
    else
        std::snprintf(title, sizeof title,
                      "FREQUENCY RESPONSE  (small signal, channel %s, speaker terminals, re 1 kHz)",
                      chB ? "B" : "A");
    rgb(cr, {200, 204, 212});
    font(cr, 13, true);
    text(cr, title, 58, 22, Align::Left);

    double lo = -25, hi = 15, step = 5;
    if (!curCurve.empty()) {
        double a = INFINITY, b = -INFINITY;
        for (const auto* c : {&curCurve, &refCurve})
            for (double v : *c)
                if (std::isfinite(v) && v > NOTHING_HEARD_DB) {
                    a = std::min(a, v);
                    b = std::max(b, v);
                }
        if (std::isfinite(a)) {
            lo = std::min(5 * std::floor((a - 3) / 5), -25.0);
            hi = std::max(5 * std::ceil((b + 3) / 5), 15.0);
            step = hi - lo > 60 ? 10 : 5;
        }
    }
    auto yOf = [&](double v) { return 260 - (v - lo) * 224 / (hi - lo); };

    cairo_set_line_width(cr, 1);
    rgb(cr, {35, 38, 43});
    for (double dec = 10; dec <= 10000; dec *= 10)
        for (int l = 1; l <= 9; ++l) {
            const double f = l * dec;
            if (f < 20 || f > 20000) continue;
            cairo_move_to(cr, xOf(f), 36);
            cairo_line_to(cr, xOf(f), 260);
        }
    cairo_stroke(cr);

    font(cr, 12, false);
    for (double v = lo; v <= hi + 1e-9; v += step) {
        cairo_move_to(cr, 58, yOf(v));
        cairo_line_to(cr, 1182, yOf(v));
        rgb(cr, v == 0 ? Rgb{90, 94, 102} : Rgb{42, 45, 51});
        cairo_stroke(cr);
        char lab[16];
        if (v == 0)
            std::snprintf(lab, sizeof lab, "0");
        else
            std::snprintf(lab, sizeof lab, "%+.0f", v);
        rgb(cr, LABEL);
        text(cr, lab, 50, yOf(v) + 4, Align::Right);
    }

    static const double MF[10] = {20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000};
    static const char* const ML[10] = {"20", "50", "100", "200", "500",
                                       "1k", "2k", "5k",  "10k", "20k"};
    for (int i = 0; i < 10; ++i) {
        cairo_move_to(cr, xOf(MF[i]), 36);
        cairo_line_to(cr, xOf(MF[i]), 260);
        rgb(cr, {58, 62, 70});
        cairo_stroke(cr);
        rgb(cr, LABEL);
        text(cr, ML[i], xOf(MF[i]), 277, Align::Centre);
    }

    rgb(cr, LABEL);
    text(cr, "Hz", 620, 294, Align::Centre);
    cairo_save(cr);
    cairo_translate(cr, 18, 148);
    cairo_rotate(cr, -M_PI / 2);
    text(cr, "dB", 0, 4, Align::Centre);
    cairo_restore(cr);

    const double dash[2] = {8, 6};
    auto drawReference = [&] {
        if (refCurve.empty()) return;
        rgb(cr, {141, 145, 154});
        cairo_set_line_width(cr, 2);
        cairo_set_dash(cr, dash, 2, 0);
        polyline(cr, refCurve, lo, hi);
        cairo_set_dash(cr, nullptr, 0, 0);
    };
    // A reference that coincides with the current curve is drawn over it,
    // so that its dashes stay visible on the current curve.
    const bool same = sameCurve(curCurve, refCurve);
    if (!same) drawReference();
    if (!curCurve.empty()) {
        rgb(cr, {77, 163, 255});
        cairo_set_line_width(cr, 3);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        polyline(cr, curCurve, lo, hi);
    }
    if (same) drawReference();

    const char* refName = "knobs at 5, level 0, channel A";
    const char* curName = "current setting";
    font(cr, 12, false);
    cairo_text_extents_t ea, eb;
    cairo_text_extents(cr, refName, &ea);
    cairo_text_extents(cr, curName, &eb);
    const double R = 1182 - ea.x_advance, L = R - 44 - eb.x_advance - 40;
    cairo_move_to(cr, L, 18);
    cairo_line_to(cr, L + 30, 18);
    rgb(cr, {77, 163, 255});
    cairo_set_line_width(cr, 3);
    cairo_stroke(cr);
    rgb(cr, {200, 204, 212});
    text(cr, curName, L + 38, 22, Align::Left);
    cairo_move_to(cr, R - 38, 18);
    cairo_line_to(cr, R - 8, 18);
    rgb(cr, {141, 145, 154});
    cairo_set_line_width(cr, 2);
    cairo_set_dash(cr, dash, 2, 0);
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0);
    rgb(cr, {200, 204, 212});
    text(cr, refName, R, 22, Align::Left);

    // Below the graph, either side of the axis name: whether the two curves
    // are one, and what the reference takes over from the current setting.
    if (same) text(cr, "current setting = reference", 58, 294, Align::Left);
    rgb(cr, LABEL);
    text(cr, "reference keeps the current jack, taper, speaker and oversampling", 1182, 294,
         Align::Right);

    cairo_restore(cr);  // the plot's state
    cairo_restore(cr);  // the strip's state
}

}  // namespace z60gui
