// Running z60-render as a program from the tests, and reading back what it wrote.
#pragma once

#include <sndfile.h>

#include <filesystem>
#include <string>
#include <vector>

namespace z60test {

// What one run of the tool did.
struct ToolRun {
    int status = -1;
    std::string out, err;
    bool timedOut = false;  // killed after RunExtras::timeoutSeconds
};

// What a run may add: environment entries ("NAME=value", replacing the
// program's inherited ones of that name) and a time after which the program
// and the processes it started are killed (0: wait however long it takes).
struct RunExtras {
    std::vector<std::string> env;
    double timeoutSeconds = 0;
};

// This program's environment with the given "NAME=value" entries in place of
// the inherited ones of those names.
std::vector<std::string> environmentWith(const std::vector<std::string>& extra);

// Runs the program argv[0] (searched in PATH when it has no slash) with the
// arguments as they are (no shell),
// catching stdout and stderr through files in scratch.
ToolRun runProgram(const std::vector<std::string>& argv, const std::filesystem::path& scratch,
                   const RunExtras& extras = {});

// Runs the built z60-render with the built plug-in and the given arguments.
ToolRun runRender(const std::vector<std::string>& args, const std::filesystem::path& scratch);

// A file's whole contents.
std::string slurp(const std::filesystem::path& p);

// A file's audio: format, rate and interleaved samples.
struct Sound {
    SF_INFO info{};
    std::vector<float> samples;
};

Sound readSound(const std::filesystem::path& p);

}  // namespace z60test
