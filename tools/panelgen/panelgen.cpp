// Draws the editor's faceplate artwork: an 1800 x 260 image of the amplifier's
// front panel that the editor shows under its moving overlays (knob pointers,
// pulled-knob rings, channel switch lamp and button, jack plugs).
//
// Usage: z60-panelgen OUT.jpg [OUT.png]  (the PNG is for looking at it)
//
// The project commits the output as resources/z60panel.jpg; after a change
// here, rebuild z60-panelgen and run it on that path.
//
// The picture is deterministic: the brushed texture comes from a fixed seed.
// Coordinates are faceplate units, one unit per pixel of the image.
//
// The printed texts a user reads (knob names, dial numbers, pull captions,
// section captions) are not part of the image: the editor draws them over it
// at the window's size so that they stay legible when the window is small.
// The image keeps their places free and carries only the dial dots, ticks and
// symbols, the brackets and the model designation.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "gui/faceplate.h"

namespace {

constexpr int W = 1800;
constexpr int H = 260;
constexpr double PI = std::numbers::pi;

/// Height of the light band along the bottom edge and of the grey band along the top.
constexpr double BOTTOM_BAND = 15;
constexpr double TOP_BAND = 5;

/// An opaque colour in 8-bit components.
struct Rgb {
    double r, g, b;
};

constexpr Rgb SCALE_INK{205, 206, 204};  // dial dots, ticks and symbols
constexpr Rgb SMALL_INK{178, 180, 184};  // brackets
constexpr Rgb CAPTION_INK{150, 153, 160};

/// How a knob's dial is printed.
enum class Dial { Numbers, Level, Q, Frequency };

/// One faceplate knob: place (centre and body radius), printed name, dial,
/// pull caption.
struct Knob {
    z60gui::KnobPos at;
    const char* name;
    Dial dial;
    const char* pull;  ///< caption above the knob, or nullptr
};

/// The faceplate knobs, at the places the editor's hit tests and overlays use.
constexpr const z60gui::KnobPos* AT = z60gui::Z60KNOB;
constexpr Knob KNOBS[z60gui::N_KNOBS] = {
    {AT[0], "VOLUME", Dial::Numbers, "PULL FAT"},
    {AT[1], "TREBLE", Dial::Numbers, "PULL BRIGHT"},
    {AT[2], "MIDDLE", Dial::Numbers, nullptr},
    {AT[3], "BASS", Dial::Numbers, nullptr},
    {AT[4], "GAIN", Dial::Numbers, "PULL FAT"},
    {AT[5], "MASTER VOL", Dial::Numbers, nullptr},
    {AT[6], "TREBLE", Dial::Numbers, "PULL BRIGHT"},
    {AT[7], "MIDDLE", Dial::Numbers, nullptr},
    {AT[8], "BASS", Dial::Numbers, nullptr},
    {AT[9], "LEVEL", Dial::Level, nullptr},
    {AT[10], "Q", Dial::Q, nullptr},
    {AT[11], "FREQUENCY", Dial::Frequency, nullptr},
    {AT[12], "REVERB", Dial::Numbers, nullptr},
};

constexpr double DIVIDERS[] = {492, 712, 1240, 1560, 1668};

constexpr double CHANNEL_X = 540;          // channel switch
constexpr double JACK_X[] = {606, 662};    // HIGH and LOW input jacks
constexpr double JACK_Y = 136;
constexpr double LAMP_X = 1712, LAMP_Y = 136;      // power lamp
constexpr double TOGGLE_X = 1762, TOGGLE_Y = 136;  // power switch

/// Radii of the dial print around a knob's centre.
constexpr double DOT_RADIUS = 36;
constexpr double NUMBER_RADIUS = 44;

/// Deterministic pseudo-random numbers (splitmix64).
struct Rng {
    uint64_t s;
    /// Next value, uniform in [-1, 1).
    double next() {
        uint64_t z = (s += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        z ^= z >> 31;
        return double(z >> 11) * (2.0 / 9007199254740992.0) - 1.0;
    }
};

/// Running-mean blur of a sequence with a window of 2 h + 1, clamped at the ends.
std::vector<double> boxBlur(const std::vector<double>& v, int h) {
    const int n = int(v.size());
    std::vector<double> prefix(n + 1, 0.0);
    for (int i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + v[i];
    std::vector<double> out(n);
    for (int i = 0; i < n; ++i) {
        const int a = std::max(0, i - h), b = std::min(n, i + h + 1);
        out[i] = (prefix[b] - prefix[a]) / (b - a);
    }
    return out;
}

/// Scales a sequence to zero mean and unit standard deviation.
void normalise(std::vector<double>& v) {
    double m = 0, q = 0;
    for (double x : v) m += x;
    m /= double(v.size());
    for (double x : v) q += (x - m) * (x - m);
    const double sd = std::sqrt(q / double(v.size()));
    for (double& x : v) x = sd > 0 ? (x - m) / sd : 0.0;
}

/// Brushed-metal brightness offsets for every pixel, in 8-bit levels per unit
/// amplitude: long horizontal streaks, row-to-row grain and fine noise.
std::vector<double> brushedTexture(uint64_t seed) {
    Rng rng{seed};
    std::vector<double> tex(size_t(W) * H);
    std::vector<double> rowLevel(H);
    for (double& v : rowLevel) v = rng.next();
    rowLevel = boxBlur(rowLevel, 1);
    normalise(rowLevel);
    std::vector<double> row(W);
    for (int y = 0; y < H; ++y) {
        for (double& v : row) v = rng.next();
        std::vector<double> streak = boxBlur(boxBlur(row, 28), 28);
        normalise(streak);
        for (int x = 0; x < W; ++x)
            tex[size_t(y) * W + x] = 0.55 * streak[x] + 0.45 * rowLevel[y] + 0.35 * rng.next();
    }
    return tex;
}

/// Fills the surface with the brushed panel: near-black face, grey top band,
/// light grey bottom band.
void paintMetal(cairo_surface_t* s) {
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    const std::vector<double> tex = brushedTexture(0x5a60d00b1979ull);
    for (int y = 0; y < H; ++y) {
        auto* px = reinterpret_cast<uint32_t*>(data + size_t(y) * stride);
        double base[3], amp;
        if (y < TOP_BAND) {
            base[0] = 118, base[1] = 120, base[2] = 124, amp = 2.5;
        } else if (y >= H - BOTTOM_BAND) {
            base[0] = 196, base[1] = 197, base[2] = 199, amp = 3.0;
        } else {
            // A faint sheen: a little lighter towards the top.
            const double t = (y - TOP_BAND) / (H - BOTTOM_BAND - TOP_BAND);
            const double lift = 5.0 * (1.0 - t) * (1.0 - t);
            base[0] = 21 + lift, base[1] = 22 + lift, base[2] = 24 + lift, amp = 2.2;
        }
        for (int x = 0; x < W; ++x) {
            const double d = amp * tex[size_t(y) * W + x];
            uint32_t c = 0;
            for (int k = 0; k < 3; ++k) {
                const long v = std::lround(std::clamp(base[k] + d, 0.0, 255.0));
                c = (c << 8) | uint32_t(v);
            }
            px[x] = c;
        }
    }
    cairo_surface_mark_dirty(s);
}

/// Sets an opaque or translucent colour as the source.
void setRgb(cairo_t* cr, Rgb c, double alpha = 1.0) {
    cairo_set_source_rgba(cr, c.r / 255, c.g / 255, c.b / 255, alpha);
}

/// Adds a colour stop to a gradient.
void addStop(cairo_pattern_t* p, double at, Rgb c, double alpha = 1.0) {
    cairo_pattern_add_color_stop_rgba(p, at, c.r / 255, c.g / 255, c.b / 255, alpha);
}

/// Fills the current path with a pattern and releases the pattern.
void fillWith(cairo_t* cr, cairo_pattern_t* p) {
    cairo_set_source(cr, p);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
}

/// Adds a full circle to the path as a new sub-path.
void circle(cairo_t* cr, double x, double y, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x, y, r, 0, 2 * PI);
}

/// A soft shadow disc under a round part, offset down and to the right.
void shadow(cairo_t* cr, double x, double y, double r, double spread, double alpha) {
    const double cx = x + 0.35 * spread, cy = y + 0.6 * spread;
    cairo_pattern_t* p = cairo_pattern_create_radial(cx, cy, r * 0.8, cx, cy, r + spread);
    cairo_pattern_add_color_stop_rgba(p, 0, 0, 0, 0, alpha);
    cairo_pattern_add_color_stop_rgba(p, 1, 0, 0, 0, 0);
    circle(cr, cx, cy, r + spread);
    fillWith(cr, p);
}

/// Where a text's reference x lies.
enum class Align { Left, Centre, Right };

/// Selects the face "Sans" at a size, regular or bold.
void selectFont(cairo_t* cr, double size, bool bold) {
    cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
}

/// Width of a text's advance with extra spacing after every letter but the last.
double trackedWidth(cairo_t* cr, const char* s, double tracking) {
    double w = 0;
    const size_t n = std::strlen(s);
    for (size_t i = 0; i < n; ++i) {
        const char one[2] = {s[i], 0};
        cairo_text_extents_t e;
        cairo_text_extents(cr, one, &e);
        w += e.x_advance + (i + 1 < n ? tracking : 0);
    }
    return w;
}

/// Prints a text on a baseline, aligned at x, with optional letter spacing.
void text(cairo_t* cr, double x, double y, const char* s, double size, bool bold, Rgb c,
          Align align = Align::Centre, double tracking = 0) {
    selectFont(cr, size, bold);
    setRgb(cr, c);
    const double w = trackedWidth(cr, s, tracking);
    double pen = align == Align::Left ? x : align == Align::Centre ? x - w / 2 : x - w;
    for (const char* p = s; *p; ++p) {
        const char one[2] = {*p, 0};
        cairo_text_extents_t e;
        cairo_text_extents(cr, one, &e);
        cairo_move_to(cr, pen, y);
        cairo_show_text(cr, one);
        pen += e.x_advance + tracking;
    }
}

/// A point on a knob's dial: dial position d (0 ... 10) at radius rad.
void dialPoint(const Knob& k, double d, double rad, double& x, double& y) {
    const double a = (30 * d - 150) * PI / 180;
    x = k.at.x + rad * std::sin(a);
    y = k.at.y - rad * std::cos(a);
}

/// A slotted cross-head screw.
void screw(cairo_t* cr, double x, double y, double turn) {
    const double r = 7;
    shadow(cr, x, y, r, 3, 0.7);
    cairo_pattern_t* p = cairo_pattern_create_linear(x - r, y - r, x + r, y + r);
    addStop(p, 0, {214, 216, 220});
    addStop(p, 0.5, {142, 145, 150});
    addStop(p, 1, {70, 72, 76});
    circle(cr, x, y, r);
    fillWith(cr, p);
    // Domed head: a soft highlight towards the upper left.
    p = cairo_pattern_create_radial(x - 2.5, y - 2.5, 0.5, x, y, r);
    cairo_pattern_add_color_stop_rgba(p, 0, 1, 1, 1, 0.55);
    cairo_pattern_add_color_stop_rgba(p, 0.6, 1, 1, 1, 0.05);
    cairo_pattern_add_color_stop_rgba(p, 1, 0, 0, 0, 0.25);
    circle(cr, x, y, r);
    fillWith(cr, p);
    setRgb(cr, {40, 41, 44});
    cairo_set_line_width(cr, 0.8);
    circle(cr, x, y, r);
    cairo_stroke(cr);
    // The cross slot, dark with a light lower edge.
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_rotate(cr, turn);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    for (int i = 0; i < 2; ++i) {
        cairo_save(cr);
        cairo_rotate(cr, i * PI / 2);
        cairo_set_line_width(cr, 1.8);
        cairo_set_source_rgba(cr, 1, 1, 1, 0.35);
        cairo_move_to(cr, -4.6, 0.6);
        cairo_line_to(cr, 4.6, 0.6);
        cairo_stroke(cr);
        cairo_set_source_rgb(cr, 0.1, 0.1, 0.11);
        cairo_move_to(cr, -4.6, 0);
        cairo_line_to(cr, 4.6, 0);
        cairo_stroke(cr);
        cairo_restore(cr);
    }
    cairo_restore(cr);
}

/// The grey top band's lower edge, the bottom band's bevel and the panel's
/// outline.
void bands(cairo_t* cr) {
    cairo_set_line_width(cr, 1);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.35);
    cairo_move_to(cr, 0, 0.5);
    cairo_line_to(cr, W, 0.5);
    cairo_stroke(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.6);
    cairo_move_to(cr, 0, TOP_BAND + 0.5);
    cairo_line_to(cr, W, TOP_BAND + 0.5);
    cairo_stroke(cr);
    // Shadow the top band casts on the panel.
    cairo_pattern_t* p = cairo_pattern_create_linear(0, TOP_BAND + 1, 0, TOP_BAND + 6);
    cairo_pattern_add_color_stop_rgba(p, 0, 0, 0, 0, 0.45);
    cairo_pattern_add_color_stop_rgba(p, 1, 0, 0, 0, 0);
    cairo_rectangle(cr, 0, TOP_BAND + 1, W, 5);
    fillWith(cr, p);

