// The complete amplifier: input handling, knob glides, oversampling filters,
// the power stage, the speaker path, blow-up recovery, and how it sounds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

#include "alloc_counter.h"
#include "amp/amp.h"
#include "plugin/new_amp.h"

namespace {

constexpr double PI = std::numbers::pi;

// Wraps the raw pointer from newAmp so that each test frees its amplifier on every way out. The
// defaults give 48 kHz without oversampling, which the sample counts in the tests below rely on.
std::unique_ptr<z60::Amp> amp(double rate = 48000, int os = 1) {
    return std::unique_ptr<z60::Amp>(newAmp(rate, os, nullptr));
}

TEST(Amp, InputScalingAndLimits) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(z60::inputVolts(1.0f, 0.1), 0.1);
    // The second argument is the voltage at full scale, and the result is held to 20 V either way:
    // 1.0 at 50 V per unit would be 50 V and comes out as 20.
    EXPECT_EQ(z60::inputVolts(1.0f, 50), 20);
    EXPECT_EQ(z60::inputVolts(-1.0f, 50), -20);
    // Non-finite samples become 0 V instead of landing on the 20 V limit, so an infinity is
    // treated like a NaN and not like a loud signal.
    EXPECT_EQ(z60::inputVolts(inf, 0.1), 0);
    EXPECT_EQ(z60::inputVolts(-inf, 0.1), 0);
    EXPECT_EQ(z60::inputVolts(nan, 0.1), 0);
    // The largest float is finite, so it must be scaled like any other sample: 3.40282e38 times
    // 1e-40 is 0.0340282. Limiting before scaling, or doing the product in float, would lose this
    // value.
    EXPECT_NEAR(z60::inputVolts(std::numeric_limits<float>::max(), 1e-40), 0.0340282, 1e-6);
}

TEST(Amp, PowerAmpSoftClip) {
    // Arguments are the voltage, the knee and the ceiling. Up to and including the knee the value
    // passes bit for bit, hence the exact comparisons.
    EXPECT_EQ(z60::softClip(26, 26, 31), 26);
    EXPECT_EQ(z60::softClip(-20, 26, 31), -20);
    // Just past the knee the curve bends gently: 1 V over it loses less than 0.1 V, so there is no
    // audible corner where clipping begins.
    EXPECT_GT(z60::softClip(27, 26, 31), 26.9);
    EXPECT_LT(z60::softClip(27, 26, 31), 27);
    EXPECT_NEAR(z60::softClip(200, 26, 31), 31, 1e-9);
    EXPECT_NEAR(z60::softClip(-200, 26, 31), -31, 1e-9);
    // Monotonic and never above the ceiling.
    double last = 0;
    // The strict bound below the ceiling is checked up to 99.5 V; the 200 V checks above only ask
    // for 31 within 1e-9.
    for (double u = 0; u < 100; u += 0.5) {
        const double c = z60::softClip(u, 26, 31);
        EXPECT_GE(c, last);
        EXPECT_LT(c, 31);
        last = c;
    }
}

TEST(Amp, OversamplingFilters) {
    for (int os : {2, 4}) {
        auto a = amp(48000, os);
        ASSERT_TRUE(a);
        // An odd length, 63 at 2x and 127 at 4x, gives the filter a single centre tap. The
        // polyphase table has one slot more, so that it divides evenly into os phases of 32.
        EXPECT_EQ(a->taps, 32 * os - 1);
        ASSERT_EQ(a->poly.size(), static_cast<size_t>(32 * os));
        double sum = 0;
        for (double h : a->fir) sum += h;
        // Coefficients summing to 1 mean unity gain at DC.
        EXPECT_NEAR(sum, 1, 1e-12);
        for (int p = 0; p < os; ++p)
            for (int k = 0; k < 32; ++k) {
                // Phase p takes every os-th coefficient starting at p. At 2x, phase 1 ends with j
                // = 1 + 31 * 2 = 63, one past the last tap, so that slot must hold 0.
                const int j = p + k * os;
                EXPECT_EQ(a->poly[32 * p + k], j < a->taps ? a->fir[j] : 0.0);
            }
        // Symmetric, peaked at the centre.
        const int c = (a->taps - 1) / 2;
        for (int j = 0; j < a->taps; ++j) {
            EXPECT_NEAR(a->fir[j], a->fir[a->taps - 1 - j], 1e-15);
            EXPECT_LE(a->fir[j], a->fir[c]);
        }
        // Each history is twice as long as the filter run over it: 64 for the 32 coefficients of
        // one phase, and 126 or 254 for the whole filter.
        EXPECT_EQ(a->upHist.size(), 64u);
        EXPECT_EQ(a->downHist.size(), static_cast<size_t>(2 * a->taps));
    }
    auto one = amp();
    EXPECT_EQ(one->taps, 0);
    EXPECT_TRUE(one->fir.empty());
}

