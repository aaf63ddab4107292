#include "render.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>

#include "../host/audio.h"
#include "../host/events.h"
#include "../host/host.h"
#include "amp/param_ids.h"
#include "audio_file.h"
#include "../cli/demo.h"
#include "../cli/param_set.h"
#include "progress.h"
#include "../cli/same_file.h"
#include "../cli/settings.h"
#include "../cli/temp_file.h"

namespace z60render {

namespace {

// A render that cannot go on: exit status and a one-line message.
struct Failure {
    int status;
    std::string message;
};

[[noreturn]] void fail(int status, std::string message) {
    throw Failure{status, std::move(message)};
}

// Default sample rate of the demo.
constexpr double DEMO_RATE = 48000;
// Default reverb ring-out after the demo.
constexpr double DEMO_TAIL = 2.0;
// Renders shorter than this show no progress bar unless asked for.
constexpr double PROGRESS_MIN_SECONDS = 3.0;
// The sample rates the plug-in can be activated at.
constexpr double MIN_RATE = 1000;
constexpr double MAX_RATE = 1536000;

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

void writeStateFile(const std::string& path, const std::string& data) {
    std::string err;
    if (!writeFileWhole(path, data, "state file", Streams::Write, &err)) fail(1, err);
}

// Refuses a command line whose output or saved state would land on a file the
// render reads, or both on one file, before anything is read or written.
// Saving the state over the one just loaded updates it, and that is fine.
void refuseSharedFiles(const Options& opt) {
    std::string why = sharedFile({{"the input", opt.input, false},
                                  {"the output", opt.output, true},
                                  {"the state to save", opt.saveState, true}});
    if (why.empty())
        why = sharedFile({{"the state to load", opt.loadState, false},
                          {"the output", opt.output, true}});
    if (!why.empty()) fail(2, why);
}

const clap_plugin_state* stateExtension(const z60host::Instance& inst) {
    auto* st = inst.ext<clap_plugin_state>(CLAP_EXT_STATE);
    if (!st || !st->save || !st->load)
        fail(1,
             "the plug-in does not offer the \"clap.state\" extension, so its state cannot be "
             "loaded or saved");
    return st;
}

// Sets the main input and output port to the file's channel count.
void configurePorts(const z60host::Instance& inst, uint32_t channels) {
    auto* cap = inst.ext<clap_plugin_configurable_audio_ports>(CLAP_EXT_CONFIGURABLE_AUDIO_PORTS);
    if (!cap)
        cap = inst.ext<clap_plugin_configurable_audio_ports>(
            CLAP_EXT_CONFIGURABLE_AUDIO_PORTS_COMPAT);
    const char* type = channels == 1 ? CLAP_PORT_MONO : CLAP_PORT_STEREO;
    const clap_audio_port_configuration_request req[2] = {{true, 0, channels, type, nullptr},
                                                          {false, 0, channels, type, nullptr}};
    if (cap && cap->apply_configuration && cap->apply_configuration(inst.plugin(), req, 2)) return;

    // Without the extension the ports must already fit.
    auto* ports = inst.ext<clap_plugin_audio_ports>(CLAP_EXT_AUDIO_PORTS);
    bool fits = ports != nullptr;
    for (bool input : {true, false}) {
        clap_audio_port_info info{};
        fits = fits && ports->count(inst.plugin(), input) >= 1 &&
               ports->get(inst.plugin(), 0, input, &info) && info.channel_count == channels;
    }
    if (!fits)
        fail(1, "the plug-in cannot be set up for " + std::to_string(channels) + " channel" +
                    (channels == 1 ? "" : "s"));
}

std::string rateText(double rate) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f Hz", rate);
    return buf;
}

std::string dbText(double linear) {
    if (!(linear > 0)) return "-inf dBFS";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f dBFS", 20 * std::log10(linear));
    return buf;
}

// What the render loop measured.
struct RenderStats {
    double peak = 0;         // largest output magnitude
    double sumSquares = 0;   // over all written samples
    uint64_t samples = 0;    // written samples (frames x channels)
    uint64_t processed = 0;  // frames run through the plug-in
    uint64_t nonFinite = 0;  // output samples that were not numbers, written as 0
    double cpuSeconds = 0;   // thread CPU time inside process calls
};

// Runs the input, then tail frames of silence, through the plug-in and
// writes the output with the plug-in's latency taken out: the first latency
// output frames are dropped and as many extra frames are rendered at the end.
RenderStats renderLoop(z60host::Instance& inst, const Audio& in, size_t tailFrames,
                       uint32_t latency, uint32_t blockSize, AudioWriter& writer,
                       Progress& progress) {
    const uint32_t ch = static_cast<uint32_t>(in.channels.size());
    const uint64_t inFrames = in.frames();
    const uint64_t total = inFrames + tailFrames + latency;
    z60host::AudioBlock block(ch, ch, blockSize);
    RenderStats st;
    std::string err;

    if (inst.plugin()->start_processing && !inst.plugin()->start_processing(inst.plugin()))
        fail(1, "the plug-in refused to start processing");
    for (uint64_t pos = 0; pos < total;) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(blockSize, total - pos));
        for (uint32_t c = 0; c < ch; ++c)
            for (uint32_t i = 0; i < n; ++i)
                block.in32[c][i] = pos + i < inFrames ? in.channels[c][pos + i] : 0.0f;