    const double top = H - BOTTOM_BAND;
    cairo_set_source_rgba(cr, 0, 0, 0, 0.7);
    cairo_move_to(cr, 0, top - 0.5);
    cairo_line_to(cr, W, top - 0.5);
    cairo_stroke(cr);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.55);
    cairo_move_to(cr, 0, top + 0.5);
    cairo_line_to(cr, W, top + 0.5);
    cairo_stroke(cr);
    p = cairo_pattern_create_linear(0, top, 0, H);
    cairo_pattern_add_color_stop_rgba(p, 0, 1, 1, 1, 0.06);
    cairo_pattern_add_color_stop_rgba(p, 1, 0, 0, 0, 0.12);
    cairo_rectangle(cr, 0, top + 1, W, BOTTOM_BAND - 1);
    fillWith(cr, p);

    // Ends of the panel, slightly darkened like a folded edge.
    for (int side = 0; side < 2; ++side) {
        const double x0 = side == 0 ? 0 : W, x1 = side == 0 ? 6 : W - 6;
        p = cairo_pattern_create_linear(x0, 0, x1, 0);
        cairo_pattern_add_color_stop_rgba(p, 0, 0, 0, 0, 0.35);
        cairo_pattern_add_color_stop_rgba(p, 1, 0, 0, 0, 0);
        cairo_rectangle(cr, std::min(x0, x1), 0, 6, H);
        fillWith(cr, p);
    }
}

