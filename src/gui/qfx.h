// X11 support shared by every editor in the process: the registry of the
// display connections that belong to the plug-in, and the error guard that
// keeps X errors on those connections away from the host.
#pragma once

#include <atomic>
#include <mutex>
#include <set>

#include <X11/Xlib.h>

namespace qfx {

/// The display registry: the plug-in's own display connections and the
/// number of X errors swallowed on them.
struct Reg {
    std::mutex mtx;
    std::set<Display*> displays;
    std::atomic<int> errors{0};
};

/// The registry (made on first use, destroyed at unload).
Reg& reg();

/// Opens a connection to the default display and registers it as the
/// plug-in's own; nullptr when there is no display. Call inside a Guard.
Display* openDisplay();
/// Flushes, unregisters and closes a display openDisplay gave.
void closeDisplay(Display* d);

/// Scope that installs onError as the X error handler on this thread; the
/// outermost scope syncs every registered display on exit and puts the
/// previous handler back.
struct Guard {
    Guard();
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
};

/// The installed error handler: swallows and counts errors on registered
/// displays, passes others to the handler that was installed before.
int onError(Display* dpy, XErrorEvent* ev);

}  // namespace qfx
