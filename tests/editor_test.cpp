// The editor through the real module and our host under an X server: the
// window's life, the pump's repaint rule, the status line, the X error
// guard, pointer events sent to the editor window, and screenshots.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <cairo.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "alloc_counter.h"
#include "gui/qfx.h"
#include "host/audio.h"
#include "gui/preset_bar.h"
#include "host/editor_host.h"
#include "plugin/clap_shell.h"
#include "plugin/plugin.h"
#include "deadline.h"
#include "pixels.h"
#include "plugin_fixture.h"
#include "x_server.h"

namespace {

using z60host::EditorWindow;

void nap(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

using z60test::share;

/// The graph box of the plot in a window of the given width: x0, y0, x1, y1.
std::array<int, 4> graphBox(int width) {
    const double t = width / 1200.0, top = 260 * width / 1800.0;
    return {int(60 * t), int(top + 188 * t), int(1180 * t), int(top + 408 * t)};
}

/// Share of the graph's columns in which a colour appears.
double columnsWith(cairo_surface_t* img, int r, int g, int b) {
    const auto box = graphBox(cairo_image_surface_get_width(img));
    int cols = 0;
    for (int x = box[0]; x <= box[2]; ++x) cols += share(img, x, box[1], x, box[3], r, g, b) > 0;
    return double(cols) / (box[2] - box[0] + 1);
}

/// Share of the box in which two images of one size agree to a few levels.
double agreement(cairo_surface_t* a, cairo_surface_t* b, int x0, int y0, int x1, int y1) {
    const unsigned char* da = cairo_image_surface_get_data(a);
    const unsigned char* db = cairo_image_surface_get_data(b);
    const int sa = cairo_image_surface_get_stride(a), sb = cairo_image_surface_get_stride(b);
    int same = 0, n = 0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const uint32_t p = *reinterpret_cast<const uint32_t*>(da + y * sa + x * 4);
            const uint32_t q = *reinterpret_cast<const uint32_t*>(db + y * sb + x * 4);
            bool close = true;
            for (int sh : {0, 8, 16}) close &= std::abs(int(p >> sh & 255) - int(q >> sh & 255)) < 4;
            same += close;
            ++n;
        }
    return double(same) / n;
}

/// One event as EditorTest::hostEvents() writes it: kind 'B' (gesture begins),
/// 'E' (ends) or 'V' (value, followed by the value's text).
std::string hostEvent(char kind, int id, const char* value = "") {
    return kind + std::to_string(id) + (kind == 'V' ? std::string("=") + value : "");
}

/// The events of one gesture on a parameter carrying the given values.
std::vector<std::string> gesture(int id, std::initializer_list<const char*> values) {
    std::vector<std::string> r{hostEvent('B', id)};
    for (const char* v : values) r.push_back(hostEvent('V', id, v));
    r.push_back(hostEvent('E', id));
    return r;
}

struct EditorTest : z60test::PluginTest {
    EditorWindow win;

    Plugin& rec() { return *static_cast<Plugin*>(plugin()->plugin_data); }
    const clap_plugin_gui* gui() { return inst.ext<clap_plugin_gui>(CLAP_EXT_GUI); }

