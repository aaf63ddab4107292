// The LV2 editor (ui:X11UI): the panel editor embedded in the host's window,
// reading meters, status and the sample rate from the plug-in instance the
// host hands over (instance access), and editing through the host: every
// edit is a port write with touch gestures around it, and the editor shows
// the values the host reports back through port events. Without instance
// access it shows one line saying what it needs.
//
// Everything here runs on the host's UI thread. The one thread this module
// starts (the plot job computing the curves) is stopped before cleanup
// returns, since the host may unload the module after it.
#pragma once

#include <lv2/ui/ui.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "gui/gui.h"
#include "lv2/ports.h"
#include "lv2/uris.h"
#include "plugin/editor.h"
#include "plugin/params.h"
#include "plugin/plot_job.h"

struct Plugin;
struct _XDisplay;
typedef struct _cairo_surface cairo_surface_t;

namespace z60lv2ui {

// The editor's tick: meters, status and curves copied in, X events drained,
// a repaint when anything shown changed.
inline constexpr std::chrono::milliseconds TICK_PERIOD{EDITOR_TICK_MS};

// Default editor size (the width; the height follows the aspect ratio).
inline constexpr int DEFAULT_WIDTH = 1400;

// The line shown when the host offers no instance access, and its window.
inline constexpr char NO_INSTANCE_TEXT[] =
    "This editor needs a host that offers instance access to the plug-in.";
inline constexpr int NOTICE_W = 640, NOTICE_H = 48;

// The preset the editor shows: the factory preset last stepped to, or the
// one whose values the host's match; none (index -1) otherwise.
struct PresetShown {
    int index = -1;
    double values[N_PARAMS] = {};
};

// One open editor.
struct Ui {
    // What the host gave.
    LV2UI_Write_Function write = nullptr;
    LV2UI_Controller controller = nullptr;
    const LV2UI_Touch* touch = nullptr;
    const LV2UI_Resize* hostResize = nullptr;
    unsigned long parent = 0;
    Plugin* inst = nullptr;  // null without instance access

    _XDisplay* dpy = nullptr;
    z60gui::Gui* gui = nullptr;  // the panel editor, with an instance
    // The one-line notice, without an instance: its window and surface.
    unsigned long noticeWin = 0;
    cairo_surface_t* noticeSurf = nullptr;

    // The values the host reported (or the instance's when the editor
    // opened), which the editor shows; the editor's own edits update them
    // at once as they go to the host.
    double shown[N_PARAMS] = {};
    // The parameter whose port the editor holds touched, or -1.
    int touched = -1;
    PresetShown preset;

    // The editor's tick: when the last one ran and how many have run.
    std::chrono::steady_clock::time_point lastTick{};
    long ticks = 0;
    // The status line and what decides when it is rebuilt.
    std::string statusLine, statusTail;
    int32_t statusCount = 0;
    // The editor's curves: a plot job of this module's own, and the rate
    // the editor last fetched curves at.
    PlotJob plot;
    double plotAskedRate = 0;

    int width = 0, height = 0;  // the editor's (or the notice's) size
};

// An edit from the editor: the value (limited to the range) goes to the host
// as a port write, inside a touch unless the parameter's touch is open.
void edit(Ui* ui, int id, double value);
// Opens or closes the touch of a parameter's port (a drag's start and end).
void touchParam(Ui* ui, int id, bool begin);
// Runs one editor tick.
void tick(Ui* ui);

}  // namespace z60lv2ui
