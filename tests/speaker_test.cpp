// Filter sections, the bilinear transform and the cabinet model.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "amp/acoustic.h"
#include "amp/bilinear.h"
#include "amp/iir.h"
#include "amp/matched_section.h"
#include "amp/speaker.h"

namespace {

using cd = std::complex<double>;
constexpr double kPi = std::numbers::pi;

// Transfer function of a section at digital frequency w (radians per sample).
cd response(const z60::Iir& f, double w) {
    if (f.n < 1 || f.n > 4) return 1.0;
    const cd zi = std::exp(cd(0.0, -w));
    cd num = 0.0, den = 1.0, p = 1.0;
    num += f.b[0];
    for (int i = 1; i <= f.n; ++i) {
        p *= zi;
        num += f.b[i] * p;
        den += f.a[i] * p;
    }
    return num / den;
}

// Transfer function of the whole digital cabinet, its delay line read with
// linear interpolation between rearDelay and rearDelay + 1 samples back.
cd speakerResponse(const g12t::Speaker& s, double f, double r) {
    const double w = 2.0 * kPi * f / r;
    cd h = response(s.driver, w) * response(s.lp1, w) * response(s.lp2, w);
    for (const z60::Iir& pk : s.peaks) h *= response(pk, w);
    h *= s.gain;
    const cd line = (1.0 - s.rearFrac) * std::exp(cd(0.0, -w * s.rearDelay)) +
                    s.rearFrac * std::exp(cd(0.0, -w * (s.rearDelay + 1)));
    return h * (1.0 - response(s.rear, w) * line);
}

// The reference path the cabinet is levelled against: cSeries into rLoad.
double referenceAt1k(const g12t::Params& p) {
    const double om = 2.0 * kPi * 1000.0 * p.cSeries * p.rLoad;
    return std::abs(cd(0.0, om) / cd(1.0, om));
}

// Complex gain of the speaker's per-sample processing for a cosine at f,
// measured over whole periods after one second of settling. f must divide r.
cd measuredGain(g12t::Speaker s, double f, double r) {
    const int period = static_cast<int>(std::lround(r / f));
    const int settle = static_cast<int>(r);
    const int count = period * std::max(1, 4800 / period);
    const double w = 2.0 * kPi * f / r;
    cd acc = 0.0;
    for (int i = 0; i < settle + count; ++i) {
        const double y = s.step(std::cos(w * i));
        if (i >= settle) acc += y * std::exp(cd(0.0, -w * i));
    }
    return 2.0 * acc / static_cast<double>(count);
}

double db(double x) { return 20.0 * std::log10(x); }

// ---------------------------------------------------------------- Iir

TEST(Iir, StepMatchesHandComputation) {
    // y[n] = 0.5 x[n] + 0.25 x[n-1] + 0.125 x[n-2] + 0.5 y[n-1] - 0.25 y[n-2]
    z60::Iir f;
    f.n = 2;
    f.b[0] = 0.5, f.b[1] = 0.25, f.b[2] = 0.125;
    f.a[0] = 1.0, f.a[1] = -0.5, f.a[2] = 0.25;
    const double x[] = {1.0, 2.0, 0.0, 0.0};
    const double y[] = {0.5, 1.5, 1.25, 0.5};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(f.step(x[i]), y[i]) << "sample " << i;
    // After the third sample: z0 = b2 x + z1 - a1 y = -0.125 + 0.625, z1 = -a2 y.
    EXPECT_EQ(f.z[0], 0.5 * 0.5 + 0.125 * 0.0 - 0.25 * 1.25);
    EXPECT_EQ(f.z[2], 0.0);
}

TEST(Iir, EveryOrderMatchesDirectForm) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int n = 1; n <= 4; ++n) {
        z60::Iir f;
        f.n = n;
        f.a[0] = 1.0;
        // Poles at radius 0.6 keep the reference bounded; numerators arbitrary.
        const double poles[4] = {0.6, -0.6, 0.3, -0.3};
        double den[5] = {1.0};
        for (int k = 0; k < n; ++k)
            for (int m = k + 1; m > 0; --m) den[m] -= poles[k] * den[m - 1];
        for (int i = 0; i <= n; ++i) f.b[i] = u(rng);
        for (int i = 1; i <= n; ++i) f.a[i] = den[i];
        z60::Iir g = f;

        std::vector<double> xs(300), ys(300, 0.0);
        for (double& x : xs) x = u(rng);
        for (int t = 0; t < 300; ++t) {
            double y = 0.0;
            for (int i = 0; i <= n && i <= t; ++i) y += f.b[i] * xs[t - i];
            for (int i = 1; i <= n && i <= t; ++i) y -= f.a[i] * ys[t - i];
            ys[t] = y;
            const double got = f.step(xs[t]);
            double fixed = 0.0;
            switch (n) {
                case 1: fixed = g.stepOrder<1>(xs[t]); break;
                case 2: fixed = g.stepOrder<2>(xs[t]); break;
                case 3: fixed = g.stepOrder<3>(xs[t]); break;
                default: fixed = g.stepOrder<4>(xs[t]); break;
            }
            ASSERT_NEAR(got, y, 1e-12) << "order " << n << " sample " << t;
            ASSERT_EQ(fixed, got) << "order " << n << " sample " << t;
        }
        for (int i = n; i < 5; ++i) EXPECT_EQ(f.z[i], 0.0) << "unused state " << i;
    }
}

