// The LV2 editor module (brevane-z60-ui.so) loaded as an LV2 host loads it,
// under an X server: embedding in the host's window and the sizes it tells
// the host, edits as port writes inside touch gestures, values shown from
// port events, the notice without instance access, the tick's own period
// under a fast idle, and a drag cut short by cleanup.
#include <gtest/gtest.h>
// After the test framework, whose names X's macros (None) would clash with.
#include <X11/Xlib.h>
#include <cairo.h>
#include <dlfcn.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "deadline.h"
#include "pixels.h"
#include "gui/preset_bar.h"
#include "host/editor_host.h"
#include "lv2ui/ui.h"
#include "plugin/instance.h"
#include "plugin/plugin.h"
#include "x_server.h"

namespace {


void nap(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The UI module, loaded once per test program and kept (a host may keep it
// too; unloading is the host's business).
const LV2UI_Descriptor* descriptor() {
    static const LV2UI_Descriptor* d = [] {
        void* lib = dlopen(Z60_LV2UI_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            ADD_FAILURE() << dlerror();
            return static_cast<const LV2UI_Descriptor*>(nullptr);
        }
        auto fn = reinterpret_cast<LV2UI_DescriptorFunction>(dlsym(lib, "lv2ui_descriptor"));
        return fn ? fn(0) : nullptr;
    }();
    return d;
}

// What the host hears from the editor, in order: "T10+" (port 10 touched),
// "W10=1" (a float written to port 10), "T10-" (released).
struct HostLog {
    std::vector<std::string> events;
    std::vector<std::pair<int, int>> sizes;  // sizes the editor told the host
};

void hostWrite(LV2UI_Controller c, uint32_t port, uint32_t size, uint32_t protocol,
               const void* buffer) {
    auto* log = static_cast<HostLog*>(c);
    if (size != sizeof(float) || protocol != 0) {
        log->events.push_back("bad write");
        return;
    }
    char b[64];
    std::snprintf(b, sizeof b, "W%u=%g", port, double(*static_cast<const float*>(buffer)));
    log->events.push_back(b);
}

void hostTouch(LV2UI_Feature_Handle h, uint32_t port, bool grabbed) {
    static_cast<HostLog*>(h)->events.push_back("T" + std::to_string(port) + (grabbed ? "+" : "-"));
}

int hostResize(LV2UI_Feature_Handle h, int width, int height) {
    static_cast<HostLog*>(h)->sizes.emplace_back(width, height);
    return 0;
}

std::string touch(int id, bool grabbed) {
    return "T" + std::to_string(LV2_PORT_PARAM0 + id) + (grabbed ? "+" : "-");
}
std::string write(int id, const char* value) {
    return "W" + std::to_string(LV2_PORT_PARAM0 + id) + "=" + value;
}

using z60test::share;

struct Lv2UiTest : ::testing::Test {
    // The plug-in instance the host hands over, made by the instance core
    // as any format's shell makes it.
    Plugin* inst = instCreate(Shell{});
    Display* dpy = nullptr;
    Window parent = 0;
    HostLog log;
    LV2UI_Handle handle = nullptr;
    LV2UI_Widget widget = nullptr;
    const LV2UI_Idle_Interface* idleIface = nullptr;
    const LV2UI_Resize* resizeIface = nullptr;
    LV2UI_Touch touchFeature{&log, hostTouch};
    LV2UI_Resize resizeFeature{&log, hostResize};

    Plugin* instance() { return inst; }
    z60lv2ui::Ui& ui() { return *static_cast<z60lv2ui::Ui*>(handle); }

    // The host's window and the editor in it, with or without instance access.
    void openUi(bool instanceAccess = true) {
        ASSERT_NE(descriptor(), nullptr);
        ASSERT_NE(inst, nullptr);
        dpy = XOpenDisplay(nullptr);
        ASSERT_NE(dpy, nullptr);
        parent = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 2700, 1500, 0, 0, 0);
        XMapWindow(dpy, parent);
        XSync(dpy, False);
        const LV2_Feature parentF{LV2_UI__parent, reinterpret_cast<void*>(parent)};
        const LV2_Feature touchF{LV2_UI__touch, &touchFeature};
        const LV2_Feature resizeF{LV2_UI__resize, &resizeFeature};
        const LV2_Feature instF{LV2_INSTANCE_ACCESS_URI, instance()};
        const LV2_Feature* features[] = {&parentF, &touchF, &resizeF,
                                         instanceAccess ? &instF : nullptr, nullptr};
        handle = descriptor()->instantiate(descriptor(), lv2id::PLUGIN_URI, "/bundle/",
                                           hostWrite, &log, &widget, features);
        ASSERT_NE(handle, nullptr);
        idleIface = static_cast<const LV2UI_Idle_Interface*>(
            descriptor()->extension_data(LV2_UI__idleInterface));
        resizeIface =
            static_cast<const LV2UI_Resize*>(descriptor()->extension_data(LV2_UI__resize));
        ASSERT_NE(idleIface, nullptr);
        ASSERT_NE(resizeIface, nullptr);
    }
    void closeUi() {
        if (handle) descriptor()->cleanup(handle);
        handle = nullptr;
    }
    void TearDown() override {
        closeUi();
        if (dpy) {
            if (parent) XDestroyWindow(dpy, parent);
            XCloseDisplay(dpy);
        }
        dpy = nullptr;
        if (inst) instDestroy(inst);
        inst = nullptr;
    }

    void idle() { idleIface->idle(handle); }
    // Idles (in rounds of a few ms, as a host's loop does) until cond holds.
    bool idleUntil(const std::function<bool()>& cond) {
        for (const z60test::Deadline d; !d.passed(); nap(3)) {
            idle();
            if (cond()) return true;
        }
        return cond();
    }
    // Lets the editor take in what was sent and draw what changed: two
    // ticks, each draining the X events and repainting on a change.
    void settle() {
        const long t = ui().ticks;
        idleUntil([&] { return ui().ticks >= t + 2; });
    }
    void portEvent(int id, float value, uint32_t format = 0) {
        descriptor()->port_event(handle, LV2_PORT_PARAM0 + uint32_t(id), sizeof value, format, &value);
    }

    // Window coordinates of faceplate points at the editor's width.
    double s() { return ui().width / 1800.0; }
    int fx(double x) { return int(std::lround(x * s())); }
    int fy(double y) { return int(std::lround(y * s())); }
    void press(int x, int y, unsigned long ms) {
        z60host::sendButton(dpy, ui().gui->win, true, x, y, 1, ms);
    }
    void release(int x, int y, unsigned long ms) {
        z60host::sendButton(dpy, ui().gui->win, false, x, y, 1, ms);
    }
    void motion(int x, int y) { z60host::sendMotion(dpy, ui().gui->win, x, y); }
    void click(int x, int y, unsigned long ms) {
        press(x, y, ms);
        release(x, y, ms + 1);
        settle();
    }

    Window parentOf(Window w) {
        Window root = 0, up = 0, *kids = nullptr;
        unsigned n = 0;
        if (!XQueryTree(dpy, w, &root, &up, &kids, &n)) return 0;
        if (kids) XFree(kids);
        return up;
    }
    std::pair<int, int> sizeOf(Window w) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(dpy, w, &a)) return {0, 0};
        return {a.width, a.height};
    }
};