/// Engraved vertical divider: a dark groove with a light edge.
void divider(cairo_t* cr, double x) {
    const double y0 = 30, y1 = H - BOTTOM_BAND - 14;
    cairo_set_line_width(cr, 1);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.8);
    cairo_move_to(cr, x - 0.5, y0);
    cairo_line_to(cr, x - 0.5, y1);
    cairo_stroke(cr);
    setRgb(cr, {92, 94, 99});
    cairo_move_to(cr, x + 0.5, y0);
    cairo_line_to(cr, x + 0.5, y1);
    cairo_stroke(cr);
}

/// A dark round knob body of radius r with a knurled skirt and a grey edge.
void knobBody(cairo_t* cr, const Knob& k) {
    const double x = k.at.x, y = k.at.y, r = k.at.r;
    shadow(cr, x, y, r + 2, 7, 0.85);
    // Grey metal edge ring around the skirt.
    cairo_pattern_t* p = cairo_pattern_create_linear(x - r, y - r, x + r, y + r);
    addStop(p, 0, {178, 180, 185});
    addStop(p, 0.5, {112, 114, 119});
    addStop(p, 1, {58, 60, 64});
    circle(cr, x, y, r + 2.5);
    fillWith(cr, p);
    // Skirt.
    setRgb(cr, {17, 17, 18});
    circle(cr, x, y, r);
    cairo_fill(cr);
    // Knurling: fine ridges around the skirt, lit from the upper left.
    cairo_set_line_width(cr, 1.1);
    const int ridges = 56;
    for (int i = 0; i < ridges; ++i) {
        const double a = 2 * PI * i / ridges;
        const double lit = 0.5 + 0.5 * std::cos(a - 1.25 * PI);  // 1 at the upper left
        cairo_set_source_rgba(cr, 1, 1, 1, 0.05 + 0.14 * lit);
        cairo_move_to(cr, x + (r - 5) * std::cos(a), y + (r - 5) * std::sin(a));
        cairo_line_to(cr, x + (r - 0.8) * std::cos(a), y + (r - 0.8) * std::sin(a));
        cairo_stroke(cr);
    }
    // Cap: a shallow dome, a little lighter towards the upper left.
    const double cap = r - 6;
    p = cairo_pattern_create_radial(x - 8, y - 9, 1, x, y, cap);
    addStop(p, 0, {58, 59, 62});
    addStop(p, 0.55, {30, 30, 32});
    addStop(p, 1, {14, 14, 15});
    circle(cr, x, y, cap);
    fillWith(cr, p);
    cairo_set_line_width(cr, 1.2);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.8);
    circle(cr, x, y, cap + 0.6);
    cairo_stroke(cr);
    cairo_set_line_width(cr, 1);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.16);
    cairo_new_sub_path(cr);
    cairo_arc(cr, x, y, cap - 0.8, 1.05 * PI, 1.7 * PI);
    cairo_stroke(cr);
}

