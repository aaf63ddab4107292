#include "editor_cmd.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "../host/audio.h"
#include "../host/editor_host.h"
#include "../host/events.h"
#include "../host/host.h"
#include "demo.h"
#include "param_set.h"

namespace z60render {

namespace {

constexpr double RATE = 48000;
constexpr uint32_t BLOCK = 256;
// Demo audio run through the plug-in before a screenshot, so that its meters
// and input peak carry values.
constexpr double SCREENSHOT_AUDIO_SECONDS = 2.0;
// Timer ticks before a screenshot is taken.
constexpr int SCREENSHOT_TICKS = 6;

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

}  // namespace

int editorCommand(const Options& opt) {
    z60host::Library lib;
    std::string err;
    if (!lib.open(opt.plugin, &err)) {
        std::fprintf(stderr, "z60-render: %s\n", err.c_str());
        return 1;
    }
    z60host::Instance inst;
    if (!inst.create(lib, nullptr, &err)) {
        std::fprintf(stderr, "z60-render: %s\n", err.c_str());
        return 1;
    }
    auto* params = inst.ext<clap_plugin_params>(CLAP_EXT_PARAMS);
    if (!opt.sets.empty()) {
        z60host::EventList in;
        for (const ParamArg& a : opt.sets) {
            ParamValue v;
            if (!resolveParam(inst, a, &v, &err)) {
                std::fprintf(stderr, "z60-render: %s\n", err.c_str());
                return 2;
            }
            in.pushParam(0, v.id, v.value);
        }
        if (params && params->flush) params->flush(inst.plugin(), in.input(), nullptr);
    }
    if (!inst.activate(RATE, 1, BLOCK)) {
        std::fprintf(stderr, "z60-render: the plug-in could not be activated\n");
        return 1;
    }
    const clap_plugin* pl = inst.plugin();
    if (pl->start_processing) pl->start_processing(pl);
    DemoLoop loop;

    z60host::EditorWindow win;
    if (!opt.screenshot.empty()) {
        const int blocks = int(SCREENSHOT_AUDIO_SECONDS * RATE / BLOCK);
        for (int i = 0; i < blocks; ++i) loop.run(inst);
        if (!win.open(inst, opt.width, "Brevane Z60-Duo", &err)) {
            std::fprintf(stderr, "z60-render: %s\n", err.c_str());
            return 1;
        }
        for (int i = 0; i < SCREENSHOT_TICKS; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(33));
            inst.idle();
            inst.fireTimers();
        }
        const bool ok = win.savePng(opt.screenshot, &err);
        win.close();
        if (pl->stop_processing) pl->stop_processing(pl);
        if (!ok) {
            std::fprintf(stderr, "z60-render: %s\n", err.c_str());
            return 1;
        }
        std::printf("%s: %ux%u editor screenshot\n", opt.screenshot.c_str(), win.width(),
                    win.height());
        return 0;
    }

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
    while (win.handleEvents()) {
        inst.idle();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop.store(true);
    audio.join();
    win.close();
    if (pl->stop_processing) pl->stop_processing(pl);
    return 0;
}

}  // namespace z60render