TEST_F(Lv2UiTest, OpensInTheHostsWindowAtTheSizeItTellsAndResizesWithinItsRules) {
    Z60_NEED_X();
    openUi();
    ASSERT_NE(ui().gui, nullptr);
    const Window w = reinterpret_cast<Window>(widget);
    EXPECT_EQ(w, ui().gui->win);
    EXPECT_EQ(parentOf(w), parent);
    ASSERT_EQ(log.sizes.size(), 1u);
    EXPECT_EQ(log.sizes[0], std::make_pair(1400, 727));
    EXPECT_EQ(sizeOf(w), std::make_pair(1400, 727));

    // The host resizes through the editor's interface: the editor takes the
    // nearest size it accepts and tells the host when that differs.
    struct Case {
        int askW, askH, w, h;
        bool told;
    };
    const Case cases[] = {
        {1400, 900, 1400, 727, true},    // taller than the ratio
        {700, 500, 1000, 519, true},     // below the smallest width
        {2700, 1500, 2600, 1351, true},  // beyond the largest
        {1800, 935, 1800, 935, false},   // a size it takes as it is
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.askW) + "x" + std::to_string(c.askH));
        const size_t before = log.sizes.size();
        EXPECT_EQ(resizeIface->ui_resize(handle, c.askW, c.askH), 0);
        XSync(dpy, False);
        EXPECT_EQ(sizeOf(w), std::make_pair(c.w, c.h));
        ASSERT_EQ(log.sizes.size(), before + (c.told ? 1 : 0));
        if (c.told) {
            EXPECT_EQ(log.sizes.back(), std::make_pair(c.w, c.h));
        }
    }
    EXPECT_EQ(resizeIface->ui_resize(handle, 1400, 727), 0);

    // The curves come from the module's own plot job; the screenshot shows
    // the whole editor in the host's window.
    ASSERT_TRUE(idleUntil([&] { return !ui().gui->curCurve.empty(); }));
    settle();
    cairo_surface_t* img = z60host::captureWindow(dpy, parent, 1400, 727);
    ASSERT_NE(img, nullptr);
    cairo_surface_write_to_png(img, Z60_ARTEFACT_DIR "/lv2-editor-1400.png");
    cairo_surface_destroy(img);
    EXPECT_TRUE(log.events.empty());  // opening and drawing edit nothing
}

