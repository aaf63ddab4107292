#include "live_jack.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "render_tool.h"

extern char** environ;

namespace z60test {

namespace fs = std::filesystem;

namespace {

void quiet(const char*) {}

// Starts a program whose end follows ours: it gets SIGTERM should the test
// program die. Output goes to the files named (or /dev/null when empty).
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::string& outFile, const std::string& errFile) {
    // The pointers refer into the caller's strings, which must outlive this call. All of this is
    // built before the fork, since the child of a threaded process may not count on the heap:
    // another thread could have held its lock at the fork.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const std::string out = outFile.empty() ? "/dev/null" : outFile;
    const std::string err = errFile.empty() ? "/dev/null" : errFile;
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0) return pid;
    // Linux ties this signal to the thread that forked, so call spawn() from a thread that
    // outlives the child.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // A parent that died before the prctl would never trigger the signal; the changed parent id
    // gives that away.
    if (getppid() != parent) _exit(127);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o >= 0) dup2(o, 1);
    if (e >= 0) dup2(e, 2);
    execvpe(argv[0], argv.data(), envp.data());
    // Reached only when the program could not be run. JackServer::start() takes 127 to mean just
    // that. _exit skips the exit handlers and buffers inherited from the test program.
    _exit(127);
}

std::vector<std::string> environment(const std::vector<std::string>& changes) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        bool replaced = false;
        // Compares names up to and including the equals sign, so "A=1" replaces "A=0" but leaves
        // "AB=0" alone. Each change must contain an equals sign: without one the compared length
        // is 0 and every inherited variable would count as replaced.
        for (auto& c : changes)
            replaced |= v.compare(0, c.find('=') + 1, c, 0, c.find('=') + 1) == 0;
        if (!replaced) env.push_back(v);
    }
    env.insert(env.end(), changes.begin(), changes.end());
    return env;
}

// Waits up to `seconds` for the child to end; its wait status, or -1.
int reap(pid_t pid, double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        int st = 0;
        // Polls without blocking, at least once even for zero seconds. After a result of -1 the
        // child has not been reaped, so the callers go on to kill it and wait for it.
        if (waitpid(pid, &st, WNOHANG) == pid) return st;
        if (std::chrono::steady_clock::now() > until) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Whether a jackd runs on this machine (any user's).
bool jackdRunning() {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        std::ifstream comm(e.path() / "comm");
        std::string name;
        if (comm && std::getline(comm, name) && name == "jackd") return true;
    }
    return false;
}

// JACK keeps its servers in a registry of a few slots in /dev/shm. A server
// that died without leaving (killed, say) keeps its slot, and once every slot
// is taken no server starts ("Too many servers already active"). While no
// jackd runs at all every entry is stale: the registry and this user's
// server segments go, and the next server makes them afresh.
void clearStaleRegistry() {
    if (jackdRunning()) return;
    const std::string uid = std::to_string(getuid());
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/dev/shm", ec)) {
        const std::string f = e.path().filename().string();
        if (f == "jack-shm-registry" || f == "jack_db-" + uid || f.rfind("jack-" + uid + "-", 0) == 0)
            fs::remove_all(e.path(), ec);
    }
}

jack_client_t* openClient(const std::string& server, const std::string& name) {
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
    jack_status_t st{};
    // With JackNoStartServer a missing server yields null instead of a newly started one, which
    // lets start() use this as a probe.
    return jack_client_open(name.c_str(),
                            static_cast<jack_options_t>(JackNoStartServer | JackServerName), &st,
                            server.c_str());
}

}  // namespace

