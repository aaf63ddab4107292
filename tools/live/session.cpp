/*
 * Runs one live session over a shared Session object: startSession brings everything up,
 * turnSession is called again and again while it returns Go, and endSession takes everything down,
 * also after a start that stopped halfway. The start goes from settings to port layout, JACK
 * client, activation, connections and window, in that order. Activation follows the server's rate
 * and block size, and turnSession repeats it when they change. What the start finds out about the
 * remembered settings decides whether endSession saves over them.
 */
#include "session.h"

#include <cstdio>

#include "../cli/settings.h"
#include "state_memory.h"

namespace z60live {

namespace {

constexpr const char* TITLE = "Brevane Z60-Duo Guitar Amp";
constexpr int OUTPUTS = 2;
// The xrun count is told at most this often.
constexpr auto XRUN_REPORT_PERIOD = std::chrono::seconds(1);

// Sets the plug-in's main ports to our input count and two outputs.
bool configurePorts(const z60host::Instance& inst, int inputs) {
    // Asked for under the current extension id first, then under the older compat one.
    auto* cap = inst.ext<clap_plugin_configurable_audio_ports>(CLAP_EXT_CONFIGURABLE_AUDIO_PORTS);
    if (!cap)
        cap = inst.ext<clap_plugin_configurable_audio_ports>(
            CLAP_EXT_CONFIGURABLE_AUDIO_PORTS_COMPAT);
    const uint32_t in = static_cast<uint32_t>(inputs);
    // Each entry holds the direction, port index, channel count and port type, without details:
    // --inputs 2 asks for a stereo input port 0 and a stereo output port 0.
    const clap_audio_port_configuration_request req[2] = {
        {true, 0, in, in == 1 ? CLAP_PORT_MONO : CLAP_PORT_STEREO, nullptr},
        {false, 0, OUTPUTS, CLAP_PORT_STEREO, nullptr}};
    if (cap && cap->apply_configuration && cap->apply_configuration(inst.plugin(), req, 2))
        return true;
    // Without the extension the ports must already fit.
    auto* ports = inst.ext<clap_plugin_audio_ports>(CLAP_EXT_AUDIO_PORTS);
    clap_audio_port_info i{}, o{};
    return ports && ports->get(inst.plugin(), 0, true, &i) &&
           ports->get(inst.plugin(), 0, false, &o) && i.channel_count == in &&
           o.channel_count == OUTPUTS;
}

// A plug-in without the latency extension counts as having none.
uint32_t pluginLatency(const z60host::Instance& inst) {
    auto* lat = inst.ext<clap_plugin_latency>(CLAP_EXT_LATENCY);
    return lat && lat->get ? lat->get(inst.plugin()) : 0;
}

// Activates the plug-in at the server's current rate and block size.
bool activateAtServerPace(Session& s, std::string* err) {
    // Kept in the session so that turnSession can tell a real change of rate or block size from a
    // notice that changes nothing.
    s.rate = s.jack.sampleRate();
    s.frames = s.jack.bufferSize();
    s.jack.prepare(s.frames, s.rate, s.opt.demo);
    if (!s.inst.activate(s.rate, 1, s.frames)) {
        *err = "the plug-in cannot be activated at " + std::to_string(s.rate) + " Hz with " +
               std::to_string(s.frames) + " frames a block";
        return false;
    }
    // Read only after activation, because a plug-in's latency may depend on the sample rate it was
    // activated at.
    s.jack.setLatency(pluginLatency(s.inst));
    return true;
}

// Ends for example in "48000 Hz, 256 frames, 2 xruns"; with a count of 0 the last part is left
// out.
std::string titleOf(const Session& s, long xruns) {
    std::string t = std::string(TITLE) + " - JACK " + s.jack.name() + ", " +
                    std::to_string(s.rate) + " Hz, " + std::to_string(s.frames) + " frames";
    if (xruns) t += ", " + std::to_string(xruns) + (xruns == 1 ? " xrun" : " xruns");
    return t;
}

// The remembered settings could not be used (why): their file is moved
// aside, or, when it cannot be, left alone and not saved over at the end.
// Either way one line on stderr says so.
void keepRememberedAside(Session& s, const std::string& why) {
    std::string err;
    // When the move succeeds keepRemembered stays empty, so endSession may write a new file under
    // the old name.
    const std::string kept = keepAside(s.statePath, &err);
    if (!kept.empty()) {
        std::fprintf(stderr,
                     "z60-live: warning: %s; starting from the defaults, the file is kept as "
                     "'%s'\n",
                     why.c_str(), kept.c_str());
        return;
    }
    s.keepRemembered = "'" + s.statePath + "' could not be used and is kept as it was";
    std::fprintf(stderr,
                 "z60-live: warning: %s; starting from the defaults, and the settings will not "
                 "be saved over the file (it cannot be moved aside: %s)\n",
                 why.c_str(), err.c_str());
}

// Brings the settings in: the preset or the state to load (given, else the
// remembered one), then the --set values. A preset named on the command line
// replaces the remembered settings.
int applyStartSettings(Session& s, std::string* err) {
    std::string stateText;
    // A file named by --load-state is read first, so a failure there ends the start before the
    // remembered settings are touched.
    if (const int status = z60render::checkFilesAndReadState(
            {{"the state to load", s.opt.render.loadState, false}}, s.opt.render, &stateText, err))
        return status;
    // A copy, so that s.opt keeps what the command line said while loadState is pointed at the
    // remembered file.
    z60render::Options settings = s.opt.render;
    bool remembered = false;
    if (settings.loadState.empty() && settings.preset.empty() && !s.statePath.empty()) {
        std::string why;
        if (readRememberedState(s.statePath, &stateText, &why)) {
            settings.loadState = s.statePath;
            remembered = true;
        } else if (!why.empty()) {
            keepRememberedAside(s, why);
        }
    }
    int status = z60render::applySettings(s.inst, settings, stateText, err);
    // Only status 1 with a remembered state leads to a second try. Status 2 is a command-line
    // mistake, for which the remembered file is not moved.
    if (status == 1 && remembered) {
        keepRememberedAside(s, *err);
        settings.loadState.clear();
        status = z60render::applySettings(s.inst, settings, {}, err);
    }
    return status;
}

}  // namespace

int startSession(Session& s, std::string* err) {
    // An empty path, from --forget or when no configuration folder is known, turns off both
    // loading and saving.
    s.statePath = s.opt.remember ? rememberedStatePath() : "";
    s.step = "loading the plug-in";
    if (!s.lib.open(s.opt.render.plugin, err)) {
        *err = "the plug-in does not load: " + *err;
        return 1;
    }
    if (!s.inst.create(s.lib, nullptr, err)) return 1;
    if (const int status = applyStartSettings(s, err)) return status;
    // Done before activation, as CLAP lets the port layout change only while the plug-in is
    // inactive.
    if (!configurePorts(s.inst, s.opt.inputs)) {
        *err = "the plug-in cannot be set up for " + std::to_string(s.opt.inputs) +
               " input channel(s) and 2 output channels";
        return 1;
    }

    s.step = "connecting to the JACK server";
    if (!s.jack.open(s.opt.clientName, s.opt.server, s.opt.inputs, &s.inst, s.process, err))
        return 1;
    s.step = "starting to play";
    for (const auto* names : {&s.opt.in, &s.opt.out})
        for (const std::string& n : *names)
            if (!s.jack.portExists(n)) {
                *err = "there is no JACK port named '" + n + "' (jack_lsp lists them)";
                return 2;
            }
    // The plug-in goes first, since JACK may call the process callback as soon as the client is
    // active.
    if (!activateAtServerPace(s, err) || !s.jack.activate(err)) return 1;
    s.jack.resume();
    // Comes after the client's activation, because JACK connects only the ports of active clients.
    if (!s.jack.connect(s.opt.in, s.opt.out, s.opt.connect, err)) return 1;

    if (s.opt.gui) {
        s.step = "opening the window";
        if (!s.win.open(s.inst, s.opt.render.width, TITLE, err)) {
            *err += " (--no-gui runs without the window)";
            return 1;
        }
        s.win.setTitle(titleOf(s, 0));
    }
    std::fprintf(
        stderr,
        "z60-live: JACK client '%s' plays at %u Hz, %u frames a block, latency %u samples%s\n",
        s.jack.name().c_str(), s.rate, s.frames, pluginLatency(s.inst),
        s.opt.demo ? ", with the demo as input" : "");
    return 0;
}

Turn turnSession(Session& s, std::string* msg) {
    if (s.jack.gone.load()) {
        *msg = "the JACK server went away";
        if (s.jack.goneReason[0]) *msg += std::string(" (") + s.jack.goneReason + ")";
        return Turn::ServerGone;
    }
    // exchange clears the flag before the values are read, so a change that arrives meanwhile sets
    // it again and is handled on the next turn.
    if (s.jack.reconfigure.exchange(false) &&
        (s.jack.sampleRate() != s.rate || s.jack.bufferSize() != s.frames)) {
        // The plug-in keeps its settings across a new activation.
        s.jack.pause();
        s.inst.deactivate();
        // On failure the audio stays paused and the plug-in inactive; its settings can still be
        // saved by endSession.
        if (!activateAtServerPace(s, msg)) return Turn::Failed;
        s.jack.resume();
        std::fprintf(stderr, "z60-live: the server now runs at %u Hz, %u frames a block\n", s.rate,
                     s.frames);
        if (s.opt.gui) s.win.setTitle(titleOf(s, s.xrunsShown));
    }
    s.inst.idle();
    if (s.opt.gui && !s.win.handleEvents()) {
        *msg = "the window was closed";
        return Turn::WindowClosed;
    }
    const long xruns = s.jack.xruns.load();
    const auto now = std::chrono::steady_clock::now();
    // With 3 xruns told at 10.0 s, a count of 5 at 10.4 s is held back, and a count of 7 at 11.0 s
    // is told as 7.
    if (xruns != s.xrunsShown && now - s.xrunsShownAt >= XRUN_REPORT_PERIOD) {
        std::fprintf(stderr, "z60-live: %ld xrun%s so far\n", xruns, xruns == 1 ? "" : "s");
        s.xrunsShown = xruns;
        s.xrunsShownAt = now;
        if (s.opt.gui) s.win.setTitle(titleOf(s, xruns));
    }
    return Turn::Go;
}

bool endSession(Session& s, bool remember, std::string* msg) {
    s.jack.pause();
    bool ok = true;
    msg->clear();
    if (remember && !s.statePath.empty() && s.inst.plugin()) {
        // A reason kept from the start fills err, which skips the save and then becomes the text
        // of the message.
        std::string err = s.keepRemembered;
        ok = err.empty() && saveState(s.inst, s.statePath, &err);
        *msg = ok ? "settings saved in " + s.statePath : "settings not saved: " + err;
    }
    // Window and client both use the plug-in instance, and the instance's code lives in the
    // library, so they are closed in this order.
    s.win.close();
    s.jack.close();
    s.inst.destroy();
    s.lib.close();
    return ok;
}

}  // namespace z60live
