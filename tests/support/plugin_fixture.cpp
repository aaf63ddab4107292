/*
 * Collects a command's output through a pipe, and measures the loudest short burst of
 * high-frequency content in a signal.
 */
#include "plugin_fixture.h"

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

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
    if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

double burstAbove6k(const std::vector<float>& y, double rate, size_t from, size_t to, double peak) {
    // Each section has Q = sqrt(0.5). At 48000 Hz, w is pi/4, about 0.785, and alpha comes out as
    // 0.5.
    const double w = 2 * std::numbers::pi * 6000 / rate, alpha = std::sin(w) / (2 * std::sqrt(0.5)), c = std::cos(w);
    const double a0 = 1 + alpha;
    const double b[3] = {(1 + c) / 2 / a0, -(1 + c) / a0, (1 + c) / 2 / a0};
    const double a[3] = {1, -2 * c / a0, (1 - alpha) / a0};
    double z[4][2] = {};
    const size_t win = static_cast<size_t>(0.005 * rate);
    double worst = 0, acc = 0;
    size_t n = 0;
    for (size_t k = 0; k < to; ++k) {
        double v = y[k];
        for (auto& s : z) {
            const double o = b[0] * v + s[0];
            s[0] = b[1] * v - a[1] * o + s[1];
            s[1] = b[2] * v - a[2] * o;
            v = o;
        }
        // Samples before from have already gone through the filters, so their state is settled by
        // then; only the measuring starts here.
        if (k < from) continue;
        acc += v * v;
        // At 48000 Hz a window is 240 samples. An incomplete last window is dropped, and with no
        // full window the result is -600 dB.
        if (++n == win) {
            worst = std::max(worst, std::sqrt(acc / n));
            acc = 0;
            n = 0;
        }
    }
    return 20 * std::log10(worst / peak + 1e-30);
}

}  // namespace z60test