void napSeconds(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

// ---- JackServer --------------------------------------------------------------

bool JackServer::start(unsigned rate, unsigned frames, std::string* why) {
    static int count = 0;
    name_ = "z60test-" + std::to_string(getpid()) + "-" + std::to_string(++count);
    // JACK runs only a few servers on one machine at a time; with more test
    // programs running at once, a server that refuses to start is tried again.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
        pid_ = spawn({"jackd", "-n", name_, "--no-realtime", "--sync", "-t", "5000", "-d", "dummy",
                      "-r", std::to_string(rate), "-p", std::to_string(frames)},
                     environment({}), "", "");
        const auto answerBy = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < answerBy) {
            int st = 0;
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                pid_ = -1;
                if (WIFEXITED(st) && WEXITSTATUS(st) == 127) {
                    *why = "jackd cannot be run (is the jackd2 package installed?)";
                    return false;
                }
                break;
            }
            if (jack_client_t* c = openClient(name_, "probe")) {
                jack_client_close(c);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (pid_ > 0) {
            *why = "jackd did not answer within a minute";
            stop();
            return false;
        }
        clearStaleRegistry();  // the likely reason it ended at once
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    *why = "jackd would not start within a minute (too many JACK servers running?)";
    return false;
}

void JackServer::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // Time to leave the registry even on a loaded machine: killed, it keeps
    // its slot there.
    if (reap(pid_, 20) == -1) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    // Semaphores of clients that were killed outlive the server.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/dev/shm", ec)) {
        const std::string f = e.path().filename().string();
        if (f.rfind("jack_sem.", 0) == 0 && f.find("_" + name_ + "_") != std::string::npos)
            fs::remove(e.path(), ec);
    }
}

// ---- TestClient --------------------------------------------------------------

bool TestClient::open(const std::string& server, const std::string& name) {
    client_ = openClient(server, name);
    // JACK keeps this pointer, so the object must stay at its address until close().
    return client_ && jack_set_process_callback(client_, onProcess, this) == 0;
}

jack_port_t* TestClient::addPort(const std::string& name, bool input) {
    return jack_port_register(client_, name.c_str(), JACK_DEFAULT_AUDIO_TYPE,
                              input ? JackPortIsInput : JackPortIsOutput, 0);
}

bool TestClient::activate() { return jack_activate(client_) == 0; }

void TestClient::close() {
    if (client_) jack_client_close(client_);
    client_ = nullptr;
}

int TestClient::onProcess(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<TestClient*>(arg);
    if (self->process) self->process(frames);
    return 0;
}

bool Recorder::open(const std::string& server, double seconds, unsigned rate) {
    const size_t n = static_cast<size_t>(seconds * rate);
    // Sized here so that the callback, which runs on the audio thread, never has to allocate.
    left.assign(n, 0.0f);
    right.assign(n, 0.0f);
    if (!client.open(server, "recorder")) return false;
    in[0] = client.addPort("in_1", true);
    in[1] = client.addPort("in_2", true);
    client.process = [this](jack_nframes_t frames) {
        if (!on.load()) return;
        // Positions come from JACK's frame clock and not from a count of blocks, so a missed cycle
        // leaves zeros and later sound stays in its place. With the first block at 10240, one at
        // 10752 is written from index 512.
        const int64_t now = jack_last_frame_time(client.handle());
        int64_t f = first.load();
        if (f < 0) first.store(f = now);
        const uint32_t last = lastBlock.exchange(frames);
        const int64_t at = now - f;
        // Notes only the first change of block size, at the position where the new size begins. A
        // previous size of 0 means there was no block before this one.
        if (last && last != frames && blockChange.load() < 0) blockChange.store(at);
        const auto* l = static_cast<const float*>(jack_port_get_buffer(in[0], frames));
        const auto* r = static_cast<const float*>(jack_port_get_buffer(in[1], frames));
        bool silent = true;
        for (jack_nframes_t i = 0; i < frames && at + i < static_cast<int64_t>(left.size()); ++i) {
            left[at + i] = l[i];
            right[at + i] = r[i];
            silent = silent && std::fabs(l[i]) < 1e-4f;
        }
        if (silent) lastSilence.store(at + frames);
        // Stored after the samples, and clipped to the buffer, so it can serve as the bound up to
        // which a reader may look.
        end.store(std::min<int64_t>(at + frames, static_cast<int64_t>(left.size())));
    };
    return in[0] && in[1] && client.activate();
}

