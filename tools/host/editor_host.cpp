/*
 * Puts a plug-in's editor into an X11 window and drives it from outside. open builds things in a
 * fixed order (display, editor, window, size hints, embedding), and close undoes them, also when
 * open gives up halfway. handleEvents and resize keep the window, the editor and the stored w_ and
 * h_ in step, and capture reads an area of just that size. Synthetic events go to the window found
 * by child, through sendTo, which sends nothing when the display or the window is missing.
 */
#include "editor_host.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace z60host {

bool haveDisplay() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    XCloseDisplay(d);
    return true;
}

EditorWindow::~EditorWindow() { close(); }

bool EditorWindow::open(Instance& inst, uint32_t width, const char* title, std::string* err,
                        int depth) {
    // An editor left from an earlier open is destroyed here, while inst_ and gui_ still name the
    // instance it belongs to.
    close();
    inst_ = &inst;
    gui_ = inst.ext<clap_plugin_gui>(CLAP_EXT_GUI);
    if (!gui_) {
        *err = "the plug-in has no editor";
        return false;
    }
    dpy_ = XOpenDisplay(nullptr);
    if (!dpy_) {
        *err = "cannot open the X display (is DISPLAY set?)";
        return false;
    }
    const clap_plugin* pl = inst.plugin();
    // The false asks for an embedded editor, not a floating one, hence set_parent below. When this
    // fails created_ is still false, so close leaves out gui_->destroy and only shuts the display.
    if (!gui_->is_api_supported(pl, CLAP_WINDOW_API_X11, false) ||
        !gui_->create(pl, CLAP_WINDOW_API_X11, false)) {
        *err = "the plug-in could not create its editor";
        close();
        return false;
    }
    created_ = true;
    uint32_t w = 0, h = 0;
    if (width) {
        // Only the width is given: h goes in as 0 for adjust_size to fill in. get_size then reads
        // back the size the editor has, and the window is made with that.
        w = width;
        gui_->adjust_size(pl, &w, &h);
        gui_->set_size(pl, w, h);
    }
    gui_->get_size(pl, &w, &h);
    w_ = w;
    h_ = h;
    Display* d = dpy_;
    const int screen = DefaultScreen(d);
    // A true-colour window whatever the screen's default visual is, so that
    // the editor inside draws in full colour and captures read back.
    XVisualInfo vi{};
    if (!XMatchVisualInfo(d, screen, depth, TrueColor, &vi)) {
        *err = "the X server offers no " + std::to_string(depth) + "-bit TrueColor visual";
        close();
        return false;
    }
    // A window whose visual or depth differs from its parent's needs a colormap for that visual
    // and a border pixel of its own. With the defaults taken from the root window, XCreateWindow
    // would end in BadMatch, for example at depth 32 on a 24-bit screen.
    colormap_ = XCreateColormap(d, RootWindow(d, screen), vi.visual, AllocNone);
    XSetWindowAttributes a{};
    a.background_pixel = 0;
    a.border_pixel = 0;
    a.colormap = colormap_;
    // Brings the ConfigureNotify events from which handleEvents learns of a new size.
    a.event_mask = StructureNotifyMask;
    win_ = XCreateWindow(d, RootWindow(d, screen), 0, 0, w, h, 0, vi.depth, InputOutput, vi.visual,
                         CWBackPixel | CWBorderPixel | CWColormap | CWEventMask, &a);
    XStoreName(d, win_, title ? title : "editor");
    setSizeHints();
    // With this protocol set, the window manager's close button sends a ClientMessage, which
    // handleEvents looks for, instead of cutting the connection.
    Atom del = XInternAtom(d, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(d, win_, &del, 1);
    wmDelete_ = del;
    XMapWindow(d, win_);
    // The plug-in may use the window's id over its own connection, where the server knows it only
    // once the requests queued here have arrived.
    XSync(d, False);
    clap_window cw{};
    cw.api = CLAP_WINDOW_API_X11;
    cw.x11 = win_;
    if (!gui_->set_parent(pl, &cw)) {
        *err = "the plug-in could not embed its editor";
        close();
        return false;
    }
    gui_->show(pl);
    return true;
}

void EditorWindow::close() {
    // The editor goes before the window that holds it, as XDestroyWindow would take its child
    // window along. The Instance object must still exist here; if its plug-in is already
    // destroyed, plugin() is null and the call is left out.
    if (created_ && gui_ && inst_ && inst_->plugin()) gui_->destroy(inst_->plugin());
    created_ = false;
    if (dpy_) {
        if (win_) XDestroyWindow(dpy_, win_);
        if (colormap_) XFreeColormap(dpy_, colormap_);
        XCloseDisplay(dpy_);
    }
    // Cleared so that a second close, such as the destructor's, finds nothing to free, and so that
    // child and capture return at once.
    dpy_ = nullptr;
    win_ = 0;
    colormap_ = 0;
}

unsigned long EditorWindow::child() const {
    if (!dpy_ || !win_) return 0;
    Window root = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy_, win_, &root, &parent, &kids, &n)) return 0;
    // XQueryTree lists children from the bottom of the stack to the top, so the last one is the
    // topmost.
    const Window c = n ? kids[n - 1] : 0;
    if (kids) XFree(kids);
    return c;
}

