#include "demo.h"

#include <algorithm>
#include <cmath>
#include <numbers>

// How loud the amplifier hears the demo.
//
// With the plug-in's default input reference ("Peak of your playing
// (auto)") the input is divided by the largest magnitude seen so far, and
// that running peak stands for the "Instrument level (mV peak)", 100 mV by
// default. The digital scale of the demo therefore matters only where the
// running peak is still below 0.01 (the normalising gain is capped at 100)
// and with the fixed "0 dBFS" reference, where full scale is the instrument
// level. So the demo is scaled like a well-recorded DI track whose dynamics
// are those of a real guitar: the strongest strum peaks at DEMO_PEAK (about
// -1 dBFS) and is the very first thing played, so the automatic reference
// settles on the first attack, and both reference modes hear nearly the same
// levels (the fixed one 1 dB lower).
// The later chords peak 1 to 2 dB below the opening strum, single notes 5 to
// 9 dB below it and palm mutes lower still. With the default 100 mV the
// amplifier thus sees a guitar whose hardest strum reaches 100 mV and whose
// single notes reach 35-60 mV, a low-output single-coil;
// `--set "Instrument level (mV peak)=300"` plays the same demo
// as a hot pickup whose strums reach 300 mV and single notes about 100 mV.

namespace z60render {

namespace {

constexpr double PI = std::numbers::pi;
constexpr double BEAT = 0.5;  // seconds: 120 beats per minute

// Small deterministic generator (xorshift32) for pick noise and humanising.
struct Rng {
    uint32_t s;
    double uniform() {  // in [-1, 1)
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return static_cast<double>(s) / 2147483648.0 - 1.0;
    }
};

// One plucked note of the score.
struct Pluck {
    double time;      // seconds from the start
    int string;       // 0 = low E .. 5 = high E
    int midi;         // pitch
    double velocity;  // 0..1, how hard it is picked
    double ring;      // seconds until the fretting hand damps it
    bool palmMute;    // damped at the bridge by the picking hand
};

// Open-string pitches of standard tuning, low E to high E.
constexpr int OPEN[6] = {40, 45, 50, 55, 59, 64};

// The riff in E minor at 120 BPM: a strummed power chord with palm-muted
// eighths, a single-note phrase, open G and D chords, more palm mutes and a
// sustained E minor chord. Times are in beats; frets per string, -1 unplayed.
struct Score {
    std::vector<Pluck> notes;