TEST(Iir, OrderZeroOrInvalidPassesThrough) {
    for (int n : {0, -1, 5}) {
        z60::Iir f;
        f.n = n;
        f.b[0] = 3.0;
        f.a[1] = 0.5;
        EXPECT_EQ(f.step(0.75), 0.75) << "order " << n;
        EXPECT_EQ(f.step(-2.0), -2.0) << "order " << n;
        for (double s : f.z) EXPECT_EQ(s, 0.0);
    }
}

TEST(Iir, ClearKeepsCoefficients) {
    z60::Iir f;
    f.n = 1;
    f.b[0] = 0.5, f.b[1] = 0.5, f.a[1] = -0.9;
    z60::Iir fresh = f;
    for (int i = 0; i < 10; ++i) f.step(1.0);
    EXPECT_NE(f.z[0], 0.0);
    f.clear();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(f.step(i == 0 ? 1.0 : 0.0), fresh.step(i == 0 ? 1.0 : 0.0));
}

// ---------------------------------------------------------------- Bilinear

TEST(Bilinear, FirstOrderFormula) {
    struct Case { double n0, n1, d0, d1, r; };
    const Case cases[] = {
        {1.0, 0.0, 1.0, 1.0 / (2.0 * kPi * 170.0), 96000.0},  // low-pass
        {0.0, 0.0088, 1.0, 0.0088, 48000.0},                  // high-pass
        {10.0, 0.05, 1.0, 0.0095, 44100.0},                   // shelf
        {2.0, -3.0, 0.5, 4.0, 8000.0},                        // arbitrary
    };
    for (const Case& c : cases) {
        const double k = 2.0 * c.r;
        const double an[2] = {c.n0, c.n1}, ad[2] = {c.d0, c.d1};
        double b[2] = {}, a[2] = {};
        aor::bilinear(an, ad, 1, c.r, b, a);
        const double den = c.d0 + c.d1 * k;
        EXPECT_DOUBLE_EQ(b[0], (c.n0 + c.n1 * k) / den);
        EXPECT_DOUBLE_EQ(b[1], (c.n0 - c.n1 * k) / den);
        EXPECT_EQ(a[0], 1.0);
        EXPECT_DOUBLE_EQ(a[1], (c.d0 - c.d1 * k) / den);
    }
}

