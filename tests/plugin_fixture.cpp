/*
 * Runs a shell command to completion, returning its standard output and optionally its exit code.
 */
#include "plugin_fixture.h"

#include <sys/wait.h>

#include <cstdio>

namespace z60test {

std::string runCommand(const std::string& cmd, int* status) {
    std::string out;
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) {
        if (status) *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    int st = pclose(f);
    // A command killed by a signal has no exit code, so it reports -1.
    if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

}  // namespace z60test
