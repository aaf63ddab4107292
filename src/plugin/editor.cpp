// The instance's editor glue: the editor record with its callbacks into the
// instance, its child window, size, show and hide, the tick that copies the
// plug-in's state into it, and teardown. The editor itself (src/gui) knows
// nothing of the instance record, and this glue nothing of the plug-in
// format: the opener's EditorEdits take the edits to the host.
#include "plugin/editor.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "gui/gui.h"
#include "gui/qfx.h"
#include "plugin/curves.h"
#include "plugin/plugin.h"
#include "plugin/preset.h"

namespace {

// A drag's start or end from the editor: the end of another drag still
// open comes first, an end of no open drag is dropped.
void editGesture(Plugin* p, int id, bool begin) {
    if (id < 0 || id >= N_PARAMS) return;
    const EditorEdits& e = p->edits;
    if (begin) {
        const int open = p->editorGesture;
        p->editorGesture = id;
        if (open >= 0 && e.gesture) e.gesture(e.ctx, open, false);
    } else {
        if (id != p->editorGesture) return;
        p->editorGesture = -1;
    }
    if (e.gesture) e.gesture(e.ctx, id, begin);
}

void editValue(Plugin* p, int id, double value) {
    if (id < 0 || id >= N_PARAMS) return;
    const EditorEdits& e = p->edits;
    if (e.setValue) e.setValue(e.ctx, id, std::max(std::min(value, PD[id].max), PD[id].min));
}

void editPreset(Plugin* p, int step) {
    const EditorEdits& e = p->edits;
    if (e.stepPreset)
        e.stepPreset(e.ctx, step);
    else
        stepPreset(p, step);
}

/// Closes an editor gesture that is still open (a drag cut short).
void endOpenGesture(Plugin* p) {
    const int id = p->editorGesture;
    if (id >= 0) editGesture(p, id, false);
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
    g->setParam = [p](int i, double v) { editValue(p, i, v); };
    g->statusText = [p] { return p->statusLine; };
    g->gesture = [p](int i, bool begin) { editGesture(p, i, begin); };
    g->resetPeak = [p] { resetPeak(p); };
    g->fetchCurves = [p](std::vector<double>& cur, std::vector<double>& ref) { curves(p, cur, ref); };
    g->presetText = [p] {
        if (!p->presetKnown) return std::string("No preset");
        return presetModified(p) ? p->presetName + " (modified)" : p->presetName;
    };
    g->stepPreset = [p](int step) { editPreset(p, step); };
    return g;
}

}  // namespace

void updateStatus(const Plugin* p, std::string& line, std::string& tail, int32_t& count) {
    char b[160];
    std::snprintf(b, sizeof b, "CPU %.0f %% of one core \u00b7 %dx oversampling \u00b7 %.0f Hz%s",
                  p->cpuLoad.load() * 100, int(p->osFactor.load()), p->sampleRate,
                  p->idle.load() ? " \u00b7 idle (silent input)" : "");
    std::string now = b;
    const size_t sep = now.find(" \u00b7 ");
    std::string nowTail = sep == std::string::npos ? std::string() : now.substr(sep);
    ++count;
    if (count > 14 || nowTail != tail || line.empty()) {
        count = 0;
        tail = std::move(nowTail);
        line = std::move(now);
    }
}

void feedEditor(z60gui::Gui* g, const Plugin* p, PlotJob& plot, double& plotAskedRate) {
    const double peak = p->inPeak.load();
    g->peakDb = peak > 0 ? 20 * std::log10(peak) : -999;
    // New curves are ready, or the instance runs at another rate than the
    // curves shown were asked for.
    const bool rateMoved = p->sampleRate != plotAskedRate;
    if (plot.fresh.exchange(false) || rateMoved) {
        // The curves are not part of the signature: without a forced frame
        // a quiet editor would never fetch the finished curves.
        plotAskedRate = p->sampleRate;
        g->plotKey.clear();
        g->lastSig.clear();
    }
    g->metersLive = p->active.load() && !p->idle.load();
    const int f = p->osFactor.load();
    g->osRunning = f == 1 ? 0 : (f == 2 ? 1 : 2);
    for (int k = 0; k < 6; ++k) g->meter[k] = std::max(g->meter[k] * 0.85, p->levels[k].load());
}