    void open(uint32_t width = 1400, int depth = 24) {
        std::string err;
        ASSERT_TRUE(win.open(inst, width, "editor test", &err, depth)) << err;
    }
    void tick(int n = 1) {
        for (int i = 0; i < n; ++i) {
            nap(2);
            inst.fireTimers();
        }
    }
    /// Ticks until the condition holds (the X server and the editor may be
    /// kept waiting on a busy machine: up to the tests' overall deadline).
    bool tickUntil(const std::function<bool()>& cond) {
        for (const z60test::Deadline d; !d.passed(); tick())
            if (cond()) return true;
        return cond();
    }
    long frames() { return rec().gui ? rec().gui->frames : -1; }
    /// Ticks until the editor has drawn the curves of the background plot
    /// job (which settles a circuit first: seconds under the sanitizers).
    bool waitForCurves() {
        for (const z60test::Deadline d; !d.passed();) {
            tick();
            if (rec().gui && !rec().gui->curCurve.empty()) {
                tick(2);
                return true;
            }
            nap(20);
        }
        return false;
    }
    /// The events the editor queued for the host, as "B0", "V0=5.1", "E0".
    std::vector<std::string> hostEvents() {
        z60host::EventList out;
        params()->flush(plugin(), nullptr, out.output());
        std::vector<std::string> r;
        for (uint32_t i = 0; i < out.size(); ++i) {
            const clap_event_header* h = out.get(i);
            char b[64];
            if (h->type == CLAP_EVENT_PARAM_VALUE) {
                auto* e = reinterpret_cast<const clap_event_param_value*>(h);
                std::snprintf(b, sizeof b, "V%u=%g", e->param_id, e->value);
            } else {
                auto* e = reinterpret_cast<const clap_event_param_gesture*>(h);
                std::snprintf(b, sizeof b, "%c%u",
                              h->type == CLAP_EVENT_PARAM_GESTURE_BEGIN ? 'B' : 'E', e->param_id);
            }
            r.push_back(b);
        }
        return r;
    }
    // Window coordinates of faceplate and strip points at the current width.
    double s() { return win.width() / 1800.0; }
    double t() { return win.width() / 1200.0; }
    int fx(double x) { return int(std::lround(x * s())); }
    int fy(double y) { return int(std::lround(y * s())); }
    int sx(double u) { return int(std::lround(u * t())); }
    int sy(double v) { return int(std::lround(260 * s() + v * t())); }
    /// Sends a press and release and waits until the editor has seen it.
    void click(int x, int y, unsigned long ms, unsigned button = 1) {
        const long f = frames();
        win.press(x, y, button, ms);
        win.release(x, y, button, ms + 1);
        tickUntil([&] { return frames() > f; });
        tick(2);
    }
};

TEST_F(EditorTest, OpensResizesHidesAndClosesTwice) {
    Z60_NEED_X();
    for (int round = 0; round < 2; ++round) {
        open(1400);
        EXPECT_NE(win.child(), 0u);
        ASSERT_TRUE(tickUntil([&] { return frames() > 0; }));
        uint32_t w = 0, h = 0;
        EXPECT_TRUE(gui()->get_size(plugin(), &w, &h));
        EXPECT_EQ(w, 1400u);
        EXPECT_EQ(h, 727u);
        ASSERT_TRUE(win.resize(700));  // adjusted up to the smallest width
        Window root;
        int x, y;
        unsigned cw, ch, bw, depth;
        ASSERT_TRUE(XGetGeometry(win.display(), win.child(), &root, &x, &y, &cw, &ch, &bw, &depth));
        EXPECT_EQ(cw, 1000u);
        EXPECT_EQ(ch, 519u);
        EXPECT_TRUE(gui()->hide(plugin()));
        tick(2);
        EXPECT_TRUE(gui()->show(plugin()));
        EXPECT_EQ(inst.timers.size(), 1u);
        win.close();
        EXPECT_EQ(rec().gui, nullptr);
        EXPECT_TRUE(inst.timers.empty());
        EXPECT_NE(rec().display, nullptr);  // kept for the next editor
        // Back to the default size for the second round.
        gui()->set_size(plugin(), 1400, 727);
    }
}

TEST_F(EditorTest, SizeRulesAndRefusedModes) {
    const clap_plugin_gui* g = gui();
    ASSERT_NE(g, nullptr);
    struct {
        uint32_t in, w, h;
    } cases[] = {{500, 1000, 519}, {999, 1000, 519}, {1000, 1000, 519}, {1400, 1400, 727},
                 {3000, 2600, 1351}};
    for (auto c : cases) {
        uint32_t w = c.in, h = 0;
        EXPECT_TRUE(g->adjust_size(plugin(), &w, &h));
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
    }
    EXPECT_FALSE(g->is_api_supported(plugin(), "x11", true));
    EXPECT_FALSE(g->is_api_supported(plugin(), "wayland", false));
    EXPECT_FALSE(g->create(plugin(), "x11", true));
    EXPECT_FALSE(g->set_scale(plugin(), 2.0));
    clap_gui_resize_hints hints{};
    EXPECT_TRUE(g->get_resize_hints(plugin(), &hints));
    EXPECT_EQ(hints.aspect_ratio_width, 1800u);
    EXPECT_EQ(hints.aspect_ratio_height, 935u);
    Z60_NEED_X();
    EXPECT_TRUE(g->create(plugin(), "x11", false));
    uint32_t w = 0, h = 0;
    EXPECT_TRUE(g->get_size(plugin(), &w, &h));
    EXPECT_EQ(w, 1400u);
    EXPECT_EQ(h, 727u);
    // A parent window the server does not know is refused, not drawn into.
    clap_window bogus{};
    bogus.api = CLAP_WINDOW_API_X11;
    bogus.x11 = 0x7fffff;
    EXPECT_FALSE(g->set_parent(plugin(), &bogus));
    EXPECT_EQ(rec().gui->win, 0u);
    EXPECT_TRUE(g->show(plugin()));
    tick(2);
    g->destroy(plugin());
}

TEST_F(EditorTest, TwoEditorsAtOnceAndOneClosed) {
    Z60_NEED_X();
    z60host::Instance other;
    std::string err;
    ASSERT_TRUE(other.create(z60test::library(), nullptr, &err)) << err;
    EditorWindow win2;
    open(1400);
    ASSERT_TRUE(win2.open(other, 900, "second", &err)) << err;
    auto* rec2 = static_cast<Plugin*>(other.plugin()->plugin_data);
    tick(3);
    other.fireTimers();
    win.close();
    const long before = rec2->gui->frames;
    win2.expose();
    for (const z60test::Deadline d; rec2->gui->frames == before && !d.passed();) {
        nap(2);
        other.fireTimers();
    }
    EXPECT_GT(rec2->gui->frames, before);
    win2.close();
}

TEST_F(EditorTest, HostWithoutTimerSupportDoesNotCrash) {
    Z60_NEED_X();
    clap_host host{};
    host.clap_version = {1, 2, 2};
    host.name = "no timers";
    host.get_extension = [](const clap_host*, const char*) -> const void* { return nullptr; };
    host.request_callback = [](const clap_host*) {};
    host.request_restart = [](const clap_host*) {};
    host.request_process = [](const clap_host*) {};
    const clap_plugin_factory* f = z60test::library().factory();
    const clap_plugin* pl = f->create_plugin(f, &host, z60test::pluginId());
    ASSERT_NE(pl, nullptr);
    ASSERT_TRUE(pl->init(pl));
    auto* g = static_cast<const clap_plugin_gui*>(pl->get_extension(pl, CLAP_EXT_GUI));
    auto* timer = static_cast<const clap_plugin_timer_support*>(
        pl->get_extension(pl, CLAP_EXT_TIMER_SUPPORT));
    ASSERT_TRUE(g && timer);
    EXPECT_TRUE(g->create(pl, "x11", false));
    clap_window w{};
    w.api = "x11";
    w.x11 = 0;  // the root window
    EXPECT_TRUE(g->set_parent(pl, &w));
    EXPECT_TRUE(g->show(pl));
    timer->on_timer(pl, 0);
    auto* p = static_cast<Plugin*>(pl->plugin_data);
    EXPECT_EQ(clapOf(p)->timerId, UINT32_MAX);
    EXPECT_TRUE(g->set_parent(pl, &w));  // replaces the window
    g->destroy(pl);
    pl->destroy(pl);
}

TEST_F(EditorTest, UnchangedTicksDoNotRepaintButExposeDoes) {
    Z60_NEED_X();
    open(1400);
    ASSERT_TRUE(waitForCurves());  // the finished plot job forces one frame
    const long f = frames();
    tick(10);
    EXPECT_EQ(frames(), f);
    win.expose();
    EXPECT_TRUE(tickUntil([&] { return frames() > f; }));
    const long g = frames();
    rec().levels[0].store(0.5);  // a meter moves: the frame changes
    rec().active.store(true);
    tick();
    EXPECT_GT(frames(), g);
    rec().active.store(false);
    rec().levels[0].store(0);
}

TEST_F(EditorTest, StatusLineShowsFactorChangesAtOnceAndCpuEveryFifteenTicks) {
    Z60_NEED_X();
    open(1400);
    tick();
    Plugin& p = rec();
    EXPECT_EQ(p.statusLine, "CPU 0 % of one core \u00b7 1x oversampling \u00b7 48000 Hz");
    p.cpuLoad.store(0.25);
    tick(5);
    EXPECT_EQ(p.statusLine.substr(0, 6), "CPU 0 ");
    tick(15);
    EXPECT_EQ(p.statusLine.substr(0, 7), "CPU 25 ");
    p.cpuLoad.store(0.5);
    p.idle.store(true);
    tick();
    EXPECT_EQ(p.statusLine, "CPU 50 % of one core \u00b7 1x oversampling \u00b7 48000 Hz \u00b7 idle (silent input)");
    p.idle.store(false);
    p.cpuLoad.store(0);
}

TEST_F(EditorTest, XErrorsOnTheEditorsDisplayAreSwallowed) {
    Z60_NEED_X();
    open(1400);
    static std::atomic<int> hostErrors{0};
    XErrorHandler before = XSetErrorHandler([](Display*, XErrorEvent*) {
        hostErrors.fetch_add(1);
        return 0;
    });
    hostErrors = 0;
    // No such window, on the plug-in's connection. The request stays in the
    // connection's buffer: flushing it here would let this thread read the
    // error before the plug-in does, as no host ever uses that connection.
    XMapWindow(rec().display, 0x7fffff);
    tick();  // the tick flushes the request and its guard syncs the display
    EXPECT_EQ(hostErrors.load(), 0);
    XMapWindow(win.display(), 0x7fffff);  // on the host's own connection
    XSync(win.display(), False);
    EXPECT_EQ(hostErrors.load(), 1);
    XSetErrorHandler(before);
}

TEST(EditorGuard, CountsOwnErrorsAndPassesOthersOn) {
    Z60_NEED_X();
    Display* own = XOpenDisplay(nullptr);
    Display* other = XOpenDisplay(nullptr);
    ASSERT_TRUE(own && other);
    {
        std::lock_guard<std::mutex> l(qfx::reg().mtx);
        qfx::reg().displays.insert(own);
    }
    static std::atomic<int> passed{0};
    passed = 0;
    XErrorHandler counting = [](Display*, XErrorEvent*) {
        passed.fetch_add(1);
        return 0;
    };
    XErrorHandler before = XSetErrorHandler(counting);
    const int errors = qfx::reg().errors.load();
    {
        qfx::Guard outer;
        {
            qfx::Guard inner;  // nesting keeps the outer scope's handler
            XMapWindow(own, 0x7fffff);
        }
        XMapWindow(other, 0x7fffff);
        XSync(other, False);  // reaches the previous handler through onError
        EXPECT_EQ(passed.load(), 1);
    }  // leaving syncs our display: its error is counted, not passed on
    EXPECT_EQ(qfx::reg().errors.load(), errors + 1);
    EXPECT_EQ(passed.load(), 1);
    EXPECT_EQ(XSetErrorHandler(before), counting);  // the previous handler is back
    {
        std::lock_guard<std::mutex> l(qfx::reg().mtx);
        qfx::reg().displays.erase(own);
    }
    XCloseDisplay(own);
    XCloseDisplay(other);
}

TEST_F(EditorTest, DraggingAFaceplateKnobIsOneGestureOnTheTenthGrid) {
    Z60_NEED_X();
    open(1800);
    tick(2);
    hostEvents();
    win.press(fx(120), fy(136), 1, 1000);
    for (int dy = 5; dy <= 40; dy += 5) win.motion(fx(120), fy(136) - dy);
    win.release(fx(120), fy(136) - 40, 1, 1500);
    ASSERT_TRUE(
        tickUntil([&] { return rec().gui->drag == -1 && rec().param[P_A_VOLUME].load() == 7; }));
    const auto ev = hostEvents();
    ASSERT_GE(ev.size(), 3u);
    EXPECT_EQ(ev.front(), hostEvent('B', P_A_VOLUME));
    EXPECT_EQ(ev.back(), hostEvent('E', P_A_VOLUME));
    const std::string value = hostEvent('V', P_A_VOLUME, "");
    for (size_t i = 1; i + 1 < ev.size(); ++i) {
        ASSERT_EQ(ev[i].substr(0, value.size()), value);
        const double v = std::stod(ev[i].substr(value.size()));
        EXPECT_NEAR(v * 10, std::round(v * 10), 1e-9) << ev[i];
    }
    EXPECT_EQ(ev[ev.size() - 2], hostEvent('V', P_A_VOLUME, "7"));
}

TEST_F(EditorTest, StripKnobsDragOnTheirGrids) {
    Z60_NEED_X();
    open(1200);  // t = 1
    tick(2);
    hostEvents();
    // INPUT from 100 mV up by 20 strip units: dial +1, 234 mV.
    win.press(sx(1020), sy(72), 1, 1000);
    win.motion(sx(1020), sy(72) - 20);
    win.release(sx(1020), sy(72) - 20, 1, 1100);
    ASSERT_TRUE(tickUntil(
        [&] { return rec().param[P_INSTRUMENT_LEVEL].load() == 234 && rec().gui->drag < 0; }));
    EXPECT_EQ(hostEvents(), gesture(P_INSTRUMENT_LEVEL, {"234"}));
    // OUTPUT: values on the 0.5 dB grid.
    win.press(sx(1130), sy(72), 1, 5000);
    for (int dy = 1; dy <= 9; ++dy) win.motion(sx(1130), sy(72) - dy);
    win.release(sx(1130), sy(72) - 9, 1, 5100);
    ASSERT_TRUE(
        tickUntil([&] { return rec().gui->drag < 0 && rec().param[P_OUTPUT_LEVEL].load() > 0; }));
    const auto ev = hostEvents();
    EXPECT_EQ(ev.front(), hostEvent('B', P_OUTPUT_LEVEL));
    EXPECT_EQ(ev.back(), hostEvent('E', P_OUTPUT_LEVEL));
    const size_t valueAt = hostEvent('V', P_OUTPUT_LEVEL, "").size();
    for (size_t i = 1; i + 1 < ev.size(); ++i) {
        const double v = std::stod(ev[i].substr(valueAt));
        EXPECT_EQ(v * 2, std::round(v * 2)) << ev[i];
    }
}

TEST_F(EditorTest, WheelDoubleClickSwitchesJacksAndPeakLine) {
    Z60_NEED_X();
    open(1800);
    tick(2);
    hostEvents();
    Plugin& p = rec();
    // Wheel up over REVERB: one complete triple per notch.
    const double rev = p.param[P_REVERB].load();
    click(fx(1612), fy(136), 100, 4);
    EXPECT_NEAR(p.param[P_REVERB].load(), rev + 0.2, 1e-9);
    auto ev = hostEvents();
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0], hostEvent('B', P_REVERB));
    EXPECT_EQ(ev[2], hostEvent('E', P_REVERB));
    // Double-click resets to the defaults: REVERB to 0, LEVEL to 0.
    setByHost(P_EQ_LEVEL, 2);
    struct {
        int knob, param;
        double want;
    } resets[] = {{12, P_REVERB, 0}, {9, P_EQ_LEVEL, 0}};
    unsigned long ms = 10000;
    for (auto r : resets) {
        click(fx(z60gui::Z60KNOB[r.knob].x), fy(136), ms);
        click(fx(z60gui::Z60KNOB[r.knob].x), fy(136), ms + 200);
        EXPECT_EQ(p.param[r.param].load(), r.want) << r.knob;
        ms += 10000;
    }
    // Pull switch label band above TREBLE (B); above MIDDLE (A) nothing.
    click(fx(974), fy(45), ms += 1000);
    EXPECT_EQ(p.param[P_B_BRIGHT].load(), 1);
    const double mid = p.param[P_A_MIDDLE].load();
    click(fx(328), fy(45), ms += 1000);
    EXPECT_EQ(p.param[P_A_MIDDLE].load(), mid);
    // Channel switch and jacks.
    click(fx(540), fy(100), ms += 1000);
    EXPECT_EQ(p.param[P_CHANNEL].load(), 1);
    click(fx(662), fy(136), ms += 1000);
    EXPECT_EQ(p.param[P_INPUT_JACK].load(), 1);
    click(fx(606), fy(136), ms += 1000);
    EXPECT_EQ(p.param[P_INPUT_JACK].load(), 0);
    // Strip switch halves: OVERSAMPLING lower half steps down, upper half up.
    const double os = p.param[P_OVERSAMPLING].load();
    click(sx(200), sy(120), ms += 1000);
    EXPECT_EQ(p.param[P_OVERSAMPLING].load(), std::min(os + 1, 2.0));
    click(sx(200), sy(40), ms += 1000);
    EXPECT_EQ(p.param[P_OVERSAMPLING].load(), std::min(os + 1, 2.0) - 1);
    // Peak line: resets the peak; with the old reference, back to auto.
    p.inPeak.store(0.5);
    click(sx(1020), sy(145), ms += 1000);
    EXPECT_EQ(p.inPeak.load(), 0);
    EXPECT_TRUE(p.inPeakReset.load());
    p.param[P_INPUT_REF].store(1);
    p.inPeak.store(0.5);
    click(sx(1020), sy(145), ms += 1000);
    EXPECT_EQ(p.param[P_INPUT_REF].load(), 0);
    EXPECT_EQ(p.inPeak.load(), 0.5);
    ev = hostEvents();
    EXPECT_FALSE(ev.empty());
    EXPECT_EQ(ev.back(), hostEvent('E', P_INPUT_REF));
}

