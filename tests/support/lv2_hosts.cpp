/*
 * Readies what other LV2 host programs need to load the built bundle, and judges what they give
 * back. The environment from lv2HostEnv() leads a host to the bundle, writeDemoDi() writes the
 * sound it is fed, and strayFrom() measures its output against a reference. lv2ControlPorts() runs
 * lv2file in that environment and parses the listing. The folder with the bundle's link stays on
 * disk and serves later calls.
 */
#include "lv2_hosts.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "cli/demo.h"

namespace z60test {

namespace fs = std::filesystem;

fs::path lv2Bundle() { return Z60_LV2_BUNDLE_DIR; }

bool lv2BundleBuilt(std::string* why) {
    for (const char* f : {"manifest.ttl", "brevane-z60.ttl", "presets.ttl", "brevane-z60.so",
                          "brevane-z60-ui.so"}) {
        if (!fs::exists(lv2Bundle() / f)) {
            *why = "the LV2 bundle is not built yet (no " + (lv2Bundle() / f).string() + ")";
            return false;
        }
    }
    return true;
}

std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        // An empty entry in PATH means the current directory: "/usr/bin::/bin" also looks in "."
        // between the two.
        const fs::path p = fs::path(dir.empty() ? "." : dir) / name;
        if (access(p.c_str(), X_OK) == 0) return p.string();
    }
    return {};
}

std::vector<std::string> lv2HostEnv() {
    // A folder holding nothing but a link to the bundle: hosts take every
    // entry of a folder on LV2_PATH for a bundle, and the build tree holds
    // much else.
    const fs::path only = fs::path(Z60_ARTEFACT_DIR) / "lv2-hosts" / "lv2-path";
    std::error_code ec;
    fs::create_directories(only, ec);
    if (!fs::is_symlink(only / lv2Bundle().filename()))
        fs::create_directory_symlink(lv2Bundle(), only / lv2Bundle().filename(), ec);
    std::vector<std::string> env = {"LV2_PATH=" + only.string() + ":/usr/lib/lv2:/usr/local/lib/lv2"};
    // Z60_FOREIGN_HOST_ENV is "NAME=value NAME=value ..." (empty without sanitizers).
    std::stringstream extra(Z60_FOREIGN_HOST_ENV);
    for (std::string e; extra >> e;) env.push_back(e);
    return env;
}

void writeDemoDi(const fs::path& p, double seconds, double rate, int channels, double silence) {
    const std::vector<float> demo = z60render::demoGuitar(rate);
    // A request longer than the demo is cut to the demo's length.
    const size_t n = std::min(demo.size(), static_cast<size_t>(std::lround(seconds * rate)));
    const size_t quiet = static_cast<size_t>(std::lround(silence * rate));
    const size_t ch = static_cast<size_t>(channels);
    std::vector<float> frames(ch * (quiet + n), 0.0f);
    // The buffer starts zeroed, so the silence needs no writing. With 2 channels and 100 quiet
    // frames, demo sample 5 lands at indexes 210 and 211.
    for (size_t i = 0; i < n; ++i)
        for (size_t c = 0; c < ch; ++c) frames[ch * (quiet + i) + c] = demo[i];
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(p.c_str(), SFM_WRITE, &info);
    if (!f) {
        // Marks the test as failed without ending it, so the caller goes on without the file.
        ADD_FAILURE() << "cannot write " << p;
        return;
    }
    sf_writef_float(f, frames.data(), static_cast<sf_count_t>(quiet + n));
    sf_close(f);
}

Stray strayFrom(const Sound& ref, const Sound& got, size_t shift) {
    Stray s;
    const size_t ch = static_cast<size_t>(ref.info.channels);
    // Differing channel counts leave both compared and max at 0, so a max of 0 means a match only
    // when compared is above 0.
    if (ch == 0 || got.info.channels != ref.info.channels) return s;
    const size_t refFrames = ref.samples.size() / ch, gotFrames = got.samples.size() / ch;
    // The test against shift keeps the unsigned subtraction from wrapping. With 100 reference
    // frames, 120 received and a shift of 31, min(100, 89) gives 89.
    s.compared = gotFrames > shift ? std::min(refFrames, gotFrames - shift) : 0;
    for (size_t n = 0; n < s.compared; ++n) {
        for (size_t c = 0; c < ch; ++c) {
            const double d = std::fabs(double(ref.samples[n * ch + c]) -
                                       double(got.samples[(n + shift) * ch + c]));
            if (d > s.max) {
                s.max = d;
                s.frame = n;
            }
        }
    }
    return s;
}

std::vector<std::pair<std::string, std::string>> lv2ControlPorts(const fs::path& scratch) {
    const ToolRun r = runProgram({"lv2file", "-n", lv2id::PLUGIN_URI}, scratch, {lv2HostEnv(), 60});
    std::vector<std::pair<std::string, std::string>> ports;
    std::stringstream lines(r.out);
    bool control = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("==", 0) == 0) {
            control = line.find("Control") != std::string::npos;
            continue;
        }
        // Splits at the first ": ", so "Gain: gain" gives the pair Gain and gain; lines without it
        // are passed over.
        const size_t colon = line.find(": ");
        if (control && colon != std::string::npos)
            ports.emplace_back(line.substr(0, colon), line.substr(colon + 2));
    }
    return ports;
}

}  // namespace z60test
