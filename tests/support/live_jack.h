// JACK for the z60-live tests: a private server with the dummy backend,
// small test clients of our own, and z60-live run as a program against it.
#pragma once

#include <jack/jack.h>
#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "deadline.h"

namespace z60test {

// A private jackd with the dummy backend, started by start() and stopped by
// stop() or the destructor (and by the kernel should the test program die).
// It runs synchronously: every client finishes its cycle before the next one.
class JackServer {
public:
    JackServer() = default;
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;
    ~JackServer() { stop(); }

    // False with the reason in *why when the server does not answer.
    bool start(unsigned rate, unsigned frames, std::string* why);
    void stop();
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

// A JACK client of the tests with ports and a process function of its own.
class TestClient {
public:
    TestClient() = default;
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;
    ~TestClient() { close(); }

    bool open(const std::string& server, const std::string& name);
    jack_port_t* addPort(const std::string& name, bool input);
    // Runs on JACK's process thread once activate() has been called.
    std::function<void(jack_nframes_t)> process;
    bool activate();
    void close();
    jack_client_t* handle() const { return client_; }

private:
    static int onProcess(jack_nframes_t frames, void* arg);
    jack_client_t* client_ = nullptr;
};

// Records what reaches its two inputs, sample by sample at the server's
// frame times, into room for `seconds` of audio made in advance.
struct Recorder {
    TestClient client;
    jack_port_t* in[2] = {nullptr, nullptr};
    std::vector<float> left, right;
    std::atomic<bool> on{false};
    std::atomic<int64_t> first{-1};        // frame time of the first recorded sample
    std::atomic<int64_t> end{0};           // samples recorded (index past the last)
    std::atomic<uint32_t> lastBlock{0};    // frames of the latest cycle
    std::atomic<int64_t> blockChange{-1};  // index where the block size first changed
    std::atomic<int64_t> lastSilence{-1};  // index past the latest silent block of in_1

    bool open(const std::string& server, double seconds, unsigned rate);
    ~Recorder() { client.close(); }  // before the buffers go
};

// Plays a sine from the moment `on` is set; start holds the frame time of
// its first sample.
struct SineFeeder {
    TestClient client;
    jack_port_t* out = nullptr;
    double freq = 220, amp = 0.25, rate = 48000;
    std::atomic<bool> on{false};
    std::atomic<int64_t> start{-1};
    int64_t pos = 0;

    bool open(const std::string& server);
    float sample(int64_t k) const;  // the k-th sample it plays
    ~SineFeeder() { client.close(); }
};

// z60-live run as a program against a server, with its own configuration
// folder and its stdout and stderr in files of the scratch folder.
class LiveProgram {
public:
    LiveProgram() = default;
    LiveProgram(const LiveProgram&) = delete;
    LiveProgram& operator=(const LiveProgram&) = delete;
    ~LiveProgram();  // kills it if it still runs

    // Starts z60-live --plugin (the built one) with the arguments, the
    // server's name in JACK_DEFAULT_SERVER and XDG_CONFIG_HOME in scratch.
    bool start(const std::vector<std::string>& args, const std::string& server,
               const std::filesystem::path& scratch);
    // Waits until it plays (its client active and connected, as it tells on
    // stderr); false when it ended or the time ran out.
    bool waitUntilPlaying(double seconds);
    void signal(int sig) const;
    // Waits for the exit and returns its status, or -1 after a kill when it
    // did not end in time (or ended by a signal).
    int wait(double seconds);
    std::string err() const;
    // Where it remembers its settings.
    std::filesystem::path statePath() const;

private:
    pid_t pid_ = -1;
    std::filesystem::path scratch_;
};

// Runs z60-live to its end with the given environment additions; returns
// exit status and stderr.
struct LiveRun {
    int status = -1;
    std::string err;
};
LiveRun runLive(const std::vector<std::string>& args, const std::string& server,
                const std::filesystem::path& scratch, double seconds = WAIT_SECONDS);

// A fresh scratch folder, removed by the destructor.
struct Scratch {
    std::filesystem::path dir;
    Scratch();
    ~Scratch();
};

// Sleeps for the given seconds.
void napSeconds(double s);

}  // namespace z60test
