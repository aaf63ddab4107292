// Waiting for what another thread or process does: by an overall deadline on
// the wall clock, never by a count of rounds whose length depends on how busy
// the machine is.
#pragma once

#include <chrono>
#include <thread>

namespace z60test {

// How long a test waits for an event it expects: ample on a machine kept
// busy by other work and under the sanitizers, yet short of hiding a hang.
inline constexpr double WAIT_SECONDS = 120;

class Deadline {
public:
    explicit Deadline(double seconds = WAIT_SECONDS)
        : end_(std::chrono::steady_clock::now() +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                   std::chrono::duration<double>(seconds))) {}
    bool passed() const { return std::chrono::steady_clock::now() >= end_; }

private:
    std::chrono::steady_clock::time_point end_;
};

// Calls cond() until it holds, napping between the calls; false when the
// deadline passed first.
template <class F>
bool waitUntil(F cond, double seconds = WAIT_SECONDS, int napMs = 1) {
    const Deadline d(seconds);
    while (!cond()) {
        if (d.passed()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(napMs));
    }
    return true;
}

}  // namespace z60test