TEST(Amp, KnobGlideStepsAndSnaps) {
    auto a = amp();
    // The knob is first put at 0 in the circuit itself, with only the target at 1, so the distance
    // to travel is exactly 1 and the expected steps follow directly.
    z60::Setting s = a->core.setting;
    s.volA = 0;
    a->core.apply(s);
    a->target = s;
    a->target.volA = 1;
    std::vector<float> block(64, 0.0f);
    // Lines the glide interval up with the calls, so that each 64-sample block takes exactly one
    // step.
    a->glideCount = 0;
    a->process(block.data(), 64);
    // One step covers a fixed share of the remaining distance, here about 0.085, with a time
    // constant of 720 samples (15 ms). The second step then lands at 0.085 + 0.915 * 0.085, about
    // 0.163.
    const double step = 1 - std::exp(-64 / 720.0);
    EXPECT_NEAR(a->core.setting.volA, step, 1e-12);
    a->process(block.data(), 64);
    EXPECT_NEAR(a->core.setting.volA, step + (1 - step) * step, 1e-12);
    int blocks = 0;
    // The remaining distance shrinks by 0.915 per block and falls below 1e-4 after 104 steps, two
    // of them already taken, so about 102 are left. The cap of 1000 ends the loop should the knob
    // never snap.
    while (a->core.setting.volA != 1 && blocks < 1000) {
        a->process(block.data(), 64);
        ++blocks;
    }
    EXPECT_EQ(a->core.setting.volA, 1);  // snapped once within 1e-4
    EXPECT_LT(blocks, 120);
}

TEST(Amp, SpeakerPathDoesNotLeakWhenOff) {
    auto a = amp();
    auto b = std::make_unique<z60::Amp>(*a);
    // Any use of this gain, even multiplied by a mix of 0, would spread NaN into the output, and
    // NaN compares unequal to everything, so the vector comparison would fail.
    b->speaker.gain = std::numeric_limits<double>::quiet_NaN();  // poison the speaker path
    std::vector<float> x(2000), y(2000);
    for (size_t k = 0; k < x.size(); ++k) x[k] = static_cast<float>(std::sin(k * 0.13));
    y = x;
    a->process(x.data(), 2000);
    b->process(y.data(), 2000);
    EXPECT_EQ(x, y);
    EXPECT_EQ(a->spkMix, 0);
}

TEST(Amp, SpeakerCrossfadeTakesTwentyMilliseconds) {
    auto a = amp();
    a->speakerOn = true;
    std::vector<float> block(960, 0.0f);
    // The fade rises by 1/960 per sample, so 959 samples reach about 0.99896, just short of full.
    a->process(block.data(), 959);
    EXPECT_LT(a->spkMix, 1);
    EXPECT_GT(a->spkMix, 0.998);
    // One sample would complete the fade; the second leaves room for rounding in the sum, and the
    // mix must then stop at exactly 1.
    a->process(block.data(), 2);
    EXPECT_EQ(a->spkMix, 1);
}