        const double t0 = threadCpuSeconds();
        clap_process_status status = block.run(inst, n);
        st.cpuSeconds += threadCpuSeconds() - t0;
        if (status == CLAP_PROCESS_ERROR) fail(1, "the plug-in reported a processing error");

        const uint32_t skip =
            pos < latency ? static_cast<uint32_t>(std::min<uint64_t>(n, latency - pos)) : 0;
        for (uint32_t c = 0; c < ch; ++c)
            for (uint32_t i = skip; i < n; ++i) {
                float& x = block.out32[c][i];
                if (!std::isfinite(x)) {
                    x = 0;
                    ++st.nonFinite;
                }
                st.peak = std::max(st.peak, static_cast<double>(std::fabs(x)));
                st.sumSquares += static_cast<double>(x) * x;
            }
        st.samples += static_cast<uint64_t>(n - skip) * ch;
        if (n > skip && !writer.write(block.out32, skip, n - skip, &err)) fail(1, err);

        pos += n;
        st.processed = pos;
        inst.idle();  // the host's main loop: callbacks and timers
        progress.update(static_cast<double>(pos) / in.rate);
    }
    if (inst.plugin()->stop_processing) inst.plugin()->stop_processing(inst.plugin());
    progress.finish();
    return st;
}

// True when the path reaches the file, pipe or terminal stdout writes to.
bool isStdout(const std::string& path) {
    struct stat out{}, st{};
    return !path.empty() && fstat(1, &out) == 0 && stat(path.c_str(), &st) == 0 &&
           out.st_dev == st.st_dev && out.st_ino == st.st_ino;
}

