// An X server for the editor tests: the one DISPLAY names if it answers,
// otherwise a private Xvfb started once per test program.
#pragma once

#include <string>

struct _XDisplay;

namespace z60test {

// True when an X server is reachable (DISPLAY is then set); otherwise false
// with the reason in *why.
bool xServer(std::string* why);

// A private Xvfb with one screen of the given geometry ("WxHxD"), running
// until the program ends: its display name, or empty with the reason in *why.
std::string privateXServer(const char* screen, std::string* why);

// The first window titled `title` among the root window's descendants down
// to `depth` levels below its children (depth first), or 0.
unsigned long windowNamed(_XDisplay* d, const std::string& title, int depth = 64);

}  // namespace z60test

// Skips the current test when no X server can be had.
#define Z60_NEED_X()                                                 \
    do {                                                             \
        std::string why_;                                            \
        if (!z60test::xServer(&why_)) GTEST_SKIP() << why_;          \
    } while (0)
