// One run of z60-live on the main thread: the plug-in loaded through our
// host library with the remembered or given settings, the JACK client that
// plays it, the editor window, the reaction to the server's events, and the
// settings saved at the end.
#pragma once

#include <chrono>
#include <string>

#include "../host/editor_host.h"
#include "../host/host.h"
#include "jack_client.h"
#include "live_options.h"

namespace z60live {

struct Session {
    LiveOptions opt;
    // The process callback to register; null: JackClient::process (the
    // tests wrap it to watch the audio thread).
    JackProcessCallback process = nullptr;

    z60host::Library lib;
    z60host::Instance inst;
    JackClient jack;
    z60host::EditorWindow win;
    std::string statePath;          // where the settings are remembered; empty: nowhere
    // Why the settings are not saved into statePath at the end (its file
    // could not be used at the start and could not be moved aside); empty
    // when they are.
    std::string keepRemembered;
    // What the start is doing, for a stop that interrupts it.
    const char* step = "starting";
    uint32_t rate = 0, frames = 0;  // of the plug-in's current activation
    long xrunsShown = 0;
    std::chrono::steady_clock::time_point xrunsShownAt{};
};

// Loads the plug-in with its settings, opens and connects the JACK client,
// activates and starts processing, and opens the window. Returns 0, or the
// exit status (1 failure, 2 a command-line mistake) with a sentence in *err.
// Remembered settings that cannot be used are moved aside (said on stderr),
// so that the ones saved at the end never replace them.
int startSession(Session& s, std::string* err);

// What one turn of the main loop found.
enum class Turn { Go, WindowClosed, ServerGone, Failed };

// One turn: the server's events, the plug-in's main-thread requests and
// timers, the window's events and the xrun count. A Turn other than Go
// comes with a sentence in *msg.
Turn turnSession(Session& s, std::string* msg);

// Stops processing, remembers the settings (unless told not to, or the
// remembered file is to be kept), and closes window, client and plug-in. The
// sentence in *msg tells where the settings went, or why they were not saved
// (then it returns false).
bool endSession(Session& s, bool remember, std::string* msg);

}  // namespace z60live