TEST_F(EditorTest, ClosingDuringADragEndsTheGestureOnce) {
    Z60_NEED_X();
    open(1800);
    tick(2);
    hostEvents();
    win.press(fx(224), fy(136), 1, 1000);
    win.motion(fx(224), fy(136) + 10);
    ASSERT_TRUE(tickUntil([&] { return rec().param[P_A_TREBLE].load() == 4.5; }));
    win.close();
    EXPECT_EQ(hostEvents(), gesture(P_A_TREBLE, {"4.5"}));
}

TEST_F(EditorTest, DoubleClickIsTwoStillPressesAndResetsToTheDefault) {
    Z60_NEED_X();
    open(1800);
    tick(2);
    Plugin& p = rec();
    // Every kind of knob goes back to its parameter's default, as one change.
    struct {
        const char* what;
        int x, y, param;
        double away, def;
    } knobs[] = {
        {"REVERB", fx(1612), fy(136), P_REVERB, 7, 0},
        {"LEVEL", fx(1294), fy(136), P_EQ_LEVEL, 3, 0},
        {"VOLUME (A)", fx(120), fy(136), P_A_VOLUME, 2, 5},
        {"INPUT", sx(1020), sy(72), P_INSTRUMENT_LEVEL, 900, 100},
        {"OUTPUT", sx(1130), sy(72), P_OUTPUT_LEVEL, -12, 0},
        {"REVERB TANK", sx(896), sy(72), P_TANK_NONLIN, 0, 5},
    };
    unsigned long ms = 10000;
    for (auto k : knobs) {
        setByHost(k.param, k.away);
        hostEvents();
        click(k.x, k.y, ms);
        click(k.x + 2, k.y + 1, ms + 300);  // within 4 px and 0.35 s
        EXPECT_EQ(p.param[k.param].load(), k.def) << k.what;
        const std::string id = std::to_string(k.param);
        char v[32];
        std::snprintf(v, sizeof v, "V%d=%g", k.param, k.def);
        EXPECT_EQ(hostEvents(), (std::vector<std::string>{"B" + id, v, "E" + id})) << k.what;
        ms += 10000;
    }
    // Grabbing the knob again right after a drag is a second drag, not a reset.
    setByHost(P_A_VOLUME, 2);
    hostEvents();
    win.press(fx(120), fy(136), 1, ms);
    win.motion(fx(120), fy(136) - 20);  // +1
    win.release(fx(120), fy(136) - 20, 1, ms + 100);
    win.press(fx(120), fy(136), 1, ms + 200);
    win.motion(fx(120), fy(136) - 20);
    win.release(fx(120), fy(136) - 20, 1, ms + 300);
    EXPECT_TRUE(tickUntil([&] { return p.gui->drag < 0 && p.param[P_A_VOLUME].load() == 4; }))
        << p.param[P_A_VOLUME].load();
    std::vector<std::string> twoDrags = gesture(P_A_VOLUME, {"3"});
    for (const std::string& e : gesture(P_A_VOLUME, {"4"})) twoDrags.push_back(e);
    EXPECT_EQ(hostEvents(), twoDrags);
    // Two quick presses too far apart, and three quick still presses: the
    // third press after a reset is a fresh click.
    ms += 10000;
    click(fx(120), fy(136), ms);
    click(fx(120) + 8, fy(136), ms + 100);
    EXPECT_EQ(p.param[P_A_VOLUME].load(), 4);
    click(fx(120) + 8, fy(136), ms + 200);  // second of a pair: reset
    EXPECT_EQ(p.param[P_A_VOLUME].load(), 5);
    setByHost(P_A_VOLUME, 3);
    click(fx(120) + 8, fy(136), ms + 300);  // third: nothing
    EXPECT_EQ(p.param[P_A_VOLUME].load(), 3);
}