TEST_F(Lv2UiTest, ClickOnASwitchIsOneWriteInsideATouch) {
    Z60_NEED_X();
    openUi();
    settle();
    struct Case {
        const char* what;
        double x, y;
        int param;
    };
    const Case cases[] = {
        {"channel switch", 540, 100, P_CHANNEL},
        {"pull switch above TREBLE (B)", 974, 45, P_B_BRIGHT},
        {"LOW jack", 662, 136, P_INPUT_JACK},
    };
    unsigned long ms = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.events.clear();
        click(fx(c.x), fy(c.y), ms += 1000);
        EXPECT_EQ(log.events,
                  (std::vector<std::string>{touch(c.param, true), write(c.param, "1"),
                                            touch(c.param, false)}));
        EXPECT_EQ(ui().shown[c.param], 1);
        // The host owns the value: the editor never sets the instance's.
        EXPECT_EQ(instance()->param[c.param].load(), 0);
    }
}

TEST_F(Lv2UiTest, DragIsWritesInsideOneTouch) {
    Z60_NEED_X();
    openUi();
    settle();
    // A: VOLUME from 5 up by 40 pixels: 7, on the tenth grid on the way.
    press(fx(120), fy(136), 1000);
    for (int dy = 5; dy <= 40; dy += 5) motion(fx(120), fy(136) - dy);
    release(fx(120), fy(136) - 40, 1500);
    ASSERT_TRUE(idleUntil([&] { return ui().gui->drag == -1 && ui().shown[P_A_VOLUME] == 7; }));
    const auto& ev = log.events;
    ASSERT_GE(ev.size(), 3u);
    EXPECT_EQ(ev.front(), touch(P_A_VOLUME, true));
    EXPECT_EQ(ev.back(), touch(P_A_VOLUME, false));
    const std::string prefix = write(P_A_VOLUME, "");
    for (size_t i = 1; i + 1 < ev.size(); ++i) {
        ASSERT_EQ(ev[i].substr(0, prefix.size()), prefix) << ev[i];
        const double v = std::stod(ev[i].substr(prefix.size()));
        EXPECT_NEAR(v * 10, std::round(v * 10), 1e-4) << ev[i];
    }
    EXPECT_EQ(ev[ev.size() - 2], write(P_A_VOLUME, "7"));
    EXPECT_EQ(instance()->param[P_A_VOLUME].load(), 5);
}

TEST_F(Lv2UiTest, PortEventsChangeWhatIsDrawn) {
    Z60_NEED_X();
    openUi();
    settle();
    // The lamp beside B lights red once the host reports channel B.
    auto lampRed = [&] {
        cairo_surface_t* img = z60host::captureWindow(dpy, ui().gui->win, 1400, 727);
        const double r = img ? share(img, fx(533.5), fy(59.5), fx(533.5), fy(59.5), 255, 59, 42) : -1;
        if (img) cairo_surface_destroy(img);
        return r;
    };
    EXPECT_EQ(lampRed(), 0);
    // Events the editor does not take change nothing: another protocol,
    // the latency output, a value that is not a number.
    const std::string sig = ui().gui->signature();
    portEvent(P_CHANNEL, 1, 1);
    descriptor()->port_event(handle, LV2_PORT_LATENCY, sizeof(float), 0, "\0\0\0\0");
    portEvent(P_CHANNEL, NAN);
    EXPECT_EQ(ui().shown[P_CHANNEL], 0);
    portEvent(P_CHANNEL, 1);
    portEvent(P_B_GAIN, 99);  // limited to the range
    settle();
    EXPECT_NE(ui().gui->signature(), sig);
    EXPECT_EQ(ui().shown[P_B_GAIN], 10);
    EXPECT_EQ(lampRed(), 1);
    EXPECT_TRUE(log.events.empty());  // what the host reports is not sent back
}

TEST_F(Lv2UiTest, PresetBarShowsTheHostsPresetAndStepsByPortWrites) {
    Z60_NEED_X();
    openUi();
    settle();
    EXPECT_EQ(ui().gui->presetText(), "No preset");
    // Stepping to the first factory preset writes each value that differs,
    // each inside its own touch.
    const double t = ui().width / 1200.0;  // strip units
    const int y = int(std::lround(260 * s() + t * (z60gui::PRESET_Y0 + z60gui::PRESET_Y1) / 2));
    click(int(std::lround(t * (z60gui::PRESET_X1 - z60gui::PRESET_ARROW / 2))), y, 1000);
    EXPECT_EQ(ui().gui->presetText(), "Clean");
    ASSERT_FALSE(log.events.empty());
    for (size_t i = 0; i < log.events.size(); i += 3) {
        ASSERT_LT(i + 2, log.events.size());
        EXPECT_EQ(log.events[i][0], 'T');
        EXPECT_EQ(log.events[i + 1][0], 'W');
        EXPECT_EQ(log.events[i + 2][0], 'T');
    }
    // A change the host reports marks the name.
    portEvent(P_REVERB, float(ui().shown[P_REVERB] + 1));
    settle();
    EXPECT_EQ(ui().gui->presetText(), "Clean (modified)");
}

