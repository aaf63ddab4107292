// The editor's window: the faceplate decode, presenting frames, the event
// pump with its repaint rule, and the frame signature.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo-xlib.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "gui/gui.h"
#include "gui/panel_image.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#define STB_IMAGE_STATIC
#include <stb/stb_image.h>

namespace z60gui {

// The display must still be open here, because dropWindow may destroy a window on it.
Gui::~Gui() {
    dropWindow();
    if (panel) cairo_surface_destroy(panel);
    panel = nullptr;
}

// The surface draws on the window, so it goes first. Each handle is cleared after its release,
// which makes a second call harmless. The decoded panel does not depend on a window and stays for
// the next one.
void Gui::dropWindow() {
    if (surf) cairo_surface_destroy(surf);
    surf = nullptr;
    if (panelCache) cairo_surface_destroy(panelCache);
    panelCache = nullptr;
    panelCacheScale = 0;
    if (win && dpy) XDestroyWindow(dpy, win);
    win = 0;
}

bool Gui::decodePanel() {
    if (panel) return true;
    int pw = 0, ph = 0, comp = 0;
    // The last argument asks for three channels whatever the image holds; the copy loop below
    // counts on 3 bytes per pixel.
    unsigned char* px = stbi_load_from_memory(Z60PANEL_JPG, int(Z60PANEL_JPG_SIZE), &pw, &ph,
                                              &comp, 3);
    if (!px) return false;
    cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, pw, ph);
    // cairo reports failure through the status, not a null pointer, and the failed surface is
    // released like any other.
    if (cairo_surface_status(img) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(img);
        stbi_image_free(px);
        return false;
    }
    cairo_surface_flush(img);
    unsigned char* data = cairo_image_surface_get_data(img);
    const int stride = cairo_image_surface_get_stride(img);
    for (int y = 0; y < ph; ++y) {
        // Rows are found by stride, since cairo may pad them. Each pixel is one 32-bit word in
        // native byte order: red 1, green 2, blue 3 becomes 0xFF010203.
        uint32_t* row = reinterpret_cast<uint32_t*>(data + size_t(y) * stride);
        const unsigned char* src = px + size_t(y) * pw * 3;
        for (int x = 0; x < pw; ++x)
            row[x] = 0xFF000000u | uint32_t(src[3 * x]) << 16 | uint32_t(src[3 * x + 1]) << 8 |
                     uint32_t(src[3 * x + 2]);
    }
    cairo_surface_mark_dirty(img);
    stbi_image_free(px);
    panel = img;
    return true;
}

bool Gui::openWindow(Display* d, unsigned long parentWindow) {
    // Must happen before dpy is overwritten, as the old window belongs to the old display.
    if (win) dropWindow();
    if (w < 1 || h < 1) return false;  // X refuses empty windows
    dpy = d;
    parent = parentWindow ? parentWindow : RootWindow(d, DefaultScreen(d));
    XSetWindowAttributes a{};
    // Without a background the server does not clear exposed areas, which would flash before the
    // repaint.
    a.background_pixmap = None;
    a.event_mask = ButtonPressMask | ButtonReleaseMask | LeaveWindowMask | PointerMotionMask |
                   ExposureMask | StructureNotifyMask;
    win = XCreateWindow(d, parent, 0, 0, unsigned(w), unsigned(h), 0, CopyFromParent, InputOutput,
                        CopyFromParent, CWBackPixmap | CWEventMask, &a);
    // The window takes its parent's visual, which need not be the screen's
    // default one; cairo must draw with the same. Failing here also catches
    // a parent id the server does not know.
    XWindowAttributes wa{};
    if (!win || !XGetWindowAttributes(d, win, &wa) || !wa.visual) {
        dropWindow();
        return false;
    }
    surf = cairo_xlib_surface_create(d, win, wa.visual, w, h);
    decodePanel();
    return true;
}

void Gui::resize(int width, int height) {
    if (!win) return;
    w = width;
    h = height;
    if (!surf) return;
    XResizeWindow(dpy, win, unsigned(width), unsigned(height));
    // A cairo Xlib surface does not follow its window's size and has to be told.
    cairo_xlib_surface_set_size(surf, width, height);
    present();
}