TEST_F(EditorTest, ShiftOrCtrlMoveTenTimesFinerAndDragTravelIsFixedInPixels) {
    Z60_NEED_X();
    for (uint32_t width : {1000u, 2000u}) {
        open(width);
        tick(2);
        Plugin& p = rec();
        const int x = fx(120), y = fy(136);
        auto drag = [&](int dy, unsigned state, unsigned long ms, double want) {
            win.press(x, y, 1, ms, state);
            for (int i = 1; i <= 4; ++i) win.motion(x, y + dy * i / 4, state);
            win.release(x, y + dy, 1, ms + 100, state);
            EXPECT_TRUE(
                tickUntil([&] { return p.gui->drag < 0 && p.param[P_A_VOLUME].load() == want; }))
                << "width " << width << ", drag " << dy << ": " << p.param[P_A_VOLUME].load();
        };
        setByHost(P_A_VOLUME, 10);
        drag(100, 0, 1000, 5);                   // half the dial in 100 px
        drag(100, ShiftMask, 2000, 4.5);         // a twentieth
        drag(-40, ControlMask, 3000, 4.7);
        click(x, y, 4000, 4);  // the wheel: 0.2 a notch
        EXPECT_NEAR(p.param[P_A_VOLUME].load(), 4.9, 1e-9);
        const double before = p.param[P_A_VOLUME].load();
        win.press(x, y, 4, 7000, ShiftMask);
        win.release(x, y, 4, 7001, ShiftMask);
        EXPECT_TRUE(tickUntil([&] { return p.param[P_A_VOLUME].load() != before; }));
        EXPECT_NEAR(p.param[P_A_VOLUME].load(), before + 0.02, 1e-9);
        // Pressing or letting go of Shift during a drag changes the rate
        // from there on, without a jump.
        setByHost(P_A_VOLUME, 5);
        win.press(x, y, 1, 8000);
        win.motion(x, y - 20);  // +1
        win.motion(x, y - 20, ShiftMask);
        win.motion(x, y - 60, ShiftMask);  // +0.2
        win.motion(x, y - 60);
        win.motion(x, y - 80);  // +1
        win.release(x, y - 80, 1, 8100);
        EXPECT_TRUE(tickUntil([&] { return std::fabs(p.param[P_A_VOLUME].load() - 7.2) < 1e-9; }))
            << "width " << width << ": " << p.param[P_A_VOLUME].load();
        win.close();
    }
}