bool EditorWindow::resize(uint32_t width) {
    if (!gui_ || !created_) return false;
    uint32_t w = width, h = 0;
    gui_->adjust_size(inst_->plugin(), &w, &h);
    XResizeWindow(dpy_, win_, w, h);
    XSync(dpy_, False);
    // Stored now so that the ConfigureNotify this resize causes matches w_ and h_ in handleEvents,
    // which then does not call set_size a second time.
    w_ = w;
    h_ = h;
    return gui_->set_size(inst_->plugin(), w, h);
}

void EditorWindow::setSizeHints() {
    const clap_plugin* pl = inst_->plugin();
    XSizeHints* hints = XAllocSizeHints();
    if (!hints) return;
    // The limits are found by asking for extremes, 1 x 1 and 32768 x 32768, and taking what
    // adjust_size makes of them. If any step of the chain fails, the editor counts as fixed in
    // size.
    uint32_t minW = 1, minH = 1, maxW = 1u << 15, maxH = 1u << 15;
    const bool resizable = gui_->can_resize && gui_->can_resize(pl) && gui_->adjust_size &&
                           gui_->adjust_size(pl, &minW, &minH) &&
                           gui_->adjust_size(pl, &maxW, &maxH);
    if (!resizable) {
        // Equal smallest and largest sizes tell a window manager that the window cannot be
        // resized.
        minW = maxW = w_;
        minH = maxH = h_;
    }
    hints->flags = PMinSize | PMaxSize;
    hints->min_width = int(minW);
    hints->min_height = int(minH);
    hints->max_width = int(maxW);
    hints->max_height = int(maxH);
    clap_gui_resize_hints rh{};
    if (resizable && gui_->get_resize_hints && gui_->get_resize_hints(pl, &rh) &&
        rh.preserve_aspect_ratio && rh.aspect_ratio_width && rh.aspect_ratio_height) {
        // A little play either way, so that a window manager keeping the
        // ratio accepts the plug-in's rounding of the height.
        hints->flags |= PAspect;
        // The ratio is x / y, so the larger y gives the minimum. For 3:2 the bounds are 3000 /
        // 2004, about 1.497, and 3000 / 1996, about 1.503.
        hints->min_aspect.x = hints->max_aspect.x = int(rh.aspect_ratio_width) * 1000;
        hints->min_aspect.y = int(rh.aspect_ratio_height) * 1002;
        hints->max_aspect.y = int(rh.aspect_ratio_height) * 998;
    }
    XSetWMNormalHints(dpy_, win_, hints);
    XFree(hints);
}

bool EditorWindow::handleEvents() {
    if (!dpy_) return false;
    // XPending does not wait, so the loop handles what has arrived and then returns to the caller.
    while (XPending(dpy_) > 0) {
        XEvent ev;
        XNextEvent(dpy_, &ev);
        if (ev.type == ClientMessage && Atom(ev.xclient.data.l[0]) == Atom(wmDelete_)) return false;
        if (ev.type == ConfigureNotify && ev.xconfigure.window == win_) {
            const uint32_t gotW = uint32_t(ev.xconfigure.width),
                           gotH = uint32_t(ev.xconfigure.height);
            uint32_t w = gotW, h = gotH;
            if (!gui_->adjust_size(inst_->plugin(), &w, &h)) {
                w = w_;  // a fixed size: keep it
                h = h_;
            }
            // The window takes the editor's size, leaving neither a margin
            // around it nor a part of it cut off.
            if (w != gotW || h != gotH) XResizeWindow(dpy_, win_, w, h);
            // Moving the window also sends ConfigureNotify, with an unchanged size that needs no
            // set_size. The event caused by the XResizeWindow above carries the size stored here,
            // so once adjust_size accepts it as it is, the exchange ends.
            if (w != w_ || h != h_) {
                w_ = w;
                h_ = h;
                gui_->set_size(inst_->plugin(), w, h);
            }
        }
    }
    return true;
}

void EditorWindow::setTitle(const std::string& title) const {
    if (!dpy_ || !win_) return;
    XStoreName(dpy_, win_, title.c_str());
    // Sends the title now, even if the caller makes no further X call for a while.
    XFlush(dpy_);
}