void run(const Options& opt) {
    int format = outputFormat(opt.output);
    // A pipe, a device or stdout has no extension to tell: it gets WAV.
    if (!format && (isStream(opt.output) || isStdout(opt.output)))
        format = outputFormat("stream.wav");
    if (!format)
        fail(2, "cannot tell the format of '" + opt.output +
                    "' from its name (use .wav, .aif, .aiff or .flac)");

    refuseSharedFiles(opt);

    // Everything read from files comes first, before the plug-in is loaded.
    Audio in;
    std::string err;
    const bool demo = opt.input.empty();
    if (demo) {
        in.rate = opt.rate > 0 ? opt.rate : DEMO_RATE;
        std::vector<float> mono = demoGuitar(in.rate);
        in.channels.assign(opt.channels == 2 ? 2 : 1, mono);
    } else if (!readAudio(opt.input, &in, &err)) {
        fail(1, err);
    }
    if (!in.warning.empty()) std::fprintf(stderr, "z60-render: warning: %s\n", in.warning.c_str());
    if (!(in.rate >= MIN_RATE && in.rate <= MAX_RATE))
        fail(1, "'" + opt.input + "' has a sample rate of " + rateText(in.rate) +
                    "; the plug-in runs at " + rateText(MIN_RATE) + " to " + rateText(MAX_RATE));
    if (in.frames() == 0) fail(1, "'" + opt.input + "' holds no audio; there is nothing to render");
    const double tailSeconds = opt.tail >= 0 ? opt.tail : (demo ? DEMO_TAIL : 0.0);
    const size_t tailFrames = static_cast<size_t>(std::llround(tailSeconds * in.rate));
    std::string stateIn;
    if (!opt.loadState.empty() && !readStateFile(opt.loadState, &stateIn, &err)) fail(1, err);

    z60host::Library lib;
    if (!lib.open(opt.plugin, &err)) fail(1, err);
    z60host::Instance inst;
    if (!inst.create(lib, nullptr, &err)) fail(1, err);

    // State first, then the --set values on top of it.
    const clap_plugin_state* state = nullptr;
    if (!opt.loadState.empty() || !opt.saveState.empty()) state = stateExtension(inst);
    if (const int status = applySettings(inst, opt, stateIn, &err)) fail(status, err);

    const uint32_t channels = static_cast<uint32_t>(in.channels.size());
    configurePorts(inst, channels);
    if (!inst.activate(in.rate, 1, opt.block))
        fail(1,
             "the plug-in cannot be activated at " + std::to_string(std::lround(in.rate)) + " Hz");
    inst.idle();
    auto* lat = inst.ext<clap_plugin_latency>(CLAP_EXT_LATENCY);
    const uint32_t latency = lat && lat->get ? lat->get(inst.plugin()) : 0;

    AudioWriter writer;
    if (!writer.open(opt.output, format, in.rate, static_cast<int>(channels), &err)) fail(1, err);

    const double seconds = static_cast<double>(in.frames() + tailFrames) / in.rate;
    const bool showBar =
        !opt.quiet && (opt.progress || (isatty(2) && seconds > PROGRESS_MIN_SECONDS));
    Progress progress(showBar, static_cast<double>(in.frames() + tailFrames + latency) / in.rate);
    RenderStats st = renderLoop(inst, in, tailFrames, latency, opt.block, writer, progress);

    // Saved after the render, so the state holds what the plug-in learned from the input.
    if (!opt.saveState.empty()) {
        z60host::OStream os;
        if (!state->save(inst.plugin(), os.stream()))
            fail(1, "the plug-in could not save its state");
        writeStateFile(opt.saveState, os.data);
    }
    if (!writer.finish(&err)) fail(1, err);

    if (st.nonFinite)
        std::fprintf(
            stderr,
            "z60-render: warning: %llu output samples were not numbers and were written as 0\n",
            static_cast<unsigned long long>(st.nonFinite));
    const double rms = st.samples ? std::sqrt(st.sumSquares / static_cast<double>(st.samples)) : 0;
    const double audioSeconds = static_cast<double>(st.processed) / in.rate;
    std::string clipped;
    if (writer.clipped) clipped = ", " + std::to_string(writer.clipped) + " samples clipped";
    // The summary keeps out of the way of audio or a state sent to stdout.
    std::FILE* summary = isStdout(opt.output) || isStdout(opt.saveState) ? stderr : stdout;
    std::fprintf(
        summary,
        "%s: %.2f s, %u ch, %ld Hz, peak %s, RMS %s, real-time factor %.3f, "
        "oversampling %s%s\n",
        opt.output.c_str(), seconds, channels, std::lround(in.rate), dbText(st.peak).c_str(),
        dbText(rms).c_str(), audioSeconds > 0 ? st.cpuSeconds / audioSeconds : 0.0,
        valueText(inst, P_OVERSAMPLING).c_str(), clipped.c_str());
    std::fflush(summary);
}

}  // namespace

int renderCommand(const Options& opt) {
    removeTempFilesOnInterrupt();
    try {
        run(opt);
        return 0;
    } catch (const Failure& f) {
        std::fprintf(stderr, "z60-render: %s\n", f.message.c_str());
        return f.status;
    } catch (const std::exception& e) {  // out of memory, mostly
        std::fprintf(stderr, "z60-render: %s\n", e.what());
        return 1;
    }
}

}  // namespace z60render
