// Guards the sound while the engine's arithmetic is made faster: fixed inputs
// rendered through the whole amplifier (settling, both channels, reverb and
// speaker, a knob glide, a loud passage that drives the clippers, the hot
// setting, several rates and oversampling factors) are compared with the
// renders of the double-precision engine as it was before any change of its
// arithmetic, kept in tests/fixtures/sound_guard. Every difference must stay
// below -100 dB relative to the reference's peak and no output may be
// non-finite.
//
// The references are recorded, from the code that is to be the reference,
// by running this test with Z60_RECORD_SOUND_GUARD=1 in the environment; they
// are written into the source tree's fixture folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "amp/amp.h"
#include "hot_setting.h"

namespace {

// The largest difference allowed, relative to the reference's peak.
constexpr double LIMIT_DB = -100;

std::string fixturePath(const std::string& name) {
    return std::string(Z60_FIXTURE_DIR) + "/sound_guard/" + name + ".f32";
}

bool recording() {
    const char* e = std::getenv("Z60_RECORD_SOUND_GUARD");
    return e && *e && std::string(e) != "0";
}

// Raw native floats (the fixtures are written and read on little-endian x86).
bool writeFloats(const std::string& path, const std::vector<float>& v) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(v.data(), sizeof(float), v.size(), f) == v.size();
    return std::fclose(f) == 0 && ok;
}

std::vector<float> readFloats(const std::string& path) {
    std::vector<float> v;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return v;
    float buf[4096];
    size_t got;
    while ((got = std::fread(buf, sizeof(float), 4096, f)) > 0) v.insert(v.end(), buf, buf + got);
    std::fclose(f);
    return v;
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
    const char* name;
    double rate;
    int os;
    bool chanB;
    bool hot;
    bool dry;  // reverb off and the speaker off: the circuit and power amp alone
};

// 0.1 s at the case's rate in blocks of 256, a knob glide from 27 ms on.
std::vector<float> renderCase(const GuardCase& c) {
    z60::Setting s;
    s.chanB = c.chanB;
    s.volA = 0.8;
    s.gainB = 0.7;
    s.masterB = 0.6;
    s.brightB = true;
    s.reverb = c.dry ? 0 : 0.5;
    z60::Amp a;
    a.speakerOn = !c.dry;
    a.inScale = 0.5;
    if (c.hot) makeHot(s, a.inScale);
    a.init(c.rate, c.os, z60::DEFAULT_PARTS, s, nullptr);
    EXPECT_TRUE(a.live) << c.name;

    const int n = static_cast<int>(c.rate / 10);
    const int glideAt = static_cast<int>(c.rate * 0.0267) / 256 * 256;
    std::vector<float> out = pluckedInput(c.rate, n);
    for (int pos = 0; pos < n; pos += 256) {
        if (pos == glideAt) {  // turn the knobs: a glide runs through the next blocks
            a.target.volA = 0.4;
            a.target.gainB = 0.9;
            a.target.trebleB = 0.8;
            a.target.reverb = c.dry ? 0 : 0.7;
        }
        a.process(out.data() + pos, std::min(256, n - pos));
    }
    return out;
}

float peakOf(const std::vector<float>& v) {
    float p = 0;
    for (float f : v) p = std::max(p, std::fabs(f));
    return p;
}

// The largest |now - ref| in dB relative to refPeak; +inf for a non-finite
// sample or a length that differs.
double worstDb(const float* now, const float* ref, size_t n, double refPeak) {
    double worst = 0;
    for (size_t k = 0; k < n; ++k) {
        if (!std::isfinite(now[k])) return HUGE_VAL;
        worst = std::max(worst, std::fabs(static_cast<double>(now[k]) - ref[k]));
    }
    return worst == 0 ? -HUGE_VAL : 20 * std::log10(worst / refPeak);
}

const GuardCase CASES[] = {
    {"a-48k-1x", 48000, 1, false, false, false},  {"a-48k-2x", 48000, 2, false, false, false},
    {"a-48k-4x", 48000, 4, false, false, false},  {"b-48k-1x", 48000, 1, true, false, false},
    {"b-48k-2x", 48000, 2, true, false, false},   {"b-48k-4x", 48000, 4, true, false, false},
    {"a-44k-1x", 44100, 1, false, false, false},  {"b-44k-2x", 44100, 2, true, false, false},
    {"a-96k-2x", 96000, 2, false, false, false},  {"b-96k-4x", 96000, 4, true, false, false},
    {"hot-48k-1x", 48000, 1, true, true, false},  {"hot-48k-2x", 48000, 2, true, true, false},
    {"hot-48k-4x", 48000, 4, true, true, false},  {"hot-44k-2x", 44100, 2, true, true, false},
    {"dry-a-48k-2x", 48000, 2, false, false, true}, {"dry-b-48k-2x", 48000, 2, true, false, true},
};

