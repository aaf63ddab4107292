// The CLAP GUI and timer-support extensions: the instance's editor (see
// plugin/editor.h) embedded in the host's X11 window, its edits queued as
// parameter events for the host, ticked by a 33 ms host timer.
#include <cstring>

#include "plugin/clap_shell.h"
#include "plugin/editor.h"
#include "plugin/plugin.h"

namespace {

// A host with only one of the two timer calls counts as having none, so callers can use both
// unchecked.
const clap_host_timer_support* hostTimers(const ClapInstance* ci) {
    if (!ci->host || !ci->host->get_extension) return nullptr;
    auto* t = static_cast<const clap_host_timer_support*>(
        ci->host->get_extension(ci->host, CLAP_EXT_TIMER_SUPPORT));
    return t && t->register_timer && t->unregister_timer ? t : nullptr;
}

bool g_supported(const clap_plugin*, const char* api, bool floating) {
    return api && !std::strcmp(api, CLAP_WINDOW_API_X11) && !floating;
}

bool g_preferred(const clap_plugin*, const char** api, bool* floating) {
    if (api) *api = CLAP_WINDOW_API_X11;
    if (floating) *floating = false;
    return true;
}

bool g_create(const clap_plugin* plugin, const char* api, bool floating) {
    if (!g_supported(plugin, api, floating)) return false;
    Plugin* p = self(plugin);
    // Makes only the editor record and its display; the window waits for g_set_parent. A failure
    // returns before any timer is registered.
    if (!editorCreate(p, queuedEdits(p))) return false;
    ClapInstance* ci = clapOf(p);
    const clap_host_timer_support* t = hostTimers(ci);
    // UINT32_MAX means no timer is held, so a repeated create does not register a second one.
    if (t && ci->timerId == UINT32_MAX) {
        clap_id id = CLAP_INVALID_ID;
        if (t->register_timer(ci->host, EDITOR_TICK_MS, &id)) ci->timerId = id;
    }
    return true;
}

void g_destroy(const clap_plugin* plugin) {
    Plugin* p = self(plugin);
    // A drag still open is ended first, through the instance's queue. A tick that comes before the
    // timer is gone finds no editor and returns.
    editorDestroy(p);
    unregisterTimer(clapOf(p));
}

bool g_set_scale(const clap_plugin*, double) { return false; }

bool g_get_size(const clap_plugin* plugin, uint32_t* width, uint32_t* height) {
    editorSize(self(plugin), width, height);
    return true;
}

bool g_can_resize(const clap_plugin*) { return true; }

bool g_resize_hints(const clap_plugin*, clap_gui_resize_hints* h) {
    if (!h) return false;
    uint32_t w = 0, ht = 0;
    editorRatio(&w, &ht);
    h->can_resize_horizontally = true;
    h->can_resize_vertically = true;
    h->preserve_aspect_ratio = true;
    h->aspect_ratio_width = w;
    h->aspect_ratio_height = ht;
    return true;
}

bool g_adjust_size(const clap_plugin*, uint32_t* width, uint32_t* height) {
    if (!width || !height) return false;
    // Only the width counts: it is clamped, and the proposed height is overwritten from it.
    editorAdjustSize(width, height);
    return true;
}

bool g_set_size(const clap_plugin* plugin, uint32_t width, uint32_t height) {
    // Stores the size as given, without the limits of g_adjust_size; before a window exists, it
    // sets the size g_set_parent opens with.
    editorSetSize(self(plugin), width, height);
    return true;
}

bool g_set_parent(const clap_plugin* plugin, const clap_window* window) {
    return editorSetParent(self(plugin), window ? window->x11 : 0);
}

// Only floating windows take a transient parent, and g_supported refuses those.
bool g_set_transient(const clap_plugin*, const clap_window*) { return false; }

void g_suggest_title(const clap_plugin*, const char*) {}

bool g_show(const clap_plugin* plugin) { return editorShow(self(plugin)); }

bool g_hide(const clap_plugin* plugin) { return editorHide(self(plugin)); }

// The id needs no check, as g_create holds one timer at most.
void on_timer(const clap_plugin* plugin, clap_id) { editorTick(self(plugin)); }

}  // namespace

// Called from both g_destroy and pl_destroy: resetting timerId makes the second call do nothing
// and lets a later g_create register again.
void unregisterTimer(ClapInstance* ci) {
    const clap_host_timer_support* t = hostTimers(ci);
    if (t && ci->timerId != UINT32_MAX) {
        t->unregister_timer(ci->host, ci->timerId);
        ci->timerId = UINT32_MAX;
    }
}

// Entries are matched by position. Some share a signature, such as g_show and g_hide, so a swap
// would still compile.
const clap_plugin_gui EXT_GUI = {
    g_supported,  g_preferred,     g_create,       g_destroy,    g_set_scale,
    g_get_size,   g_can_resize,    g_resize_hints, g_adjust_size, g_set_size,
    g_set_parent, g_set_transient, g_suggest_title, g_show,       g_hide,
};

const clap_plugin_timer_support EXT_TIMER = {on_timer};