/// A broad or a narrow resonance peak, centred on (x, y), about 16 units wide.
void peakSymbol(cairo_t* cr, double x, double y, bool narrow) {
    cairo_set_line_width(cr, 1.3);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    setRgb(cr, SCALE_INK);
    const double w = 8, h = 5;
    for (int i = 0; i <= 32; ++i) {
        const double u = -1 + i / 16.0;
        const double bw = narrow ? 0.16 : 0.55;  // width of the bell
        const double v = std::exp(-(u * u) / (2 * bw * bw));
        const double px = x + u * w, py = y + h - 2 * h * v;
        if (i == 0)
            cairo_move_to(cr, px, py);
        else
            cairo_line_to(cr, px, py);
    }
    cairo_stroke(cr);
}

/// The printed dial of a knob: dots every 30 degrees and the knob's markings.
void dialScale(cairo_t* cr, const Knob& k) {
    for (int d = 0; d <= 10; ++d) {
        double x, y;
        dialPoint(k, d, DOT_RADIUS, x, y);
        setRgb(cr, SCALE_INK);
        circle(cr, x, y, d == 0 || d == 5 || d == 10 ? 1.6 : 1.25);
        cairo_fill(cr);
    }
    switch (k.dial) {
    case Dial::Numbers:
    case Dial::Level:
        break;
    case Dial::Q: {
        double x, y;
        dialPoint(k, 0, NUMBER_RADIUS + 3, x, y);
        peakSymbol(cr, x - 2, y, false);
        dialPoint(k, 10, NUMBER_RADIUS + 3, x, y);
        peakSymbol(cr, x + 2, y, true);
        break;
    }
    case Dial::Frequency: {
        // A short tick where a frequency mark falls between two dots.
        for (double d : {2.8, 7.2}) {
            double x0, y0, x1, y1;
            dialPoint(k, d, DOT_RADIUS - 1.5, x0, y0);
            dialPoint(k, d, DOT_RADIUS + 1.5, x1, y1);
            cairo_set_line_width(cr, 1.4);
            setRgb(cr, SCALE_INK);
            cairo_move_to(cr, x0, y0);
            cairo_line_to(cr, x1, y1);
            cairo_stroke(cr);
        }
        break;
    }
    }
}

