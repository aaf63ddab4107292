// The CLAP GUI extension and the timer tick: the editor record's creation
// with its callbacks into the instance, its child window in the host's
// window, size, show and hide, teardown, and the 33 ms tick that copies the
// plug-in's state into the editor. The editor itself (src/gui) knows
// nothing of CLAP or of the instance record.
#include "plugin/clap_shell.h"
#include "plugin/editor.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "gui/gui.h"
#include "gui/qfx.h"
#include "plugin/curves.h"
#include "plugin/gui_queue.h"
#include "plugin/plugin.h"
#include "plugin/preset.h"

namespace {

const clap_host_timer_support* hostTimers(const Plugin* p) {
    if (!p->host || !p->host->get_extension) return nullptr;
    auto* t = static_cast<const clap_host_timer_support*>(
        p->host->get_extension(p->host, CLAP_EXT_TIMER_SUPPORT));
    return t && t->register_timer && t->unregister_timer ? t : nullptr;
}

void unregisterTimer(Plugin* p) {
    const clap_host_timer_support* t = hostTimers(p);
    if (t && p->timerId != UINT32_MAX) {
        t->unregister_timer(p->host, p->timerId);
        p->timerId = UINT32_MAX;
    }
}

/// Closes an editor gesture that is still open (a drag cut short).
void endOpenGesture(Plugin* p) {
    const int id = p->gestureParam;
    if (id < 0 || id >= N_PARAMS) return;
    p->gestureParam = -1;
    queueGuiEvent(p, id, 0, Plugin::GuiEvKind::GestureEnd);
    requestFlush(p);
}

/// Deletes the editor record and its window; the display stays open.
void dropEditor(Plugin* p) {
    std::lock_guard<std::recursive_mutex> lock(p->guiM);
    delete p->gui;  // destroys the surfaces and the window
    p->gui = nullptr;
    if (p->display) XSync(p->display, False);
}

z60gui::Gui* newEditor(Plugin* p) {
    auto* g = new z60gui::Gui;
    g->paramDefault = [](int i) { return i >= 0 && i < N_PARAMS ? PD[i].def : 0.0; };
    g->getParam = [p](int i) { return i >= 0 && i < N_PARAMS ? p->param[i].load() : 0.0; };
    g->setParam = [p](int i, double v) { setParam(p, i, v); };
    g->statusText = [p] { return p->statusLine; };
    g->gesture = [p](int i, bool begin) { gesture(p, i, begin); };
    g->resetPeak = [p] { resetPeak(p); };
    g->fetchCurves = [p](std::vector<double>& cur, std::vector<double>& ref) { curves(p, cur, ref); };
    g->presetText = [p] {
        if (!p->presetKnown) return std::string("No preset");
        return presetModified(p) ? p->presetName + " (modified)" : p->presetName;
    };
    g->stepPreset = [p](int step) { stepPreset(p, step); };
    return g;
}

bool g_supported(const clap_plugin*, const char* api, bool floating) {
    return api && !std::strcmp(api, CLAP_WINDOW_API_X11) && !floating;
}

bool g_preferred(const clap_plugin*, const char** api, bool* floating) {
    if (api) *api = CLAP_WINDOW_API_X11;
    if (floating) *floating = false;
    return true;
}

bool g_create(const clap_plugin* plugin, const char* api, bool floating) {
    if (!g_supported(plugin, api, floating)) return false;
    Plugin* p = self(plugin);
    qfx::Guard guard;
    {
        std::lock_guard<std::recursive_mutex> lock(p->guiM);
        if (!p->display) {
            p->display = qfx::openDisplay();
            if (!p->display) return false;
        }
        if (!p->gui) p->gui = newEditor(p);
        p->editorH = z60gui::EDITOR_RATIO_H * p->editorW / z60gui::EDITOR_RATIO_W;
    }
    const clap_host_timer_support* t = hostTimers(p);
    if (t && p->timerId == UINT32_MAX) {
        clap_id id = CLAP_INVALID_ID;
        if (t->register_timer(p->host, 33, &id)) p->timerId = id;
    }
    return true;
}

void g_destroy(const clap_plugin* plugin) {
    Plugin* p = self(plugin);
    qfx::Guard guard;
    endOpenGesture(p);
    unregisterTimer(p);
    dropEditor(p);
}

bool g_set_scale(const clap_plugin*, double) { return false; }

bool g_get_size(const clap_plugin* plugin, uint32_t* width, uint32_t* height) {
    Plugin* p = self(plugin);
    if (width) *width = uint32_t(std::lround(p->editorW));
    if (height) *height = uint32_t(std::lround(p->editorH));
    return true;
}

bool g_can_resize(const clap_plugin*) { return true; }

bool g_resize_hints(const clap_plugin*, clap_gui_resize_hints* h) {
    if (!h) return false;
    h->can_resize_horizontally = true;
    h->can_resize_vertically = true;
    h->preserve_aspect_ratio = true;
    h->aspect_ratio_width = uint32_t(z60gui::EDITOR_RATIO_W);
    h->aspect_ratio_height = uint32_t(z60gui::EDITOR_RATIO_H);
    return true;
}

bool g_adjust_size(const clap_plugin*, uint32_t* width, uint32_t* height) {
    if (!width || !height) return false;
    *width = std::clamp(*width, z60gui::MIN_WIDTH, z60gui::MAX_WIDTH);
    *height = uint32_t(std::lround(*width * z60gui::EDITOR_RATIO_H / z60gui::EDITOR_RATIO_W));
    return true;
}

bool g_set_size(const clap_plugin* plugin, uint32_t width, uint32_t height) {
    Plugin* p = self(plugin);
    qfx::Guard guard;
    std::lock_guard<std::recursive_mutex> lock(p->guiM);
    p->editorW = width;
    p->editorH = height;
    if (p->gui) p->gui->resize(int(width), int(height));
    return true;
}

bool g_set_parent(const clap_plugin* plugin, const clap_window* window) {
    Plugin* p = self(plugin);
    qfx::Guard guard;
    std::lock_guard<std::recursive_mutex> lock(p->guiM);
    z60gui::Gui* g = p->gui;
    if (!g) return false;
    if (g->win) g->dropWindow();
    if (!p->display) return false;
    g->w = int(std::lround(p->editorW));
    g->h = int(std::lround(p->editorH));
    return g->openWindow(p->display, window ? window->x11 : 0);
}

bool g_set_transient(const clap_plugin*, const clap_window*) { return false; }

void g_suggest_title(const clap_plugin*, const char*) {}

bool g_show(const clap_plugin* plugin) {
    Plugin* p = self(plugin);
    qfx::Guard guard;
    std::lock_guard<std::recursive_mutex> lock(p->guiM);
    if (!p->gui) return false;
    p->gui->show();
    return true;
}

bool g_hide(const clap_plugin* plugin) {
    Plugin* p = self(plugin);
    qfx::Guard guard;
    std::lock_guard<std::recursive_mutex> lock(p->guiM);
    if (!p->gui) return false;
    p->gui->hide();
    return true;
}

/// Rebuilds the status line; publishes it when the tail changed or every 15 ticks.
void updateStatus(Plugin* p) {
    char b[160];
    std::snprintf(b, sizeof b, "CPU %.0f %% of one core \u00b7 %dx oversampling \u00b7 %.0f Hz%s",
                  p->cpuLoad.load() * 100, int(p->osFactor.load()), p->sampleRate,
                  p->idle.load() ? " \u00b7 idle (silent input)" : "");
    const std::string line = b;
    const size_t sep = line.find(" \u00b7 ");
    const std::string tail = sep == std::string::npos ? std::string() : line.substr(sep);
    ++p->statusCount;
    if (p->statusCount > 14 || tail != p->statusTail || p->statusLine.empty()) {
        p->statusCount = 0;
        p->statusTail = tail;
        p->statusLine = line;
    }
}

}  // namespace