TEST(Bilinear, EveryOrderMapsFrequencyByTangentWarp) {
    // H_d(e^jw) = H_a(j K tan(w/2)) exactly, K = 2 r.
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(0.5, 2.0);
    const double r = 48000.0;
    for (int order = 0; order <= aor::kBilinearMaxOrder; ++order) {
        double an[5] = {}, ad[5] = {};
        const double scale = 1.0 / (2.0 * kPi * 1000.0);  // corners near 1 kHz
        double p = 1.0;
        for (int i = 0; i <= order; ++i, p *= scale) {
            an[i] = u(rng) * p;
            ad[i] = u(rng) * p;
        }
        z60::Iir f;
        f.n = order;
        aor::bilinear(an, ad, order, r, f.b, f.a);
        EXPECT_EQ(f.a[0], 1.0);
        for (double w : {0.01, 0.1, 0.5, 1.0, 2.0, 3.0}) {
            const cd s(0.0, 2.0 * r * std::tan(w / 2.0));
            cd num = 0.0, den = 0.0, sp = 1.0;
            for (int i = 0; i <= order; ++i, sp *= s) {
                num += an[i] * sp;
                den += ad[i] * sp;
            }
            const cd want = num / den;
            const cd got = order == 0 ? cd(f.b[0]) : response(f, w);
            EXPECT_LT(std::abs(got - want), 1e-9 * std::abs(want)) << "order " << order << " w " << w;
        }
    }
}

TEST(Bilinear, OrderOutOfRangeWritesNothing) {
    const double an[6] = {1, 1, 1, 1, 1, 1}, ad[6] = {1, 1, 1, 1, 1, 1};
    double b[6] = {7, 7, 7, 7, 7, 7}, a[6] = {7, 7, 7, 7, 7, 7};
    aor::bilinear(an, ad, 5, 48000.0, b, a);
    aor::bilinear(an, ad, -1, 48000.0, b, a);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(b[i], 7.0);
        EXPECT_EQ(a[i], 7.0);
    }
}

// ---------------------------------------------------------------- sections

TEST(SpeakerSection, FlatPeakIsIdentity) {
    for (double r : {44100.0, 96000.0, 384000.0})
        for (double f0 : {30.0, 1000.0, 12000.0})
            for (double q : {0.3, 1.0, 6.0}) {
                const z60::Iir f = g12t::peakSection(f0, q, 0.0, r);
                EXPECT_EQ(f.n, 2);
                EXPECT_NEAR(f.b[0], 1.0, 1e-9) << r << " " << f0 << " " << q;
                EXPECT_NEAR(f.b[1], f.a[1], 1e-9) << r << " " << f0 << " " << q;
                EXPECT_NEAR(f.b[2], f.a[2], 1e-9) << r << " " << f0 << " " << q;
            }
}

// Each section of the cabinet equals its analog magnitude at DC and, when its
// pole lies below a fifth of the rate, at its pole frequency and at 0.4 of the
// rate; every section stays within 1 dB of its prototype up to 0.4 of the
// rate, the high peaks at low rates (12.3 kHz beyond the Nyquist frequency of
// 22.05 and 24 kHz) included.
TEST(SpeakerSection, MatchesPrototypeAtDcPoleAndTopOfBand) {
    const g12t::Params p;
    for (double r : {22050.0, 24000.0, 44100.0, 48000.0, 96000.0, 384000.0}) {
        struct Probe { z60::Iir f; double f0; std::function<cd(double)> analog; };
        std::vector<Probe> probes;
        probes.push_back({g12t::lowpassSection(p.fLp1, p.qLp1, r), p.fLp1,
                          [&](double w) { return g12t::lowpassResponse(w, p.qLp1); }});
        probes.push_back({g12t::lowpassSection(p.fLp2, p.qLp2, r), p.fLp2,
                          [&](double w) { return g12t::lowpassResponse(w, p.qLp2); }});
        for (const g12t::Peak& pk : p.peak)
            probes.push_back({g12t::peakSection(pk.f, pk.q, pk.gainDb, r), pk.f,
                              [pk](double w) { return g12t::peakResponse(w, pk.q, pk.gainDb); }});
        for (const Probe& pr : probes) {
            SCOPED_TRACE("f0 " + std::to_string(pr.f0) + " r " + std::to_string(r));
            std::vector<double> exact = {0.0};
            if (pr.f0 < 0.2 * r) {
                exact.push_back(pr.f0);
                exact.push_back(0.4 * r);
            }
            for (double f : exact) {
                const double got = std::abs(response(pr.f, 2.0 * kPi * f / r));
                const double want = std::abs(pr.analog(f / pr.f0));
                EXPECT_NEAR(got, want, 1e-7 * want) << "at " << f << " Hz";
            }
            for (double f = 10.0; f <= 0.4 * r; f *= 1.01) {
                const double got = std::abs(response(pr.f, 2.0 * kPi * f / r));
                EXPECT_NEAR(db(got), db(std::abs(pr.analog(f / pr.f0))), 1.0) << "at " << f << " Hz";
            }
        }
    }
}