EditorEdits queuedEdits(Plugin* p) {
    EditorEdits e;
    e.ctx = p;
    e.setValue = [](void* c, int id, double v) { setParam(static_cast<Plugin*>(c), id, v); };
    e.gesture = [](void* c, int id, bool begin) { gesture(static_cast<Plugin*>(c), id, begin); };
    return e;
}

bool editorCreate(Plugin* p, const EditorEdits& edits) {
    qfx::Guard guard;
    std::lock_guard<std::recursive_mutex> lock(p->guiM);
    if (!p->display) {
        p->display = qfx::openDisplay();
        if (!p->display) return false;
    }
    p->edits = edits;
    if (!p->gui) p->gui = newEditor(p);
    p->editorH = z60gui::EDITOR_RATIO_H * p->editorW / z60gui::EDITOR_RATIO_W;
    return true;
}

bool editorSetParent(Plugin* p, unsigned long parent) {
    qfx::Guard guard;
    std::lock_guard<std::recursive_mutex> lock(p->guiM);
    z60gui::Gui* g = p->gui;
    if (!g) return false;
    if (g->win) g->dropWindow();
    if (!p->display) return false;
    g->w = int(std::lround(p->editorW));
    g->h = int(std::lround(p->editorH));
    return g->openWindow(p->display, parent);
}

void editorSize(const Plugin* p, uint32_t* width, uint32_t* height) {
    if (width) *width = uint32_t(std::lround(p->editorW));
    if (height) *height = uint32_t(std::lround(p->editorH));
}

void editorAdjustSize(uint32_t* width, uint32_t* height) {
    *width = std::clamp(*width, z60gui::MIN_WIDTH, z60gui::MAX_WIDTH);
    *height = uint32_t(std::lround(*width * z60gui::EDITOR_RATIO_H / z60gui::EDITOR_RATIO_W));
}

void editorRatio(uint32_t* width, uint32_t* height) {
    *width = uint32_t(z60gui::EDITOR_RATIO_W);
    *height = uint32_t(z60gui::EDITOR_RATIO_H);
}

void editorSetSize(Plugin* p, uint32_t width, uint32_t height) {
    qfx::Guard guard;
    std::lock_guard<std::recursive_mutex> lock(p->guiM);
    p->editorW = width;
    p->editorH = height;
    if (p->gui) p->gui->resize(int(width), int(height));
}

bool editorShow(Plugin* p) {
    qfx::Guard guard;
    std::lock_guard<std::recursive_mutex> lock(p->guiM);
    if (!p->gui) return false;
    p->gui->show();
    return true;
}

bool editorHide(Plugin* p) {
    qfx::Guard guard;
    std::lock_guard<std::recursive_mutex> lock(p->guiM);
    if (!p->gui) return false;
    p->gui->hide();
    return true;
}

void editorTick(Plugin* p) {
    qfx::Guard guard;
    std::unique_lock<std::recursive_mutex> lock(p->guiM, std::try_to_lock);
    if (!lock.owns_lock()) return;
    z60gui::Gui* g = p->gui;
    if (!g) return;
    try {
        {
            std::unique_lock<std::recursive_mutex> again(p->guiM, std::try_to_lock);
            feedEditor(g, p, p->plot, p->plotAskedRate);
            updateStatus(p, p->statusLine, p->statusTail, p->statusCount);
        }
        g->pump();
    } catch (...) {
        // A failed tick is dropped; the next one starts afresh.
    }
}

void editorDestroy(Plugin* p) {
    qfx::Guard guard;
    endOpenGesture(p);
    dropEditor(p);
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

void editorStopCurves(Plugin* p) {
    stopPlotJob(p->plot);
    {
        std::lock_guard<std::mutex> lock(p->plot.m);
        p->plot.wanted = false;
        p->plot.asked = false;  // the next request computes again
    }
    p->plot.abort.store(false);
}
