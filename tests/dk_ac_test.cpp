// Small-signal AC analysis against closed-form answers.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

#include "dk/ac.h"

namespace {

using C = std::complex<double>;

C response(const dk::Net& net, double f, int in, const std::string& p, const std::string& n,
           const std::vector<std::vector<double>>& gs = {},
           const std::vector<std::pair<int, int>>& ranges = {}) {
    dk::Net copy = net;
    return dk::acResponse(net, gs, ranges, f, in, copy.n(p), copy.n(n));
}

TEST(Ac, ResistorDivider) {
    const double r = 50, R1 = 1000, R2 = 3000;
    dk::Net net;
    net.srcs.push_back({net.n("s"), r, 0});
    net.r("s", "2", R1);
    net.r("2", "0", R2);
    for (double f : {1.0, 1000.0, 1e5}) {
        C h = response(net, f, 0, "2", "0");
        EXPECT_NEAR(h.real(), R2 / (r + R1 + R2), 1e-12);
        EXPECT_EQ(h.imag(), 0);
    }
    EXPECT_EQ(response(net, 1000, 1, "2", "0"), C(0));  // no source on input 1
}

TEST(Ac, RcLowPassAtItsCorner) {
    const double R = 1000, Cap = 1e-6;
    dk::Net net;
    net.srcs.push_back({net.n("s"), 0.001, 0});
    net.r("s", "o", R);
    net.c("o", "0", Cap);
    const double fc = 1 / (2 * std::numbers::pi * R * Cap);
    C h = response(net, fc, 0, "o", "0");
    EXPECT_NEAR(std::abs(h), 1 / std::sqrt(2.0), 1e-6);
    EXPECT_NEAR(std::arg(h), -std::numbers::pi / 4, 1e-6);
}

TEST(Ac, InductorIntoResistor) {
    const double r = 10, L = 0.01, R = 100, f = 2000;
    dk::Net net;
    net.srcs.push_back({net.n("s"), r, 0});
    dk::Mat m(1, 1);
    m.d = {L};
    net.coupled({{"s", "o"}}, m);
    net.r("o", "0", R);
    C h = response(net, f, 0, "o", "0");
    C expect = R / (R + r + C(0, 2 * std::numbers::pi * f * L));
    EXPECT_NEAR(std::abs(h - expect), 0, 1e-12);
}

TEST(Ac, GuardsAndLinearisedDevices) {
    dk::Net net;
    net.srcs.push_back({net.n("s"), 1000, 0});
    net.c("s", "cap", 1e-6);  // reached only through a capacitor
    net.r("cap", "0", 1000);
    net.out("nowhere", "0");  // connected to nothing
    net.port("s", "0");
    EXPECT_GT(std::abs(response(net, 100, 0, "cap", "0")), 0);
    EXPECT_EQ(response(net, 100, 0, "nowhere", "0"), C(0));
    // A device linearised as 1 mS across the port: at high frequency node s
    // sees its 1 kohm source against 1 mS and 1 kohm (through C) in parallel.
    C h = response(net, 1e6, 0, "s", "0", {{1e-3}}, {{0, 1}});
    EXPECT_NEAR(std::abs(h), 1.0 / 3, 1e-4);
}

}  // namespace
