// The files z60-render and z60-live write and the odd files they are handed,
// run as programs: outputs behind symbolic links, in FIFOs, on /dev/stdout
// and on folders; inputs from FIFOs and pipes; preset folders that link back
// into themselves and preset names no listing can pad to; remembered
// settings that cannot be used; and the one-line refusals of empty names, of
// a JACK client name JACK cannot take, and of a stop while connecting.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "live_jack.h"
#include "plugin_fixture.h"
#include "render_tool.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using z60test::readSound;
using z60test::slurp;
using z60test::ToolRun;

constexpr int RATE = 48000;
constexpr long TONE_FRAMES = 2400;  // 0.05 s

// Writes a 16-bit mono WAV file of a 220 Hz tone.
void writeTone(const fs::path& p, long frames) {
    SF_INFO info{};
    info.samplerate = RATE;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(p.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << p;
    std::vector<float> x(static_cast<size_t>(frames));
    for (long i = 0; i < frames; ++i)
        x[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 220.0 * i / RATE));
    sf_writef_float(f, x.data(), frames);
    sf_close(f);
}

long lines(const std::string& s) { return static_cast<long>(std::count(s.begin(), s.end(), '\n')); }

// A fresh folder under /tmp, removed afterwards.
struct Folder {
    fs::path dir;
    Folder() {
        char tmpl[] = "/tmp/z60-tool-files-XXXXXX";
        if (mkdtemp(tmpl)) dir = tmpl;
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// A program started in the background; killed by the destructor if it still runs.
struct Spawned {
    pid_t pid = -1;
    int status = -1;  // exit status once it ended, -1 when killed or ended by a signal

    // Starts argv with stdin and stdout on the descriptors given (-1: stdin
    // from /dev/null, stdout to `outFile`) and stderr into errFile.
    bool start(const std::vector<std::string>& argv, int in, int out, const fs::path& outFile,
               const fs::path& errFile) {
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        if (in >= 0)
            posix_spawn_file_actions_adddup2(&fa, in, 0);
        else
            posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        if (out >= 0)
            posix_spawn_file_actions_adddup2(&fa, out, 1);
        else
            posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                             0644);
        posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        const bool ok = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&fa);
        if (!ok) pid = -1;
        return ok;
    }
    // True once it has ended (status then set).
    bool ended() {
        if (pid <= 0) return true;
        int st = 0;
        if (waitpid(pid, &st, WNOHANG) != pid) return false;
        status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        pid = -1;
        return true;
    }
    // Waits for the end; kills it when it runs past the deadline.
    int wait(double seconds) {
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!ended()) {
            if (std::chrono::steady_clock::now() > until) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
                pid = -1;
                status = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return status;
    }
    ~Spawned() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

// Reads what a program writes into fd (made non-blocking) until it has
// ended and nothing more is there, or the deadline has passed.
std::string collect(int fd, Spawned& p, double seconds) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::string got;
    char buf[1 << 14];
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        const bool done = p.ended();  // before the read, so nothing written last is missed
        pollfd pfd{fd, POLLIN, 0};
        poll(&pfd, 1, done ? 0 : 20);
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
        if (done || std::chrono::steady_clock::now() > until) break;
    }
    p.wait(0);
    return got;
}

// An audio file's frames read from bytes, through a file in dir (-1 when
// they are no audio file).
long framesOf(const std::string& bytes, const fs::path& dir) {
    const fs::path p = dir / "collected.wav";
    std::ofstream(p, std::ios::binary) << bytes;
    SF_INFO info{};
    SNDFILE* f = sf_open(p.c_str(), SFM_READ, &info);
    if (!f) return -1;
    sf_close(f);
    fs::remove(p);
    return static_cast<long>(info.frames);
}