// A deep, broad cut asks for less at its centre than a second-order section
// can give once DC and Nyquist are fixed (W^2 + B2 < 0). The section then
// takes b0 = b2 = W/2: finite, still exact at DC and Nyquist, and as close to
// the centre as it can get.
TEST(SpeakerSection, UnreachableCentreKeepsDcAndNyquist) {
    struct Case { double f0, q, gainDb, r; };
    const Case cases[] = {{5000.0, 1.0, -40.0, 48000.0}, {5000.0, 5.0, -60.0, 48000.0},
                          {1000.0, 1.0, -60.0, 48000.0}};
    for (const Case& c : cases) {
        const double m0 = 1.0, mn = std::norm(g12t::peakResponse(c.r / (2.0 * c.f0), c.q, c.gainDb));
        const double m1 = std::norm(g12t::peakResponse(1.0, c.q, c.gainDb));
        const double a = std::pow(10.0, c.gainDb / 40.0);
        const z60::Iir f = g12t::matchedSection(c.f0, 1.0 / (2.0 * a * c.q), c.r, m0, mn, m1);

        // The premise: the requested centre magnitude is out of reach.
        const double w0 = 2.0 * kPi * c.f0 / c.r;
        const double ca0 = std::pow(1.0 + f.a[1] + f.a[2], 2), ca1 = std::pow(1.0 - f.a[1] + f.a[2], 2);
        const double phi1 = std::pow(std::sin(w0 / 2.0), 2), phi0 = 1.0 - phi1, phi2 = 4.0 * phi0 * phi1;
        const double cb2 = ((ca0 * phi0 + ca1 * phi1 - 4.0 * f.a[2] * phi2) * m1 - ca0 * m0 * phi0 -
                            ca1 * mn * phi1) / phi2;
        const double w = 0.5 * (std::sqrt(ca0 * m0) + std::sqrt(ca1 * mn));
        ASSERT_LT(w * w + cb2, 0.0) << "case f0 " << c.f0;

        for (double v : f.b) EXPECT_TRUE(std::isfinite(v));
        EXPECT_NEAR(f.b[0], w / 2.0, 1e-12 * w);
        EXPECT_NEAR(f.b[2], w / 2.0, 1e-12 * w);
        EXPECT_NEAR(std::abs(response(f, 0.0)), std::sqrt(m0), 1e-9);
        EXPECT_NEAR(std::abs(response(f, kPi)), std::sqrt(mn), 1e-9 * std::sqrt(mn) + 1e-15);
        // The centre is cut, if not as deeply as asked.
        EXPECT_LT(std::abs(response(f, w0)), 1.0);
    }
}

// ---------------------------------------------------------------- analog prototype

TEST(SpeakerAcoustic, SilentAtDc) {
    EXPECT_EQ(g12t::acoustic(0.0, g12t::Params{}), cd(0.0, 0.0));
}

