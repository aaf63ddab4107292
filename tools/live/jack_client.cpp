/*
 * Runs one CLAP plug-in inside a JACK client, with control on the main thread and processing on
 * JACK's. open() registers ports and callbacks, prepare() sizes the buffers, activate() starts the
 * callbacks, and resume() lets run() call the plug-in; a new prepare() needs pause() first. The
 * two threads meet in phase_: pause() moves RUN to STOPPING, and run() answers by stopping the
 * plug-in and storing OFF. Fields without a lock are therefore touched by the main thread only
 * while the phase is OFF. JACK's other notifications just set atomics for the main thread to read.
 */
#include "jack_client.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "../cli/demo.h"

namespace z60live {

namespace {

// How long pause() waits for the process callback to leave the plug-in
// before it takes the audio thread for gone.
constexpr auto PAUSE_WAIT = std::chrono::seconds(3);
// The sleep between two looks at phase_ while pause() waits.
constexpr auto PAUSE_POLL = std::chrono::milliseconds(1);
// Must not exceed the two entries of outPtr_, which run() fills for each output port.
constexpr int OUTPUTS = 2;
const char* const OUT_NAMES[OUTPUTS] = {"out_L", "out_R"};
const char* const IN_NAMES_STEREO[2] = {"in_L", "in_R"};
const char* const IN_NAME_MONO = "in";

// libjack prints its own diagnostics on stderr; ours say it in one line.
void quiet(const char*) {}

// The status is a set of bits, so it is shown in hexadecimal: JackFailure with JackServerFailed
// gives "0x11". Eight digits, the prefix and the zero fit in the buffer.
std::string statusText(jack_status_t s) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", static_cast<unsigned>(s));
    return buf;
}

}  // namespace

JackClient::~JackClient() { close(); }

