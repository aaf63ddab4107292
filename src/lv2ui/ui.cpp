// The LV2 editor's descriptor and callbacks: instantiate (the panel editor
// in the host's window, or the notice without an instance), port events,
// the idle callback that runs the editor's tick at its own period, the
// resize interface, and cleanup.
#include "lv2ui/ui.h"

#include <X11/Xlib.h>
#include <lv2/instance-access/instance-access.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "gui/qfx.h"
#include "lv2ui/notice.h"
#include "plugin/curves.h"
#include "plugin/plugin.h"
#include "plugin/preset.h"

namespace z60lv2ui {

namespace {

bool validId(int id) { return id >= 0 && id < N_PARAMS; }

void writePort(Ui* ui, int id, double value) {
    // The port carries a float, so the host receives the value rounded to single precision while
    // ui->shown keeps the double.
    if (!ui->write) return;
    const float f = float(value);
    ui->write(ui->controller, LV2_PORT_PARAM0 + uint32_t(id), sizeof f, 0, &f);
}

void touchPort(Ui* ui, int id, bool grabbed) {
    // Touch is an optional host feature: without it edits still reach the port, only unmarked.
    if (ui->touch && ui->touch->touch)
        ui->touch->touch(ui->touch->handle, LV2_PORT_PARAM0 + uint32_t(id), grabbed);
}

// Takes the editor size nearest to the asked one that the editor accepts.
void setSize(Ui* ui, int width, int height) {
    // A negative size becomes 0 before the conversion, since -1 would turn into 4294967295.
    uint32_t w = uint32_t(std::max(width, 0)), h = uint32_t(std::max(height, 0));
    editorAdjustSize(&w, &h);
    ui->width = int(w);
    ui->height = int(h);
}

void tellHostSize(Ui* ui) {
    if (ui->hostResize && ui->hostResize->ui_resize)
        ui->hostResize->ui_resize(ui->hostResize->handle, ui->width, ui->height);
}

// Port values are single floats: a preset's values match when they do as floats.
bool sameAsPreset(const double* shown, const double* values) {
    // A preset's 0.1 comes back from a port as about 0.1000000015: different as a double, equal
    // once both are floats.
    for (int id = 0; id < N_PARAMS; ++id)
        if (float(shown[id]) != float(values[id])) return false;
    return true;
}

// With no preset shown, or the one shown changed, the factory preset the
// host's values now match (a preset the host loaded) becomes the one shown.
void notePreset(Ui* ui) {
    // A preset that still matches stays, even if an earlier one holds equal values. When the
    // search below finds none, the index stays too, which is how presetText comes to say
    // "(modified)".
    if (ui->preset.index >= 0 && sameAsPreset(ui->shown, ui->preset.values)) return;
    for (int i = 0; i < factoryPresetCount(); ++i) {
        const Preset& f = factoryPreset(i);
        if (sameAsPreset(ui->shown, f.values.param)) {
            ui->preset.index = i;
            std::copy(f.values.param, f.values.param + N_PARAMS, ui->preset.values);
            return;
        }
    }
}

std::string presetText(const Ui* ui) {
    if (ui->preset.index < 0 || ui->preset.index >= factoryPresetCount()) return "No preset";
    const std::string& name = factoryPreset(ui->preset.index).name;
    return sameAsPreset(ui->shown, ui->preset.values) ? name : name + " (modified)";
}

// Sends the values of the factory preset step places after the one shown
// (wrapping; from none, the first or the last), each changed one as an edit.
void stepPreset(Ui* ui, int step) {
    const int n = factoryPresetCount();
    if (n == 0) return;
    // The second remainder keeps a backward step in range: with n = 5, index 0 and step -1, (-1 %
    // 5 + 5) % 5 gives 4.
    const int i = ui->preset.index < 0 ? (step >= 0 ? 0 : n - 1)
                                       : ((ui->preset.index + step) % n + n) % n;
    const Preset& f = factoryPreset(i);
    // edit updates ui->shown at once, so the preset reads as unmodified without waiting for the
    // host to send the values back.
    for (int id = 0; id < N_PARAMS; ++id) edit(ui, id, f.values.param[id]);
    // Set here and not left to notePreset, which would take the first of several presets with
    // equal values.
    ui->preset.index = i;
    std::copy(f.values.param, f.values.param + N_PARAMS, ui->preset.values);
}

// The curves of the values shown at the instance's rate, from this module's
// plot job; none while it computes the first.
void fetchCurves(Ui* ui, std::vector<double>& current, std::vector<double>& reference) {
    PlotRequest r;
    std::copy(ui->shown, ui->shown + N_PARAMS, r.values);
    r.rate = ui->inst->sampleRate;
    curvesFor(ui->plot, r, current, reference);
}

// The callbacks hold the bare Ui pointer, so the editor must go before the Ui does. The caller
// owns the result; destroy deletes it.
z60gui::Gui* newEditor(Ui* ui) {
    auto* g = new z60gui::Gui;
    g->paramDefault = [](int i) { return validId(i) ? PD[i].def : 0.0; };
    g->getParam = [ui](int i) { return validId(i) ? ui->shown[i] : 0.0; };
    g->setParam = [ui](int i, double v) { edit(ui, i, v); };
    g->gesture = [ui](int i, bool begin) { touchParam(ui, i, begin); };
    g->statusText = [ui] { return ui->statusLine; };
    g->resetPeak = [ui] { resetPeak(ui->inst); };
    g->fetchCurves = [ui](std::vector<double>& cur, std::vector<double>& ref) {
        fetchCurves(ui, cur, ref);
    };
    g->presetText = [ui] { return presetText(ui); };
    g->stepPreset = [ui](int step) { stepPreset(ui, step); };
    return g;
}

const LV2_Feature* feature(const LV2_Feature* const* features, const char* uri) {
    for (const LV2_Feature* const* f = features; f && *f; ++f)
        if ((*f)->URI && !std::strcmp((*f)->URI, uri)) return *f;
    return nullptr;
}

// Also takes down a half-built Ui, as instantiate calls it on its failure paths. The order
// matters: the open touch ends while the Ui still holds the host's callbacks, the windows go
// before the display they live on is closed, and the plot job stops before the Ui that holds it is
// freed.
void destroy(Ui* ui) {
    qfx::Guard guard;
    // A drag cut short: the host hears its end.
    if (ui->touched >= 0) touchParam(ui, ui->touched, false);
    delete ui->gui;
    ui->gui = nullptr;
    closeNotice(ui);
    stopPlotJob(ui->plot);
    if (ui->dpy) qfx::closeDisplay(ui->dpy);
    ui->dpy = nullptr;
    delete ui;
}

LV2UI_Handle instantiate(const LV2UI_Descriptor*, const char* pluginUri, const char*,
                         LV2UI_Write_Function write, LV2UI_Controller controller,
                         LV2UI_Widget* widget, const LV2_Feature* const* features) {
    if (pluginUri && std::strcmp(pluginUri, lv2id::PLUGIN_URI) != 0) return nullptr;
    Ui* ui = new (std::nothrow) Ui;
    if (!ui) return nullptr;
    ui->write = write;
    ui->controller = controller;
    // The feature's data is the parent window's id itself, not a pointer to one.
    if (const LV2_Feature* f = feature(features, LV2_UI__parent))
        ui->parent = reinterpret_cast<unsigned long>(f->data);
    if (const LV2_Feature* f = feature(features, LV2_UI__touch))
        ui->touch = static_cast<const LV2UI_Touch*>(f->data);
    if (const LV2_Feature* f = feature(features, LV2_UI__resize))
        ui->hostResize = static_cast<const LV2UI_Resize*>(f->data);
    // The handle the plug-in's instantiate returned is its Plugin*, so the host's data pointer can
    // be cast straight to it.
    if (const LV2_Feature* f = feature(features, LV2_INSTANCE_ACCESS_URI))
        ui->inst = static_cast<Plugin*>(f->data);
    // The editor starts from the instance's present values, before any port event has come;
    // without an instance the defaults stand in.
    for (int id = 0; id < N_PARAMS; ++id)
        ui->shown[id] = ui->inst ? ui->inst->param[id].load() : PD[id].def;
    // Building the editor allocates and may throw, and no exception may cross into the host
    // through the C interface.
    try {
        qfx::Guard guard;
        ui->dpy = qfx::openDisplay();
        if (!ui->dpy) {
            destroy(ui);
            return nullptr;
        }
        unsigned long win = 0;
        if (ui->inst) {
            // Done before the editor exists, so that its first drawing can already name the
            // preset.
            notePreset(ui);
            ui->gui = newEditor(ui);
            setSize(ui, DEFAULT_WIDTH, 0);
            ui->gui->w = ui->width;
            ui->gui->h = ui->height;
            if (ui->gui->openWindow(ui->dpy, ui->parent)) {
                ui->gui->show();
                win = ui->gui->win;
            }
        } else {
            ui->width = NOTICE_W;
            ui->height = NOTICE_H;
            win = openNotice(ui);
        }
        // Still 0 when the editor's window failed to open or the notice was refused; the host then
        // gets no editor at all.
        if (!win) {
            destroy(ui);
            return nullptr;
        }
        if (widget) *widget = reinterpret_cast<LV2UI_Widget>(win);
        tellHostSize(ui);
    } catch (...) {
        destroy(ui);
        return nullptr;
    }
    return ui;
}

void cleanup(LV2UI_Handle handle) {
    if (handle) destroy(static_cast<Ui*>(handle));
}

void portEvent(LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t format,
               const void* buffer) {
    auto* ui = static_cast<Ui*>(handle);
    if (!ui || format != 0 || size != sizeof(float) || !buffer) return;
    if (port < LV2_PORT_PARAM0 || port >= LV2_PORT_PARAM0 + N_PARAMS) return;
    const int id = int(port - LV2_PORT_PARAM0);
    float f;
    std::memcpy(&f, buffer, sizeof f);
    // A NaN would pass through the clamp unchanged and then match no preset, since it compares
    // unequal to itself; the last good value is kept.
    if (!std::isfinite(f)) return;
    // Stored directly and not through edit, which would write the host's own value back to it.
    ui->shown[id] = std::clamp(double(f), PD[id].min, PD[id].max);
}

// The host may call this far more often than the tick period; early calls return at once, except
// that the first one ticks without waiting. Returning 0 tells the host that the editor is still
// open.
int idle(LV2UI_Handle handle) {
    auto* ui = static_cast<Ui*>(handle);
    if (!ui) return 0;
    const auto now = std::chrono::steady_clock::now();
    if (ui->ticks > 0 && now - ui->lastTick < TICK_PERIOD) return 0;
    ui->lastTick = now;
    tick(ui);
    return 0;
}

int resizeEditor(LV2UI_Feature_Handle handle, int width, int height) {
    auto* ui = static_cast<Ui*>(handle);
    if (!ui) return 1;
    if (!ui->gui) return 0;  // the notice keeps its size
    setSize(ui, width, height);
    {
        qfx::Guard guard;
        ui->gui->resize(ui->width, ui->height);
    }
    // The host hears back only when the accepted size differs from the one it asked for, so an
    // accepted request does not set off another.
    if (ui->width != width || ui->height != height) tellHostSize(ui);
    return 0;
}

const LV2UI_Idle_Interface IDLE = {idle};
// As extension data this interface is called with the editor's own handle, so its handle field
// stays null.
const LV2UI_Resize RESIZE = {nullptr, resizeEditor};

const void* extensionData(const char* uri) {
    if (!uri) return nullptr;
    if (!std::strcmp(uri, LV2_UI__idleInterface)) return &IDLE;
    if (!std::strcmp(uri, LV2_UI__resize)) return &RESIZE;
    return nullptr;
}

const LV2UI_Descriptor DESCRIPTOR = {lv2id::UI_URI, instantiate, cleanup, portEvent, extensionData};

}  // namespace

// The way for changes made in the editor: limits the value, shows it and writes the port. A change
// inside a drag goes out under the touch that touchParam opened.
void edit(Ui* ui, int id, double value) {
    if (!validId(id) || std::isnan(value)) return;
    const double v = std::clamp(value, PD[id].min, PD[id].max);
    // Dragging on past the end of a range clamps to the same value again and sends nothing.
    if (v == ui->shown[id]) return;
    // Stored before the write, so that a host answering with a port event from inside the call has
    // the last word.
    ui->shown[id] = v;
    if (id == ui->touched) {
        writePort(ui, id, v);
    } else {
        // A self-contained touch around a single change.
        touchPort(ui, id, true);
        writePort(ui, id, v);
        touchPort(ui, id, false);
    }
}

// At most one parameter is touched at a time, and ui->touched is -1 when none is. Beginning a
// second touch ends the first for the host.
void touchParam(Ui* ui, int id, bool begin) {
    if (!validId(id)) return;
    if (begin) {
        if (ui->touched >= 0) touchPort(ui, ui->touched, false);
        ui->touched = id;
        touchPort(ui, id, true);
    } else if (id == ui->touched) {
        ui->touched = -1;
        touchPort(ui, id, false);
    }
}

void tick(Ui* ui) {
    // Counted for the notice as well, since idle uses the count to tell the first tick from later
    // ones.
    ++ui->ticks;
    qfx::Guard guard;
    if (!ui->gui) {
        pumpNotice(ui);
        return;
    }
    try {
        // Matched once a tick and not at each port event, as a preset loaded by the host arrives
        // one port at a time. It comes before pump so that the editor works with the new name.
        notePreset(ui);
        feedEditor(ui->gui, ui->inst, ui->plot, ui->plotAskedRate);
        updateStatus(ui->inst, ui->statusLine, ui->statusTail, ui->statusCount);
        ui->gui->pump();
    } catch (...) {
        // A failed tick is dropped; the next one starts afresh.
    }
}

}  // namespace z60lv2ui

extern "C" __attribute__((visibility("default"))) const LV2UI_Descriptor* lv2ui_descriptor(
    uint32_t index) {
    // The host counts up from 0 until it gets null, so index 1 ends its search after this one
    // editor.
    return index == 0 ? &z60lv2ui::DESCRIPTOR : nullptr;
}