TEST(Amp, BlowUpIsMutedAndRecovered) {
    auto a = amp();
    const z60::Setting before = a->core.setting;
    a->core.runner.st.x[0] = std::numeric_limits<double>::quiet_NaN();  // a corrupted state
    std::vector<float> block(1, 0.0f);
    a->process(block.data(), 1);
    EXPECT_EQ(block[0], 0.0f);
    // The mute lasts 4800 samples (100 ms), and the one sample just processed has already used one
    // of them.
    EXPECT_EQ(a->muteCount, 4799);
    EXPECT_EQ(a->core.setting.volA, before.volA);
    // Normal output resumes: a quiet, finite signal.
    std::vector<float> sig(9600);
    for (size_t k = 0; k < sig.size(); ++k)
        sig[k] = static_cast<float>(0.5 * std::sin(2 * PI * 440 * k / 48000.0));
    a->process(sig.data(), static_cast<int>(sig.size()));
    EXPECT_EQ(a->muteCount, 0);
    double peak = 0;
    // Skips the first 4800 samples, which contain the rest of the mute, so the peak describes
    // resumed output only.
    for (size_t k = 4800; k < sig.size(); ++k) peak = std::max(peak, std::fabs(double(sig[k])));
    EXPECT_GT(peak, 1e-4);
    EXPECT_LT(peak, 1);

    // A huge input drives the circuit hard, but never out of range for long.
    std::vector<float> loud(4800, 3e30f);
    a->process(loud.data(), 4800);
    for (float v : loud) EXPECT_TRUE(std::isfinite(v));
}

TEST(Amp, NotLiveGivesSilenceAndKeepsState) {
    // Constructed directly instead of through newAmp. The input of 0.7 must be overwritten with
    // zeros, and neither the glide counter nor the input peak may move.
    z60::Amp a;
    std::vector<float> block(256, 0.7f);
    a.process(block.data(), 256);
    for (float v : block) EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(a.glideCount, 0);
    EXPECT_EQ(a.pkIn, 0);
}

// Level and total harmonic distortion of a 1 kHz sine rendered through an amp.
struct Measure {
    // Level is relative to an amplitude of 1.0, so a full-scale sine would read about -3 dB;
    // distortion is a percentage of the fundamental.
    double rmsDb, thdPct, peak;
};

// Plays half a second and measures only its end, when the onset has died away. The amplifier's
// state moves on, so a second call would not start from the same point.
Measure render(z60::Amp& a) {
    const int fs = 48000;
    std::vector<float> sig(fs / 2);
    for (size_t k = 0; k < sig.size(); ++k)
        sig[k] = static_cast<float>(std::sin(2 * PI * 1000 * k / fs));
    a.process(sig.data(), static_cast<int>(sig.size()));
    const int n = fs / 10;  // the last 100 ms: 100 whole periods
    const float* y = sig.data() + sig.size() - n;
    // Correlates with a cosine and a sine at harmonic h and returns its amplitude. A period is 48
    // samples and the window holds whole periods, so the harmonics do not leak into each other and
    // no window function is needed.
    auto harmonic = [&](int h) {
        double re = 0, im = 0;
        for (int k = 0; k < n; ++k) {
            re += y[k] * std::cos(2 * PI * 1000 * h * k / fs);
            im += y[k] * std::sin(2 * PI * 1000 * h * k / fs);
        }
        return std::hypot(re, im) * 2 / n;
    };
    double rms = 0, peak = 0;
    for (int k = 0; k < n; ++k) {
        rms += double(y[k]) * y[k];
        peak = std::max(peak, std::fabs(double(y[k])));
    }
    double dist = 0;
    for (int h = 2; h <= 10; ++h) dist += harmonic(h) * harmonic(h);
    // Here rms still holds the sum of squares, hence 10 and not 20 times the logarithm. Harmonics
    // 2 to 10 reach 10 kHz, well below half the sample rate.
    return {10 * std::log10(rms / n), 100 * std::sqrt(dist) / harmonic(1), peak};
}

