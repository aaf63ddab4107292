#include "progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace z60render {

Progress::Progress(bool enabled, double totalSeconds)
    : enabled_(enabled && totalSeconds > 0), total_(totalSeconds),
      next_(std::chrono::steady_clock::now()) {}

Progress::~Progress() {
    // Ended early (a failure): take the bar off the line as it stands.
    if (drawn_) std::fputs(isatty(2) ? "\r\033[K" : "\n", stderr);
}

void Progress::update(double doneSeconds) {
    if (!enabled_) return;
    auto now = std::chrono::steady_clock::now();
    if (now < next_) return;
    next_ = now + std::chrono::milliseconds(100);
    draw(doneSeconds);
}

void Progress::draw(double doneSeconds) {
    constexpr int WIDTH = 40;
    double f = std::clamp(doneSeconds / total_, 0.0, 1.0);
    int filled = static_cast<int>(f * WIDTH);
    char bar[WIDTH + 1];
    for (int i = 0; i < WIDTH; ++i) bar[i] = i < filled ? '#' : '.';
    bar[WIDTH] = 0;
    std::fprintf(stderr, "\r[%s] %3d%%  %.1f / %.1f s", bar, static_cast<int>(f * 100),
                 doneSeconds, total_);
    std::fflush(stderr);
    drawn_ = true;
}

void Progress::finish() {
    if (!drawn_) return;
    draw(total_);
    // On a terminal the bar is erased; elsewhere its last state stays as a line.
    std::fputs(isatty(2) ? "\r\033[K" : "\n", stderr);
    std::fflush(stderr);
    drawn_ = false;
}

}  // namespace z60render
