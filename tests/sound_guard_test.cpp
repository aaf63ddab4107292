// Guards the sound while the engine is made faster: a fixed input rendered
// through the whole amplifier (settling, both channels, reverb and speaker on,
// a knob glide and a loud passage that drives the clippers) must give exactly
// the samples it gave when the references below were recorded. Any change of
// the arithmetic shows up here; when a change of arithmetic is intended, the
// references are recorded anew (the failure message prints them).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

#include "amp/amp.h"

namespace {

// FNV-1a over the bit patterns of the samples.
uint64_t hashSamples(const std::vector<float>& s) {
    uint64_t h = 1469598103934665603ull;
    for (float f : s) {
        uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        for (int b = 0; b < 4; ++b) {
            h ^= (bits >> (8 * b)) & 0xffu;
            h *= 1099511628211ull;
        }
    }
    return h;
}

// Plucked notes: decaying harmonics struck every 50 ms; the second half is
// three times louder, so that every channel's clippers work.
std::vector<float> pluckedInput(double rate, int n) {
    std::vector<float> x(n);
    for (int k = 0; k < n; ++k) {
        const double t = std::fmod(k / rate, 0.05);
        double v = 0;
        for (int h = 1; h <= 5; ++h) v += std::sin(2 * std::numbers::pi * 196 * h * t) / h;
        x[k] = static_cast<float>((k < n / 2 ? 0.3 : 0.9) * std::exp(-30 * t) * v);
    }
    return x;
}

struct GuardCase {
    bool chanB;
    int os;
    uint64_t ref;
};

// Rendered at 48 kHz; 4800 samples in blocks of 256.
uint64_t renderCase(const GuardCase& c) {
    const double rate = 48000;
    z60::Setting s;
    s.chanB = c.chanB;
    s.volA = 0.8;
    s.gainB = 0.7;
    s.masterB = 0.6;
    s.brightB = true;
    s.reverb = 0.5;
    z60::Amp a;
    a.speakerOn = true;
    a.inScale = 0.5;
    a.init(rate, c.os, z60::DEFAULT_PARTS, s, nullptr);
    EXPECT_TRUE(a.live);

    const int n = 4800;
    std::vector<float> out = pluckedInput(rate, n);
    for (int pos = 0; pos < n; pos += 256) {
        if (pos == 1280) {  // turn the channel's knobs: a glide runs through the next blocks
            a.target.volA = 0.4;
            a.target.gainB = 0.9;
            a.target.trebleB = 0.8;
            a.target.reverb = 0.7;
        }
        a.process(out.data() + pos, std::min(256, n - pos));
    }
    float peak = 0;
    for (float f : out) peak = std::max(peak, std::fabs(f));
    EXPECT_TRUE(std::isfinite(peak));
    EXPECT_GT(peak, 0.01f) << "the guard must hear something";
    return hashSamples(out);
}

TEST(SoundGuard, RenderedOutputUnchanged) {
    const GuardCase cases[] = {
        {false, 1, 0x1d9dd72e2c01ba5full}, {false, 2, 0x19404cff167573eeull},
        {false, 4, 0xd1907b11b76a89d5ull}, {true, 1, 0x6fad19c426603c92ull},
        {true, 2, 0x8d27e9647c191bb1ull},  {true, 4, 0xea0d824769fcb2b2ull},
    };
    for (const GuardCase& c : cases) {
        const uint64_t h = renderCase(c);
        EXPECT_EQ(h, c.ref) << "channel " << (c.chanB ? 'B' : 'A') << " at " << c.os
                            << "x: now 0x" << std::hex << h << "ull";
    }
}

}  // namespace
