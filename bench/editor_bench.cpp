// Editor benchmarks: composing one whole frame (faceplate, strip, meters and
// plot with both curves) into an image the size of the window, and the frame
// signature the pump compares on every tick.
#include <benchmark/benchmark.h>

#include <cairo.h>

#include <cmath>
#include <string>
#include <vector>

#include "gui/gui.h"

namespace {

/// An editor of the given width bound to fixed parameter values, with live
/// meters and a pair of curves.
struct Bench {
    double P[27];
    z60gui::Gui g;

    explicit Bench(int width) {
        for (double& v : P) v = 5;
        for (int i : {4, 5, 12, 13, 17, 18, 25, 26}) P[i] = 0;
        P[6] = 1;
        P[14] = 2;
        P[19] = 100;
        P[20] = 1;
        P[21] = P[22] = P[23] = P[24] = 0;
        g.w = width;
        g.h = int(std::lround(width * 935.0 / 1800));
        g.getParam = [this](int i) { return P[i]; };
        g.statusText = [] { return std::string("CPU 12 % of one core \u00b7 2x oversampling \u00b7 48000 Hz"); };
        g.fetchCurves = [](std::vector<double>& c, std::vector<double>& r) {
            c.resize(120);
            r.resize(120);
            for (int i = 0; i < 120; ++i) {
                c[i] = 6 * std::sin(i * 0.05);
                r[i] = 4 * std::cos(i * 0.04);
            }
        };
        g.decodePanel();
        g.metersLive = true;
        for (int k = 0; k < 6; ++k) g.meter[k] = 0.1 * (k + 1);
        g.peakDb = -12;
    }
};

void BM_EditorFrame(benchmark::State& state) {
    Bench b(int(state.range(0)));
    cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, b.g.w, b.g.h);
    for (auto _ : state) {
        // Composed in a group and painted once, as a frame reaches the window.
        cairo_t* cr = cairo_create(img);
        cairo_push_group(cr);
        b.g.drawTo(cr);
        cairo_pop_group_to_source(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_flush(img);
    }
    cairo_surface_destroy(img);
}
BENCHMARK(BM_EditorFrame)->Arg(700)->Arg(1400)->Arg(2600)->Unit(benchmark::kMillisecond);

void BM_EditorSignature(benchmark::State& state) {
    Bench b(1400);
    for (auto _ : state) benchmark::DoNotOptimize(b.g.signature());
}
BENCHMARK(BM_EditorSignature)->Unit(benchmark::kMicrosecond);

}  // namespace
