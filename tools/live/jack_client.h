// The JACK side of z60-live: one client with its input and output ports,
// whose process callback runs the plug-in (the CLAP audio thread), and the
// server's notifications handed to the main thread as flags.
#pragma once

#include <jack/jack.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "../host/host.h"

namespace z60live {

class JackClient {
public:
    JackClient() = default;
    JackClient(const JackClient&) = delete;
    JackClient& operator=(const JackClient&) = delete;
    ~JackClient();  // closes the client

    // Opens a client of the given name on the server (JACK's default when
    // empty; never starts one) with `inputs` inputs and two outputs, and
    // sets every callback; process is the process callback to register (the
    // tests wrap process() to watch it). False with a sentence in *err.
    bool open(const std::string& name, const std::string& server, int inputs,
              z60host::Instance* inst, JackProcessCallback process, std::string* err);
    // Activates the client; processing stays off until resume().
    bool activate(std::string* err);
    // Closes the client (deactivating it first); safe after the server died.
    void close();

    // Checks that a port of that name exists (before connecting to it).
    bool portExists(const std::string& name) const;
    // Connects our inputs and outputs: the named ports first, then, when
    // physical is set, the first physical ports for the directions without
    // names. False with a sentence in *err for a connection that failed.
    bool connect(const std::vector<std::string>& in, const std::vector<std::string>& out,
                 bool physical, std::string* err);

    // Main thread, with processing off: sizes the audio thread's buffers for
    // the server's block size and rate, and loads the demo for that rate
    // when demo is set.
    void prepare(uint32_t maxFrames, double rate, bool demo);
    // Main thread: tells JACK the plug-in's latency in samples.
    void setLatency(uint32_t samples);
    // Main thread: lets the process callback run the plug-in, or stops it and
    // returns once the plug-in has left its process call (and its
    // stop_processing has run).
    void resume();
    void pause();

    // The process callback: arg is the JackClient.
    static int process(jack_nframes_t frames, void* arg);

    jack_client_t* handle() const { return client_; }
    std::string name() const;
    std::string portName(bool input, int index) const;
    uint32_t sampleRate() const;
    uint32_t bufferSize() const;

    // Server notifications, read and cleared by the main thread.
    std::atomic<bool> reconfigure{false};  // buffer size or sample rate changed
    std::atomic<bool> gone{false};         // the server shut the client down
    std::atomic<long> xruns{0};
    std::atomic<long> blocks{0};      // plug-in process calls made
    std::atomic<long> hostEvents{0};  // events the plug-in sent the host
    // Why the server shut us down (written once before gone is set).
    char goneReason[256] = "";

private:
    enum Phase : int { OFF, RUN, STOPPING };

    int run(jack_nframes_t frames);
    void silence(jack_nframes_t frames);
    static int onBufferSize(jack_nframes_t frames, void* arg);
    static int onSampleRate(jack_nframes_t rate, void* arg);
    static int onXrun(void* arg);
    static void onShutdown(jack_status_t code, const char* reason, void* arg);
    static void onLatency(jack_latency_callback_mode_t mode, void* arg);
    static uint32_t eventsSize(const clap_input_events* list);
    static const clap_event_header* eventsGet(const clap_input_events* list, uint32_t index);
    static bool eventsPush(const clap_output_events* list, const clap_event_header* event);

    jack_client_t* client_ = nullptr;
    z60host::Instance* inst_ = nullptr;
    std::vector<jack_port_t*> inPorts_, outPorts_;
    std::atomic<int> phase_{OFF};
    std::atomic<uint32_t> latency_{0};
    // Owned by the audio thread while processing runs.
    bool started_ = false;
    uint32_t maxFrames_ = 0;
    int64_t steadyTime_ = 0;
    bool demoOn_ = false;
    std::vector<float> demo_;
    size_t demoPos_ = 0;
    std::vector<float> demoBlock_;
    float* inPtr_[2] = {nullptr, nullptr};
    float* outPtr_[2] = {nullptr, nullptr};
    clap_audio_buffer inBuf_{}, outBuf_{};
    clap_input_events noEvents_{};
    clap_output_events sink_{};
};

}  // namespace z60live
