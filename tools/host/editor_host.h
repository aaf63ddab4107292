// The host side of a plug-in's editor: a top-level X11 window of our own in
// which the editor is embedded, pixel capture of that window, and synthetic
// pointer events sent to the editor's child window. Used by z60-render and
// the editor tests.
#pragma once

#include <cstdint>
#include <string>

#include "host.h"

struct _XDisplay;
typedef struct _cairo_surface cairo_surface_t;

namespace z60host {

class EditorWindow {
public:
    EditorWindow() = default;
    EditorWindow(const EditorWindow&) = delete;
    EditorWindow& operator=(const EditorWindow&) = delete;
    ~EditorWindow();  // closes the editor and the window

    // Opens the display, creates the plug-in's editor at the given width
    // (adjusted by the plug-in; 0 keeps its size), embeds it in a new mapped
    // true-colour top-level window of the given depth (24, or 32 for a window
    // with alpha as compositing hosts make) and shows it. False with a
    // sentence in *err on failure.
    bool open(Instance& inst, uint32_t width, const char* title, std::string* err,
              int depth = 24);
    // Destroys the plug-in's editor, then the window and the display connection.
    void close();

    _XDisplay* display() const { return dpy_; }
    unsigned long window() const { return win_; }
    // The editor's child window inside ours, or 0 if there is none.
    unsigned long child() const;
    uint32_t width() const { return w_; }
    uint32_t height() const { return h_; }
    const clap_plugin_gui* gui() const { return gui_; }

    // Resizes our window and the editor to the given (adjusted) width.
    bool resize(uint32_t width);
    // Processes our own window's X events; false once the user closed it.
    // When the window is resized from outside (by the user through a window
    // manager), the editor takes the size nearest to it that it accepts and
    // the window follows the editor's size.
    bool handleEvents();
    // Changes the window's title.
    void setTitle(const std::string& title) const;

    // The window's pixels now, as an RGB24 cairo image (caller destroys it).
    cairo_surface_t* capture() const;
    // Captures the window into a PNG file. False with a sentence on failure.
    bool savePng(const std::string& path, std::string* err) const;

    // Synthetic pointer events on the editor's child window (XSendEvent);
    // state is the X modifier mask held (ShiftMask, ControlMask, ...).
    void press(int x, int y, unsigned button, unsigned long timeMs, unsigned state = 0) const;
    void release(int x, int y, unsigned button, unsigned long timeMs, unsigned state = 0) const;
    void motion(int x, int y, unsigned state = 0) const;
    void leave() const;
    void expose() const;

private:
    // Tells the window manager the editor's smallest and largest size and
    // the aspect ratio it keeps (from the plug-in's size rules).
    void setSizeHints();
    void send(long mask, void* event) const;
    void button(bool down, int x, int y, unsigned button, unsigned long timeMs,
                unsigned state) const;

    Instance* inst_ = nullptr;
    const clap_plugin_gui* gui_ = nullptr;
    _XDisplay* dpy_ = nullptr;
    unsigned long win_ = 0;
    unsigned long wmDelete_ = 0;
    unsigned long colormap_ = 0;
    uint32_t w_ = 0, h_ = 0;
    bool created_ = false;
};

// The pixels of a window (w x h from its corner) once the drawing of other
// connections has reached the server, as an RGB24 cairo image (caller
// destroys it); null when they cannot be read or are not true colour.
cairo_surface_t* captureWindow(_XDisplay* d, unsigned long win, uint32_t w, uint32_t h);

// Synthetic pointer events on a window (XSendEvent, then a sync); state is
// the X modifier mask held (ShiftMask, ControlMask, ...).
void sendButton(_XDisplay* d, unsigned long win, bool down, int x, int y, unsigned button,
                unsigned long timeMs, unsigned state = 0);
void sendMotion(_XDisplay* d, unsigned long win, int x, int y, unsigned state = 0);

// True when an X server can be reached through DISPLAY.
bool haveDisplay();

}  // namespace z60host