void on_timer(const clap_plugin* plugin, clap_id) {
    Plugin* p = self(plugin);
    qfx::Guard guard;
    std::unique_lock<std::recursive_mutex> lock(p->guiM, std::try_to_lock);
    if (!lock.owns_lock()) return;
    z60gui::Gui* g = p->gui;
    if (!g) return;
    try {
        {
            std::unique_lock<std::recursive_mutex> again(p->guiM, std::try_to_lock);
            const double peak = p->inPeak.load();
            g->peakDb = peak > 0 ? 20 * std::log10(peak) : -999;
            // New curves are ready, or the instance runs at another rate
            // than the curves shown were asked for.
            const bool rateMoved = p->sampleRate != p->plotAskedRate;
            if (p->plot.fresh.exchange(false) || rateMoved) {
                // The curves are not part of the signature: without a forced
                // frame a quiet editor would never fetch the finished curves.
                p->plotAskedRate = p->sampleRate;
                g->plotKey.clear();
                g->lastSig.clear();
            }
            updateStatus(p);
            g->metersLive = p->active.load() && !p->idle.load();
            const int f = p->osFactor.load();
            g->osRunning = f == 1 ? 0 : (f == 2 ? 1 : 2);
            for (int k = 0; k < 6; ++k) g->meter[k] = std::max(g->meter[k] * 0.85, p->levels[k].load());
        }
        g->pump();
    } catch (...) {
        // A failed tick is dropped; the next one starts afresh.
    }
}

void closeEditor(Plugin* p) {
    qfx::Guard guard;
    std::lock_guard<std::recursive_mutex> lock(p->guiM);
    delete p->gui;
    p->gui = nullptr;
    if (p->display) {
        qfx::closeDisplay(p->display);
        p->display = nullptr;
    }
}

const clap_plugin_gui EXT_GUI = {
    g_supported,  g_preferred,     g_create,       g_destroy,    g_set_scale,
    g_get_size,   g_can_resize,    g_resize_hints, g_adjust_size, g_set_size,
    g_set_parent, g_set_transient, g_suggest_title, g_show,       g_hide,
};

const clap_plugin_timer_support EXT_TIMER = {on_timer};