/// One faceplate knob with its dial (its name and pull caption are the editor's).
void knob(cairo_t* cr, const Knob& k) {
    dialScale(cr, k);
    knobBody(cr, k);
}

/// Caption with a bracket rule over the three knobs of the parametric EQ.
void eqCaption(cairo_t* cr) {
    const double x0 = KNOBS[9].at.x - 40, x1 = KNOBS[11].at.x + 42, cx = KNOBS[10].at.x;
    const double y = 47.5;
    // The gap in the rule leaves room for the caption at its largest, as the
    // editor prints it at its smallest width.
    const double half = 88;
    setRgb(cr, SMALL_INK);
    cairo_set_line_width(cr, 1);
    cairo_move_to(cr, x0 + 0.5, y + 6);
    cairo_line_to(cr, x0 + 0.5, y);
    cairo_line_to(cr, cx - half, y);
    cairo_move_to(cr, cx + half, y);
    cairo_line_to(cr, x1 - 0.5, y);
    cairo_line_to(cr, x1 - 0.5, y + 6);
    cairo_stroke(cr);
}

/// A rounded rectangle path.
void roundRect(cairo_t* cr, double x, double y, double w, double h, double rad) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - rad, y + rad, rad, -PI / 2, 0);
    cairo_arc(cr, x + w - rad, y + h - rad, rad, 0, PI / 2);
    cairo_arc(cr, x + rad, y + h - rad, rad, PI / 2, PI);
    cairo_arc(cr, x + rad, y + rad, rad, PI, 1.5 * PI);
    cairo_close_path(cr);
}