// The instance is borrowed and must outlive the client, because run() uses it on every call. Each
// failure after the client exists goes through close(), so a false return leaves no client behind.
bool JackClient::open(const std::string& name, const std::string& server, int inputs,
                      z60host::Instance* inst, JackProcessCallback process, std::string* err) {
    close();
    // These handlers are set for the whole process, not for this client alone.
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
    // JackServerName tells libjack to read the extra server argument; without it that argument is
    // ignored and the default server is used.
    const int options = JackNoStartServer | (server.empty() ? 0 : JackServerName);
    jack_status_t status{};
    client_ = jack_client_open(name.c_str(), static_cast<jack_options_t>(options), &status,
                               server.c_str());
    if (!client_) {
        // These bits mean that no server could be reached, which the user can mend by starting
        // one; other failures show the raw status.
        if (status & (JackServerFailed | JackServerError))
            *err = (server.empty() ? std::string("no JACK server is running")
                                   : "no JACK server named '" + server + "' is running") +
                   ": start one, or use PipeWire's JACK support";
        else
            *err = "the JACK server refused the client '" + name + "' (status " +
                   statusText(status) + ")";
        return false;
    }
    inst_ = inst;
    // Any count other than 2 gives a single input.
    const int ins = inputs == 2 ? 2 : 1;
    for (int i = 0; i < ins; ++i) {
        const char* pn = ins == 1 ? IN_NAME_MONO : IN_NAMES_STEREO[i];
        jack_port_t* p =
            jack_port_register(client_, pn, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        if (!p) {
            *err = std::string("cannot register the JACK port '") + pn + "'";
            close();
            return false;
        }
        inPorts_.push_back(p);
    }
    for (const char* pn : OUT_NAMES) {
        jack_port_t* p =
            jack_port_register(client_, pn, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        if (!p) {
            *err = std::string("cannot register the JACK port '") + pn + "'";
            close();
            return false;
        }
        outPorts_.push_back(p);
    }
    // The tables hold this and pointers into the object, so it must stay where it is; copying is
    // deleted in the class.
    noEvents_.ctx = this;
    noEvents_.size = eventsSize;
    noEvents_.get = eventsGet;
    sink_.ctx = this;
    sink_.try_push = eventsPush;
    // The plug-in sees the arrays inPtr_ and outPtr_ through these; run() puts the block's actual
    // buffers into them before each process call.
    inBuf_.data32 = inPtr_;
    inBuf_.channel_count = static_cast<uint32_t>(ins);
    outBuf_.data32 = outPtr_;
    outBuf_.channel_count = OUTPUTS;
    // JACK takes callbacks only while the client is inactive, so they are set before activate(). A
    // process function given by the caller receives this as its argument too, and can pass it on
    // to process().
    if (jack_set_process_callback(client_, process ? process : JackClient::process, this) ||
        jack_set_buffer_size_callback(client_, onBufferSize, this) ||
        jack_set_sample_rate_callback(client_, onSampleRate, this) ||
        jack_set_xrun_callback(client_, onXrun, this) ||
        jack_set_latency_callback(client_, onLatency, this)) {
        *err = "the JACK server refused the client's callbacks";
        close();
        return false;
    }
    jack_on_info_shutdown(client_, onShutdown, this);
    return true;
}

// Needs a successful open() first, as client_ is not tested. JACK calls run() from here on, which
// gives silence while the phase is OFF.
bool JackClient::activate(std::string* err) {
    if (jack_activate(client_) != 0) {
        *err = "the JACK server would not activate the client";
        return false;
    }
    return true;
}

// Does nothing without a client, so it can be called repeatedly. It does not call stop_processing
// itself: where the plug-in is running, pause() comes first.
void JackClient::close() {
    if (!client_) return;
    // Closing deactivates first: the process thread has stopped when it returns.
    jack_client_close(client_);
    client_ = nullptr;
    inPorts_.clear();
    outPorts_.clear();
    phase_.store(OFF);
    started_ = false;
}

bool JackClient::portExists(const std::string& name) const {
    return client_ && jack_port_by_name(client_, name.c_str()) != nullptr;
}

// Needs an active client, since JACK refuses connections to the ports of an inactive one.
// Connections made before a failing one stay in place.
bool JackClient::connect(const std::vector<std::string>& in, const std::vector<std::string>& out,
                         bool physical, std::string* err) {
    auto link = [&](const std::string& from, const std::string& to) {
        const int r = jack_connect(client_, from.c_str(), to.c_str());
        // EEXIST means the two ports are already connected, which is the result wanted.
        if (r == 0 || r == EEXIST) return true;
        *err = "cannot connect '" + from + "' to '" + to + "'";
        return false;
    };
    std::vector<std::string> src = in, dst = out;
    if (physical) {
        // Appends names until the list holds want of them. jack_get_ports returns null when
        // nothing matches, otherwise an array ended by null that jack_free must release; the names
        // are copied before that.
        auto physicalPorts = [&](unsigned long flags, size_t want, std::vector<std::string>* to) {
            const char** ports = jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                                JackPortIsPhysical | flags);
            for (size_t i = 0; ports && ports[i] && to->size() < want; ++i) to->push_back(ports[i]);
            if (ports) jack_free(ports);
        };
        // The directions cross: a physical output, such as a microphone, is a source for our
        // inputs, and a physical input plays our outputs. Named ports in a direction keep the
        // physical ones out of it.
        if (src.empty()) physicalPorts(JackPortIsOutput, inPorts_.size(), &src);
        if (dst.empty()) physicalPorts(JackPortIsInput, outPorts_.size(), &dst);
    }
    // The shorter list decides, so a lack of physical ports is no error: with one playback port,
    // out_L is connected and out_R stays free.
    for (size_t i = 0; i < src.size() && i < inPorts_.size(); ++i)
        if (!link(src[i], jack_port_name(inPorts_[i]))) return false;
    for (size_t i = 0; i < dst.size() && i < outPorts_.size(); ++i)
        if (!link(jack_port_name(outPorts_[i]), dst[i])) return false;
    return true;
}

// The demo block is allocated here to keep allocation off the audio thread. maxFrames samples are
// enough, because run() turns away larger blocks.
void JackClient::prepare(uint32_t maxFrames, double rate, bool demo) {
    maxFrames_ = maxFrames;
    demoOn_ = demo;
    if (demo) {
        demo_ = z60render::demoGuitar(rate);
        demoBlock_.assign(maxFrames, 0.0f);
        demoPos_ = 0;
    }
}

void JackClient::setLatency(uint32_t samples) {
    // JACK is asked to recompute only when the value changed, and the new value is stored first
    // because onLatency reads it. Without a client the value is kept for later callbacks.
    if (latency_.exchange(samples) != samples && client_) jack_recompute_total_latencies(client_);
}

// The release pairs with the acquire load in run(), so the audio thread sees what prepare() wrote
// before it sees RUN.
void JackClient::resume() { phase_.store(RUN, std::memory_order_release); }

void JackClient::pause() {
    int expect = RUN;
    // On failure the exchange puts the actual phase in expect: OFF means there is nothing to stop,
    // while STOPPING means an earlier request is still pending and is waited for as well.
    if (!phase_.compare_exchange_strong(expect, STOPPING) && expect == OFF) return;
    const auto until = std::chrono::steady_clock::now() + PAUSE_WAIT;
    // Ends when run() has answered, when the server is gone, or after PAUSE_WAIT; only the first
    // means the audio thread has stopped the plug-in.
    while (phase_.load(std::memory_order_acquire) != OFF && !gone.load() &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(PAUSE_POLL);
    if (phase_.load(std::memory_order_acquire) == OFF) return;
    // The server no longer calls us: the plug-in stops here.
    phase_.store(OFF);
    const clap_plugin* pl = inst_ ? inst_->plugin() : nullptr;
    if (started_ && pl && pl->stop_processing) pl->stop_processing(pl);
    started_ = false;
}

int JackClient::process(jack_nframes_t frames, void* arg) {
    return static_cast<JackClient*>(arg)->run(frames);
}

// JACK does not clear output buffers, so a block left unwritten could play whatever was in them.
void JackClient::silence(jack_nframes_t frames) {
    for (jack_port_t* p : outPorts_)
        std::memset(jack_port_get_buffer(p, frames), 0, sizeof(float) * frames);
}

// Returns 0 on every path, silent blocks included, because a non-zero result tells JACK that the
// client has failed.
int JackClient::run(jack_nframes_t frames) {
    const clap_plugin* pl = inst_->plugin();
    const int phase = phase_.load(std::memory_order_acquire);
    // CLAP wants stop_processing on the audio thread, so it is called here and not in pause(). OFF
    // is stored last, after the plug-in is done and started_ is cleared. The local phase is still
    // STOPPING, so this block goes on to the silent path below.
    if (phase == STOPPING) {
        if (started_ && pl->stop_processing) pl->stop_processing(pl);
        started_ = false;
        phase_.store(OFF, std::memory_order_release);
    }
    // A block larger than the plug-in was activated for waits, silent, for
    // the main thread to activate it again.
    if (phase != RUN || frames > maxFrames_) {
        silence(frames);
        return 0;
    }
    // start_processing also belongs to the audio thread, hence the start on the first block after
    // resume(). A plug-in without the function counts as started; one that refuses gives silence
    // and is asked again at the next block.
    if (!started_) {
        started_ = !pl->start_processing || pl->start_processing(pl);
        if (!started_) {
            silence(frames);
            return 0;
        }
    }
    // JACK may hand out different buffers in each cycle, so the pointers are never kept from one
    // block to the next.
    for (size_t c = 0; c < outPorts_.size(); ++c)
        outPtr_[c] = static_cast<float*>(jack_port_get_buffer(outPorts_[c], frames));
    // The demo takes the place of the live inputs and loops: with 3 samples the positions run 0,
    // 1, 2, 0. Both channels share one block, and with a mono input channel_count hides the second
    // pointer.
    if (demoOn_ && !demo_.empty()) {
        for (jack_nframes_t i = 0; i < frames; ++i) {
            demoBlock_[i] = demo_[demoPos_];
            demoPos_ = (demoPos_ + 1) % demo_.size();
        }
        inPtr_[0] = inPtr_[1] = demoBlock_.data();
    } else {
        for (size_t c = 0; c < inPorts_.size(); ++c)
            inPtr_[c] = static_cast<float*>(jack_port_get_buffer(inPorts_[c], frames));
    }
    // Zeroed, so the transport pointer is null, which CLAP reads as a free-running host.
    clap_process p{};
    p.steady_time = steadyTime_;
    p.frames_count = frames;
    p.audio_inputs = &inBuf_;
    p.audio_outputs = &outBuf_;
    p.audio_inputs_count = 1;
    p.audio_outputs_count = 1;
    p.in_events = &noEvents_;
    p.out_events = &sink_;
    const clap_process_status status = pl->process(pl, &p);
    // Advances only for blocks given to the plug-in; silent blocks do not count.
    steadyTime_ += frames;
    // After an error CLAP has the host discard the output, which may be half written.
    if (status == CLAP_PROCESS_ERROR) silence(frames);
    blocks.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

// JACK may have changed the requested name to make it unique, so the server's version is returned.
std::string JackClient::name() const { return client_ ? jack_get_client_name(client_) : ""; }

// Gives the full "client:port" name, as in "client:out_R" for output 1, and an empty string for an
// index out of range.
std::string JackClient::portName(bool input, int index) const {
    const auto& ports = input ? inPorts_ : outPorts_;
    if (index < 0 || static_cast<size_t>(index) >= ports.size()) return {};
    return jack_port_name(ports[static_cast<size_t>(index)]);
}

uint32_t JackClient::sampleRate() const { return client_ ? jack_get_sample_rate(client_) : 0; }
uint32_t JackClient::bufferSize() const { return client_ ? jack_get_buffer_size(client_) : 0; }

// Runs on a JACK thread, where the plug-in cannot be activated again, so it only raises the flag.
// Until the main thread acts, run() keeps larger blocks silent.
int JackClient::onBufferSize(jack_nframes_t, void* arg) {
    static_cast<JackClient*>(arg)->reconfigure.store(true);
    return 0;
}

int JackClient::onSampleRate(jack_nframes_t, void* arg) {
    static_cast<JackClient*>(arg)->reconfigure.store(true);
    return 0;
}

int JackClient::onXrun(void* arg) {
    static_cast<JackClient*>(arg)->xruns.fetch_add(1);
    return 0;
}

void JackClient::onShutdown(jack_status_t, const char* reason, void* arg) {
    auto* self = static_cast<JackClient*>(arg);
    if (reason) {
        // strncpy leaves no terminating zero when the reason fills the space, so the last byte is
        // set by hand. The text is complete before gone is set, so a reader that sees gone can
        // read it.
        std::strncpy(self->goneReason, reason, sizeof self->goneReason - 1);
        self->goneReason[sizeof self->goneReason - 1] = 0;
    }
    self->gone.store(true);
}

void JackClient::onLatency(jack_latency_callback_mode_t mode, void* arg) {
    // Whatever reaches our inputs reaches our outputs the plug-in's latency
    // later: capture latency flows from the inputs to the outputs, playback
    // latency from the outputs back to the inputs.
    auto* self = static_cast<JackClient*>(arg);
    const bool capture = mode == JackCaptureLatency;
    const auto& from = capture ? self->inPorts_ : self->outPorts_;
    const auto& to = capture ? self->outPorts_ : self->inPorts_;
    // Starts as an empty range that any port narrows. Ports with 64 to 128 and 32 to 96 give 32 to
    // 128, and a plug-in latency of 10 makes that 42 to 138.
    jack_latency_range_t range{UINT32_MAX, 0};
    for (jack_port_t* p : from) {
        jack_latency_range_t r{};
        jack_port_get_latency_range(p, mode, &r);
        range.min = std::min(range.min, r.min);
        range.max = std::max(range.max, r.max);
    }
    // With no ports to read, min is still UINT32_MAX; it is brought down to 0 so that adding the
    // latency does not overflow.
    if (range.min > range.max) range.min = range.max;
    const uint32_t lat = self->latency_.load();
    range.min += lat;
    range.max += lat;
    for (jack_port_t* p : to) jack_port_set_latency_range(p, mode, &range);
}

// The plug-in is told there are no input events, so it has no valid index to ask eventsGet for.
uint32_t JackClient::eventsSize(const clap_input_events*) { return 0; }

const clap_event_header* JackClient::eventsGet(const clap_input_events*, uint32_t) {
    return nullptr;
}

bool JackClient::eventsPush(const clap_output_events* list, const clap_event_header*) {
    // The plug-in reports its editor's edits; a standalone host has no
    // automation to record them in, so they are counted and let go.
    static_cast<JackClient*>(list->ctx)->hostEvents.fetch_add(1, std::memory_order_relaxed);
    // True tells the plug-in that the event was taken, so it need not keep it to send again.
    return true;
}

}  // namespace z60live
