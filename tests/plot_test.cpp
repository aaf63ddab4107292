// The editor's response plot: which parameter changes fetch new curves, and
// a reference curve that lies on the current one stays visible.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "gui/gui.h"
#include "plugin/params.h"

namespace {

using namespace z60gui;

/// An editor bound to fixed parameter values and to curves the test sets.
struct PlotFixture {
    double P[N_PARAMS];
    std::vector<double> cur, ref;
    int fetches = 0;
    Gui g;

    explicit PlotFixture(int width = 1400) {
        for (double& v : P) v = 5;  // knobs mid-way
        for (int i : {P_A_FAT, P_A_BRIGHT, P_CHANNEL, P_B_FAT, P_B_BRIGHT, P_EQ_LEVEL, P_INPUT_JACK,
                      P_OUTPUT_LEVEL, P_POT_TAPER, P_REVERB, P_INPUT_REF, P_SPEAKER})
            P[i] = 0;
        P[P_POWER_AMP] = 1;
        P[P_INSTRUMENT_LEVEL] = 100;
        P[P_OVERSAMPLING] = 1;
        g.w = width;
        g.h = int(std::lround(width * 935.0 / 1800));
        g.getParam = [this](int i) { return P[i]; };
        g.setParam = [](int, double) {};
        g.gesture = [](int, bool) {};
        g.resetPeak = [] {};
        g.statusText = [] { return std::string("CPU 3 % of one core"); };
        g.fetchCurves = [this](std::vector<double>& c, std::vector<double>& r) {
            ++fetches;
            c = cur;
            r = ref;
        };
    }

    /// The whole frame's pixels (0xRRGGBB).
    std::vector<uint32_t> frame() {
        g.decodePanel();
        cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, g.w, g.h);
        cairo_t* cr = cairo_create(img);
        g.drawTo(cr);
        cairo_destroy(cr);
        cairo_surface_flush(img);
        const unsigned char* d = cairo_image_surface_get_data(img);
        const int stride = cairo_image_surface_get_stride(img);
        std::vector<uint32_t> px;
        for (int y = 0; y < g.h; ++y)
            for (int x = 0; x < g.w; ++x)
                px.push_back(*reinterpret_cast<const uint32_t*>(d + size_t(y) * stride + x * 4) &
                             0xFFFFFF);
        cairo_surface_destroy(img);
        return px;
    }
};

TEST(Plot, OnlyParametersThatShapeTheCurvesFetchThem) {
    struct Case {
        const char* name;
        int id;
        double value;
        bool fetches;
    };
    const Case cases[] = {
        {"tank nonlinearity", P_TANK_NONLIN, 0, false},
        {"input reference", P_INPUT_REF, 1, false},
        {"output level", P_OUTPUT_LEVEL, -6, false},
        {"instrument level", P_INSTRUMENT_LEVEL, 400, false},
        {"power amp", P_POWER_AMP, 0, false},
        {"oversampling", P_OVERSAMPLING, 2, true},
        {"EQ level", P_EQ_LEVEL, 2, true},
        {"speaker", P_SPEAKER, 1, true},
    };
    for (const Case& c : cases) {
        PlotFixture f;
        f.cur.assign(120, 0);
        f.ref.assign(120, 0);
        f.g.updateCurves(f.P);
        ASSERT_EQ(f.fetches, 1);
        f.P[c.id] = c.value;
        f.g.plotTime = 0;  // no hold-back: only the key decides
        f.g.updateCurves(f.P);
        EXPECT_EQ(f.fetches, c.fetches ? 2 : 1) << c.name;
    }
}

TEST(Plot, ReferenceOnTheCurrentCurveStaysVisible) {
    // The frame with a reference that coincides with the current curve
    // against the frame without a reference: the reference's grey dashes
    // must show along the curve, not hide under it.
    auto grey = [](uint32_t p) {
        return std::abs(int(p >> 16 & 255) - 141) < 8 && std::abs(int(p >> 8 & 255) - 145) < 8 &&
               std::abs(int(p & 255) - 154) < 8;
    };
    std::vector<double> curve;
    for (int i = 0; i < 120; ++i) curve.push_back(6 * std::sin(i * 0.05));
    PlotFixture same, none;
    same.cur = same.ref = none.cur = curve;
    const std::vector<uint32_t> a = same.frame(), b = none.frame();
    ASSERT_EQ(a.size(), b.size());
    long dashes = 0;
    for (size_t i = 0; i < a.size(); ++i) dashes += a[i] != b[i] && grey(a[i]);
    // The curve runs across the plot's full width; its dashes cover more
    // than half of it.
    EXPECT_GT(dashes, same.g.w / 2);
}

TEST(Plot, FrequenciesWhereNothingIsHeardLeaveTheRangeAlone) {
    // At a low host rate the top of the grid lies beyond the Nyquist
    // frequency and sits on the curves' floor; the plot keeps the range the
    // rest of the curve needs and changes only where the curve ends.
    std::vector<double> heard, floored;
    for (int i = 0; i < 120; ++i) heard.push_back(4 * std::sin(i * 0.05));
    floored = heard;
    for (int i = 110; i < 120; ++i) {
        heard[i] = -20;
        floored[i] = -240;
    }
    PlotFixture a, b;
    a.cur = a.ref = heard;
    b.cur = b.ref = floored;
    const std::vector<uint32_t> fa = a.frame(), fb = b.frame();
    long differ = 0;
    for (size_t i = 0; i < fa.size(); ++i) differ += fa[i] != fb[i];
    EXPECT_LT(differ, long(fa.size()) / 100);
}

}  // namespace