/// The channel switch: "A/B", the lamp's window and the square push button in
/// its bezel. The button face printed here is the one the editor draws for
/// channel A.
void channelSwitch(cairo_t* cr) {
    const double x = CHANNEL_X;
    // Window for the lamp: a recessed dark slot with a metal frame, tall
    // enough for the lamp's letter at a legible size.
    roundRect(cr, x - 13, 51, 26, 24, 2);
    cairo_pattern_t* p = cairo_pattern_create_linear(0, 51, 0, 75);
    addStop(p, 0, {150, 152, 157});
    addStop(p, 1, {70, 72, 76});
    fillWith(cr, p);
    setRgb(cr, {7, 7, 8});
    cairo_rectangle(cr, x - 11, 53, 22, 20);
    cairo_fill(cr);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.06);
    cairo_rectangle(cr, x - 8, 55, 16, 4);
    cairo_fill(cr);

    // Push button: a bezel around the square face.
    shadow(cr, x, 100, 17, 4, 0.6);
    roundRect(cr, x - 15.5, 84.5, 31, 31, 3);
    p = cairo_pattern_create_linear(x - 15, 85, x + 15, 115);
    addStop(p, 0, {168, 170, 175});
    addStop(p, 0.5, {104, 106, 111});
    addStop(p, 1, {52, 54, 58});
    fillWith(cr, p);
    setRgb(cr, {10, 10, 11});
    cairo_rectangle(cr, x - 13, 87, 26, 26);
    cairo_fill(cr);
    setRgb(cr, {90, 93, 98});
    cairo_rectangle(cr, x - 11, 89, 22, 22);
    cairo_fill(cr);
    p = cairo_pattern_create_linear(0, 89, 0, 111);
    cairo_pattern_add_color_stop_rgba(p, 0, 1, 1, 1, 0.12);
    cairo_pattern_add_color_stop_rgba(p, 1, 0, 0, 0, 0.15);
    cairo_rectangle(cr, x - 11, 89, 22, 22);
    fillWith(cr, p);
    setRgb(cr, {138, 141, 147});
    cairo_set_line_width(cr, 1.5);
    cairo_rectangle(cr, x - 10, 90, 20, 20);
    cairo_stroke(cr);
}

/// A hexagon path of corner radius r, one corner pointing along angle a0.
void hexagon(cairo_t* cr, double x, double y, double r, double a0) {
    cairo_new_sub_path(cr);
    for (int i = 0; i < 6; ++i) {
        const double a = a0 + i * PI / 3;
        cairo_line_to(cr, x + r * std::cos(a), y + r * std::sin(a));
    }
    cairo_close_path(cr);
}

/// Fills the current path with brushed-metal light from the upper left.
void metalFill(cairo_t* cr, double x, double y, double r, Rgb hi, Rgb mid, Rgb lo) {
    cairo_pattern_t* p = cairo_pattern_create_linear(x - r, y - r, x + r, y + r);
    addStop(p, 0, hi);
    addStop(p, 0.5, mid);
    addStop(p, 1, lo);
    fillWith(cr, p);
}

/// A quarter-inch input jack: hex nut, washer and the dark socket.
void jack(cairo_t* cr, double x, double y) {
    shadow(cr, x, y, 15, 4, 0.7);
    hexagon(cr, x, y, 16.5, PI / 6);
    metalFill(cr, x, y, 16, {205, 207, 212}, {132, 135, 140}, {62, 64, 68});
    setRgb(cr, {30, 31, 34});
    cairo_set_line_width(cr, 0.8);
    hexagon(cr, x, y, 16.5, PI / 6);
    cairo_stroke(cr);
    // Threaded bushing.
    circle(cr, x, y, 11.5);
    metalFill(cr, x, y, 11.5, {96, 98, 103}, {150, 153, 158}, {196, 198, 203});
    circle(cr, x, y, 10.2);
    metalFill(cr, x, y, 10.2, {190, 192, 197}, {120, 123, 128}, {74, 76, 80});
    // Socket.
    cairo_pattern_t* p = cairo_pattern_create_radial(x, y, 2, x, y, 8.6);
    addStop(p, 0, {3, 3, 3});
    addStop(p, 0.75, {10, 10, 11});
    addStop(p, 1, {34, 35, 38});
    circle(cr, x, y, 8.6);
    fillWith(cr, p);
    setRgb(cr, {58, 60, 64});
    cairo_set_line_width(cr, 0.8);
    circle(cr, x, y, 5.2);
    cairo_stroke(cr);
}

