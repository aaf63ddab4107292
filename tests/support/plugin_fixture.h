// Shared set-up of the plug-in tests: the real module, loaded through our
// host library and its exported clap_entry, once per test program.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "amp/param_ids.h"
#include "host/audio.h"
#include "host/events.h"
#include "host/host.h"

namespace z60test {

// The text that sets one parameter by its id, as a line of a state or preset
// file and z60-render's --set take it: setting(P_B_GAIN, "9") is "7=9".
inline std::string setting(int id, const std::string& value) {
    return std::to_string(id) + "=" + value;
}

// The plug-in module built with this test program.
inline const z60host::Library& library() {
    static z60host::Library* lib = [] {
        auto* l = new z60host::Library;
        std::string err;
        if (!l->open(Z60_PLUGIN_PATH, &err)) ADD_FAILURE() << err;
        return l;
    }();
    return *lib;
}

inline const char* pluginId() {
    const clap_plugin_factory* f = library().factory();
    return f ? f->get_plugin_descriptor(f, 0)->id : "";
}

// A fresh instance of the plug-in.
struct PluginTest : ::testing::Test {
    z60host::Instance inst;

    void SetUp() override {
        std::string err;
        ASSERT_TRUE(inst.create(library(), nullptr, &err)) << err;
    }

    const clap_plugin* plugin() const { return inst.plugin(); }
    const clap_plugin_params* params() const {
        return inst.ext<clap_plugin_params>(CLAP_EXT_PARAMS);
    }
    double value(clap_id id) const {
        double v = -12345;
        EXPECT_TRUE(params()->get_value(plugin(), id, &v));
        return v;
    }
    // Sets parameter values the way a host does outside processing: a flush.
    void setByHost(clap_id id, double v) {
        z60host::EventList in;
        in.pushParam(0, id, v);
        params()->flush(plugin(), in.input(), nullptr);
    }
};

// Level above 6 kHz of y, in dB re peak: the largest RMS over 5 ms windows
// of y high-passed at 6 kHz (four second-order Butterworth sections, run
// from the start), from `from` to `to`.
double burstAbove6k(const std::vector<float>& y, double rate, size_t from, size_t to, double peak);

// Runs a shell command and returns what it printed on standard output.
std::string runCommand(const std::string& cmd, int* status = nullptr);

}  // namespace z60test