TEST_F(Lv2UiTest, WithoutInstanceAccessShowsOneLineAndEditsNothing) {
    Z60_NEED_X();
    openUi(false);
    EXPECT_EQ(ui().gui, nullptr);
    const Window w = reinterpret_cast<Window>(widget);
    ASSERT_NE(w, 0u);
    EXPECT_EQ(w, ui().noticeWin);
    EXPECT_EQ(parentOf(w), parent);
    ASSERT_EQ(log.sizes.size(), 1u);
    EXPECT_EQ(log.sizes[0], std::make_pair(z60lv2ui::NOTICE_W, z60lv2ui::NOTICE_H));
    // Idle, port events and a resize are taken without harm.
    portEvent(P_CHANNEL, 1);
    EXPECT_EQ(resizeIface->ui_resize(handle, 1400, 727), 0);
    for (int i = 0; i < 5; ++i, nap(35)) idle();
    cairo_surface_t* img =
        z60host::captureWindow(dpy, w, z60lv2ui::NOTICE_W, z60lv2ui::NOTICE_H);
    ASSERT_NE(img, nullptr);
    cairo_surface_write_to_png(img, Z60_ARTEFACT_DIR "/lv2-editor-no-instance.png");
    // One line of light letters across the middle on a dark ground: text in
    // the middle rows, none in the top and bottom bands.
    const int W = z60lv2ui::NOTICE_W, H = z60lv2ui::NOTICE_H;
    EXPECT_GT(share(img, 0, H / 3, W - 1, 2 * H / 3, 235, 235, 235), 0.02);
    EXPECT_EQ(share(img, 0, 0, W - 1, H / 8, 235, 235, 235), 0);
    EXPECT_EQ(share(img, 0, H - H / 8, W - 1, H - 1, 235, 235, 235), 0);
    EXPECT_GT(share(img, 0, 0, W - 1, H - 1, 41, 41, 46), 0.6);
    cairo_surface_destroy(img);
    closeUi();
    EXPECT_TRUE(log.events.empty());
}

TEST_F(Lv2UiTest, FastIdleTicksNoFasterThanTheEditorsPeriod) {
    Z60_NEED_X();
    openUi();
    idle();  // the first tick runs at once
    const long first = ui().ticks;
    const auto start = std::chrono::steady_clock::now();
    long calls = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(300)) {
        idle();
        ++calls;
    }
    const double periods =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start) /
        z60lv2ui::TICK_PERIOD;
    const long ticks = ui().ticks - first;
    EXPECT_LE(ticks, long(periods) + 1) << calls << " idle calls";
    EXPECT_GE(ticks, 1);
    EXPECT_GT(calls, 4 * ticks);
}

TEST_F(Lv2UiTest, CleanupDuringADragReleasesTheTouch) {
    Z60_NEED_X();
    openUi();
    settle();
    press(fx(224), fy(136), 1000);
    motion(fx(224), fy(136) + 10);
    ASSERT_TRUE(idleUntil([&] { return ui().shown[P_A_TREBLE] == 4.5; }));
    closeUi();
    EXPECT_EQ(log.events, (std::vector<std::string>{touch(P_A_TREBLE, true),
                                                    write(P_A_TREBLE, "4.5"),
                                                    touch(P_A_TREBLE, false)}));
}

TEST_F(Lv2UiTest, HostWindowDestroyedBeforeCleanupIsSurvived) {
    Z60_NEED_X();
    // Hosts may close their window before they clean the editor up: its
    // window is gone with the parent, and the X errors of destroying it
    // again must not reach Xlib's default handler (which ends the process).
    // With idle calls between (the editor sees its window go) and without.
    for (bool instanceAccess : {true, false})
        for (int idles : {3, 0}) {
            SCOPED_TRACE(std::string(instanceAccess ? "editor" : "notice") + ", " +
                         std::to_string(idles) + " idle calls");
            openUi(instanceAccess);
            settle();
            XDestroyWindow(dpy, parent);
            XSync(dpy, False);
            parent = 0;
            for (int i = 0; i < idles; ++i, nap(35)) idle();
            closeUi();
            XCloseDisplay(dpy);
            dpy = nullptr;
        }
    EXPECT_TRUE(log.events.empty());
}

}  // namespace