TEST(SoundGuard, RendersStayWithin100DbOfTheReference) {
    for (const GuardCase& c : CASES) {
        const std::vector<float> out = renderCase(c);
        const float peak = peakOf(out);
        ASSERT_TRUE(std::isfinite(peak)) << c.name;
        EXPECT_GT(peak, 0.01f) << c.name << ": the guard must hear something";
        if (recording()) {
            ASSERT_TRUE(writeFloats(fixturePath(c.name), out)) << fixturePath(c.name);
            continue;
        }
        const std::vector<float> ref = readFloats(fixturePath(c.name));
        ASSERT_EQ(ref.size(), out.size()) << c.name << ": reference missing or of another length";
        const double db = worstDb(out.data(), ref.data(), out.size(), peakOf(ref));
        EXPECT_LT(db, LIMIT_DB) << c.name;
        std::printf("[ sound guard ] %-14s worst difference %7.1f dB\n", c.name, db);
    }
}

// A minute of loud playing on the hot setting at 48 kHz, 2x: the state must
// not drift. Stored of the reference: blocks of 1024 samples every 5 s, the
// run's peak, and each second's peak and RMS. Every sample of the run is
// checked for being finite; the blocks against the limit; each second's
// peak and RMS may differ by no more than the limit allows the samples to
// (|a| - |b| <= |a - b|, and the same for the RMS of a difference).
constexpr int LONG_SECONDS = 60, LONG_BLOCK = 1024, LONG_EVERY = 5;

std::vector<float> longRun() {
    const double rate = 48000;
    z60::Setting s;
    z60::Amp a;
    makeHot(s, a.inScale);
    s.reverb = 0.5;
    a.speakerOn = true;
    a.init(rate, 2, z60::DEFAULT_PARTS, s, nullptr);
    EXPECT_TRUE(a.live);

    // Notes of a slow riff, one every 0.25 s, each decaying; loud throughout.
    const double notes[] = {82.4, 110, 146.8, 98, 123.5, 164.8, 73.4, 196};
    const int perSecond = static_cast<int>(rate);
    std::vector<float> buf(perSecond);
    std::vector<float> kept;
    double runPeak = 0;
    std::vector<float> figures;
    bool finite = true;
    for (int sec = 0; sec < LONG_SECONDS; ++sec) {
        for (int k = 0; k < perSecond; ++k) {
            const double t = sec + k / rate;
            const int note = static_cast<int>(t * 4);
            const double tn = t - note * 0.25;
            const double f = notes[note % 8];
            double v = 0;
            for (int h = 1; h <= 6; ++h) v += std::sin(2 * std::numbers::pi * f * h * tn) / h;
            buf[k] = static_cast<float>(0.9 * std::exp(-8 * tn) * v);
        }
        for (int pos = 0; pos < perSecond; pos += 256)
            a.process(buf.data() + pos, std::min(256, perSecond - pos));
        double pk = 0, sq = 0;
        for (float f : buf) {
            finite = finite && std::isfinite(f);
            pk = std::max(pk, static_cast<double>(std::fabs(f)));
            sq += static_cast<double>(f) * f;
        }
        runPeak = std::max(runPeak, pk);
        figures.push_back(static_cast<float>(pk));
        figures.push_back(static_cast<float>(std::sqrt(sq / perSecond)));
        if ((sec + 1) % LONG_EVERY == 0)
            kept.insert(kept.end(), buf.end() - LONG_BLOCK, buf.end());
    }
    EXPECT_TRUE(finite) << "a non-finite sample in the long run";
    kept.push_back(static_cast<float>(runPeak));
    kept.insert(kept.end(), figures.begin(), figures.end());
    return kept;
}

TEST(SoundGuard, AMinuteOfHotPlayingStaysWithin100DbOfTheReference) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A minute of circuit at 96 kHz takes minutes under the sanitizers; the
    // arithmetic is the one the short renders above exercise there too, and
    // the Release run checks the drift.
    GTEST_SKIP() << "release builds only";
#endif
    const std::vector<float> now = longRun();
    if (recording()) {
        ASSERT_TRUE(writeFloats(fixturePath("hot-60s"), now));
        return;
    }
    const std::vector<float> ref = readFloats(fixturePath("hot-60s"));
    ASSERT_EQ(ref.size(), now.size()) << "reference missing or of another length";
    const size_t nb = static_cast<size_t>(LONG_SECONDS / LONG_EVERY) * LONG_BLOCK;
    const double peak = ref[nb];
    ASSERT_GT(peak, 0.01);
    for (size_t b = 0; b < nb; b += LONG_BLOCK) {
        const double db = worstDb(&now[b], &ref[b], LONG_BLOCK, peak);
        EXPECT_LT(db, LIMIT_DB) << "block ending at " << (b / LONG_BLOCK + 1) * LONG_EVERY << " s";
        std::printf("[ sound guard ] hot-60s at %2zu s worst difference %7.1f dB\n",
                    (b / LONG_BLOCK + 1) * LONG_EVERY, db);
    }
    // Per-second figures, allowing also for their rounding to float.
    const double allowed = peak * std::pow(10.0, LIMIT_DB / 20) + 1e-7 * peak;
    for (size_t k = nb + 1; k < ref.size(); ++k)
        EXPECT_LE(std::fabs(static_cast<double>(now[k]) - ref[k]), allowed)
            << (k - nb - 1) % 2 << " (0 peak, 1 RMS) of second " << (k - nb - 1) / 2;
}

}  // namespace