bool SineFeeder::open(const std::string& server) {
    if (!client.open(server, "feeder")) return false;
    // Read before activation, because sample() divides by it on the audio thread.
    rate = jack_get_sample_rate(client.handle());
    out = client.addPort("out", false);
    client.process = [this](jack_nframes_t frames) {
        auto* o = static_cast<float*>(jack_port_get_buffer(out, frames));
        if (!on.load()) {
            // JACK does not clear output buffers, so silence has to be written. pos stands still
            // meanwhile, and the sine later resumes at the phase where it stopped.
            std::memset(o, 0, sizeof(float) * frames);
            return;
        }
        if (start.load() < 0) start.store(jack_last_frame_time(client.handle()));
        for (jack_nframes_t i = 0; i < frames; ++i) o[i] = sample(pos++);
    };
    return out && client.activate();
}

float SineFeeder::sample(int64_t k) const {
    // Computed from the index instead of an accumulated phase, so a test can work out any sent
    // sample. At 1000 Hz and a rate of 48000, sample 12 is a quarter turn and equals amp.
    return static_cast<float>(amp * std::sin(2 * M_PI * freq * static_cast<double>(k) / rate));
}

// ---- LiveProgram -------------------------------------------------------------

LiveProgram::~LiveProgram() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

bool LiveProgram::start(const std::vector<std::string>& args, const std::string& server,
                        const fs::path& scratch) {
    scratch_ = scratch;
    // The child empties these files only some time after the fork; until then waitUntilPlaying()
    // could find the old text and report success too early.
    fs::remove(scratch / "live.out");  // a previous run's
    fs::remove(scratch / "live.err");
    std::vector<std::string> all = {Z60_LIVE_PATH, "--plugin", Z60_PLUGIN_PATH};
    all.insert(all.end(), args.begin(), args.end());
    pid_ = spawn(all,
                 environment({"JACK_DEFAULT_SERVER=" + server, "JACK_NO_START_SERVER=1",
                              "XDG_CONFIG_HOME=" + (scratch / "config").string()}),
                 (scratch / "live.out").string(), (scratch / "live.err").string());
    // Tells only that the fork worked. A program that could not be run shows up later as exit
    // status 127.
    return pid_ > 0;
}

bool LiveProgram::waitUntilPlaying(double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (err().find(" plays at ") != std::string::npos) return true;
        int st = 0;
        if (waitpid(pid_, &st, WNOHANG) == pid_) {
            // The child is reaped here and its exit status dropped, so a later wait() returns -1.
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void LiveProgram::signal(int sig) const {
    // The check matters: kill() with 0 or -1 would signal the whole process group or every process
    // it may reach.
    if (pid_ > 0) kill(pid_, sig);
}

int LiveProgram::wait(double seconds) {
    if (pid_ <= 0) return -1;
    const int st = reap(pid_, seconds);
    if (st == -1) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    // Gives -1 for a timeout and for death by a signal alike; only a normal exit yields its code.
    return st != -1 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string LiveProgram::err() const { return slurp(scratch_ / "live.err"); }

fs::path LiveProgram::statePath() const {
    // Lies under the XDG_CONFIG_HOME that start() hands to the program, so it is meaningful only
    // after start().
    return scratch_ / "config" / "brevane-z60" / "last.state";
}

LiveRun runLive(const std::vector<std::string>& args, const std::string& server,
                const fs::path& scratch, double seconds) {
    LiveProgram p;
    LiveRun r;
    if (!p.start(args, server, scratch)) return r;
    r.status = p.wait(seconds);
    // Read after the program has ended, when its output is complete.
    r.err = p.err();
    return r;
}

// ---- Scratch -----------------------------------------------------------------

Scratch::Scratch() {
    static int count = 0;
    dir = fs::temp_directory_path() /
          ("z60-live-test-" + std::to_string(getpid()) + "-" + std::to_string(++count));
    // Process ids are reused, so an earlier run may have left a folder of the same name.
    fs::remove_all(dir);
    fs::create_directories(dir);
}

Scratch::~Scratch() {
    std::error_code ec;
    // The error code form keeps a failed removal from throwing out of the destructor.
    fs::remove_all(dir, ec);
}

}  // namespace z60test