void Gui::show() {
    if (!win || !surf) return;
    XMapWindow(dpy, win);
    XFlush(dpy);
    present();
}

void Gui::hide() {
    if (!win) return;
    XUnmapWindow(dpy, win);
    XFlush(dpy);
}

void Gui::present() {
    if (!surf) return;
    cairo_t* cr = cairo_create(surf);
    // The frame is built in an off-screen group and reaches the window in a single paint, so no
    // half-drawn state shows. The SOURCE operator replaces the old pixels instead of blending with
    // them.
    cairo_push_group(cr);
    drawTo(cr);
    cairo_pop_group_to_source(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surf);
    if (dpy) XFlush(dpy);
    ++frames;
}

// Empties the event queue first and then paints at most once, however many events came. An Expose
// or a handler returning true forces the paint; otherwise the signature decides.
void Gui::pump() {
    if (!dpy) return;
    bool force = false;
    while (XPending(dpy) > 0) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (!win) continue;
        // The server has already destroyed the window, for instance along with its parent.
        // Clearing win keeps dropWindow from destroying it again, which would raise an X error.
        if (ev.type == DestroyNotify && ev.xdestroywindow.window == win) {
            if (surf) cairo_surface_destroy(surf);
            surf = nullptr;
            win = 0;
            continue;
        }
        if (ev.xany.window != win) continue;
        // Shift or Ctrl held: fine adjustment.
        const unsigned fineMask = ShiftMask | ControlMask;
        switch (ev.type) {
            case ButtonPress:
                // The |= calls the handler even when force is already true; a short-circuiting ||
                // would lose the event.
                force |= onPress(ev.xbutton.x, ev.xbutton.y, ev.xbutton.button, ev.xbutton.time,
                                 (ev.xbutton.state & fineMask) != 0);
                break;
            case ButtonRelease:
                force |= onRelease(ev.xbutton.button);
                break;
            case MotionNotify:
                force |= onMotion(ev.xmotion.x, ev.xmotion.y, (ev.xmotion.state & fineMask) != 0);
                break;
            case LeaveNotify:
                force |= onLeave();
                break;
            case Expose:
                force = true;
                break;
            default:
                break;
        }
    }
    if (!win) return;
    std::string sig = signature();
    if (!force && sig == lastSig) return;
    // Stored on forced paints too, or the next pump would paint the same state again.
    lastSig = std::move(sig);
    if (surf) present();
}

// Joins the state a frame depends on into one string, rounded so that tiny changes cause no
// repaint: 1.23456 counts as 1.235. Any new state that is drawn needs an entry here, or its
// changes wait for a forced paint.
std::string Gui::signature() const {
    char b[512];
    size_t n = 0;
    auto add = [&](const char* fmt, auto... v) {
        if (n >= 511) return;
        // snprintf returns the length it wanted, not what it wrote; capping n at 511 keeps the
        // remaining size from wrapping around.
        const int k = std::snprintf(b + n, sizeof b - n, fmt, v...);
        if (k > 0) n = std::min(n + size_t(k), size_t(511));
    };
    for (int i = 0; i < 27; ++i) add("%.4g|", getParam ? getParam(i) : 0.0);
    add("%.1f|", peakDb);
    for (double m : meter) {
        // Meters count in logarithmic steps of about 4 percent of m + 1: 0 gives 0, 1 gives 18,
        // and 999 or more gives 180.
        const double e = m < 0 ? 1 : (m > 999 ? 1000 : m + 1);
        add("%d|", int(std::lround(60 * std::log10(e))));
    }
    // While a curve fetch is pending the tick changes ten times a second, so repaints go on even
    // if no value moves and updateCurves can catch up. Otherwise it stays 0.
    const long long tick = plotPending ? (long long)(nowSeconds() * 10) : 0;
    add("%d|%d|%d|%d|%d|%d|%lld", int(metersLive), osRunning, drag, hover, int(showHover), w, tick);
    std::string sig(b, n);
    if (statusText) sig += statusText();
    if (presetText) sig += presetText();
    return sig;
}

}  // namespace z60gui