std::vector<std::string> renderArgs(const std::vector<std::string>& args) {
    std::vector<std::string> all = {Z60_RENDER_PATH, "--plugin", Z60_PLUGIN_PATH};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

struct ToolFiles : ::testing::Test {
    Folder folder;
    fs::path dir, in;
    void SetUp() override {
        ASSERT_FALSE(folder.dir.empty());
        dir = folder.dir;
        in = dir / "in.wav";
        ASSERT_NO_FATAL_FAILURE(writeTone(in, TONE_FRAMES));
    }
    ToolRun render(const std::vector<std::string>& args) { return z60test::runRender(args, dir); }
    // The names in a folder that are left-over temporary files.
    std::vector<std::string> temporaries(const fs::path& d) const {
        std::vector<std::string> t;
        for (auto& e : fs::directory_iterator(d))
            if (e.path().filename().string().find(".tmp-") != std::string::npos)
                t.push_back(e.path().filename());
        return t;
    }
};

}  // namespace

// ---- Files the tools write -----------------------------------------------------

// A symbolic link is written through (the link stays, its target, existing
// or not, gets the file); a folder, or a link to one, is refused in one line
// and left as it was; two names leading to one new file are one file.
TEST_F(ToolFiles, WritesThroughLinksAndRefusesFolders) {
    fs::create_directories(dir / "real");
    fs::create_directories(dir / "made");
    fs::create_directories(dir / "folder.wav");
    { std::ofstream(dir / "real" / "out.wav") << "old"; }
    { std::ofstream(dir / "real" / "s.state") << "old"; }
    fs::create_symlink("real/out.wav", dir / "link.wav");
    fs::create_symlink("made/new.wav", dir / "dangle.wav");
    fs::create_symlink("c2.wav", dir / "c1.wav");
    fs::create_symlink(dir / "real" / "chain.wav", dir / "c2.wav");
    fs::create_symlink("real/s.state", dir / "state.lnk");
    fs::create_symlink("real/r.csv", dir / "csv.lnk");
    fs::create_symlink("real/r.png", dir / "png.lnk");
    fs::create_symlink("real", dir / "dirlink.wav");
    fs::create_symlink("made/twin.wav", dir / "twin.wav");
    const auto audio = [&](const fs::path& p) { return readSound(p).info.frames; };
    const auto link = [&](const char* n) { return fs::is_symlink(dir / n); };
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        const char* err;  // in the one line on stderr; "" when there is none
        std::function<void()> check;
    } cases[] = {
        {"audio through a link", {in, dir / "link.wav"}, 0, "", [&] {
             EXPECT_TRUE(link("link.wav"));
             EXPECT_EQ(audio(dir / "real" / "out.wav"), TONE_FRAMES);
         }},
        {"audio through a dangling link", {in, dir / "dangle.wav"}, 0, "", [&] {
             EXPECT_TRUE(link("dangle.wav"));
             EXPECT_EQ(audio(dir / "made" / "new.wav"), TONE_FRAMES);
         }},
        {"audio through a chain of links", {in, dir / "c1.wav"}, 0, "", [&] {
             EXPECT_TRUE(link("c1.wav") && link("c2.wav"));
             EXPECT_EQ(audio(dir / "real" / "chain.wav"), TONE_FRAMES);
         }},
        {"a state through a link", {"--save-state", dir / "state.lnk", in, dir / "o1.wav"}, 0, "",
         [&] {
             EXPECT_TRUE(link("state.lnk"));
             EXPECT_NE(slurp(dir / "real" / "s.state").find("\n7="), std::string::npos);
         }},
        {"table and picture through dangling links",
         {"--response", dir / "csv.lnk", "--response-png", dir / "png.lnk"}, 0, "", [&] {
             EXPECT_TRUE(link("csv.lnk") && link("png.lnk"));
             EXPECT_EQ(slurp(dir / "real" / "r.csv").rfind("frequency_hz,", 0), 0u);
             EXPECT_EQ(slurp(dir / "real" / "r.png").rfind("\x89PNG", 0), 0u);
         }},
        {"a folder", {in, dir / "folder.wav"}, 1, "folder.wav': it is a folder", [&] {
             EXPECT_TRUE(fs::is_directory(dir / "folder.wav"));
             EXPECT_TRUE(fs::is_empty(dir / "folder.wav"));
         }},
        {"a link to a folder", {in, dir / "dirlink.wav"}, 1, "dirlink.wav': it is a folder",
         [&] { EXPECT_TRUE(link("dirlink.wav")); }},
        {"a state into a folder", {"--save-state", dir / "folder.wav", in, dir / "o2.wav"}, 1,
         "folder.wav': it is a folder", [&] {
             EXPECT_TRUE(fs::is_directory(dir / "folder.wav"));
             EXPECT_FALSE(fs::exists(dir / "o2.wav"));  // a failed run leaves no output
         }},
        {"two names for one new file",
         {"--save-state", dir / "made" / "twin.wav", in, dir / "twin.wav"}, 2,
         "is the same file as", [&] { EXPECT_FALSE(fs::exists(dir / "made" / "twin.wav")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ToolRun r = render(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (*c.err) {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
            EXPECT_EQ(lines(r.err), 1) << r.err;
        } else {
            EXPECT_EQ(r.err, "");
        }
        c.check();
        for (const char* d : {"", "real", "made"}) EXPECT_EQ(temporaries(dir / d).size(), 0u) << d;
    }
}

// A FIFO, stdout as a pipe and a character device are written directly, as
// WAV without an audio extension; a complete file with its length in the
// header reaches the reader, and the summary keeps off stdout. (stdout and
// /dev/null are reached through links of the scratch folder, as /dev/stdout
// is a link itself: a writer that replaced names would replace only those.)
TEST_F(ToolFiles, WritesStreamsDirectly) {
    const std::string stdoutLink = dir / "stdout", nullLink = dir / "null";
    fs::create_symlink("/proc/self/fd/1", stdoutLink);
    fs::create_symlink("/dev/null", nullLink);
    ASSERT_EQ(mkfifo((dir / "fifo.wav").c_str(), 0644), 0);
    // A reader waiting on the FIFO (opened without blocking, before the render).
    const int fifo = open((dir / "fifo.wav").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fifo, 0);
    {
        Spawned p;
        ASSERT_TRUE(p.start(renderArgs({in, dir / "fifo.wav"}), -1, -1, dir / "out.txt",
                            dir / "err.txt"));
        const std::string got = collect(fifo, p, 60);
        EXPECT_EQ(p.status, 0) << slurp(dir / "err.txt");
        EXPECT_EQ(framesOf(got, dir), TONE_FRAMES) << got.size() << " bytes";
        EXPECT_TRUE(fs::is_fifo(dir / "fifo.wav"));
        EXPECT_NE(slurp(dir / "out.txt").find("fifo.wav: 0.05 s"), std::string::npos);
    }
    close(fifo);

    struct Case {
        std::vector<std::string> args;
        std::function<void(const std::string& out)> check;
    } piped[] = {
        {{in, stdoutLink},
         [&](const std::string& out) { EXPECT_EQ(framesOf(out, dir), TONE_FRAMES); }},
        {{"--response", stdoutLink},
         [&](const std::string& out) {
             EXPECT_EQ(out.rfind("frequency_hz,", 0), 0u) << out;
             EXPECT_EQ(lines(out), 121);
         }},
    };
    for (const Case& c : piped) {
        SCOPED_TRACE(c.args[0]);
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        Spawned p;
        ASSERT_TRUE(p.start(renderArgs(c.args), -1, fds[1], "", dir / "err.txt"));
        close(fds[1]);
        const std::string out = collect(fds[0], p, 60);
        close(fds[0]);
        const std::string err = slurp(dir / "err.txt");
        EXPECT_EQ(p.status, 0) << err;
        c.check(out);
        if (c.args[0] == in.string()) {
            EXPECT_NE(err.find(stdoutLink + ": 0.05 s"), std::string::npos) << err;
        }
        EXPECT_TRUE(fs::is_symlink(stdoutLink));
    }
    const ToolRun r = render({in, nullLink});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(nullLink + ": 0.05 s"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::is_symlink(nullLink));
}

// An empty name is refused, not taken for the option left out; so is a
// JACK client name longer than JACK takes.
TEST_F(ToolFiles, RefusesEmptyNamesAndOverlongClientNames) {
    const std::string out = dir / "out.wav";
    struct Case {
        std::vector<std::string> args;
        bool live;
        const char* err;
    } cases[] = {
        {{"--preset", "", in, out}, false, "--preset needs a value"},
        {{"--load-state", "", in, out}, false, "--load-state needs a value"},
        {{"--save-state", "", in, out}, false, "--save-state needs a value"},
        {{"--response", ""}, false, "--response needs a value"},
        {{"--preset", "", "--no-gui"}, true, "--preset needs a value"},
        {{"--name", std::string(64, 'n'), "--no-gui"}, true,
         "--name: the client name is too long (64 bytes; JACK takes at most 63)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        std::vector<std::string> argv = {c.live ? Z60_LIVE_PATH : Z60_RENDER_PATH, "--plugin",
                                         Z60_PLUGIN_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const ToolRun r = z60test::runProgram(argv, dir);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(lines(r.err), 1) << r.err;
        EXPECT_FALSE(fs::exists(out));
    }
}

// ---- Odd inputs ----------------------------------------------------------------

// The input is opened once: a FIFO renders like a file, and so does a pipe
// on /dev/stdin; a file cut short is still told of through a FIFO.
TEST_F(ToolFiles, RendersFromFifosAndPipes) {
    const fs::path cut = dir / "cut.wav";
    ASSERT_NO_FATAL_FAILURE(writeTone(cut, TONE_FRAMES));
    fs::resize_file(cut, 44 + 2 * TONE_FRAMES / 2);  // 16-bit mono: half of the samples
    ASSERT_EQ(mkfifo((dir / "f.wav").c_str(), 0644), 0);
    struct Case {
        const char* what;
        fs::path source;  // what cat feeds
        bool fifo;        // through the FIFO f.wav, else a pipe on /dev/stdin
        long frames;
        const char* warning;
    } cases[] = {
        {"a FIFO", in, true, TONE_FRAMES, nullptr},
        {"a pipe on /dev/stdin", in, false, TONE_FRAMES, nullptr},
        {"a FIFO of a file cut short", cut, true, TONE_FRAMES / 2,
         "is cut short: its header announces 0.050 s of audio, the file holds 0.025 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path out = dir / "out.wav";
        fs::remove(out);
        int fds[2] = {-1, -1};
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        Spawned cat, render;
        if (c.fifo) {
            // `cat in.wav > f.wav &`: the shell opens the FIFO, waiting for the reader.
            ASSERT_TRUE(cat.start({"/bin/sh", "-c", "exec cat \"$0\" > \"$1\"", c.source,
                                   dir / "f.wav"},
                                  -1, -1, dir / "cat.txt", dir / "caterr.txt"));
            ASSERT_TRUE(render.start(renderArgs({dir / "f.wav", out}), -1, -1, dir / "out.txt",
                                     dir / "err.txt"));
        } else {
            ASSERT_TRUE(cat.start({"/bin/cat", c.source}, -1, fds[1], "", dir / "cat.txt"));
            ASSERT_TRUE(render.start(renderArgs({"/dev/stdin", out}), fds[0], -1,
                                     dir / "out.txt", dir / "err.txt"));
        }
        close(fds[0]);
        close(fds[1]);
        const int status = render.wait(60);
        cat.wait(10);
        const std::string err = slurp(dir / "err.txt");
        ASSERT_EQ(status, 0) << err;
        EXPECT_EQ(readSound(out).info.frames, c.frames);
        if (c.warning) {
            EXPECT_NE(err.find(c.warning), std::string::npos) << err;
            EXPECT_EQ(lines(err), 1) << err;
        } else {
            EXPECT_EQ(err, "");
        }
    }
}

// The user preset folder holds a link to itself and one back up from a
// sub-folder, a name of 60,000 characters and one with control characters:
// every file is listed once, and no line grows with the long name.
TEST_F(ToolFiles, ListPresetsVisitsEachFolderOnceAndShortensLongNames) {
    const fs::path presets = dir / "data" / "brevane-z60" / "presets";
    fs::create_directories(presets / "sub");
    const auto preset = [&](const fs::path& p, const std::string& name) {
        std::ofstream(p, std::ios::binary) << "name=" << name << "\n7=6\n";
    };
    preset(presets / "alpha.z60preset", "Alpha");
    preset(presets / "sub" / "beta.z60preset", "Beta");
    preset(presets / "long.z60preset", std::string(60000, 'x'));
    preset(presets / "ctl.z60preset", "Bad\x1b[31mName\r");
    fs::create_symlink(".", presets / "selfdir");
    fs::create_symlink("..", presets / "sub" / "back");

    const char* old = std::getenv("XDG_DATA_HOME");
    const std::string saved = old ? old : "";
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    const ToolRun r = render({"--list-presets"});
    if (old)
        setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");

    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* file :
         {"alpha.z60preset", "beta.z60preset", "long.z60preset", "ctl.z60preset"}) {
        size_t count = 0;
        for (size_t at = r.out.find(file); at != std::string::npos; at = r.out.find(file, at + 1))
            ++count;
        EXPECT_EQ(count, 1u) << file << " in\n" << r.out.substr(0, 4000);
    }
    // One line per preset, none longer than a name column and a path.
    std::istringstream text(r.out);
    for (std::string line; std::getline(text, line);) {
        EXPECT_LT(line.size(), 400u) << line.substr(0, 200);
        EXPECT_TRUE(std::none_of(line.begin(), line.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
            << line;
    }
    EXPECT_NE(r.out.find("xxx\u2026"), std::string::npos) << r.out.substr(0, 2000);
}

// ---- z60-live: remembered settings and its start -----------------------------

namespace {

// The value a state file gives "B: Gain", or NaN when it has none.
double bGain(const fs::path& state) {
    const std::string key = z60test::setting(P_B_GAIN, "");
    std::ifstream f(state);
    for (std::string line; std::getline(f, line);)
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size()));
    return std::nan("");
}

// A listening socket where libjack looks for the server `name`, which takes
// clients in and never answers them.
struct MuteServer {
    std::string name = "z60mute-" + std::to_string(getpid());
    fs::path path = "/dev/shm/jack_" + name + "_" + std::to_string(geteuid()) + "_0";
    int fd = -1;
    std::vector<int> clients;

    bool listen() {
        fs::remove(path);
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        return fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
               ::listen(fd, 8) == 0;
    }
    // Waits until a client has connected and sent its request (it then waits
    // for the answer); false when none came in time.
    bool awaitRequest(double seconds) {
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 20) == 1)
                clients.push_back(accept4(fd, nullptr, nullptr, SOCK_CLOEXEC));
            for (int c : clients) {
                pollfd q{c, POLLIN, 0};
                char byte;
                if (c >= 0 && poll(&q, 1, 0) == 1 && recv(c, &byte, 1, MSG_PEEK) == 1) return true;
            }
        }
        return false;
    }
    void hangUp() {
        for (int c : clients)
            if (c >= 0) close(c);
        clients.clear();
    }
    ~MuteServer() {
        hangUp();
        if (fd >= 0) close(fd);
        std::error_code ec;
        fs::remove(path, ec);
    }
};

}  // namespace

// Remembered settings behind a link are saved through it; settings that
// cannot be used (refused by the plug-in, too large, a FIFO) are never
// overwritten: the file is moved aside, or left alone and not saved over,
// each said in one line.
TEST(LiveFiles, RememberedSettingsGoThroughLinksAndUnusableOnesAreKept) {
    z60test::Scratch scratch;
    z60test::JackServer server;
    std::string why;
    ASSERT_TRUE(server.start(48000, 256, &why)) << why;
    const fs::path config = scratch.dir / "config";
    const fs::path folder = config / "brevane-z60";
    const fs::path state = folder / "last.state";
    const fs::path real = config / "real.state";
    const std::string big(2 << 20, 'x');
    struct Case {
        const char* what;
        std::function<void()> setup;
        const char* warning;  // in the one line of warning, or nullptr for none
        bool saved;
        std::function<void()> check;
    } cases[] = {
        {"behind a link", [&] {
             std::ofstream(real) << z60test::setting(P_B_GAIN, "3") << "\n";
             fs::create_symlink("../real.state", state);
         }, nullptr, true, [&] {
             EXPECT_TRUE(fs::is_symlink(state));
             EXPECT_EQ(bGain(real), 7);
         }},
        {"behind a dangling link", [&] { fs::create_symlink("../real.state", state); }, nullptr,
         true, [&] {
             EXPECT_TRUE(fs::is_symlink(state));
             EXPECT_EQ(bGain(real), 7);
         }},
        {"refused by the plug-in", [&] { std::ofstream{state}; },
         "the plug-in refused the state in", true, [&] {
             EXPECT_TRUE(fs::exists(state.string() + ".unreadable"));
             EXPECT_EQ(slurp(state.string() + ".unreadable"), "");
             EXPECT_EQ(bGain(state), 7);
         }},
        {"too large, with one kept aside before", [&] {
             std::ofstream(state) << big;
             std::ofstream(state.string() + ".unreadable") << "earlier";
         }, "is too large to be a state", true, [&] {
             EXPECT_EQ(slurp(state.string() + ".unreadable"), "earlier");
             EXPECT_EQ(slurp(state.string() + ".unreadable-2"), big);
             EXPECT_EQ(bGain(state), 7);
         }},
        {"behind a link to a file refused", [&] {
             std::ofstream{real};
             fs::create_symlink("../real.state", state);
         }, "kept as '" , true, [&] {
             EXPECT_TRUE(fs::is_symlink(state));
             EXPECT_TRUE(fs::exists(real.string() + ".unreadable"));
             EXPECT_EQ(bGain(real), 7);
         }},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(state.c_str(), 0644), 0); },
         "are not a regular file; starting from the defaults, and the settings will not be "
         "saved over the file",
         false, [&] { EXPECT_TRUE(fs::is_fifo(state)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(config);
        fs::create_directories(folder);
        c.setup();
        z60test::LiveProgram live;
        ASSERT_TRUE(live.start({"--no-gui", "--set", "B: Gain=7"}, server.name(), scratch.dir));
        ASSERT_TRUE(live.waitUntilPlaying(30)) << live.err();
        live.signal(SIGTERM);
        const int status = live.wait(30);
        const std::string err = live.err();
        EXPECT_EQ(status, c.saved ? 0 : 1) << err;
        // At most one warning, in one line.
        size_t warnings = 0;
        for (size_t at = err.find("warning:"); at != std::string::npos;
             at = err.find("warning:", at + 1))
            ++warnings;
        EXPECT_EQ(warnings, c.warning ? 1u : 0u) << err;
        if (c.warning) {
            const size_t at = err.find(c.warning);
            EXPECT_NE(at, std::string::npos) << err;
            EXPECT_LT(at, err.find(" plays at ")) << err;  // in the line before it plays
        }
        EXPECT_NE(err.find(c.saved ? "; settings saved in " : "; settings not saved: "),
                  std::string::npos)
            << err;
        c.check();
    }
}

// The longest client name the JACK server takes, 63 bytes, is taken (one
// more is refused before the server is asked: see
// RefusesEmptyNamesAndOverlongClientNames).
TEST(LiveStart, TakesTheLongestClientNameJackAllows) {
    z60test::Scratch scratch;
    z60test::JackServer server;
    std::string why;
    ASSERT_TRUE(server.start(48000, 256, &why)) << why;
    const std::string name(63, 'n');
    z60test::LiveProgram live;
    ASSERT_TRUE(live.start({"--no-gui", "--forget", "--name", name}, server.name(), scratch.dir));
    ASSERT_TRUE(live.waitUntilPlaying(30)) << live.err();
    EXPECT_NE(live.err().find("JACK client '" + name + "' plays"), std::string::npos)
        << live.err();
    live.signal(SIGTERM);
    EXPECT_EQ(live.wait(30), 0) << live.err();
}

// Ctrl-C while the server is being reached ends the start, and that is what
// z60-live says (not that no server runs).
TEST(LiveStart, StopWhileConnectingIsToldAsSuch) {
    z60test::Scratch scratch;
    MuteServer mute;
    ASSERT_TRUE(mute.listen()) << mute.path;
    z60test::LiveProgram live;
    ASSERT_TRUE(live.start({"--no-gui", "--forget"}, mute.name, scratch.dir));
    ASSERT_TRUE(mute.awaitRequest(30)) << live.err();
    live.signal(SIGINT);
    // The interrupted wait for the answer ends the start; should the signal
    // have come just before that wait began, hanging up ends it as well.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (live.err().empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (live.err().empty()) mute.hangUp();
    const int status = live.wait(30);
    const std::string err = live.err();
    EXPECT_EQ(status, 0) << err;
    EXPECT_EQ(err, "z60-live: stopped by SIGINT while connecting to the JACK server\n");
}
