// The editor's panel logic and drawing without a window: hit tests, dial
// mapping, texts, the plot's fetch rule, the frame signature and the pixels
// of frames drawn into an image.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "amp/knob_laws.h"
#include "amp/param_ids.h"
#include "gui/gui.h"
#include "gui/paint.h"
#include "gui/texts.h"

namespace {

using namespace z60gui;

/// The parameters that switch between two positions, 0 and 1.
constexpr int SWITCHES_0_1[] = {P_A_FAT,      P_A_BRIGHT,  P_CHANNEL, P_B_FAT,  P_B_BRIGHT,
                                P_INPUT_JACK, P_POWER_AMP, P_INPUT_REF, P_SPEAKER};

/// Parameter values and what the editor did with them.
struct Fake {
    double P[N_PARAMS];
    std::vector<std::pair<int, double>> sets;
    std::vector<std::pair<int, bool>> gestures;
    int resets = 0;
    int fetches = 0;
    bool giveCurves = false;
    double curveDb = 0;

    Fake() {
        for (double& v : P) v = 5;
        for (int i : SWITCHES_0_1) P[i] = 0;
        P[P_EQ_LEVEL] = 0;
        P[P_INSTRUMENT_LEVEL] = 100;
        P[P_OVERSAMPLING] = 1;
        P[P_OUTPUT_LEVEL] = 0;
        P[P_POT_TAPER] = 0;
        P[P_REVERB] = 0;
        P[P_TANK_NONLIN] = 0;
    }
    static std::pair<double, double> range(int i) {
        if (i == P_EQ_LEVEL) return {-5, 5};
        if (i == P_INSTRUMENT_LEVEL) return {1, 5000};
        if (i == P_OUTPUT_LEVEL) return {-36, 24};
        if (i == P_OVERSAMPLING || i == P_POT_TAPER) return {0, 2};
        for (int s : SWITCHES_0_1)
            if (i == s) return {0, 1};
        return {0, 10};
    }
};

void bind(Gui& g, Fake& f, int width) {
    g.w = width;
    g.h = int(std::lround(width * 935.0 / 1800));
    g.getParam = [&f](int i) { return f.P[i]; };
    g.setParam = [&f](int i, double v) {
        auto [lo, hi] = Fake::range(i);
        v = std::max(std::min(v, hi), lo);
        if (v == f.P[i]) return;
        f.P[i] = v;
        f.sets.push_back({i, v});
    };
    g.gesture = [&f](int i, bool b) { f.gestures.push_back({i, b}); };
    g.resetPeak = [&f] { ++f.resets; };
    g.paramDefault = [](int i) {
        switch (i) {
        case 4: case 5: case 6: case 12: case 13: case 14: case 17: case 21: case 22: case 23:
        case 25: case 26:
            return 0.0;
        case 18: case 20: return 1.0;
        case 19: return 100.0;
        default: return 5.0;
        }
    };
    g.statusText = [] { return std::string("CPU 3 % of one core \u00b7 1x oversampling \u00b7 48000 Hz"); };
    g.fetchCurves = [&f](std::vector<double>& c, std::vector<double>& r) {
        ++f.fetches;
        c.clear();
        r.clear();
        if (f.giveCurves) {
            c.assign(120, f.curveDb);
            r.assign(120, -10);
        }
    };
}

TEST(EditorPanel, HitTestsFollowTheLayoutAtFullWidth) {
    Fake f;
    Gui g;
    bind(g, f, 1800);  // s = 1, t = 1.5, strip starts at y 260
    struct Case {
        double x, y;
        int knob, panel;
    } cases[] = {
        {120, 136, 0, C_NONE},    {160, 136, 0, C_NONE},     {161, 136, C_NONE, C_NONE},
        {1612, 136, 12, C_NONE},  {974, 45, C_NONE, 26},     {328, 45, C_NONE, C_NONE},
        {120, 40, C_NONE, 20},    {540, 45, C_NONE, C_NONE}, {540, 55, C_NONE, C_CHANNEL},
        {540, 122, C_NONE, C_CHANNEL}, {540, 123, C_NONE, C_NONE}, {606, 136, C_NONE, C_JACK_HIGH},
        {662, 160, C_NONE, C_JACK_LOW}, {540, 30, C_NONE, C_NONE},
        {1020 * 1.5, 260 + 72 * 1.5, C_INPUT, C_NONE}, {1130 * 1.5, 260 + 105 * 1.5, C_NONE, C_NONE},
        {896 * 1.5, 260 + 50 * 1.5, C_TANK, C_NONE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(g.hitKnob(c.x, c.y), c.knob) << c.x << "," << c.y;
        EXPECT_EQ(g.hitPanel(c.x, c.y), c.panel) << c.x << "," << c.y;
    }
}

TEST(EditorPanel, DialMappingRoundsToEachKnobsGrid) {
    Fake f;
    Gui g;
    bind(g, f, 1800);
    g.setKnob(C_INPUT, g.knobVal(C_INPUT) + 1.0);
    EXPECT_EQ(f.P[P_INSTRUMENT_LEVEL], 234);
    g.setKnob(C_OUTPUT, 6.04);  // -36 + 36.24 = 0.24 dB -> 0.0
    EXPECT_EQ(f.P[P_OUTPUT_LEVEL], 0);
    g.setKnob(C_OUTPUT, 6.05);  // 0.3 dB -> 0.5
    EXPECT_EQ(f.P[P_OUTPUT_LEVEL], 0.5);
    g.setKnob(9, 7.26);  // LEVEL: 7.3 - 5
    EXPECT_NEAR(f.P[P_EQ_LEVEL], 2.3, 1e-12);
    g.setKnob(0, 12);
    EXPECT_EQ(f.P[P_A_VOLUME], 10);
    g.setKnob(0, -3);
    EXPECT_EQ(f.P[P_A_VOLUME], 0);
    g.setKnob(C_TANK, 3.33);
    EXPECT_NEAR(f.P[P_TANK_NONLIN], 3.3, 1e-12);
    // The fine grids are ten times finer than the knobs' own.
    struct {
        int c;
        double d, coarse, fine;
    } grids[] = {
        {0, 3.337, 3.3, 3.34},          {9, 7.263, 2.3, 2.26},  // LEVEL: minus 5
        {C_OUTPUT, 6.04, 0.0, 0.25},    {C_INPUT, 5.5, 108, 108.3},
        {C_TANK, 10.4, 10, 10},         {12, -1, 0, 0},
    };
    for (auto c : grids) {
        EXPECT_NEAR(dialValue(c.c, c.d, false), c.coarse, 1e-9) << c.c;
        EXPECT_NEAR(dialValue(c.c, c.d, true), c.fine, 1e-9) << c.c;
    }
}

TEST(EditorPanel, DragWheelAndDoubleClick) {
    Fake f;
    Gui g;
    bind(g, f, 1800);
    // Drag VOLUME (A) up by 40 pixels: +2 dial units, one gesture.
    EXPECT_TRUE(g.onPress(120, 136, 1, 1000));
    EXPECT_TRUE(g.onMotion(300, 116));
    EXPECT_TRUE(g.onMotion(300, 96));
    EXPECT_TRUE(g.onRelease(1));
    EXPECT_EQ(f.P[P_A_VOLUME], 7);
    ASSERT_EQ(f.gestures.size(), 2u);
    EXPECT_EQ(f.gestures[0], std::make_pair(int(P_A_VOLUME), true));
    EXPECT_EQ(f.gestures[1], std::make_pair(int(P_A_VOLUME), false));
    // A press within 0.35 s of that drag's press is a new drag, not a reset.
    EXPECT_TRUE(g.onPress(120, 136, 1, 1200));
    EXPECT_EQ(g.drag, 0);
    EXPECT_EQ(f.P[P_A_VOLUME], 7);
    g.onRelease(1);
    // Two still presses within 0.35 s: a reset to the default, no gesture.
    EXPECT_TRUE(g.onPress(121, 136, 1, 1400));
    EXPECT_EQ(g.drag, -1);
    EXPECT_EQ(f.P[P_A_VOLUME], 5);
    EXPECT_EQ(f.gestures.size(), 2u);
    // Presses on two different knobs in quick succession start two drags.
    g.onPress(224, 136, 1, 5000);
    g.onRelease(1);
    g.onPress(328, 136, 1, 5100);
    EXPECT_EQ(g.drag, 2);
    g.onRelease(1);
    // Wheel: 0.2 per notch, clamped.
    f.P[P_REVERB] = 9.9;
    g.onPress(1612, 136, 4, 9000);
    EXPECT_EQ(f.P[P_REVERB], 10);
    g.onPress(1612, 136, 5, 9001);
    EXPECT_NEAR(f.P[P_REVERB], 9.8, 1e-12);
    // Motion that stays on the same control does not ask for a repaint.
    EXPECT_TRUE(g.onMotion(1612, 136));
    EXPECT_FALSE(g.onMotion(1613, 137));
    EXPECT_TRUE(g.onLeave());
    EXPECT_FALSE(g.onLeave());
}

TEST(EditorPanel, StripSwitchesAndPeakLine) {
    Fake f;
    Gui g;
    bind(g, f, 1200);  // t = 1, s = 2/3: strip starts at y 173.33
    const double top = 260 * 1200.0 / 1800;
    f.P[P_OVERSAMPLING] = 0;
    g.onPress(200, top + 60, 1, 0);  // upper half of OVERSAMPLING at 1x
    EXPECT_EQ(f.P[P_OVERSAMPLING], 0);
    g.onPress(200, top + 120, 1, 0);
    EXPECT_EQ(f.P[P_OVERSAMPLING], 1);
    f.P[P_OVERSAMPLING] = 2;
    g.onPress(200, top + 120, 1, 0);
    EXPECT_EQ(f.P[P_OVERSAMPLING], 2);
    g.onPress(300, top + 60, 4, 0);  // wheel up over POWER AMP: CLIP
    EXPECT_EQ(f.P[P_POWER_AMP], 1);
    g.onPress(300, top + 60, 5, 0);
    EXPECT_EQ(f.P[P_POWER_AMP], 0);
    g.onPress(300, top + 120, 1, 0);  // a click toggles, either half
    EXPECT_EQ(f.P[P_POWER_AMP], 1);
    g.onPress(80, top + 30, 1, 0);  // SPEAKER
    EXPECT_EQ(f.P[P_SPEAKER], 1);
    // Each switch answers over its measured column, at every width.
    for (int width : {1000, 1800, 2600}) {
        Fake h;
        Gui k;
        bind(k, h, width);
        const double tk = width / 1200.0, topk = 260 * width / 1800.0;
        for (int i = 0; i < 4; ++i) {
            const StripBox& b = k.layout().switches[i];
            for (double u : {b.left() + 1, b.x, b.right() - 1}) {
                const int p = SWITCHES[i].param;
                // A position from which down moves.
                h.P[p] = p == P_POWER_AMP || p == P_SPEAKER ? 1 : 0;
                h.sets.clear();
                k.onPress(u * tk, topk + 120 * tk, 5, 0);  // wheel down: one position down
                ASSERT_EQ(h.sets.size(), 1u) << width << " " << i << " " << u;
                EXPECT_EQ(h.sets[0].first, p);
            }
        }
    }
    // Peak line: resets the peak, or with the old reference switches to auto.
    g.onPress(1020, top + 145, 1, 0);
    EXPECT_EQ(f.resets, 1);
    f.P[P_INPUT_REF] = 1;
    g.onPress(1020, top + 145, 1, 0);
    EXPECT_EQ(f.P[P_INPUT_REF], 0);
    EXPECT_EQ(f.resets, 1);
}

TEST(EditorPanel, ValueTexts) {
    EXPECT_EQ(inputText(100), "100 mV \u00b7 -20.8 dBu");
    EXPECT_EQ(inputText(1), "1 mV \u00b7 -60.8 dBu");
    EXPECT_EQ(inputText(5000), "5000 mV \u00b7 +13.2 dBu");
    EXPECT_EQ(outputText(0), "+0.0 dB");
    EXPECT_EQ(outputText(-36), "-36.0 dB");
    EXPECT_EQ(tankText(0), "linear (as 1.1)");
    EXPECT_EQ(tankText(5), "5.0 nonlinear");
    EXPECT_EQ(peakText(0, -999), "at your peak (not heard yet)");
    EXPECT_EQ(peakText(0, -3.25), "at your peak (-3.2 dBFS) \u00b7 reset");
    EXPECT_EQ(peakText(1, -3), "at 0 dBFS (old)  \u00b7 click: auto");
    EXPECT_EQ(meterText(0, 0.996), "100 %");
    EXPECT_EQ(meterText(5, 0.04), "-");
    EXPECT_EQ(meterText(5, 5), "5.0 W");
    EXPECT_EQ(meterText(5, 9.96), "10.0 W");
    EXPECT_EQ(meterText(5, 200), "200 W");
}

TEST(EditorPanel, KnobReadouts) {
    Fake f;
    Gui g;
    bind(g, f, 1400);
    char b[128];
    g.knobText(0, b, sizeof b);
    EXPECT_STREQ(b, "VOLUME (A)  5.0  (pot 15 %, log 15 %)");
    f.P[P_A_FAT] = 1;
    f.P[P_POT_TAPER] = 1;
    g.knobText(0, b, sizeof b);
    EXPECT_STREQ(b, "VOLUME (A)  5.0  (pot 10 %, log 10 %) - FAT");
    f.P[P_EQ_LEVEL] = -2;
    g.knobText(9, b, sizeof b);
    EXPECT_STREQ(b, "LEVEL  -2.0  (center = flat)");
    f.P[P_EQ_FREQUENCY] = 5;
    g.knobText(11, b, sizeof b);
    EXPECT_STREQ(b, "FREQUENCY  5.0  (about 500 Hz)");
    g.knobText(10, b, sizeof b);
    EXPECT_STREQ(b, "Q  5.0  (log 10 %; left = broad, right = narrow)");
    f.P[P_REVERB] = 3;
    g.knobText(12, b, sizeof b);
    EXPECT_STREQ(b, "REVERB  3.0  (pot 30 %, linear; spring tank)");
    // Values set between the tenths (fine adjustment) read with two decimals.
    f.P[P_REVERB] = 3.07;
    g.knobText(12, b, sizeof b);
    EXPECT_STREQ(b, "REVERB  3.07  (pot 31 %, linear; spring tank)");
    f.P[P_EQ_LEVEL] = 0.25;
    g.knobText(9, b, sizeof b);
    EXPECT_STREQ(b, "LEVEL  +0.25  (center = flat)");
    EXPECT_EQ(tankText(2.34), "2.34 nonlinear");
    EXPECT_EQ(outputText(-0.25), "-0.25 dB");
    EXPECT_EQ(inputText(108.3), "108.3 mV \u00b7 -20.1 dBu");
    EXPECT_NEAR(z60::eqFrequencyAt(0.28), 200, 1e-9);
    EXPECT_NEAR(z60::eqFrequencyAt(1), 5000, 1e-9);
    EXPECT_EQ(readoutText(g, f.P, C_CHANNEL), "A/B: channel A (click to switch)");
    EXPECT_EQ(readoutText(g, f.P, C_PULL + 0), "PULL FAT (A): PULLED (click to push in)");
    EXPECT_EQ(readoutText(g, f.P, C_JACK_HIGH), "INPUT HIGH (1 Mohm) - plugged in");
    EXPECT_EQ(readoutText(g, f.P, C_JACK_LOW), "INPUT LOW (60 kohm, -12 dB)");
    // A switch standing half-way reads as its nearest step, halves rounding
    // up, as the plug-in's own texts and the circuit have it.
    f.P[P_A_FAT] = f.P[P_CHANNEL] = f.P[P_INPUT_JACK] = 0.5;
    EXPECT_EQ(readoutText(g, f.P, C_CHANNEL), "A/B: channel B (click to switch)");
    EXPECT_EQ(readoutText(g, f.P, C_PULL + 0), "PULL FAT (A): PULLED (click to push in)");
    EXPECT_EQ(readoutText(g, f.P, C_JACK_LOW), "INPUT LOW (60 kohm, -12 dB) - plugged in");
    f.P[P_A_FAT] = 0.49;
    EXPECT_EQ(readoutText(g, f.P, C_PULL + 0), "PULL FAT (A): pushed in (click to pull)");
}

TEST(EditorPanel, CurveFetchesAreThrottledWhileAKnobMoves) {
    Fake f;
    f.giveCurves = true;
    Gui g;
    bind(g, f, 1400);
    g.updateCurves(f.P);
    EXPECT_EQ(f.fetches, 1);
    g.updateCurves(f.P);
    EXPECT_EQ(f.fetches, 1);  // same key
    f.P[P_OUTPUT_LEVEL] = -6;             // OUTPUT is not part of the key
    f.P[P_INSTRUMENT_LEVEL] = 300;
    g.updateCurves(f.P);
    EXPECT_EQ(f.fetches, 1);
    EXPECT_FALSE(g.plotPending);
    f.P[P_A_VOLUME] = 6;
    // Within 0.1 s of the first fetch: held back. The fetch's time is taken
    // again here, so that a test thread the machine kept waiting since the
    // first fetch still asks within the 0.1 s.
    g.plotTime = z60gui::nowSeconds();
    g.updateCurves(f.P);
    EXPECT_EQ(f.fetches, 1);
    EXPECT_TRUE(g.plotPending);
    const std::string pendingSig = g.signature();
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    EXPECT_NE(g.signature(), pendingSig);  // the tick keeps frames coming
    g.updateCurves(f.P);
    EXPECT_EQ(f.fetches, 2);
    EXPECT_FALSE(g.plotPending);
    // Without curves the key is still taken; an emptied key fetches at once.
    f.giveCurves = false;
    f.P[P_A_TREBLE] = 7;
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    g.updateCurves(f.P);
    EXPECT_EQ(f.fetches, 3);
    g.updateCurves(f.P);
    EXPECT_EQ(f.fetches, 3);
    g.plotKey.clear();
    g.updateCurves(f.P);
    EXPECT_EQ(f.fetches, 4);
}

TEST(EditorPanel, SignatureCoversEverythingDrawnButTheCurves) {
    Fake f;
    Gui g;
    bind(g, f, 1400);
    const std::string base = g.signature();
    g.curCurve.assign(120, 3.0);
    g.refCurve.assign(120, -3.0);
    EXPECT_EQ(g.signature(), base);
    auto changes = [&](auto&& edit) {
        Fake f2;
        Gui h;
        bind(h, f2, 1400);
        const std::string before = h.signature();
        edit(h, f2);
        return h.signature() != before;
    };
    EXPECT_TRUE(changes([](Gui&, Fake& x) { x.P[P_A_VOLUME] = 5.01; }));
    EXPECT_TRUE(changes([](Gui&, Fake& x) { x.P[P_SPEAKER] = 1; }));
    EXPECT_TRUE(changes([](Gui& h, Fake&) { h.peakDb = -3.0; }));
    EXPECT_TRUE(changes([](Gui& h, Fake&) { h.meter[5] = 0.5; }));
    EXPECT_TRUE(changes([](Gui& h, Fake&) { h.metersLive = true; }));
    EXPECT_TRUE(changes([](Gui& h, Fake&) { h.osRunning = 2; }));
    EXPECT_TRUE(changes([](Gui& h, Fake&) { h.hover = 3; }));
    EXPECT_TRUE(changes([](Gui& h, Fake&) { h.drag = 3; }));
    EXPECT_TRUE(changes([](Gui& h, Fake&) { h.showHover = true; }));
    EXPECT_TRUE(changes([](Gui& h, Fake&) { h.w = 1500; }));
    EXPECT_TRUE(changes([](Gui& h, Fake&) { h.statusText = [] { return std::string("x"); }; }));
    EXPECT_FALSE(changes([](Gui& h, Fake&) { h.meter[0] = 0.0001; }));  // below one step
    EXPECT_LE(base.size(), 511u + 80u);
}

// ---- pixels of frames drawn into an image ----

/// A frame of the editor at its width, drawn into an RGB24 image.
struct Frame {
    cairo_surface_t* img = nullptr;
    int w = 0, h = 0;
    explicit Frame(Gui& g) {
        w = g.w;
        h = g.h;
        img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
        cairo_t* cr = cairo_create(img);
        g.drawTo(cr);
        cairo_destroy(cr);
        cairo_surface_flush(img);
    }
    ~Frame() { cairo_surface_destroy(img); }
    /// Share of the pixels in a box within a few levels of a colour.
    double share(double x0, double y0, double x1, double y1, Rgb want) const {
        int hit = 0, n = 0;
        for (int y = int(y0); y <= int(y1); ++y)
            for (int x = int(x0); x <= int(x1); ++x) {
                int c[3];
                at(x, y, c);
                hit += std::abs(c[0] - want.r) < 40 && std::abs(c[1] - want.g) < 40 &&
                       std::abs(c[2] - want.b) < 40;
                ++n;
            }
        return double(hit) / n;
    }
    /// RGB of the pixel at (x, y).
    void at(double x, double y, int rgb[3]) const {
        const unsigned char* d = cairo_image_surface_get_data(img);
        const int stride = cairo_image_surface_get_stride(img);
        const uint32_t p = *reinterpret_cast<const uint32_t*>(d + int(y) * stride + int(x) * 4);
        rgb[0] = int(p >> 16 & 255);
        rgb[1] = int(p >> 8 & 255);
        rgb[2] = int(p & 255);
    }
};

/// Ink boxes of the texts a frame shows, in window pixels.
std::vector<TextBox> frameTexts(Gui& g) {
    std::vector<TextBox> log;
    cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, g.w, g.h);
    cairo_t* cr = cairo_create(img);
    cairo_set_user_data(cr, &TEXT_LOG, &log, nullptr);
    g.drawTo(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(img);
    return log;
}

/// The pairs of texts in the box (x0, y0) ... (x1, y1) whose lines overlap
/// (closer than 1 pixel vertically) and that stand less than gap pixels apart.
std::vector<std::string> crowded(const std::vector<TextBox>& texts, double y0, double y1,
                                 double gap) {
    std::vector<const TextBox*> in;
    for (const TextBox& b : texts)
        if (b.y0 >= y0 && b.y1 <= y1) in.push_back(&b);
    std::vector<std::string> bad;
    for (size_t i = 0; i < in.size(); ++i)
        for (size_t j = i + 1; j < in.size(); ++j) {
            const TextBox &a = *in[i], &b = *in[j];
            const double dx = std::max(b.x0 - a.x1, a.x0 - b.x1);
            const double dy = std::max(b.y0 - a.y1, a.y0 - b.y1);
            if (dy < 1 && dx < gap)
                bad.push_back("\"" + a.s + "\" and \"" + b.s + "\" " + std::to_string(dx) + " px apart");
        }
    return bad;
}

TEST(EditorPanel, StripTextsKeepAVisibleGapAtEveryWidth) {
    for (int width : {700, 1000, 1400, 2600}) {
        const double t = width / 1200.0, top = 260 * width / 1800.0;
        for (int busy = 0; busy <= 1; ++busy) {
            Fake f;
            Gui g;
            bind(g, f, width);
            if (busy) {
                // The widest texts: live meters, the power amp's note, a
                // factor change under way, the longest values.
                g.metersLive = true;
                for (double& m : g.meter) m = 1.6;
                g.meter[5] = 200;
                g.osRunning = 0;
                g.peakDb = -12.3;
                f.P[P_POWER_AMP] = 1;
                f.P[P_INSTRUMENT_LEVEL] = 5000;
                f.P[P_OUTPUT_LEVEL] = -35.5;
                f.P[P_TANK_NONLIN] = 10;
                f.P[P_POT_TAPER] = 1;
            }
            const auto texts = frameTexts(g);
            EXPECT_GT(texts.size(), 40u);
            const auto bad = crowded(texts, top, top + 150 * t, 10 * t);
            EXPECT_TRUE(bad.empty()) << "width " << width << ": " << ::testing::PrintToString(bad);
        }
    }
}

class EditorFrame : public ::testing::TestWithParam<int> {};

TEST_P(EditorFrame, LampPlatePointersMetersAndPlot) {
    const int width = GetParam();
    const double s = width / 1800.0, t = width / 1200.0, top = 260 * s;
    int c[3];
    for (int chB = 0; chB <= 1; ++chB) {
        Fake f;
        f.P[P_CHANNEL] = chB;
        f.P[P_B_FAT] = 1;   // GAIN (B) pulled
        f.P[P_A_VOLUME] = 0;    // VOLUME at 0: lower left
        f.P[P_A_TREBLE] = 10;   // TREBLE (A) at 10: lower right
        f.giveCurves = true;
        Gui g;
        bind(g, f, width);
        ASSERT_TRUE(g.decodePanel());
        g.metersLive = chB == 1;
        g.meter[0] = 0.5;
        Frame fr(g);
        fr.at(533.5 * s, 60 * s, c);  // beside the letter
        if (chB)
            EXPECT_TRUE(c[0] > 200 && c[1] < 120) << c[0] << " " << c[1] << " " << c[2];
        else
            EXPECT_TRUE(c[1] > 150 && c[0] < 120) << c[0] << " " << c[1] << " " << c[2];
        // The amber plate over GAIN (B)'s pull caption, around its dark letters.
        EXPECT_GT(fr.share(726 * s, 38 * s, 786 * s, 56 * s, {255, 217, 138}), 0.4);
        // Pointers: at 70 % of the radius along the dial direction.
        struct K {
            int k;
            double d;
        } ks[] = {{0, 0}, {1, 10}, {2, 5}};
        for (const K& k : ks) {
            const KnobPos& p = Z60KNOB[k.k];
            const double a = (30 * k.d - 150) * M_PI / 180;
            fr.at((p.x + 0.6 * p.r * std::sin(a)) * s, (p.y - 0.6 * p.r * std::cos(a)) * s, c);
            EXPECT_GT(c[0] + c[1] + c[2], 3 * 180) << "knob " << k.k;
            fr.at((p.x - 0.6 * p.r * std::sin(a)) * s, (p.y + 0.6 * p.r * std::cos(a)) * s, c);
            EXPECT_LT(c[0] + c[1] + c[2], 3 * 120) << "knob " << k.k;
        }
        // Meter bar of row 0 (50 %: green) only while the meters are live.
        fr.at((g.layout().barX + 5) * t, top + 42 * t, c);
        if (g.metersLive)
            EXPECT_TRUE(c[1] > 150 && c[0] < 120) << c[0] << " " << c[1];
        else
            EXPECT_LT(c[0] + c[1] + c[2], 80);
        // Both curves: the current one (0 dB, blue) and the dashed reference (-10 dB).
        const double y0 = top + (150 + 260 - 25 * 224 / 40.0) * t;
        fr.at(600 * t, y0, c);
        EXPECT_TRUE(c[2] > 200 && c[0] < 120) << c[0] << " " << c[1] << " " << c[2];
        const double yRef = top + (150 + 260 - 15 * 224 / 40.0) * t;
        int grey = 0;
        for (double x = 500; x < 540; x += 1) {
            fr.at(x * t, yRef, c);
            grey += c[0] > 110 && std::abs(c[0] - c[2]) < 30;
        }
        EXPECT_GT(grey, 10);
        const std::string name = std::string(Z60_ARTEFACT_DIR "/editor-frame-") +
                                 std::to_string(width) + (chB ? "-B" : "-A") + ".png";
        cairo_surface_write_to_png(fr.img, name.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(EditorAt, EditorFrame, ::testing::Values(1000, 1400, 2600));

TEST(EditorPanel, FaceplateTextsAreLegibleAndApartFromTheSmallestWidthUp) {
    // Ink at least this tall: the cap height of the smallest legible text.
    auto tooSmall = [](const std::vector<TextBox>& texts, double band) {
        std::vector<std::string> small;
        for (const TextBox& b : texts) {
            bool alnum = false;
            for (char ch : b.s) alnum |= std::isalnum(static_cast<unsigned char>(ch)) != 0;
            if (b.y1 <= band && alnum && b.y1 - b.y0 < 7)
                small.push_back(b.s + " " + std::to_string(b.y1 - b.y0) + " px");
        }
        return small;
    };
    for (int width : {1000, 1400, 2600}) {
        const double band = 260 * width / 1800.0;
        {
            Fake f;
            Gui g;
            bind(g, f, width);
            ASSERT_TRUE(g.decodePanel());
            const auto texts = frameTexts(g);
            EXPECT_GT(texts.size(), 150u);
            EXPECT_TRUE(tooSmall(texts, band).empty())
                << width << ": " << ::testing::PrintToString(tooSmall(texts, band));
            const auto bad = crowded(texts, 0, band, 2);
            EXPECT_TRUE(bad.empty()) << width << ": " << ::testing::PrintToString(bad);
        }
        // The pulled knobs' plates print their captions as large.
        Fake f;
        for (int q : {P_A_FAT, P_A_BRIGHT, P_B_FAT, P_B_BRIGHT}) f.P[q] = 1;
        f.P[P_CHANNEL] = 1;
        Gui g;
        bind(g, f, width);
        const auto texts = frameTexts(g);
        EXPECT_TRUE(tooSmall(texts, band).empty())
            << width << ": " << ::testing::PrintToString(tooSmall(texts, band));
    }
}

TEST(EditorPanel, ReadoutBoxSitsUnderItsControlAndHidesNoText) {
    for (int width : {1000, 2600}) {
        const double s = width / 1800.0, band = 260 * s;
        struct {
            int control;
            double x, y;  // a faceplate point over it
        } cases[] = {{0, 120, 136},      {5, 870, 136},          {11, 1502, 136}, {12, 1612, 136},
                     {C_PULL + 6, 974, 45}, {C_JACK_HIGH, 606, 136}, {C_CHANNEL, 540, 100}};
        for (auto c : cases) {
            Fake f;
            Gui g;
            bind(g, f, width);
            ASSERT_TRUE(g.decodePanel());
            g.onMotion(c.x * s, c.y * s);
            ASSERT_EQ(g.hover, c.control);
            const auto texts = frameTexts(g);
            ASSERT_FALSE(g.readout.empty());
            const TextBox* tip = nullptr;
            for (const TextBox& b : texts)
                if (b.s == g.readout) tip = &b;
            ASSERT_NE(tip, nullptr) << c.control;
            // Under the control, inside the window and the faceplate band.
            EXPECT_GT(tip->y0, c.y * s) << c.control;
            EXPECT_LT(tip->y1, band) << c.control;
            EXPECT_GE(tip->x0, 0);
            EXPECT_LE(tip->x1, width);
            EXPECT_TRUE(c.x * s >= tip->x0 - 60 && c.x * s <= tip->x1 + 60) << c.control;
            const auto bad = crowded(texts, 0, band, 2);
            EXPECT_TRUE(bad.empty()) << c.control << ": " << ::testing::PrintToString(bad);
        }
        // Dragging a strip knob lights its value line instead; no box.
        Fake f;
        Gui g;
        bind(g, f, width);
        g.onPress(1130 * width / 1200.0, band + 72 * width / 1200.0, 1, 0);
        size_t boxes = 0;
        for (const TextBox& b : frameTexts(g)) boxes += b.s == g.readout;
        EXPECT_EQ(boxes, 1u);  // the value line itself
    }
}

TEST(EditorPanel, FaceplateCacheIsMadeOncePerWidth) {
    Fake f;
    Gui g;
    bind(g, f, 1400);
    ASSERT_TRUE(g.decodePanel());
    { Frame a(g); }
    { Frame b(g); }
    EXPECT_EQ(g.cacheBuilds, 1);
    g.w = 1500;
    g.h = 779;
    { Frame c(g); }
    EXPECT_EQ(g.cacheBuilds, 2);
}

TEST(EditorPanel, HoverReadoutFollowsTheControl) {
    Fake f;
    Gui g;
    bind(g, f, 1800);
    g.onMotion(540, 100);
    { Frame a(g); }
    EXPECT_EQ(g.readout, "A/B: channel A (click to switch)");
    g.onPress(1020 * 1.5, 260 + 72 * 1.5, 1, 100);  // drag INPUT
    g.onMotion(0, 0);
    { Frame b(g); }
    EXPECT_EQ(g.readout.substr(0, 7), "5000 mV");
    g.onRelease(1);
    g.onLeave();
    { Frame c(g); }
    EXPECT_EQ(g.readout, "");
}

}  // namespace
