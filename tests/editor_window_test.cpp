// The host's editor window and z60-render --editor: the window keeps the
// editor's size rules (size hints for the window manager, and it follows the
// size the editor adjusts to), and --editor loads a state before it shows
// the editor and saves it when it is closed.
#include <gtest/gtest.h>
// After the test framework, whose names X's macros (None) would clash with.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "deadline.h"
#include "host/editor_host.h"
#include "plugin/plugin.h"
#include "plugin_fixture.h"
#include "render_tool.h"
#include "x_server.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

void nap(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

struct Size {
    unsigned w, h;
    bool operator==(const Size&) const = default;
};

Size sizeOf(Display* d, Window w) {
    XWindowAttributes a{};
    if (!w || !XGetWindowAttributes(d, w, &a)) return {0, 0};
    return {unsigned(a.width), unsigned(a.height)};
}

struct EditorWindowTest : z60test::PluginTest {
    z60host::EditorWindow win;

    // Lets the window and the editor handle their events until cond holds
    // (rounds of about 10 ms, up to the tests' overall deadline).
    bool settle(const std::function<bool()>& cond) {
        for (const z60test::Deadline d; !d.passed();) {
            XSync(win.display(), False);
            win.handleEvents();
            inst.fireTimers();
            if (cond()) return true;
            nap(10);
        }
        return false;
    }
};

TEST_F(EditorWindowTest, WindowManagerIsToldTheEditorsSizeRules) {
    Z60_NEED_X();
    std::string err;
    ASSERT_TRUE(win.open(inst, 1000, "size hints", &err)) << err;
    XSizeHints h{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(win.display(), win.window(), &h, &supplied));
    ASSERT_TRUE(h.flags & PMinSize);
    ASSERT_TRUE(h.flags & PMaxSize);
    ASSERT_TRUE(h.flags & PAspect);
    EXPECT_EQ(Size(unsigned(h.min_width), unsigned(h.min_height)), Size(1000, 519));
    EXPECT_EQ(Size(unsigned(h.max_width), unsigned(h.max_height)), Size(2600, 1351));
    // Every size the editor adjusts to keeps within the ratio's bounds.
    const double lo = double(h.min_aspect.x) / h.min_aspect.y;
    const double hi = double(h.max_aspect.x) / h.max_aspect.y;
    for (uint32_t w : {700u, 701u, 999u, 1000u, 1400u, 2599u, 2600u}) {
        uint32_t aw = w, ah = 0;
        ASSERT_TRUE(win.gui()->adjust_size(plugin(), &aw, &ah));
        EXPECT_LE(lo, double(aw) / ah) << w;
        EXPECT_GE(hi, double(aw) / ah) << w;
    }
}

TEST_F(EditorWindowTest, WindowResizedFromOutsideTakesTheEditorsAdjustedSize) {
    Z60_NEED_X();
    std::string err;
    ASSERT_TRUE(win.open(inst, 1400, "follows the editor", &err)) << err;
    Display* d = win.display();
    struct Case {
        Size asked, editor;
    };
    const Case cases[] = {
        {{1400, 900}, {1400, 727}},    // taller than the editor: no black band below it
        {{1000, 300}, {1000, 519}},    // lower than the editor: nothing cut off
        {{500, 500}, {1000, 519}},     // below the smallest size
        {{2700, 1500}, {2600, 1351}},  // beyond the largest
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.asked.w) + "x" + std::to_string(c.asked.h));
        XResizeWindow(d, win.window(), c.asked.w, c.asked.h);  // as a window manager would
        EXPECT_TRUE(settle([&] {
            return sizeOf(d, win.window()) == c.editor && sizeOf(d, win.child()) == c.editor;
        })) << "window "
            << sizeOf(d, win.window()).w << "x" << sizeOf(d, win.window()).h << ", editor "
            << sizeOf(d, win.child()).w << "x" << sizeOf(d, win.child()).h;
        uint32_t w = 0, h = 0;
        ASSERT_TRUE(win.gui()->get_size(plugin(), &w, &h));
        EXPECT_EQ(Size(w, h), c.editor);
        EXPECT_EQ(Size(win.width(), win.height()), c.editor);

        // The editor covers the window to its edges: no row or column of the
        // window's black background is left showing.
        // A frame drawn at the new size: the expose asks for one.
        const Plugin& rec = *static_cast<const Plugin*>(plugin()->plugin_data);
        const long frames = rec.gui->frames;
        win.expose();
        EXPECT_TRUE(settle([&] { return rec.gui->frames > frames; }));
        cairo_surface_t* img = win.capture();
        ASSERT_NE(img, nullptr);
        const unsigned char* px = cairo_image_surface_get_data(img);
        const int stride = cairo_image_surface_get_stride(img);
        auto black = [&](unsigned x, unsigned y) {
            return (*reinterpret_cast<const uint32_t*>(px + size_t(y) * stride + x * 4) &
                    0xFFFFFF) == 0;
        };
        unsigned blackBottom = 0, blackRight = 0;
        for (unsigned x = 0; x < c.editor.w; ++x) blackBottom += black(x, c.editor.h - 1);
        for (unsigned y = c.editor.h / 2; y < c.editor.h; ++y)
            blackRight += black(c.editor.w - 1, y);
        EXPECT_LT(blackBottom, c.editor.w / 10);
        EXPECT_LT(blackRight, c.editor.h / 20);
        cairo_surface_destroy(img);
    }
}

