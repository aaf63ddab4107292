// Foreign LV2 hosts (lv2file, lv2apply, jalv, Ardour's session tools) run as
// programs against the bundle the build writes: where to find them, what
// environment they get, and the sound they are fed and compared with.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "lv2/uris.h"
#include "render_tool.h"

namespace z60test {

// The plug-in's LV2 URI.
// Samples by which the plug-in delays its output (its reported latency); hosts
// that do not compensate it hand back the sound this much later than
// z60-render does.
inline constexpr size_t LV2_LATENCY = 31;

// The bundle folder in the build tree.
std::filesystem::path lv2Bundle();
// True when the bundle holds its descriptions and both modules; otherwise
// false with what is missing in *why.
bool lv2BundleBuilt(std::string* why);

// The full path of a program found in PATH, or empty.
std::string findProgram(const std::string& name);

// Environment for a foreign host: LV2_PATH with the build tree first (so the
// bundle just built is the one found, never an installed copy), then the
// system's LV2 folders; plus the sanitizer runtimes a sanitized plug-in
// needs preloaded.
std::vector<std::string> lv2HostEnv();

// Writes the first `seconds` of the built-in demo guitar at `rate` as a
// 32-bit float WAV of 1 or 2 channels (the same DI on both sides), after
// `silence` seconds of silence.
void writeDemoDi(const std::filesystem::path& p, double seconds, double rate, int channels = 2,
                 double silence = 0);

// How far a host's sound strays from z60-render's: the largest difference of
// ref[n] and got[n + shift] over every frame and channel both have.
struct Stray {
    double max = 0;
    size_t frame = 0;     // where the largest one is (in ref's frames)
    size_t compared = 0;  // frames compared
};
Stray strayFrom(const Sound& ref, const Sound& got, size_t shift);

// The control-port symbols a host lists for the plug-in, by the parameter
// name each one carries (from `lv2file -n`).
std::vector<std::pair<std::string, std::string>> lv2ControlPorts(const std::filesystem::path& scratch);

}  // namespace z60test
