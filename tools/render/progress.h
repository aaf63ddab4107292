// A one-line progress bar on stderr, redrawn at most ten times a second.
#pragma once

#include <chrono>

namespace z60render {

class Progress {
public:
    // A bar for a render of totalSeconds of audio; draws nothing when not enabled.
    Progress(bool enabled, double totalSeconds);
    ~Progress();  // ends an unfinished bar's line

    // Reports that doneSeconds of audio are rendered.
    void update(double doneSeconds);
    // Shows the bar full, then erases it on a terminal or ends its line elsewhere.
    void finish();

private:
    void draw(double doneSeconds);

    bool enabled_;
    bool drawn_ = false;
    double total_;
    std::chrono::steady_clock::time_point next_;
};

}  // namespace z60render
