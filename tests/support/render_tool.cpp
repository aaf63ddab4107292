#include "render_tool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

extern char** environ;

namespace z60test {

namespace fs = std::filesystem;

ToolRun runProgram(const std::vector<std::string>& all, const fs::path& scratch) {
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const fs::path out = scratch / "stdout.txt", err = scratch / "stderr.txt";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ToolRun r;
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) {
        int st = 0;
        waitpid(pid, &st, 0);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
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
    s.samples.resize(static_cast<size_t>(s.info.frames * s.info.channels));
    sf_readf_float(f, s.samples.data(), s.info.frames);
    sf_close(f);
    return s;
}

}  // namespace z60test
