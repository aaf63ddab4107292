#include "editor_cmd.h"

#include <cairo.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "../host/audio.h"
#include "../host/editor_host.h"
#include "../host/host.h"
#include "../cli/demo.h"
#include "../cli/settings.h"
#include "../cli/temp_file.h"

namespace z60render {

namespace {

constexpr double RATE = 48000;
constexpr uint32_t BLOCK = 256;
// Demo audio run through the plug-in before a screenshot's window opens, so
// that its input peak carries a value; the demo goes on between the ticks.
constexpr double SCREENSHOT_AUDIO_SECONDS = 2.0;
// Timer ticks before a screenshot is taken, at the least.
constexpr int SCREENSHOT_TICKS = 6;
// The plug-in computes its response curves in the background once the editor
// is open; a screenshot waits for them this long at most (generous: on a busy
// machine under the sanitizers they take many seconds).
constexpr double SCREENSHOT_CURVE_WAIT_SECONDS = 120;
constexpr int TICK_MS = 33;

volatile std::sig_atomic_t g_interrupted = 0;

void onInterrupt(int) { g_interrupted = 1; }

/// Interrupting the program (Ctrl-C, SIGTERM, a closed terminal) closes the
/// editor as its window's close button does, so that its state is saved.
void closeOnInterrupt() {
    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

/// Runs a stretch of the demo (looping) through the plug-in; output discarded.
struct DemoLoop {
    std::vector<float> demo = demoGuitar(RATE);
    size_t pos = 0;
    z60host::AudioBlock block{2, 2, BLOCK};

    void run(const z60host::Instance& inst) {
        for (uint32_t i = 0; i < BLOCK; ++i) {
            const float s = demo[pos];
            pos = (pos + 1) % demo.size();
            block.in32[0][i] = s;
            block.in32[1][i] = s;
        }
        block.run(inst, BLOCK);
    }
};

/// True when the plot (the window's lower part, below the plot's legend)
/// shows the blue of the current-setting curve.
bool plotShowsCurves(cairo_surface_t* img) {
    const int w = cairo_image_surface_get_width(img), h = cairo_image_surface_get_height(img);
    const unsigned char* d = cairo_image_surface_get_data(img);
    const int stride = cairo_image_surface_get_stride(img);
    // The strip starts at 260/1800 of the width; the plot's graph 186 strip
    // units (1/1200 of the width) below that.
    const int y0 = int(w * (260.0 / 1800 + 186.0 / 1200));
    int hits = 0;
    for (int y = y0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t p = *reinterpret_cast<const uint32_t*>(d + size_t(y) * stride + x * 4);
            const int r = p >> 16 & 255, g = p >> 8 & 255, b = p & 255;
            hits += std::abs(r - 77) < 24 && std::abs(g - 163) < 24 && std::abs(b - 255) < 24;
        }
    return hits > w / 10;
}

/// Ticks the editor while the demo plays until the plot has its curves (or
/// the wait runs out), then writes the window into a PNG file.
int screenshot(const Options& opt, z60host::Instance& inst, DemoLoop& loop) {
    const int blocks = int(SCREENSHOT_AUDIO_SECONDS * RATE / BLOCK);
    for (int i = 0; i < blocks; ++i) loop.run(inst);
    z60host::EditorWindow win;
    std::string err;
    if (!win.open(inst, opt.width, "Brevane Z60-Duo", &err)) {
        std::fprintf(stderr, "z60-render: %s\n", err.c_str());
        return 1;
    }
    const int blocksPerTick = int(std::lround(TICK_MS * 1e-3 * RATE / BLOCK));
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration<double>(SCREENSHOT_CURVE_WAIT_SECONDS);
    bool curves = false;
    for (int tick = 1;; ++tick) {
        for (int i = 0; i < blocksPerTick; ++i) loop.run(inst);
        std::this_thread::sleep_for(std::chrono::milliseconds(TICK_MS));
        inst.idle();
        inst.fireTimers();
        if (tick < SCREENSHOT_TICKS || tick % 3) continue;
        cairo_surface_t* img = win.capture();
        curves = img && plotShowsCurves(img);
        if (img) cairo_surface_destroy(img);
        if (curves || std::chrono::steady_clock::now() > deadline) break;
    }
    if (!curves)
        std::fprintf(stderr, "z60-render: warning: the plot had no curves after %.0f s\n",
                     SCREENSHOT_CURVE_WAIT_SECONDS);
    const bool ok = win.savePng(opt.screenshot, &err);
    win.close();
    if (!ok) {
        std::fprintf(stderr, "z60-render: %s\n", err.c_str());
        return 1;
    }
    std::printf("%s: %ux%u editor screenshot\n", opt.screenshot.c_str(), win.width(), win.height());
    return 0;
}

}  // namespace

int editorCommand(const Options& opt) {
    std::string err, stateIn;
    // The state may be saved over the one loaded: that updates it.
    if (int status = checkFilesAndReadState({{"the state to load", opt.loadState, false},
                                             {"the screenshot", opt.screenshot, true}},
                                            opt, &stateIn, &err)) {
        std::fprintf(stderr, "z60-render: %s\n", err.c_str());
        return status;
    }
    z60host::Library lib;
    if (!lib.open(opt.plugin, &err)) {
        std::fprintf(stderr, "z60-render: %s\n", err.c_str());
        return 1;
    }
    z60host::Instance inst;
    if (!inst.create(lib, nullptr, &err)) {
        std::fprintf(stderr, "z60-render: %s\n", err.c_str());
        return 1;
    }
    // The saved state first, then the --set values, as for a render.
    if (const int status = applySettings(inst, opt, stateIn, &err)) {
        std::fprintf(stderr, "z60-render: %s\n", err.c_str());
        return status;
    }
    if (!inst.activate(RATE, 1, BLOCK)) {
        std::fprintf(stderr, "z60-render: the plug-in could not be activated\n");
        return 1;
    }
    const clap_plugin* pl = inst.plugin();
    if (pl->start_processing) pl->start_processing(pl);
    DemoLoop loop;

    if (!opt.screenshot.empty()) {
        const int status = screenshot(opt, inst, loop);
        if (pl->stop_processing) pl->stop_processing(pl);
        return status;
    }

    closeOnInterrupt();  // from before the window shows: an early interrupt saves too
    z60host::EditorWindow win;
    if (!win.open(inst, opt.width, "Brevane Z60-Duo Guitar Amp", &err)) {
        std::fprintf(stderr, "z60-render: %s\n", err.c_str());
        return 1;
    }
    // The demo runs through the plug-in on an audio thread of its own at
    // real-time pace, without sound, so that the meters move.
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        auto next = std::chrono::steady_clock::now();
        const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(BLOCK / RATE));
        while (!stop.load()) {
            loop.run(inst);
            next += period;
            std::this_thread::sleep_until(next);
        }
    });
    while (!g_interrupted && win.handleEvents()) {
        inst.idle();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop.store(true);
    audio.join();
    win.close();
    if (pl->stop_processing) pl->stop_processing(pl);
    // Saved on close, so the state holds what was changed in the editor.
    if (!opt.saveState.empty()) {
        removeTempFilesOnInterrupt();
        if (!saveStateFile(inst, opt.saveState, &err)) {
            std::fprintf(stderr, "z60-render: %s\n", err.c_str());
            return 1;
        }
    }
    return 0;
}

}  // namespace z60render
