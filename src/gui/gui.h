// The editor record and the panel's layout tables. The editor runs on the
// host's main thread only; it reads and edits the plug-in through the six
// callbacks bound when it is created.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "gui/faceplate.h"
#include "gui/strip_layout.h"

struct _XDisplay;
typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace z60gui {

/// Faceplate knobs, one row per knob: name, parameter, pull-switch parameter
/// (-1 none), pull-switch name ("" none); their positions are Z60KNOB.
extern const char* const KNAME[N_KNOBS];
extern const int KPARAM[N_KNOBS];
extern const int KPULL[N_KNOBS];
extern const char* const PULLNAME[N_KNOBS];
/// Strip x of the INPUT, OUTPUT and REVERB TANK knobs (all at strip y 72).
extern const double KN_X[3];

/// Control indices: 0..12 faceplate knobs, PULL + k pull switches, and these.
enum Control : int {
    C_NONE = -1,
    C_PULL = 20,
    C_CHANNEL = 40,
    C_JACK_HIGH = 41,
    C_JACK_LOW = 42,
    C_INPUT = 50,
    C_OUTPUT = 51,
    C_TANK = 52,
};

/// Faceplate size in faceplate units and the editor's aspect ratio.
inline constexpr double PANEL_W = 1800, PANEL_H = 260;
inline constexpr double EDITOR_RATIO_W = 1800, EDITOR_RATIO_H = 935;
/// Window widths the editor offers: below the minimum the faceplate's
/// printed texts no longer fit beside each other at a legible size.
inline constexpr unsigned MIN_WIDTH = 1000, MAX_WIDTH = 2600;

/// The editor: its window, faceplate image, callbacks, copies of the
/// plug-in's meters, plot curves and interaction state.
struct Gui {
    _XDisplay* dpy = nullptr;
    unsigned long win = 0;
    unsigned long parent = 0;
    cairo_surface_t* surf = nullptr;
    cairo_surface_t* panel = nullptr;
    int w = 0, h = 0;
    std::function<double(int)> getParam;
    std::function<void(int, double)> setParam;
    std::function<std::string()> statusText;
    std::function<void(int, bool)> gesture;
    double peakDb = -999;
    std::function<void()> resetPeak;
    /// The default value of a parameter (a double-click's reset).
    std::function<double(int)> paramDefault;
    double meter[6] = {};
    bool metersLive = false;
    int osRunning = 0;
    std::function<void(std::vector<double>&, std::vector<double>&)> fetchCurves;
    /// The current preset's name with its modified mark, and stepping through the presets.
    std::function<std::string()> presetText;
    std::function<void(int)> stepPreset;
    std::vector<double> curCurve, refCurve;
    std::string plotKey;
    double plotTime = 0;
    bool plotPending = false;
    int drag = -1;
    /// Pointer y and dial position (unrounded) where the drag's travel is
    /// counted from; moved along when the fine modifier is pressed or let go.
    double dragY = 0;
    double dragVal = 0;
    /// The drag runs at the fine rate (Shift or Ctrl held).
    bool dragFine = false;
    /// The drag has changed its parameter and so opened the host gesture.
    bool dragBegun = false;
    /// Where the button went down, and whether the pointer has since left
    /// the click distance (a drag, not a click).
    double pressX = 0, pressY = 0;
    bool pressMoved = false;
    int hover = -1;
    bool showHover = false;
    /// The last press on a knob that may be the first of a double-click:
    /// its time, place and knob (-2: none).
    double lastClickT = 0;
    double lastClickX = 0, lastClickY = 0;
    int lastClickKnob = -2;
    /// The strip's measured layout for the current width.
    StripLayout strip;
    cairo_surface_t* panelCache = nullptr;
    double panelCacheScale = 0;
    std::string lastSig;
    /// The read-out of the control under the pointer composed by the last
    /// frame (empty when none); shown in a small box under that control.
    std::string readout;
    /// Frames presented to the window so far.
    long frames = 0;
    /// Faceplate caches made so far (one per width).
    long cacheBuilds = 0;

    Gui() = default;
    Gui(const Gui&) = delete;
    Gui& operator=(const Gui&) = delete;
    /// Frees the surfaces and the window (the display stays open).
    ~Gui();

    // Window and pump.
    /// Drains the window's X events and repaints when the frame changed.
    void pump();
    /// Text that changes whenever anything drawn (except the curves) changes.
    std::string signature() const;
    /// Composes a frame in a group and paints it onto the window at once.
    void present();
    /// Destroys the surfaces and the window, if any.
    void dropWindow();
    /// Decodes the embedded faceplate into panel (once per record).
    bool decodePanel();
    /// Makes the editor's window (replacing one it had) of the size w, h as
    /// a child of parentWindow on display d (0: the screen's root window),
    /// with its surface and the decoded faceplate; false when X refuses.
    bool openWindow(_XDisplay* d, unsigned long parentWindow);
    /// Takes the new size and, with a window, resizes it and repaints.
    void resize(int width, int height);
    /// Maps the window and repaints.
    void show();
    /// Unmaps the window.
    void hide();

    // Drawing.
    /// The strip's layout, measured again when the width changed.
    const StripLayout& layout();
    /// Draws one complete frame.
    void drawTo(cairo_t* cr);
    /// The frequency-response plot; runs in strip units and restores the
    /// strip's saved state.
    void drawPlot(cairo_t* cr, const double* P);
    /// Fetches the curves when the key changed, at most ten times a second.
    void updateCurves(const double* P);

    // Interaction.
    int hitKnob(double x, double y) const;
    int hitPanel(double x, double y) const;
    double knobVal(int c) const;
    /// Sends the value of dial position d, on the fine grid if asked.
    void setKnob(int c, double d, bool fine = false);
    /// Sets a knob's parameter to its default.
    void resetKnob(int c);
    void moveSwitch(int p, int step);
    void clickPanel(int c);
    /// fine: Shift or Ctrl is held (ten times finer drags and wheel steps).
    bool onPress(double x, double y, unsigned button, unsigned long timeMs, bool fine = false);
    bool onRelease(unsigned button);
    bool onMotion(double x, double y, bool fine = false);
    bool onLeave();

    // Texts.
    /// Read-out of faceplate knob k.
    void knobText(int k, char* buf, int size) const;
};

/// Parameter of a control (for gestures), or -1.
int controlParam(int c);
/// Value of control c's parameter at dial position d (clamped to 0 ... 10),
/// on the knob's grid or, if fine, on a grid ten times finer.
double dialValue(int c, double d, bool fine);

/// Pointer travel for the whole dial (0 to 10), in pixels at any window size.
inline constexpr double DRAG_FULL_PX = 200;
/// Fine adjustment (Shift or Ctrl) moves this many times more slowly.
inline constexpr double FINE_DIVISOR = 10;
/// Dial units per wheel notch.
inline constexpr double WHEEL_STEP = 0.2;
/// A second press on the same knob within this time and distance of the
/// first, with no drag in between, is a double-click.
inline constexpr double DOUBLE_CLICK_S = 0.35;
inline constexpr double DOUBLE_CLICK_PX = 4;
/// Monotonic clock in seconds.
double nowSeconds();

}  // namespace z60gui