TEST(SpeakerAcoustic, DriverTendsToOneAboveResonance) {
    const g12t::DriverPoly d = g12t::driverPoly(g12t::Params{});
    const cd s(0.0, 2.0 * kPi * 1e6);
    const cd h = d.num[3] * s * s * s / (((d.den[3] * s + d.den[2]) * s + d.den[1]) * s + d.den[0]);
    EXPECT_NEAR(std::abs(h), 1.0, 1e-3);
    // Three zeros at DC: -60 dB per decade far below resonance.
    const cd s1(0.0, 2.0 * kPi * 0.1), s2(0.0, 2.0 * kPi * 1.0);
    auto mag = [&](cd x) {
        return std::abs(d.num[3] * x * x * x / (((d.den[3] * x + d.den[2]) * x + d.den[1]) * x + d.den[0]));
    };
    EXPECT_NEAR(db(mag(s2)) - db(mag(s1)), 60.0, 0.1);
}

// ---------------------------------------------------------------- digital cabinet

TEST(SpeakerDesign, RearDelay) {
    struct Case { double r, dRear, delay; int whole; };
    const Case cases[] = {
        {96000.0, 0.6, 78.05, 78},
        {48000.0, 0.6, 39.03, 39},
        {96000.0, 0.1, 0.0, 0},  // path shorter than the low-pass's own delay
    };
    for (const Case& c : cases) {
        g12t::Params p;
        p.dRear = c.dRear;
        g12t::Speaker s;
        s.design(c.r, p);
        EXPECT_EQ(s.rearDelay, c.whole) << c.r << " " << c.dRear;
        EXPECT_NEAR(s.rearDelay + s.rearFrac, c.delay, 0.005) << c.r << " " << c.dRear;
        EXPECT_GE(s.rearFrac, 0.0);
        EXPECT_LT(s.rearFrac, 1.0);
        EXPECT_EQ(s.rearLine.size(), static_cast<size_t>(c.whole) + 2);
        EXPECT_EQ(s.rearPos, 0);
        if (c.delay == 0.0) {
            EXPECT_EQ(s.rearFrac, 0.0);
        }
    }
    EXPECT_NEAR(g12t::rearTau(g12t::Params{}), 0.000813, 5e-7);
}

TEST(SpeakerDesign, SectionOrders) {
    g12t::Speaker s;
    s.design(96000.0, g12t::Params{});
    EXPECT_EQ(s.driver.n, 3);
    EXPECT_EQ(s.lp1.n, 2);
    EXPECT_EQ(s.lp2.n, 2);
    for (const z60::Iir& pk : s.peaks) EXPECT_EQ(pk.n, 2);
    EXPECT_EQ(s.rear.n, 1);
}

// The speaker path is as loud at 1 kHz as cSeries into rLoad.
TEST(SpeakerDesign, LevelMatchedAt1k) {
    const g12t::Params p;
    for (double r : {48000.0, 96000.0}) {
        g12t::Speaker s;
        s.design(r, p);
        const double measured = std::abs(measuredGain(s, 1000.0, r));
        EXPECT_NEAR(db(measured), db(referenceAt1k(p)), 0.01) << "rate " << r;
    }
}