// A z60-render --editor started in the background.
struct EditorProcess {
    pid_t pid = -1;

    bool start(const std::vector<std::string>& args) {
        std::vector<std::string> all = {Z60_RENDER_PATH, "--plugin", Z60_PLUGIN_PATH};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        return posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0;
    }
    // The exit status once it has ended (up to the tests' overall deadline), or -1.
    int wait() {
        for (const z60test::Deadline d; !d.passed();) {
            int st = 0;
            if (waitpid(pid, &st, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
            nap(10);
        }
        return -1;
    }
    ~EditorProcess() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

// Parameter values of a saved state, by id.
std::map<int, double> stateValues(const fs::path& p) {
    std::map<int, double> v;
    std::ifstream in(p);
    std::string line;
    while (std::getline(in, line)) {
        int id = 0;
        double x = 0;
        if (std::sscanf(line.c_str(), "%d=%lf", &id, &x) == 2) v[id] = x;
    }
    return v;
}

TEST(EditorCommand, LoadsTheStateBeforeShowingAndSavesItWhenClosed) {
    Z60_NEED_X();
    const fs::path dir = fs::path(Z60_ARTEFACT_DIR) / "editor-state";
    fs::create_directories(dir);
    const fs::path loaded = dir / "loaded.txt";
    {
        // A partial state: the rest stays at the defaults.
        std::ofstream(loaded) << z60test::setting(P_A_BASS, "2.5") << "\n"
                              << z60test::setting(P_CHANNEL, "1") << "\n"
                              << z60test::setting(P_EQ_FREQUENCY, "7.25") << "\n";
    }
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    const Atom del = XInternAtom(d, "WM_DELETE_WINDOW", False);

    struct Case {
        const char* how;
        bool byWindow;  // closed through the window, or by SIGTERM
    };
    for (const Case c : {Case{"window closed", true}, Case{"interrupted", false}}) {
        SCOPED_TRACE(c.how);
        const fs::path saved = dir / (std::string(c.byWindow ? "closed" : "interrupted") + ".txt");
        fs::remove(saved);
        EditorProcess proc;
        ASSERT_TRUE(proc.start({"--load-state", loaded.string(), "--set", "B: Gain=8", "--editor",
                                "--save-state", saved.string()}));
        Window w = 0;
        for (const z60test::Deadline until; !w && !until.passed();) {
            // Two levels deep, for window managers that frame their clients.
            w = z60test::windowNamed(d, "Brevane Z60-Duo Guitar Amp", 1);
            if (!w) nap(10);
        }
        ASSERT_NE(w, 0u) << "the editor's window did not appear";
        nap(300);  // a few of the editor's frames
        EXPECT_FALSE(fs::exists(saved));  // nothing is saved while the editor is open
        if (c.byWindow) {
            XEvent ev{};
            ev.xclient.type = ClientMessage;
            ev.xclient.window = w;
            ev.xclient.message_type = protocols;
            ev.xclient.format = 32;
            ev.xclient.data.l[0] = long(del);
            XSendEvent(d, w, False, NoEventMask, &ev);
            XSync(d, False);
        } else {
            kill(proc.pid, SIGTERM);
        }
        ASSERT_EQ(proc.wait(), 0);
        const std::map<int, double> v = stateValues(saved);
        auto at = [&](int id) { return v.count(id) ? v.at(id) : NAN; };
        EXPECT_EQ(at(P_A_BASS), 2.5) << z60test::slurp(saved);
        EXPECT_EQ(at(P_CHANNEL), 1);
        EXPECT_EQ(at(P_EQ_FREQUENCY), 7.25);
        EXPECT_EQ(at(P_B_GAIN), 8);  // the --set value on top of the state
        EXPECT_EQ(at(P_A_VOLUME), 5);  // a default
    }
    XCloseDisplay(d);
}

}  // namespace