/// The two input jacks with "HIGH", "LOW" and "INPUT".
void inputJacks(cairo_t* cr) {
    for (double x : JACK_X) jack(cr, x, JACK_Y);
    // A bracket under both jacks, then the caption.
    const double y = 165.5;
    setRgb(cr, SMALL_INK);
    cairo_set_line_width(cr, 1);
    cairo_move_to(cr, JACK_X[0] - 14.5, y - 6);
    cairo_line_to(cr, JACK_X[0] - 14.5, y);
    cairo_line_to(cr, JACK_X[1] + 14.5, y);
    cairo_line_to(cr, JACK_X[1] + 14.5, y - 6);
    cairo_stroke(cr);
}

/// The red power lamp: a faceted jewel in a chrome bezel, lit.
void powerLamp(cairo_t* cr) {
    const double x = LAMP_X, y = LAMP_Y;
    // Glow on the panel around the bezel.
    cairo_pattern_t* p = cairo_pattern_create_radial(x, y, 12, x, y, 30);
    cairo_pattern_add_color_stop_rgba(p, 0, 1, 0.12, 0.06, 0.22);
    cairo_pattern_add_color_stop_rgba(p, 1, 1, 0.12, 0.06, 0);
    circle(cr, x, y, 30);
    fillWith(cr, p);
    shadow(cr, x, y, 14, 4, 0.7);
    circle(cr, x, y, 14.5);
    metalFill(cr, x, y, 14.5, {215, 217, 222}, {140, 143, 148}, {64, 66, 70});
    circle(cr, x, y, 11.5);
    metalFill(cr, x, y, 11.5, {70, 72, 76}, {130, 133, 138}, {200, 202, 206});
    p = cairo_pattern_create_radial(x + 1, y + 1, 1, x, y, 10.5);
    addStop(p, 0, {255, 120, 90});
    addStop(p, 0.35, {240, 40, 24});
    addStop(p, 0.8, {170, 14, 8});
    addStop(p, 1, {96, 6, 4});
    circle(cr, x, y, 10.5);
    fillWith(cr, p);
    // Facets: a ring of darker and lighter wedges.
    for (int i = 0; i < 8; ++i) {
        const double a = i * PI / 4;
        cairo_move_to(cr, x + 4.5 * std::cos(a), y + 4.5 * std::sin(a));
        cairo_line_to(cr, x + 10.3 * std::cos(a - 0.2), y + 10.3 * std::sin(a - 0.2));
        cairo_line_to(cr, x + 10.3 * std::cos(a + 0.2), y + 10.3 * std::sin(a + 0.2));
        cairo_close_path(cr);
        cairo_set_source_rgba(cr, i % 2 ? 1 : 0, i % 2 ? 0.5 : 0, i % 2 ? 0.4 : 0, 0.18);
        cairo_fill(cr);
    }
    // Specular highlight.
    p = cairo_pattern_create_radial(x - 4, y - 4.5, 0.3, x - 4, y - 4.5, 3.8);
    cairo_pattern_add_color_stop_rgba(p, 0, 1, 1, 1, 0.85);
    cairo_pattern_add_color_stop_rgba(p, 1, 1, 1, 1, 0);
    circle(cr, x - 4, y - 4.5, 3.8);
    fillWith(cr, p);
}

/// The power toggle switch, lever up at "ON".
void powerToggle(cairo_t* cr) {
    const double x = TOGGLE_X, y = TOGGLE_Y;
    shadow(cr, x, y, 11, 4, 0.7);
    hexagon(cr, x, y, 12, 0);
    metalFill(cr, x, y, 12, {210, 212, 217}, {136, 139, 144}, {60, 62, 66});
    setRgb(cr, {30, 31, 34});
    cairo_set_line_width(cr, 0.8);
    hexagon(cr, x, y, 12, 0);
    cairo_stroke(cr);
    circle(cr, x, y, 7);
    metalFill(cr, x, y, 7, {80, 82, 86}, {150, 153, 158}, {205, 207, 212});
    circle(cr, x, y, 4.8);
    setRgb(cr, {24, 25, 27});
    cairo_fill(cr);
    // Lever, pointing up, with its shadow falling down and to the right.
    const double tip = y - 23;
    cairo_move_to(cr, x - 1, y);
    cairo_line_to(cr, x + 5, tip + 5);
    cairo_line_to(cr, x + 10, tip + 5);
    cairo_line_to(cr, x + 4, y);
    cairo_close_path(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.45);
    cairo_fill(cr);
    cairo_move_to(cr, x - 3, y);
    cairo_line_to(cr, x - 2.2, tip);
    cairo_line_to(cr, x + 2.2, tip);
    cairo_line_to(cr, x + 3, y);
    cairo_close_path(cr);
    cairo_pattern_t* p = cairo_pattern_create_linear(x - 3.5, 0, x + 3.5, 0);
    addStop(p, 0, {110, 112, 117});
    addStop(p, 0.4, {246, 246, 248});
    addStop(p, 1, {100, 102, 107});
    fillWith(cr, p);
    circle(cr, x, tip, 4.2);
    p = cairo_pattern_create_radial(x - 1.4, tip - 1.6, 0.4, x, tip, 4.4);
    addStop(p, 0, {255, 255, 255});
    addStop(p, 0.6, {190, 192, 197});
    addStop(p, 1, {96, 98, 103});
    fillWith(cr, p);
}