TEST(Amp, ChannelBDistortsMoreThanChannelA) {
    auto a = amp();
    auto b = std::make_unique<z60::Amp>(*a);
    z60::Setting s = b->core.setting;
    s.chanB = true;
    b->core.apply(s);
    // The target has to take the channel switch too, so that it differs from the circuit's setting
    // in gainB alone.
    b->target = s;
    b->target.gainB = 0.8;
    std::vector<float> quiet(24000, 0.0f);  // let the glide and the switch settle
    // These 24000 samples are 375 glide steps, far more than a snap needs, which is why the knob
    // can be checked to 1e-9.
    b->process(quiet.data(), 24000);
    ASSERT_NEAR(b->core.setting.gainB, 0.8, 1e-9);

    const Measure ma = render(*a), mb = render(*b);
    std::printf("[sound] 1 kHz, 100 mV peak: channel A %.1f dBFS rms, THD %.2f %%, peak %.3f; "
                "channel B (gain 8) %.1f dBFS rms, THD %.2f %%, peak %.3f\n",
                ma.rmsDb, ma.thdPct, ma.peak, mb.rmsDb, mb.thdPct, mb.peak);
    EXPECT_GT(mb.thdPct, 2 * ma.thdPct);
    for (const Measure& m : {ma, mb}) {
        EXPECT_TRUE(std::isfinite(m.rmsDb));
        EXPECT_LT(m.peak, 1.0);
        EXPECT_GT(m.rmsDb, -60);
    }
}

}  // namespace