TEST_F(EditorTest, HostHearsAGestureOnlyWhenAValueChanges) {
    Z60_NEED_X();
    open(1800);
    tick(2);
    hostEvents();
    // Still clicks on a faceplate knob and a strip knob, far apart in time.
    click(fx(328), fy(136), 1000);
    click(sx(1130), sy(72), 5000);
    // The wheel at the end of the dial.
    setByHost(P_REVERB, 10);
    click(fx(1612), fy(136), 9000, 4);
    EXPECT_TRUE(hostEvents().empty());
    // A drag that stands still first: the gesture begins with the first change.
    win.press(fx(328), fy(136), 1, 20000);
    win.motion(fx(328), fy(136));
    ASSERT_TRUE(tickUntil([&] { return rec().gui->drag == 2; }));
    EXPECT_TRUE(hostEvents().empty());
    win.motion(fx(328), fy(136) + 10);
    ASSERT_TRUE(tickUntil([&] { return rec().param[P_A_MIDDLE].load() == 4.5; }));
    win.motion(fx(328), fy(136));
    win.release(fx(328), fy(136), 1, 20500);
    ASSERT_TRUE(tickUntil([&] { return rec().gui->drag < 0; }));
    EXPECT_EQ(hostEvents(), gesture(P_A_MIDDLE, {"4.5", "5"}));
}
TEST_F(EditorTest, PresetBarStepsThroughTheFactoryPresetsAndMarksChanges) {
    Z60_NEED_X();
    open(1400);
    tick(2);
    ASSERT_NE(rec().gui, nullptr);
    EXPECT_EQ(rec().gui->presetText(), "No preset");
    const int y = sy((z60gui::PRESET_Y0 + z60gui::PRESET_Y1) / 2);
    const int prev = sx(z60gui::PRESET_X0 + z60gui::PRESET_ARROW / 2);
    const int next = sx(z60gui::PRESET_X1 - z60gui::PRESET_ARROW / 2);
    unsigned long ms = 1000;
    struct Step {
        int x;
        const char* name;
    };
    // From no preset: next is the first, previous wraps to the last and back.
    for (const Step& st : {Step{next, "Clean"}, Step{prev, "Direct Crunch"}, Step{next, "Clean"},
                           Step{next, "Bright Clean"}}) {
        click(st.x, y, ms += 1000);
        EXPECT_EQ(rec().gui->presetText(), st.name);
    }
    EXPECT_EQ(inst.presetLoads, 4);  // the host's browser hears of each
    EXPECT_GT(inst.rescanRequests.load(), 0);
    EXPECT_EQ(rec().param[P_A_FAT].load(), 1);  // Bright Clean pulls both switches of channel A
    EXPECT_EQ(rec().param[P_A_BRIGHT].load(), 1);

    // A control that moves marks the name; moving it back clears the mark.
    const double volume = rec().param[P_A_VOLUME].load();
    setByHost(P_A_VOLUME, volume + 1);
    tick(2);
    EXPECT_EQ(rec().gui->presetText(), "Bright Clean (modified)");
    ASSERT_TRUE(waitForCurves());
    cairo_surface_t* img = win.capture();
    ASSERT_NE(img, nullptr);
    cairo_surface_write_to_png(img, Z60_ARTEFACT_DIR "/editor-preset-bar-1400.png");
    // Both arrows are drawn in the bar.
    for (int x : {prev, next})
        EXPECT_GT(share(img, x - 6, y - 6, x + 6, y + 6, 160, 164, 173), 0.1) << x;
    cairo_surface_destroy(img);
    setByHost(P_A_VOLUME, volume);
    tick(2);
    EXPECT_EQ(rec().gui->presetText(), "Bright Clean");
}