/// The power section: "POWER", the lamp and the switch.
void powerSection(cairo_t* cr) {
    powerLamp(cr);
    powerToggle(cr);
}

/// The model designation at the lower left with its caption.
void designation(cairo_t* cr) {
    // Low in the band, under the room the editor keeps for its read-out boxes.
    const double x = 44, base = 238;
    text(cr, x, base, "Z60-DUO", 30, true, {244, 244, 240}, Align::Left, 1.0);
    selectFont(cr, 30, true);
    const double rule = x + trackedWidth(cr, "Z60-DUO", 1.0) + 14;
    setRgb(cr, CAPTION_INK);
    cairo_set_line_width(cr, 1);
    cairo_move_to(cr, rule + 0.5, base - 22);
    cairo_line_to(cr, rule + 0.5, base);
    cairo_stroke(cr);
    text(cr, rule + 12, base - 12, "TWO-CHANNEL SOLID-STATE", 9.5, false, CAPTION_INK, Align::Left,
         1.4);
    text(cr, rule + 12, base - 1, "GUITAR AMPLIFIER SIMULATION", 9.5, false, CAPTION_INK,
         Align::Left, 1.4);
}

/// Draws the whole faceplate onto a fresh surface.
cairo_surface_t* drawPanel() {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, W, H);
    paintMetal(s);
    cairo_t* cr = cairo_create(s);
    cairo_font_options_t* fo = cairo_font_options_create();
    cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
    cairo_set_font_options(cr, fo);
    cairo_font_options_destroy(fo);

    bands(cr);
    for (double x : DIVIDERS) divider(cr, x);
    const double screws[4][2] = {{18, 22}, {W - 18, 22}, {18, H - 34}, {W - 18, H - 34}};
    for (int i = 0; i < 4; ++i) screw(cr, screws[i][0], screws[i][1], 0.3 + 0.45 * i);
    for (const Knob& k : KNOBS) knob(cr, k);
    eqCaption(cr);
    channelSwitch(cr);
    inputJacks(cr);
    powerSection(cr);
    designation(cr);

    cairo_destroy(cr);
    cairo_surface_flush(s);
    return s;
}

/// Writes the surface as a baseline JPEG with three 8-bit components.
bool writeJpeg(cairo_surface_t* s, const char* path) {
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    std::vector<unsigned char> rgb(size_t(W) * H * 3);
    for (int y = 0; y < H; ++y) {
        const auto* px = reinterpret_cast<const uint32_t*>(data + size_t(y) * stride);
        for (int x = 0; x < W; ++x) {
            unsigned char* o = &rgb[(size_t(y) * W + x) * 3];
            o[0] = (px[x] >> 16) & 0xff;
            o[1] = (px[x] >> 8) & 0xff;
            o[2] = px[x] & 0xff;
        }
    }
    return stbi_write_jpg(path, W, H, 3, rgb.data(), 92) != 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s OUT.jpg [OUT.png]\n", argv[0]);
        return 2;
    }
    cairo_surface_t* s = drawPanel();
    int rc = 0;
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "panelgen: drawing failed\n");
        rc = 1;
    } else if (!writeJpeg(s, argv[1])) {
        std::fprintf(stderr, "panelgen: cannot write %s\n", argv[1]);
        rc = 1;
    } else if (argc == 3 && cairo_surface_write_to_png(s, argv[2]) != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "panelgen: cannot write %s\n", argv[2]);
        rc = 1;
    }
    cairo_surface_destroy(s);
    return rc;
}