    void note(double beat, int string, int fret, double vel, double beats, bool mute = false) {
        notes.push_back({beat * BEAT, string, OPEN[string] + fret, vel, beats * BEAT, mute});
    }
    // A strum across the strings with fret >= 0, down (low to high) or up,
    // each string slightly later than the one before.
    void strum(double beat, const int (&frets)[6], double vel, double beats, bool down,
               double stagger = 0.012) {
        int k = 0;
        for (int i = 0; i < 6; ++i) {
            int s = down ? i : 5 - i;
            if (frets[s] < 0) continue;
            double t = beat * BEAT + k * stagger;
            notes.push_back({t, s, OPEN[s] + frets[s], vel * (1.0 - 0.04 * k),
                             beats * BEAT - k * stagger, false});
            ++k;
        }
    }
};

Score riff() {
    Score sc;
    const int E5[6] = {0, 2, 2, -1, -1, -1};
    const int G[6] = {3, 2, 0, 0, 0, 3};
    const int G_UP[6] = {-1, -1, 0, 0, 0, 3};
    const int D[6] = {-1, -1, 0, 2, 3, 2};
    const int EM[6] = {0, 2, 2, 0, 0, 0};
    // Bar 1: the power chord, then palm-muted eighths on the low E.
    sc.strum(0, E5, 1.0, 1.0, true);
    for (double b : {1.0, 1.5, 2.0, 2.5}) sc.note(b, 0, 0, 0.60, 0.5, true);
    sc.note(3.0, 0, 3, 0.64, 0.5);
    sc.note(3.5, 0, 5, 0.64, 0.5);
    // Bar 2: a single-note phrase ending in palm-muted sixteenths.
    sc.note(4.0, 1, 2, 0.68, 0.5);
    sc.note(4.5, 1, 5, 0.64, 0.5);
    sc.note(5.0, 2, 2, 0.72, 1.0);
    sc.note(6.0, 1, 5, 0.64, 0.5);
    sc.note(6.5, 1, 2, 0.64, 0.5);
    for (double b : {7.0, 7.25, 7.5, 7.75}) sc.note(b, 0, 0, 0.56, 0.25, true);
    // Bar 3: open G down and up, open D, palm-muted A.
    sc.strum(8.0, G, 0.7, 1.5, true);
    sc.strum(9.5, G_UP, 0.55, 0.5, false, 0.008);
    sc.strum(10.0, D, 0.7, 1.0, true);
    for (double b : {11.0, 11.5}) sc.note(b, 1, 0, 0.56, 0.5, true);
    // Bar 4: palm mutes, a walk up and the final E minor, strummed slowly and left to ring.
    for (double b : {12.0, 12.5}) sc.note(b, 0, 0, 0.60, 0.5, true);
    sc.note(13.0, 0, 3, 0.64, 0.5);
    sc.note(13.5, 0, 5, 0.64, 0.5);
    sc.strum(14.0, EM, 0.7, 5.4, true, 0.02);
    return sc;
}

// Each note lasts until it is damped or the same string is played again.
void endAtNextOnString(std::vector<Pluck>& notes) {
    for (auto& n : notes)
        for (const auto& m : notes)
            if (m.string == n.string && m.time > n.time && m.time < n.time + n.ring)
                n.ring = m.time - n.time;
}

double pitchHz(int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); }

// Renders one note into out (added) as a digital waveguide string: a delay
// line closed through a one-zero loss filter and an allpass that tunes the
// fractional part of the period, excited by the shape of a pick pulling the
// string aside, and heard through the pickup's position on the string.
void addPluck(const Pluck& p, double rate, Rng& rng, std::vector<double>& out) {
    const double f0 = pitchHz(p.midi);
    const double period = rate / f0;
    // Loop filter: 1 - s + s z^-1 darkens the string a little every period.
    const double s = p.palmMute ? 0.5 : 0.22;
    const int len = std::max(2, static_cast<int>(std::floor(period - s - 0.5)));
    const double frac = period - s - len;  // tuned by the allpass, in [0.5, 1.5)
    const double ap = (1.0 - frac) / (1.0 + frac);
    // Decay: low strings ring longer; a palm mute dies within a fraction of a second.
    const double t60 = p.palmMute ? 0.16 : std::clamp(7.0 * std::sqrt(82.4 / f0), 3.5, 8.0);
    const double gRing = std::pow(10.0, -3.0 / (t60 * f0));
    const double gDamp = std::pow(10.0, -3.0 / (0.05 * f0));

    // Excitation: the string pulled aside into a triangle with its apex at
    // the picking point, plus a little pick noise; a softer pick (or the palm
    // on the strings) leaves it rounder.
    std::vector<double> line(len);
    const double pickAt = 0.13 + 0.02 * rng.uniform();
    const int apex = std::max(1, static_cast<int>(pickAt * len));
    for (int i = 0; i < len; ++i) {
        double shape = i < apex ? static_cast<double>(i) / apex
                                : static_cast<double>(len - i) / (len - apex);
        line[i] = shape + 0.15 * rng.uniform();
    }
    const double bright = p.palmMute ? 0.35 : 0.5 + 0.4 * p.velocity;
    for (int pass = 0; pass < 2; ++pass) {
        double z = line[0];
        for (double& x : line) x = z = z + bright * (x - z);
    }
    double mean = 0;
    for (double x : line) mean += x;
    mean /= len;
    const double vel = p.velocity * (1.0 + 0.06 * rng.uniform());
    for (double& x : line) x = (x - mean) * vel;

    // The pickup senses the string a fraction of its length from the bridge,
    // where a wave and its reflection pass pickupDelay samples apart.
    const int pickupDelay = std::max(1, static_cast<int>(std::lround(0.12 * period)));
    std::vector<double> hist(pickupDelay, 0.0);

    const double jitter = 0.004 * rng.uniform();
    const long start = std::max(0L, std::lround((p.time + jitter) * rate));
    const long damped = start + std::lround(p.ring * rate);
    const long stop = damped + std::lround(0.12 * rate);
    const long fade = std::lround(0.01 * rate);
    int pos = 0, h = 0;
    double prev = 0, apIn = 0, apOut = 0;
    for (long n = start; n < stop && n < static_cast<long>(out.size()); ++n) {
        const double x = line[pos];
        const double lossy = (1.0 - s) * x + s * prev;
        prev = x;
        const double y = ap * lossy + apIn - ap * apOut;
        apIn = lossy;
        apOut = y;
        line[pos] = (n < damped ? gRing : gDamp) * y;
        if (++pos == len) pos = 0;

        double pick = x - hist[h];
        hist[h] = x;
        if (++h == pickupDelay) h = 0;
        if (n >= stop - fade) pick *= static_cast<double>(stop - n) / fade;
        out[n] += pick;
    }
}

// Biquad low-pass from the bilinear transform of 1 / (s^2/w0^2 + s/(Q w0) + 1).
struct Biquad {
    double b0, b1, b2, a1, a2, z1 = 0, z2 = 0;
    static Biquad lowPass(double rate, double f0, double q) {
        const double w = 2 * PI * f0 / rate, c = std::cos(w), al = std::sin(w) / (2 * q);
        const double a0 = 1 + al;
        return {(1 - c) / 2 / a0, (1 - c) / a0, (1 - c) / 2 / a0, -2 * c / a0, (1 - al) / a0};
    }
    double step(double x) {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

}  // namespace

std::vector<float> demoGuitar(double rate, uint32_t seed) {
    const size_t frames = static_cast<size_t>(std::lround(DEMO_SECONDS * rate));
    std::vector<double> mix(frames, 0.0);
    Rng rng{seed ? seed : 1u};

    Score sc = riff();
    endAtNextOnString(sc.notes);
    for (const Pluck& p : sc.notes) addPluck(p, rate, rng, mix);

    // The pickup's inductance with the cable's capacitance: a resonant
    // low-pass near 3.8 kHz (kept below Nyquist at low rates), then a
    // high-pass at 20 Hz that keeps the track free of DC.
    Biquad pickup = Biquad::lowPass(rate, std::min(3800.0, 0.4 * rate), 2.2);
    const double hp = std::exp(-2 * PI * 20.0 / rate);
    double hx = 0, hy = 0, peak = 0;
    for (double& v : mix) {
        const double x = pickup.step(v);
        hy = hp * (hy + x - hx);
        hx = x;
        v = hy;
        peak = std::max(peak, std::fabs(v));
    }

    std::vector<float> out(frames);
    const double scale = peak > 0 ? DEMO_PEAK / peak : 0.0;
    for (size_t i = 0; i < frames; ++i) out[i] = static_cast<float>(mix[i] * scale);
    // The float rounding of the scale may overshoot the peak by an ulp.
    for (float& v : out) v = std::clamp(v, -DEMO_PEAK, DEMO_PEAK);
    return out;
}

}  // namespace z60render
