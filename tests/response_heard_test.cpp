// The curves z60-render --response writes are what is heard: they agree with
// the plug-in's rendered small-signal response at every oversampling factor
// and common sample rate, and parameters that do not shape them leave the
// table untouched.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "host/audio.h"
#include "plugin/params.h"
#include "plugin_fixture.h"
#include "render_tool.h"

namespace fs = std::filesystem;
using namespace z60test;

namespace {

// Frequencies and current curve of a table --response wrote.
struct Curve {
    std::vector<double> f, db;
};

Curve readCurve(const fs::path& p) {
    Curve c;
    std::ifstream in(p);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
        double f = 0, cur = 0, ref = 0;
        if (std::sscanf(line.c_str(), "%lf,%lf,%lf", &f, &cur, &ref) != 3) break;
        c.f.push_back(f);
        c.db.push_back(cur);
    }
    return c;
}

// |sum y[n] e^(-j 2 pi f n / rate)|
double dft(const std::vector<float>& y, double f, double rate) {
    const std::complex<double> step = std::polar(1.0, -2 * std::numbers::pi * f / rate);
    std::complex<double> w = 1, sum = 0;
    for (size_t n = 0; n < y.size(); ++n) {
        sum += double(y[n]) * w;
        w *= step;
        if (n % 4096 == 4095) w /= std::abs(w);  // keep the rotation on the unit circle
    }
    return std::abs(sum);
}

// The plug-in's response to a small impulse at a rate and oversampling
// value: its output for half a second from the impulse on (by then the
// response has died away to far below a hundredth of a decibel's worth).
std::vector<float> renderImpulse(double rate, double os) {
    z60host::Instance inst;
    std::string err;
    EXPECT_TRUE(inst.create(library(), nullptr, &err)) << err;
    auto* params = inst.ext<clap_plugin_params>(CLAP_EXT_PARAMS);
    z60host::EventList ev;
    ev.pushParam(0, P_OVERSAMPLING, os);
    ev.pushParam(0, P_INPUT_REF, 1);  // full scale: no gain riding on the player's peak
    params->flush(inst.plugin(), ev.input(), nullptr);
    constexpr uint32_t BLOCK = 1024;
    EXPECT_TRUE(inst.activate(rate, 1, BLOCK));
    EXPECT_TRUE(inst.plugin()->start_processing(inst.plugin()));

    z60host::AudioBlock b(1, 1, BLOCK);
    const int lead = int(0.1 * rate / BLOCK), blocks = int(0.5 * rate / BLOCK);
    std::vector<float> y;
    for (int k = 0; k < lead + blocks; ++k) {
        std::fill(b.in32[0].begin(), b.in32[0].end(), 0.0f);
        if (k == lead) b.in32[0][0] = 0.01f;  // 1 mV at the input for one sample
        b.run(inst, BLOCK);
        if (k >= lead) y.insert(y.end(), b.out32[0].begin(), b.out32[0].end());
    }
    inst.plugin()->stop_processing(inst.plugin());
    return y;
}

class ResponseTool : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::path(Z60_ARTEFACT_DIR) / "response-heard";
        fs::create_directories(dir);
    }
    fs::path dir;
};

TEST_F(ResponseTool, AgreesWithTheRenderedSmallSignalResponse) {
    struct Case {
        double rate;
        double os;  // the oversampling parameter: 0 1x, 1 2x, 2 4x
    };
    const Case cases[] = {{44100, 0}, {44100, 1}, {44100, 2}, {48000, 0}, {48000, 1}, {48000, 2}};
    for (const Case& c : cases) {
        const std::string name = std::to_string(int(c.rate)) + "-" + std::to_string(int(c.os));
        const fs::path csv = dir / (name + ".csv");
        char osSet[32];
        std::snprintf(osSet, sizeof osSet, "%d=%g", int(P_OVERSAMPLING), c.os);
        const ToolRun run = runRender(
            {"--rate", std::to_string(int(c.rate)), "--set", osSet, "--response", csv.string()},
            dir);
        ASSERT_EQ(run.status, 0) << run.err;
        const Curve curve = readCurve(csv);
        ASSERT_EQ(curve.f.size(), 120u);

        const std::vector<float> y = renderImpulse(c.rate, c.os);
        const double at1k = dft(y, 1000, c.rate);
        ASSERT_GT(at1k, 0);
        double worst = 0, at = 0;
        for (size_t i = 0; i < curve.f.size() && curve.f[i] <= 18000; ++i) {
            const double heard = 20 * std::log10(dft(y, curve.f[i], c.rate) / at1k);
            const double d = heard - curve.db[i];
            if (std::abs(d) > std::abs(worst)) worst = d, at = curve.f[i];
        }
        std::printf("[heard] %s: worst %+.3f dB at %.0f Hz\n", name.c_str(), worst, at);
        EXPECT_LT(std::abs(worst), 0.1)
            << c.rate << " Hz, oversampling " << c.os << ", at " << at << " Hz";
    }
}

TEST_F(ResponseTool, TankNonlinearityAndInputReferenceLeaveTheTableAsItIs) {
    const fs::path base = dir / "base.csv";
    // Channel B at gain 6: a current curve unlike the reference.
    const std::string channelB = setting(P_CHANNEL, "1"), gain6 = setting(P_B_GAIN, "6");
    ASSERT_EQ(
        runRender({"--set", channelB, "--set", gain6, "--response", base.string()}, dir).status, 0);
    const std::string expected = slurp(base);
    ASSERT_FALSE(expected.empty());
    for (const std::string& set : {setting(P_TANK_NONLIN, "0"), setting(P_TANK_NONLIN, "10"),
                                   setting(P_INPUT_REF, "1")}) {
        const fs::path csv = dir / "moved.csv";
        const ToolRun run = runRender(
            {"--set", channelB, "--set", gain6, "--set", set, "--response", csv.string()}, dir);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(slurp(csv), expected) << set;
    }
}

}  // namespace
