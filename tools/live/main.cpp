// z60-live: the amplifier plug-in played live on JACK, with its editor in a
// window of its own.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "live_options.h"
#include "session.h"

namespace {

// The main loop's pace: the editor's timer and the plug-in's main-thread
// requests are served at least this often.
constexpr auto TURN = std::chrono::milliseconds(5);

// The number of the signal that asked for the stop, 0 while none has. A volatile sig_atomic_t is
// what a handler may write while the main loop reads it.
volatile sig_atomic_t g_signal = 0;

void onSignal(int sig) {
    if (g_signal) {  // a second request: leave at once
        // The handler runs with its own signal blocked, so the raised one stays pending and ends
        // the process by the default action as soon as the handler returns; endSession is not
        // reached.
        signal(sig, SIG_DFL);
        raise(sig);
    }
    g_signal = sig;
}

// Has to run before startSession, so that a stop while the server is being reached still leads to
// an orderly end.
void catchSignals() {
    // Zeroed flags mean no SA_RESTART: a blocking call that a signal interrupts can fail with
    // EINTR instead of going on waiting.
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

// Takes the stream as an argument, but only --help prints this text; a command-line mistake gets a
// single line on stderr that points to --help.
void usage(FILE* out) {
    std::fputs(
        "usage: z60-live [options]   play the amplifier live on JACK\n"
        "\n"
        "Opens a JACK client (\"brevane-z60\") with one input (\"in\"; two with\n"
        "--inputs 2: \"in_L\", \"in_R\") and two outputs (\"out_L\", \"out_R\"), runs the\n"
        "plug-in at the server's sample rate and block size, and shows its editor.\n"
        "The settings are remembered between runs in\n"
        "$XDG_CONFIG_HOME/brevane-z60/last.state (~/.config/... without it): loaded\n"
        "at start unless --preset or --load-state names others, saved when the program\n"
        "ends (window closed, Ctrl-C, SIGTERM, or the server going away); a second\n"
        "Ctrl-C ends it at once, without saving. A symbolic link there is saved\n"
        "through; settings that cannot be used are never saved over: the file is\n"
        "renamed to last.state.unreadable, or, when it is no file, left alone.\n"
        "\n"
        "options:\n"
        "  --connect            connect the input(s) to the first physical capture\n"
        "                       port(s) and the outputs to the first two physical\n"
        "                       playback ports (for directions --in/--out do not name)\n"
        "  --in PORT            connect this port to the next input (repeatable)\n"
        "  --out PORT           connect the next output to this port (repeatable)\n"
        "                       Without these nothing is connected: use a patchbay.\n"
        "  --inputs 1|2         one (mono, default) or two input ports\n"
        "  --demo               play the built-in DI guitar through the amp instead of\n"
        "                       the inputs, in a loop\n"
        "  --no-gui             run without the editor window\n"
        "  --width W            editor width in pixels (1000 to 2600; default 1400)\n"
        "  --preset NAME        start from this preset (any case) instead of the\n"
        "                       remembered settings; z60-render --list-presets lists them\n"
        "  --load-state FILE    start from this saved state instead of the remembered one\n"
        "  --set NAME=VALUE     set a parameter by its exact name or id, as z60-render\n"
        "  --set ID=VALUE       does (repeatable; applied after the state)\n"
        "  --forget             neither load nor save the remembered settings\n"
        "  --plugin PATH        the plug-in module (default ~/.clap/brevane-z60.clap)\n"
        "  --name NAME          the JACK client name (default brevane-z60; at most 63\n"
        "                       bytes, JACK's limit)\n"
        "  --server NAME        the JACK server to use (default: JACK's default, or\n"
        "                       $JACK_DEFAULT_SERVER); a server is never started\n"
        "  --help, -h           show this text\n"
        "\n"
        "The plug-in's latency is reported on the ports. When the server changes\n"
        "its block size or sample rate the plug-in is activated again with its\n"
        "settings kept; xruns are counted on stderr and in the window title.\n"
        "Exit status: 0 ended by the user (window, Ctrl-C, SIGTERM), 1 a failure or\n"
        "the server going away, 2 a command-line mistake.\n",
        out);
}

}  // namespace

// Parses, starts, loops and ends the session. Both returns after a successful parse come after
// endSession.
int main(int argc, char** argv) {
    z60live::Session s;
    std::string err;
    // Nothing has been opened yet, so help and mistakes return without endSession.
    switch (z60live::parseLiveOptions(argc, argv, &s.opt, &err)) {
        case z60live::LiveParsed::Help:
            usage(stdout);
            return 0;
        case z60live::LiveParsed::Error:
            std::fprintf(stderr, "z60-live: %s (try --help)\n", err.c_str());
            return 2;
        case z60live::LiveParsed::Run:
            break;
    }
    catchSignals();
    if (int status = z60live::startSession(s, &err)) {
        // A stop during the start (Ctrl-C while the server is reached) makes
        // the step fail: that is what happened, not what the step said.
        if (g_signal) {
            // sigabbrev_np gives the name without its prefix: Ctrl-C during the JACK step reads
            // "stopped by SIGINT while connecting to the JACK server".
            err = std::string("stopped by SIG") + sigabbrev_np(g_signal) + " while " + s.step;
            status = 0;
        }
        std::fprintf(stderr, "z60-live: %s\n", err.c_str());
        std::string ignored;
        // The start did not finish, so the settings are not saved; endSession only takes down what
        // was opened.
        z60live::endSession(s, false, &ignored);
        return status;
    }

    z60live::Turn turn = z60live::Turn::Go;
    std::string why;
    // The signal is tested first: one that arrives during the sleep ends the loop with turn still
    // Go, which the exit status below counts as an end by the user.
    while (!g_signal && (turn = z60live::turnSession(s, &why)) == z60live::Turn::Go)
        std::this_thread::sleep_for(TURN);
    if (g_signal) why = std::string("stopped by SIG") + sigabbrev_np(g_signal);

    std::string saved;
    const bool ok = z60live::endSession(s, true, &saved);
    // The outcome of the save follows the reason after a semicolon, and is left out when saved is
    // empty, as with --forget.
    std::fprintf(stderr, "z60-live: %s%s%s\n", why.c_str(), saved.empty() ? "" : "; ",
                 saved.c_str());
    // A failed save counts as a failure even when the user ended the run: window closed and
    // settings saved gives 0, window closed and disk full gives 1.
    if (!ok || turn == z60live::Turn::ServerGone || turn == z60live::Turn::Failed) return 1;
    return 0;
}
