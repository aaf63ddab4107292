// Editor benchmarks: composing one whole frame (faceplate, strip, meters and
// plot with both curves) into an image the size of the window, the frame
// signature the pump compares on every tick, and the main thread's frame
// while an EQ knob is dragged and the plot job recomputes the curves (and
// the job's own time per pair of curves).
#include <benchmark/benchmark.h>

#include <cairo.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "amp/param_ids.h"
#include "amp/response.h"
#include "gui/gui.h"
#include "plugin/new_amp.h"
#include "plugin/plot_job.h"

namespace {

/// An editor of the given width bound to fixed parameter values, with live
/// meters and a pair of curves.
struct Bench {
    double P[N_PARAMS];
    z60gui::Gui g;

    explicit Bench(int width) {
        for (double& v : P) v = 5;
        for (int i : {P_A_FAT, P_A_BRIGHT, P_B_FAT, P_B_BRIGHT, P_INPUT_JACK, P_POWER_AMP,
                      P_INPUT_REF, P_SPEAKER})
            P[i] = 0;
        P[P_CHANNEL] = 1;
        P[P_EQ_LEVEL] = 2;
        P[P_INSTRUMENT_LEVEL] = 100;
        P[P_OVERSAMPLING] = 1;
        P[P_OUTPUT_LEVEL] = P[P_POT_TAPER] = P[P_REVERB] = P[P_TANK_NONLIN] = 0;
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

// One frame into img: composed in a group and painted once, as a frame
// reaches the window.
void drawFrame(z60gui::Gui& g, cairo_surface_t* img) {
    cairo_t* cr = cairo_create(img);
    cairo_push_group(cr);
    g.drawTo(cr);
    cairo_pop_group_to_source(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(img);
}

void BM_EditorFrame(benchmark::State& state) {
    Bench b(int(state.range(0)));
    cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, b.g.w, b.g.h);
    for (auto _ : state) {
        drawFrame(b.g, img);
    }
    cairo_surface_destroy(img);
}
BENCHMARK(BM_EditorFrame)->Arg(700)->Arg(1400)->Arg(2600)->Unit(benchmark::kMillisecond);

/// The editor bound to a plot job as the plug-in binds it, at 48 kHz: a
/// fetch posts the values and takes the finished curves; the finished
/// computation clears the fetch key as the timer tick does.
struct LiveCurves {
    static constexpr double RATE = 48000;
    Bench b{1400};
    PlotJob job;
    long finished = 0;  // computations the frames saw end
    cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, b.g.w, b.g.h);

    LiveCurves() {
        b.g.fetchCurves = [this](std::vector<double>& c, std::vector<double>& r) {
            PlotRequest q;
            for (int i = 0; i < N_PARAMS; ++i) q.values[i] = b.P[i];
            q.rate = RATE;
            requestCurves(job, q);
            takeCurves(job, RATE, c, r);
        };
        // The first curves (the plot amplifier's build included) before timing.
        while (b.g.curCurve.empty()) {
            frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~LiveCurves() { cairo_surface_destroy(img); }

    void frame() {
        if (job.fresh.exchange(false)) {
            ++finished;
            b.g.plotKey.clear();
        }
        drawFrame(b.g, img);
    }
};

// Main-thread time of a frame while the EQ level knob is dragged: every
// frame moves it and fetches (the editor's 0.1 s spacing of fetches is
// lifted, so each frame hands new values to the job); the job computes on
// its own thread meanwhile. "curves" counts the pairs it finished.
void BM_EditorFrameDraggingEqKnob(benchmark::State& state) {
    LiveCurves live;
    live.finished = 0;
    int step = 0;
    for (auto _ : state) {
        live.b.P[P_EQ_LEVEL] = -5 + (step++ % 100) * 0.1;
        live.b.g.plotTime = 0;
        live.frame();
    }
    state.counters["curves"] = benchmark::Counter(double(live.finished));
}
BENCHMARK(BM_EditorFrameDraggingEqKnob)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same editor when nothing changes: the frame neither fetches nor waits.
void BM_EditorFrameIdle(benchmark::State& state) {
    LiveCurves live;
    for (auto _ : state) live.frame();
}
BENCHMARK(BM_EditorFrameIdle)->Unit(benchmark::kMillisecond)->UseRealTime();

// The job's work for one pair of curves (what the main thread used to wait
// for): two settings applied to the plot amplifier and 242 responses, at 2x.
void BM_CurvesComputed(benchmark::State& state) {
    std::unique_ptr<z60::Amp> amp(newAmp(48000, 2, nullptr));
    Bench b(1400);
    std::vector<double> c, r;
    int step = 0;
    for (auto _ : state) {
        b.P[P_EQ_LEVEL] = -5 + (step++ % 100) * 0.1;
        z60::responseCurves(*amp, b.P, c, r);
    }
}
BENCHMARK(BM_CurvesComputed)->Unit(benchmark::kMillisecond);

void BM_EditorSignature(benchmark::State& state) {
    Bench b(1400);
    for (auto _ : state) benchmark::DoNotOptimize(b.g.signature());
}
BENCHMARK(BM_EditorSignature)->Unit(benchmark::kMicrosecond);

}  // namespace