class EditorScreens : public EditorTest, public ::testing::WithParamInterface<int> {};

TEST_P(EditorScreens, LampPlateAndMetersOnScreen) {
    Z60_NEED_X();
    const int width = GetParam();
    // Channel B, GAIN (B) pulled, the EQ boosting (so that the current curve
    // leaves the reference); the demo runs briefly so the meters carry values.
    setByHost(P_CHANNEL, 1);
    setByHost(P_B_FAT, 1);
    setByHost(P_EQ_LEVEL, 5);
    ASSERT_TRUE(inst.activate(48000, 1, 256));
    plugin()->start_processing(plugin());
    z60host::AudioBlock block(2, 2, 256);
    for (int b = 0; b < 200; ++b) {
        for (uint32_t i = 0; i < 256; ++i)
            block.in32[0][i] = block.in32[1][i] = 0.3f * float(std::sin(0.05 * (b * 256 + i)));
        block.run(inst, 256);
    }
    open(uint32_t(width));
    // Below the smallest width the editor is given the smallest width.
    EXPECT_EQ(win.width(), uint32_t(std::max(width, 1000)));
    ASSERT_TRUE(waitForCurves());
    // The pointer over GAIN (B): its read-out box under the knob.
    win.motion(fx(766), fy(136));
    ASSERT_TRUE(tickUntil([&] { return rec().gui->hover == 4; }));
    tick(2);
    cairo_surface_t* img = win.capture();
    ASSERT_NE(img, nullptr);
    cairo_surface_write_to_png(img, (Z60_ARTEFACT_DIR "/editor-screen-" + std::to_string(width) + ".png").c_str());
    const double s = this->s(), t = this->t();
    auto F = [&](double v) { return int(v * s); };
    // Red lamp for channel B (beside its letter).
    EXPECT_EQ(share(img, F(533.5), F(59.5), F(533.5), F(59.5), 255, 59, 42), 1.0);
    // The amber plate over GAIN (B), around its dark letters.
    EXPECT_GT(share(img, F(726), F(38), F(786), F(56), 255, 217, 138), 0.4);
    // The read-out box: highlight-coloured letters under GAIN (B), in the
    // faceplate's lower band.
    EXPECT_GT(share(img, F(700), F(188), F(832), F(212), 255, 211, 77), 0.02);
    // The used jack: the plug's chrome collar where the empty jack is dark.
    EXPECT_EQ(share(img, F(606), F(128), F(606), F(128), 200, 200, 205), 1.0);
    EXPECT_EQ(share(img, F(662), F(130), F(662), F(130), 10, 10, 10), 1.0);
    // A live meter bar (power amp row or EQ stages) in green, yellow or red.
    const int top = int(260 * s);
    int bars = 0;
    for (int k : {0, 4, 5}) {
        const int y = top + int((36 + 18 * k + 6) * t);
        const int x0 = int((rec().gui->strip.barX + 2) * t);
        bars += share(img, x0, y, x0 + 2, y, 62, 194, 90) + share(img, x0, y, x0 + 2, y, 232, 178, 60) +
                    share(img, x0, y, x0 + 2, y, 255, 59, 42) > 0.5;
    }
    EXPECT_GE(bars, 1);
    // The plot job's two curves: the current one, solid blue, over the whole
    // graph; the dashed grey reference where the two part.
    EXPECT_GT(columnsWith(img, 77, 163, 255), 0.95);
    EXPECT_GT(columnsWith(img, 141, 145, 154), 0.15);
    cairo_surface_destroy(img);
    plugin()->stop_processing(plugin());
}