// The digital cabinet follows the analog prototype (levelled the same way)
// within 1 dB up to 0.4 of the circuit rate at every rate from 22.05 kHz up,
// and closely in the audio band at the usual circuit rates: within 0.01 dB
// up to 1 kHz, 0.25 dB up to 10 kHz, 0.5 dB up to 16 kHz at 96 kHz.
TEST(SpeakerDesign, FollowsAnalogPrototype) {
    const g12t::Params p;
    const double norm = referenceAt1k(p) / std::abs(g12t::acoustic(1000.0, p));
    struct Band { double r, lo, hi, tolDb; };
    std::vector<Band> bands = {{96000.0, 20.0, 1000.0, 0.01},
                               {96000.0, 1000.0, 10000.0, 0.25},
                               {96000.0, 10000.0, 16000.0, 0.5},
                               {192000.0, 20.0, 16000.0, 0.1}};
    for (double r : {22050.0, 24000.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0,
                     384000.0, 768000.0})
        bands.push_back({r, 20.0, 0.4 * r, 1.0});
    for (const Band& b : bands) {
        g12t::Speaker s;
        s.design(b.r, p);
        double worst = 0.0;
        for (double f = b.lo; f <= b.hi; f *= 1.005) {
            const double err = db(std::abs(speakerResponse(s, f, b.r))) -
                               db(std::abs(g12t::acoustic(f, p)) * norm);
            worst = std::max(worst, std::fabs(err));
            EXPECT_LT(std::fabs(err), b.tolDb) << "f " << f << " rate " << b.r;
        }
        if (b.tolDb == 1.0) std::printf("[speaker] rate %.0f: within %.2f dB up to %.0f Hz\n", b.r, worst, b.hi);
    }
}

// The per-sample processing realises the designed sections and the rear
// wave's interpolated delay: a steady cosine comes out with the designed
// complex gain, phase included.
TEST(SpeakerStep, SteadyToneHasDesignedGainAndPhase) {
    g12t::Params shortRear;
    shortRear.dRear = 0.1;  // no delay: the rear wave is read as it is written
    struct Case { double r; g12t::Params p; };
    const Case cases[] = {{96000.0, g12t::Params{}}, {48000.0, g12t::Params{}}, {96000.0, shortRear}};
    for (const Case& c : cases) {
        g12t::Speaker s;
        s.design(c.r, c.p);
        for (double f : {100.0, 250.0, 1000.0, 3000.0, 6000.0}) {
            const cd want = speakerResponse(s, f, c.r);
            const cd got = measuredGain(s, f, c.r);
            EXPECT_LT(std::abs(got - want), 1e-6 * std::abs(want))
                << "f " << f << " rate " << c.r << " dRear " << c.p.dRear << " got " << got << " want " << want;
        }
    }
}

TEST(SpeakerStep, ClearAndRedesignForgetHistory) {
    g12t::Speaker fresh;
    fresh.design(96000.0, g12t::Params{});
    g12t::Speaker used = fresh;
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> u(-10.0, 10.0);
    for (int i = 0; i < 1000; ++i) used.step(u(rng));
    g12t::Speaker redesigned = used;
    used.clear();
    redesigned.design(96000.0, g12t::Params{});
    for (int i = 0; i < 500; ++i) {
        const double x = i == 0 ? 1.0 : 0.0;
        const double want = fresh.step(x);
        ASSERT_EQ(used.step(x), want) << "sample " << i;
        ASSERT_EQ(redesigned.step(x), want) << "sample " << i;
    }
}

TEST(SpeakerStep, UndesignedIsSilent) {
    g12t::Speaker s;
    for (double x : {1.0, -3.0, 0.5}) EXPECT_EQ(s.step(x), 0.0);
}

// Low rates and the highest circuit rate (192 kHz x 4) both give a decaying
// impulse response; the third-order driver section has its poles close to
// z = 1 there.
TEST(SpeakerStep, ImpulseResponseDecays) {
    for (double r : {44100.0, 768000.0}) {
        g12t::Speaker s;
        s.design(r, g12t::Params{});
        double head = 0.0, tail = 0.0;
        const int n = static_cast<int>(r);  // one second
        for (int i = 0; i < n; ++i) {
            const double y = s.step(i == 0 ? 1.0 : 0.0);
            ASSERT_TRUE(std::isfinite(y)) << "rate " << r << " sample " << i;
            if (i < n / 10) head += y * y;
            if (i >= n - n / 10) tail += y * y;
        }
        EXPECT_GT(head, 0.0);
        EXPECT_LT(tail, 1e-12 * head) << "rate " << r;
    }
}

}  // namespace
