// The editor record and the panel's layout tables. The editor runs on the
// host's main thread only; it reads and edits the plug-in through the six
// callbacks bound when it is created.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct _XDisplay;
typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace z60gui {

/// Centre and body radius of a faceplate knob, in faceplate units.
struct KnobPos {
    double x, y, r;
};

inline constexpr int N_KNOBS = 13;

/// Faceplate knobs, one row per knob: name, parameter, pull-switch parameter
/// (-1 none), pull-switch name ("" none), position.
extern const char* const KNAME[N_KNOBS];
extern const int KPARAM[N_KNOBS];
extern const int KPULL[N_KNOBS];
extern const char* const PULLNAME[N_KNOBS];
extern const KnobPos Z60KNOB[N_KNOBS];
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
    double dragY = 0;
    double dragVal = 0;
    int hover = -1;
    bool showHover = false;
    double lastClickT = 0;
    int lastClickKnob = -2;
    cairo_surface_t* panelCache = nullptr;
    double panelCacheScale = 0;
    std::string lastSig;
    /// The read-out of the control under the pointer composed by the last
    /// frame (empty when none); shown as a small line in the strip.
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

    // Drawing.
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
    void setKnob(int c, double d);
    void moveSwitch(int p, int step);
    void clickPanel(int c);
    bool onPress(double x, double y, unsigned button, unsigned long timeMs);
    bool onRelease(unsigned button);
    bool onMotion(double x, double y);
    bool onLeave();

    // Texts.
    /// Read-out of faceplate knob k.
    void knobText(int k, char* buf, int size) const;
};

/// Parameter of a control (for gestures), or -1.
int controlParam(int c);
/// Dial position of a double-click reset.
double resetDial(int c);
/// Monotonic clock in seconds.
double nowSeconds();

}  // namespace z60gui