INSTANTIATE_TEST_SUITE_P(EditorAt, EditorScreens, ::testing::Values(700, 1000, 1400, 2600));

TEST_F(EditorTest, FiftyOpenCloseCycles) {
    Z60_NEED_X();
    for (int i = 0; i < 50; ++i) {
        open(700 + 30 * i);
        tick();
        win.close();
    }
    EXPECT_EQ(rec().gui, nullptr);
}

TEST_F(EditorTest, ThreadedTicksWhileAudioProcessesOnAnotherThread) {
    Z60_NEED_X();
    ASSERT_TRUE(inst.activate(48000, 1, 256));
    open(1400);
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        z60host::AudioBlock block(2, 2, 256);
        z60host::EventList out;
        int n = 0;
        while (!stop.load()) {
            for (uint32_t i = 0; i < 256; ++i)
                block.in32[0][i] = block.in32[1][i] = 0.2f * float(std::sin(0.03 * (n * 256 + i)));
            out.clear();
            block.run(inst, 256, nullptr, &out);
            ++n;
        }
    });
    for (int i = 0; i < 20; ++i) {
        win.press(fx(766), fy(136), 1, 1000 * i);
        win.motion(fx(766), fy(136) - 10);
        win.release(fx(766), fy(136) - 10, 1, 1000 * i + 10);
        tick();
    }
    stop.store(true);
    audio.join();
    win.close();
}

