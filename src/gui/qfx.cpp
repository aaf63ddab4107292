// The X error guard and the display registry.
#include "gui/qfx.h"

#include <vector>

namespace qfx {

namespace {

thread_local XErrorHandler prevH = nullptr;
thread_local int depth = 0;

}  // namespace

Reg& reg() {
    static Reg r;
    return r;
}

Display* openDisplay() {
    Guard inner;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return nullptr;
    Reg& r = reg();
    std::lock_guard<std::mutex> lock(r.mtx);
    r.displays.insert(d);
    return d;
}

void closeDisplay(Display* d) {
    // Must come before the erase: errors of requests still under way then meet a registered
    // display, and an installed onError counts them instead of passing them on.
    XSync(d, False);
    {
        Reg& r = reg();
        std::lock_guard<std::mutex> lock(r.mtx);
        r.displays.erase(d);
    }
    XCloseDisplay(d);
}

Guard::Guard() {
    if (depth++ == 0) {
        XErrorHandler old = XSetErrorHandler(onError);
        // Keeping onError as its own predecessor would leave it installed at the end; null makes
        // Xlib put its default handler back.
        prevH = old == onError ? nullptr : old;
    }
}

Guard::~Guard() {
    if (--depth != 0) return;
    // Copied so that the mutex is free during XSync: an error arriving there runs onError, which
    // locks the same mutex and would deadlock.
    std::vector<Display*> copy;
    {
        Reg& r = reg();
        std::lock_guard<std::mutex> lock(r.mtx);
        copy.assign(r.displays.begin(), r.displays.end());
    }
    // Errors still in flight on our displays reach onError now.
    for (Display* d : copy) XSync(d, False);
    XErrorHandler replaced = XSetErrorHandler(prevH);
    if (replaced != onError) XSetErrorHandler(replaced);  // installed inside the scope: keep it
    prevH = nullptr;
}

int onError(Display* dpy, XErrorEvent* ev) {
    Reg& r = reg();
    {
        std::lock_guard<std::mutex> lock(r.mtx);
        if (r.displays.count(dpy)) {
            r.errors.fetch_add(1);
            return 0;
        }
    }
    if (prevH && prevH != onError) return prevH(dpy, ev);
    return 0;
}

}  // namespace qfx
