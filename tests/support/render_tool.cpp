/*
 * Starts programs without a shell and collects their exit status and output, and loads text and
 * audio files for checking. runRender only puts the tool and plug-in paths in front of the
 * arguments; runProgram does the work, passing the child an environment from environmentWith and
 * reading the captured streams with slurp once the child has ended.
 */
#include "render_tool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <csignal>
#include <thread>

#include <fstream>
#include <sstream>

#include "deadline.h"

extern char** environ;

namespace z60test {

namespace fs = std::filesystem;

std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
    auto nameOf = [](const std::string& e) { return e.substr(0, e.find('=')); };
    std::vector<std::string> env = extra;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        // Names are compared up to the '=', so an extra "PATH=/x" drops the inherited PATH but
        // keeps PATHEXT.
        for (const auto& x : extra) replaced = replaced || nameOf(x) == nameOf(entry);
        if (!replaced) env.push_back(entry);
    }
    return env;
}

ToolRun runProgram(const std::vector<std::string>& all, const fs::path& scratch,
                   const RunExtras& extras) {
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // envp points into these strings, so they must stay alive and unchanged until the spawn call.
    const std::vector<std::string> envStrings = environmentWith(extras.env);
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const fs::path out = scratch / "stdout.txt", err = scratch / "stderr.txt";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A group of its own, so that a timeout ends what the program started too.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child the leader of a new group whose id equals its pid, which is what
    // kill(-pid) below relies on.
    posix_spawnattr_setpgroup(&attr, 0);
    ToolRun r;
    pid_t pid = 0;
    // If the spawn fails, nothing is waited for and status keeps its initial -1.
    if (posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), envp.data()) == 0) {
        int st = 0;
        if (extras.timeoutSeconds > 0) {
            const Deadline until(extras.timeoutSeconds);
            while (waitpid(pid, &st, WNOHANG) == 0) {
                if (until.passed()) {
                    r.timedOut = true;
                    kill(-pid, SIGKILL);
                    // The killed child still has to be reaped, or it would remain as a zombie.
                    waitpid(pid, &st, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        } else {
            waitpid(pid, &st, 0);
        }
        // Death by a signal and a timeout both give -1, so an exit code from 0 to 255 means the
        // program ended by itself.
        r.status = WIFEXITED(st) && !r.timedOut ? WEXITSTATUS(st) : -1;
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    r.out = slurp(out);
    r.err = slurp(err);
    fs::remove(out);
    fs::remove(err);
    return r;
}

ToolRun runRender(const std::vector<std::string>& args, const fs::path& scratch) {
    std::vector<std::string> all = {Z60_RENDER_PATH, "--plugin", Z60_PLUGIN_PATH};
    all.insert(all.end(), args.begin(), args.end());
    return runProgram(all, scratch);
}

std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

Sound readSound(const fs::path& p) {
    Sound s;
    SNDFILE* f = sf_open(p.c_str(), SFM_READ, &s.info);
    if (!f) {
        ADD_FAILURE() << "cannot read " << p;
        return s;
    }
    // A frame holds one sample per channel: 100 stereo frames need 200 floats.
    s.samples.resize(static_cast<size_t>(s.info.frames * s.info.channels));
    sf_readf_float(f, s.samples.data(), s.info.frames);
    sf_close(f);
    return s;
}

}  // namespace z60test
