// The instance's editor, whichever format's shell opens it: the editor
// record with its callbacks into the instance, its child window in a parent
// X11 window, the size rules, the periodic tick that copies meters, curves
// and status into it, and closing. The opener says where the editor's edits
// go (the instance's queue of events for the host, or port writes). Every
// call runs on the host's main thread (the editor's thread).
#pragma once

#include <cstdint>
#include <string>

struct Plugin;
struct PlotJob;
namespace z60gui {
struct Gui;
}

// How often the editor wants its tick, in milliseconds.
inline constexpr uint32_t EDITOR_TICK_MS = 33;

// Where the editor's edits go. setValue gets a new value (already limited to
// the parameter's range); gesture the start or end of a drag on a parameter
// (a start while another drag is open comes after the end of that one).
// Null pointers: the edit is dropped. stepPreset null: the instance loads
// the factory preset itself (instance values, the shell told presetLoaded).
struct EditorEdits {
    void* ctx = nullptr;
    void (*setValue)(void* ctx, int id, double value) = nullptr;
    void (*gesture)(void* ctx, int id, bool begin) = nullptr;
    void (*stepPreset)(void* ctx, int step) = nullptr;
};

// The edits of a host that takes parameter events from the instance: each
// value and gesture queued for the host (setParam, gesture).
EditorEdits queuedEdits(Plugin* p);

// Creates the editor record (if there is none yet) with the display it
// draws on; false when no X display can be opened. Its size starts at the
// last one set (1400 wide at first) with the editor's aspect ratio.
bool editorCreate(Plugin* p, const EditorEdits& edits);
// Opens the editor's window inside the parent window (X11 window id; 0 for
// the root window), replacing a window it had; false without an editor or
// when the window cannot be made.
bool editorSetParent(Plugin* p, unsigned long parent);
// The editor's current size in pixels.
void editorSize(const Plugin* p, uint32_t* width, uint32_t* height);
// The nearest size the editor takes: a width within the editor's limits and
// the height of its aspect ratio.
void editorAdjustSize(uint32_t* width, uint32_t* height);
// The editor's aspect ratio, width to height, in whole numbers.
void editorRatio(uint32_t* width, uint32_t* height);
// Takes a new size (resizing the window when there is one).
void editorSetSize(Plugin* p, uint32_t width, uint32_t height);
// Shows or hides the window; false without an editor.
bool editorShow(Plugin* p);
bool editorHide(Plugin* p);
// One tick (every EDITOR_TICK_MS): meters, input peak, status line and
// curves into the editor, then its event pump. Does nothing without an
// editor or while a call into it is under way.
void editorTick(Plugin* p);
// Copies what an editor shows of the running instance into it: the input
// peak, the meters and the running factor; forces a frame when the plot job
// has new curves or the instance's rate moved from the one they were last
// fetched at (plotAskedRate, updated). The glue's tick does this with the
// instance's own plot job; an editor in another module with its own.
void feedEditor(z60gui::Gui* g, const Plugin* p, PlotJob& plot, double& plotAskedRate);
// Rebuilds an editor's status line; publishes it in line when its tail
// changed or every 15 ticks (count).
void updateStatus(const Plugin* p, std::string& line, std::string& tail, int32_t& count);
// Ends a drag still open, then deletes the editor record and its window;
// the display stays open for the next editor.
void editorDestroy(Plugin* p);
// Deletes the editor and closes the display connection (instDestroy does).
void closeEditor(Plugin* p);
// Stops the thread that computes the editor's curves, leaving the job ready
// to start again for a later editor: a module whose code started that thread
// may be unloaded afterwards.
void editorStopCurves(Plugin* p);
