/*
 * Computes two frequency-response curves from a loaded plug-in's settings and writes them as a
 * table, a picture or both. Control passes from the exception guard in responseCommand to run,
 * which checks the files, opens the plug-in, applies the settings and reads every parameter back
 * into one array. That array, indexed by parameter id, then picks the oversampling, drives the
 * curve computation and selects which settings the caption names. The results collect in one
 * ResponsePlot, which both writers only read. Each failing step prints one line and ends the run
 * with its status.
 */
#include "response.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "../host/host.h"
#include "amp/param_ids.h"
#include "amp/response.h"
#include "amp/setting_map.h"
#include "amp/step.h"
#include "../cli/param_set.h"
#include "plugin/fp_mode.h"
#include "plugin/new_amp.h"
#include "response_plot.h"
#include "../cli/settings.h"
#include "../cli/temp_file.h"

namespace z60render {

namespace {

// Sample rate of the plot core when --rate is not given.
constexpr double DEFAULT_RATE = 48000;

// The frequency list sets the number of rows, so both curves must hold at least as many values. A
// point at 1000 Hz with 0 and -3.25 dB becomes "1000.000000,0.000000,-3.250000".
bool writeCsv(const std::string& path, const ResponsePlot& plot, std::string* err) {
    std::string text = "frequency_hz,current_db,reference_db\n";
    char line[96];
    for (size_t i = 0; i < plot.freq.size(); ++i) {
        std::snprintf(line, sizeof line, "%.6f,%.6f,%.6f\n", plot.freq[i], plot.current[i],
                      plot.reference[i]);
        text += line;
    }
    return writeFileWhole(path, text, "the table", Streams::Write, err);
}

// Lines naming the settings that shape the curves, in the plug-in's own
// value texts.
std::vector<std::string> settingsLines(const z60host::Instance& inst, const double* v,
                                       double rate) {
    auto t = [&](clap_id id) { return valueText(inst, id); };
    std::string s;
    // Only the channel selected by the switch is described, since the caption has room for one set
    // of tone controls.
    if (z60::switchOn(v[P_CHANNEL])) {
        s = "Channel B: gain " + t(P_B_GAIN) + ", master " + t(P_B_MASTER) + ", treble " +
            t(P_B_TREBLE) + ", middle " + t(P_B_MIDDLE) + ", bass " + t(P_B_BASS);
        if (z60::switchOn(v[P_B_FAT])) s += ", fat";
        if (z60::switchOn(v[P_B_BRIGHT])) s += ", bright";
    } else {
        s = "Channel A: volume " + t(P_A_VOLUME) + ", treble " + t(P_A_TREBLE) + ", middle " +
            t(P_A_MIDDLE) + ", bass " + t(P_A_BASS);
        if (z60::switchOn(v[P_A_FAT])) s += ", fat";
        if (z60::switchOn(v[P_A_BRIGHT])) s += ", bright";
    }
    s += "  |  EQ level " + t(P_EQ_LEVEL) + ", Q " + t(P_EQ_Q) + ", frequency " + t(P_EQ_FREQUENCY);
    s += "  |  reverb " + t(P_REVERB);
    char rateText[48];
    std::snprintf(rateText, sizeof rateText, "  |  %ld Hz, %dx oversampling", std::lround(rate),
                  z60::oversamplingOf(v));
    // Two entries are returned, and the picture draws each as a row of its own.
    return {s, "Input jack " + t(P_INPUT_JACK) + "  |  pot taper " + t(P_POT_TAPER) +
                   "  |  speaker " + t(P_SPEAKER) + rateText};
}

int run(const Options& opt) {
    std::string err, stateIn;
    // A zero status means go on; anything else is the exit status itself. Checking here, before
    // the plug-in is loaded, makes a bad path fail early.
    if (int status = checkFilesAndReadState({{"the state to load", opt.loadState, false},
                                             {"the curves table", opt.responseCsv, true},
                                             {"the curves picture", opt.responsePng, true}},
                                            opt, &stateIn, &err)) {
        std::fprintf(stderr, "z60-render: %s\n", err.c_str());
        return status;
    }
    // The library is declared before the instance because locals are destroyed in reverse order:
    // the instance must go while the library holding its code is still open.
    z60host::Library lib;
    z60host::Instance inst;
    if (!lib.open(opt.plugin, &err) || !inst.create(lib, nullptr, &err)) {
        std::fprintf(stderr, "z60-render: %s\n", err.c_str());
        return 1;
    }
    if (const int status = applySettings(inst, opt, stateIn, &err)) {
        std::fprintf(stderr, "z60-render: %s\n", err.c_str());
        return status;
    }

    // The plug-in's own values, as the editor's curves read them.
    auto* params = inst.ext<clap_plugin_params>(CLAP_EXT_PARAMS);
    // The loop index serves as the parameter id, so ids must run from 0 to N_PARAMS - 1 for
    // v[P_...] to find its value. A plug-in lacking the parameter extension fails at parameter 0.
    double v[N_PARAMS];
    for (int i = 0; i < N_PARAMS; ++i)
        if (!params || !params->get_value(inst.plugin(), static_cast<clap_id>(i), &v[i])) {
            std::fprintf(stderr, "z60-render: the plug-in did not report parameter %d\n", i);
            return 1;
        }

    const double rate = opt.rate > 0 ? opt.rate : DEFAULT_RATE;
    const int factor = z60::oversamplingOf(v);
    ResponsePlot plot;
    {
        // The block ends the lives of the amp and the floating-point guard once the curves are
        // computed; the amp, declared later, goes first, still under the guard.
        FlushDenormals ftz;  // as the plot job builds it
        std::unique_ptr<z60::Amp> amp(newAmp(rate, factor, nullptr));
        if (!amp) {
            std::fputs("z60-render: the circuit could not be built\n", stderr);
            return 1;
        }
        z60::responseCurves(*amp, v, plot.current, plot.reference);
    }
    for (int i = 0; i < z60::RESPONSE_POINTS; ++i) plot.freq.push_back(z60::responseFrequency(i));
    plot.title = "Brevane Z60-Duo: small-signal frequency response";
    plot.subtitle = settingsLines(inst, v, rate);

    // An empty path skips that output. The table is written first, so it stays in place if the
    // picture then fails.
    if (!opt.responseCsv.empty() && !writeCsv(opt.responseCsv, plot, &err)) {
        std::fprintf(stderr, "z60-render: %s\n", err.c_str());
        return 1;
    }
    if (!opt.responsePng.empty() && !writeResponsePng(opt.responsePng, plot, &err)) {
        std::fprintf(stderr, "z60-render: %s\n", err.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

// The signal handlers go in before run can create a temporary file. Exceptions, such as a failed
// allocation in the string building, end here as status 1.
int responseCommand(const Options& opt) {
    removeTempFilesOnInterrupt();
    try {
        return run(opt);
    } catch (const std::exception& e) {  // out of memory, mostly
        std::fprintf(stderr, "z60-render: %s\n", e.what());
        return 1;
    }
}

}  // namespace z60render