// While the editor is dragged, the audio thread takes the editor's events
// to the host without waiting for the main thread (no lock) or allocating.
TEST_F(EditorTest, ThreadedDraggingWhileAudioRunsTakesNoLockOnTheAudioThread) {
    Z60_NEED_X();
    ASSERT_TRUE(inst.activate(48000, 1, 256));
    open(1800);
    tick(2);
    std::atomic<bool> counting{false}, stop{false};
    std::atomic<long> locks{0}, allocations{0}, delivered{0};
    std::thread audio([&] {
        z60host::AudioBlock block(2, 2, 256);
        z60host::EventList out;
        // The host's storage, grown once.
        for (int i = 0; i < 4096; ++i) out.pushParam(0, P_A_VOLUME, 0);
        auto run = [&](int n) {
            for (uint32_t i = 0; i < 256; ++i)
                block.in32[0][i] = block.in32[1][i] = 0.2f * float(std::sin(0.03 * (n * 256 + i)));
            out.clear();
            block.run(inst, 256, nullptr, &out);
            delivered += out.size();
        };
        for (int n = 0; n < 8; ++n) run(n);
        delivered.store(0);
        z60test::resetThreadAllocations();
        z60test::countThisThread(true);
        counting.store(true);
        for (int n = 8; !stop.load(); ++n) run(n);
        z60test::countThisThread(false);
        locks.store(z60test::threadLocks());
        allocations.store(z60test::threadAllocations());
    });
    while (!counting.load()) nap(1);
    for (int round = 0; round < 4; ++round) {
        win.press(fx(120), fy(136), 1, 1000 + 1000 * round);
        for (int dy = 2; dy <= 60; dy += 2) {
            win.motion(fx(120), fy(136) - (round % 2 ? -dy : dy));
            tick();
        }
        win.release(fx(120), fy(136), 1, 1500 + 1000 * round);
        tick(2);
    }
    nap(50);
    stop.store(true);
    audio.join();
    EXPECT_GT(delivered.load(), 20);  // the drags reached the host through the audio thread
    EXPECT_EQ(allocations.load(), 0);
    if (locks.load() < 0) GTEST_SKIP() << "locks are not counted under ThreadSanitizer";
    EXPECT_EQ(locks.load(), 0);
}

TEST(EditorRenderTool, ScreenshotWaitsForTheCurvesAndWritesAPngOfTheEditorsSize) {
    Z60_NEED_X();
    int status = -1;
    const std::string out = z60test::runCommand(
        std::string(Z60_FOREIGN_HOST_ENV) + " '" Z60_RENDER_PATH "' --plugin '" Z60_PLUGIN_PATH
        "' --screenshot '" Z60_ARTEFACT_DIR
        "/editor-render.png' --width 1000 --set 'Channel (A/B)=1' 2>&1",
        &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out.find("warning"), std::string::npos) << out;
    cairo_surface_t* img = cairo_image_surface_create_from_png(Z60_ARTEFACT_DIR "/editor-render.png");
    ASSERT_EQ(cairo_surface_status(img), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(img), 1000);
    EXPECT_EQ(cairo_image_surface_get_height(img), 519);
    EXPECT_GT(columnsWith(img, 77, 163, 255), 0.95);
    cairo_surface_destroy(img);
}

TEST(EditorRenderTool, ServerWithoutTrueColourIsReportedClearly) {
    Z60_NEED_X();
    std::string why;
    const std::string display = z60test::privateXServer("1024x768x8", &why);
    if (display.empty()) GTEST_SKIP() << why;
    int status = -1;
    const std::string out = z60test::runCommand(
        "DISPLAY=" + display + " " + Z60_FOREIGN_HOST_ENV + " '" Z60_RENDER_PATH
        "' --plugin '" Z60_PLUGIN_PATH "' --screenshot editor-8bit.png 2>&1", &status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("z60-render: the X server offers no 24-bit TrueColor visual"),
              std::string::npos)
        << out;
}

TEST_F(EditorTest, FinishedCurvesAreDrawnWhileNothingElseChanges) {
    Z60_NEED_X();
    ASSERT_TRUE(inst.activate(48000, 1, 256));  // no audio: meters and status stay put
    open(1400);
    tick(2);
    // The first frame started the plot job; wait for it without ticking. A
    // job that finished within those two ticks (quick when an amp has been
    // provisioned before) has already been picked up and drawn by them.
    for (const z60test::Deadline d;
         !rec().plot.fresh.load() && rec().gui->curCurve.empty() && !d.passed();)
        nap(10);
    if (rec().gui->curCurve.empty()) {
        ASSERT_TRUE(rec().plot.fresh.load());
        const long f = frames();
        tick(3);
        EXPECT_GT(frames(), f);
    }
    EXPECT_EQ(rec().gui->curCurve.size(), 120u);
    EXPECT_EQ(rec().gui->refCurve.size(), 120u);
}

TEST_F(EditorTest, DrawsInAParentOfAnotherVisual) {
    Z60_NEED_X();
    // The same editor in a 24-bit parent and in a 32-bit one with alpha,
    // which is not the screen's default visual.
    cairo_surface_t* img[2] = {nullptr, nullptr};
    for (int i = 0; i < 2; ++i) {
        open(1400, i ? 32 : 24);
        ASSERT_TRUE(tickUntil([&] { return frames() > 0; }));
        img[i] = win.capture();
        ASSERT_NE(img[i], nullptr);
        win.close();
    }
    // The faceplate (above the strip, whose status line may change) agrees.
    EXPECT_GT(agreement(img[0], img[1], 0, 0, 1399, int(260 * 1400 / 1800.0) - 1), 0.99);
    EXPECT_EQ(share(img[1], 415, 46, 415, 46, 62, 194, 90), 1.0);  // channel A's lamp
    cairo_surface_destroy(img[0]);
    cairo_surface_destroy(img[1]);
}


}  // namespace