namespace {

TEST(Amp, ProcessAllocatesNothingFromTheFirstBlockThroughGlidesAndSwitches) {
    auto a = amp(48000, 2);
    std::vector<float> block(256);
    auto play = [&](int blocks) {
        for (int b = 0; b < blocks; ++b) {
            for (int k = 0; k < 256; ++k)
                block[k] = static_cast<float>(0.7 * std::sin(0.05 * (b * 256 + k)));
            a->process(block.data(), 256);
        }
    };
    // A fresh amplifier, as newAmp hands it out: its copy of the prototype's
    // circuit has its storage sized, so nothing allocates from the first block.
    z60test::startCounting();
    play(4);
    a->target.gainB = 0.9;
    a->target.reverb = 0.4;
    play(200);  // still gliding for most of this
    EXPECT_EQ(z60test::stopCounting(), 0);
    // Every switch, one at a time and back, and the tank mode (another
    // topology with one node less), applied at once as the plug-in does.
    bool z60::Setting::*const switches[] = {
        &z60::Setting::fatA, &z60::Setting::brightA, &z60::Setting::fatB, &z60::Setting::brightB,
        &z60::Setting::chanB, &z60::Setting::jackLow, &z60::Setting::tankLinear};
    z60test::startCounting();
    for (auto sw : switches)
        for (int k = 0; k < 2; ++k) {
            z60::Setting s = a->core.setting;
            s.*sw = !(s.*sw);
            // Target and circuit are changed together; otherwise the two would disagree about the
            // switch while the blocks play.
            a->target.*sw = s.*sw;
            a->core.apply(s);
            play(8);
        }
    EXPECT_EQ(z60test::stopCounting(), 0);
    // No releases either: storage is kept even when the tank mode shrinks the circuit by a node,
    // so switching back needs no new memory.
    EXPECT_EQ(z60test::releasesCounted(), 0);
    // A recovery copies the settled snapshot into storage of the same size.
    a->core.runner.st.x[0] = std::numeric_limits<double>::quiet_NaN();
    z60test::startCounting();
    play(4);
    EXPECT_EQ(z60test::stopCounting(), 0);
}

// Left and right processed as a pair give, bit for bit, what each amplifier
// gives on its own: with equal circuits, while both glide to the same knob
// positions, while only one glides, at different oversampling factors, and
// through a blow-up and recovery of one side.
TEST(Amp, PairedChannelsEqualTwoSeparateRuns) {
    enum Twist { NONE, GLIDE_BOTH, GLIDE_LEFT, GLIDE_RIGHT, BLOW_RIGHT };
    struct Case {
        int osL, osR;
        Twist twist;
    } cases[] = {{1, 1, NONE},       {2, 2, GLIDE_BOTH},  {4, 4, NONE},      {2, 2, GLIDE_LEFT},
                 {2, 2, GLIDE_RIGHT}, {2, 2, BLOW_RIGHT}, {1, 2, NONE}};
    for (const Case& c : cases) {
        auto l = amp(48000, c.osL), r = amp(48000, c.osR);
        auto l1 = amp(48000, c.osL), r1 = amp(48000, c.osR);
        std::vector<float> bl(256), br(256), bl1(256), br1(256);
        for (int b = 0; b < 24; ++b) {
            // The twist comes after 1024 ordinary samples. The 20 blocks left are 5120 samples,
            // longer than the 4800-sample mute of the recovery test, so the blow-up case also
            // compares output after the mute.
            if (b == 4) {
                // Both the paired amplifiers and their separately run twins get the same change,
                // or the comparison would mean nothing.
                for (z60::Amp* a : {l.get(), l1.get(), r.get(), r1.get()}) {
                    const bool right = a == r.get() || a == r1.get();
                    if (c.twist == GLIDE_BOTH || (c.twist == GLIDE_RIGHT && right) ||
                        (c.twist == GLIDE_LEFT && !right)) {
                        a->target.gainB = 0.9;
                        a->target.trebleA = 0.2;
                    }
                    if (c.twist == BLOW_RIGHT && right)
                        a->core.runner.st.x[0] = std::numeric_limits<double>::quiet_NaN();
                }
            }
            for (int k = 0; k < 256; ++k) {
                const int t = b * 256 + k;
                // The sides differ in level, frequency and phase, so swapped or mixed channels
                // would show up.
                bl[k] = bl1[k] = static_cast<float>(0.8 * std::sin(0.031 * t));
                br[k] = br1[k] = static_cast<float>(0.5 * std::sin(0.047 * t + 1));
            }
            z60::processPair(*l, *r, bl.data(), br.data(), 256);
            l1->process(bl1.data(), 256);
            r1->process(br1.data(), 256);
            // Comparing bytes is stricter than comparing values: it tells 0 from -0, and accepts a
            // NaN only with identical bits.
            ASSERT_EQ(std::memcmp(bl.data(), bl1.data(), 256 * sizeof(float)), 0)
                << "left, case " << (&c - cases) << ", block " << b;
            ASSERT_EQ(std::memcmp(br.data(), br1.data(), 256 * sizeof(float)), 0)
                << "right, case " << (&c - cases) << ", block " << b;
        }
        // Beyond the audio, the peak meters and the glided knob must also end up equal.
        EXPECT_EQ(l->pkFet, l1->pkFet);
        EXPECT_EQ(r->pkEq, r1->pkEq);
        EXPECT_EQ(r->core.setting.gainB, r1->core.setting.gainB);
    }
}

TEST(Amp, PairedChannelsAllocateNothing) {
    auto l = amp(48000, 2), r = amp(48000, 2);
    std::vector<float> bl(256), br(256);
    auto play = [&](int blocks) {
        for (int b = 0; b < blocks; ++b) {
            for (int k = 0; k < 256; ++k) {
                bl[k] = static_cast<float>(0.7 * std::sin(0.05 * (b * 256 + k)));
                br[k] = -0.5f * bl[k];
            }
            z60::processPair(*l, *r, bl.data(), br.data(), 256);
        }
    };
    z60test::startCounting();
    play(4);
    l->target.gainB = r->target.gainB = 0.9;
    play(40);  // both glide, each compiling its own circuit
    // The 40 blocks before this are 160 steps at the pace of the glide test, enough for gainB to
    // snap, so the left side is at rest while the right one moves.
    r->target.reverb = 0.1;
    play(40);  // only one glides
    EXPECT_EQ(z60test::stopCounting(), 0);
}

}  // namespace