cairo_surface_t* captureWindow(Display* d, unsigned long win, uint32_t w, uint32_t h) {
    if (!d || !win) return nullptr;
    // Let the plug-in's own connection's drawing reach the server first.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    XSync(d, False);
    // The window must be mapped and the w x h area must lie inside it and on the screen; otherwise
    // the server answers with BadMatch.
    XImage* img = XGetImage(d, win, 0, 0, w, h, AllPlanes, ZPixmap);
    if (!img) return nullptr;
    if (!img->red_mask || !img->green_mask || !img->blue_mask) {  // not true colour
        XDestroyImage(img);
        return nullptr;
    }
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(w), int(h));
    // Cairo asks for a flush before its pixels are written directly and for mark_dirty afterwards.
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    // Counts the zero bits below a mask: 0xFF0000 gives 16. The test of mask itself ends the loop
    // for a mask of 0.
    auto shiftOf = [](unsigned long mask) {
        int n = 0;
        while (mask && !(mask & 1)) {
            mask >>= 1;
            ++n;
        }
        return n;
    };
    const int rs = shiftOf(img->red_mask), gs = shiftOf(img->green_mask), bs = shiftOf(img->blue_mask);
    for (uint32_t y = 0; y < h; ++y) {
        // Rows are found by the stride, which may be more than w * 4 bytes.
        uint32_t* row = reinterpret_cast<uint32_t*>(data + size_t(y) * stride);
        for (uint32_t x = 0; x < w; ++x) {
            const unsigned long p = XGetPixel(img, int(x), int(y));
            const uint32_t r = uint32_t((p & img->red_mask) >> rs) & 0xFF;
            const uint32_t g = uint32_t((p & img->green_mask) >> gs) & 0xFF;
            const uint32_t b = uint32_t((p & img->blue_mask) >> bs) & 0xFF;
            // With 8-bit masks in the usual red, green, blue order, a pixel 0x80FF4020 becomes
            // 0xFFFF4020: the alpha of a 32-bit window is dropped.
            row[x] = 0xFF000000u | r << 16 | g << 8 | b;
        }
    }
    cairo_surface_mark_dirty(s);
    XDestroyImage(img);
    return s;
}

cairo_surface_t* EditorWindow::capture() const { return captureWindow(dpy_, win_, w_, h_); }

bool EditorWindow::savePng(const std::string& path, std::string* err) const {
    cairo_surface_t* s = capture();
    if (!s) {
        *err = "cannot read the editor window's pixels";
        return false;
    }
    const cairo_status_t st = cairo_surface_write_to_png(s, path.c_str());
    // Released before the status is looked at, so both outcomes free the surface.
    cairo_surface_destroy(s);
    if (st != CAIRO_STATUS_SUCCESS) {
        *err = "cannot write '" + path + "': " + cairo_status_to_string(st);
        return false;
    }
    return true;
}

void EditorWindow::button(bool down, int x, int y, unsigned button, unsigned long timeMs,
                          unsigned state) const {
    // The child is looked up for each event, so no id is kept that could go stale.
    sendButton(dpy_, child(), down, x, y, button, timeMs, state);
}

void EditorWindow::press(int x, int y, unsigned b, unsigned long timeMs, unsigned state) const {
    button(true, x, y, b, timeMs, state);
}

void EditorWindow::release(int x, int y, unsigned b, unsigned long timeMs, unsigned state) const {
    button(false, x, y, b, timeMs, state);
}

void EditorWindow::motion(int x, int y, unsigned state) const {
    sendMotion(dpy_, child(), x, y, state);
}

void EditorWindow::leave() const {
    XEvent ev{};
    ev.type = LeaveNotify;
    ev.xcrossing.mode = NotifyNormal;
    send(LeaveWindowMask, &ev);
}

void EditorWindow::expose() const {
    XEvent ev{};
    // x, y and count stay 0: the area starts at the corner, and no further Expose of the same
    // series is announced.
    ev.type = Expose;
    ev.xexpose.width = int(w_);
    ev.xexpose.height = int(h_);
    send(ExposureMask, &ev);
}

namespace {

// Fills in the fields that every X event shares, so callers set only their own. The server passes
// the event to clients that selected mask on this very window, as False rules out its parents. On
// return the server has the event, but the plug-in need not have handled it yet.
void sendTo(Display* d, unsigned long win, long mask, XEvent* ev) {
    if (!d || !win) return;
    ev->xany.window = win;
    ev->xany.display = d;
    XSendEvent(d, win, False, mask, ev);
    XSync(d, False);
}

}  // namespace

void sendButton(Display* d, unsigned long win, bool down, int x, int y, unsigned button,
                unsigned long timeMs, unsigned state) {
    XEvent ev{};
    ev.xbutton.state = state;
    ev.type = down ? ButtonPress : ButtonRelease;
    ev.xbutton.x = x;
    ev.xbutton.y = y;
    ev.xbutton.button = button;
    // The time is the caller's, so the gap between two clicks is what the caller says and not the
    // real time between the calls.
    ev.xbutton.time = timeMs;
    ev.xbutton.same_screen = True;
    sendTo(d, win, down ? ButtonPressMask : ButtonReleaseMask, &ev);
}

void sendMotion(Display* d, unsigned long win, int x, int y, unsigned state) {
    XEvent ev{};
    ev.xmotion.state = state;
    ev.type = MotionNotify;
    ev.xmotion.x = x;
    ev.xmotion.y = y;
    ev.xmotion.same_screen = True;
    sendTo(d, win, PointerMotionMask, &ev);
}

// The header declares no XEvent, hence the void pointer; it must point to a whole XEvent.
void EditorWindow::send(long mask, void* event) const {
    sendTo(dpy_, child(), mask, static_cast<XEvent*>(event));
}

}  // namespace z60host
