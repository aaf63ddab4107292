// The editor's frequency-response curves: the grid and the normalisation,
// which parameters move which curve, the plot job that computes them away
// from the editor's thread, and the circuit's agreement with ngspice's .ac
// analysis.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "amp/build.h"
#include "amp/response.h"
#include "amp/setting_map.h"
#include "plugin/curves.h"
#include "plugin/new_amp.h"
#include "plugin/plot_job.h"
#include "plugin/plugin.h"
#include "deadline.h"
#include "plugin_fixture.h"
#include "spice_deck.h"

namespace {

using namespace z60test;

using Params = std::array<double, N_PARAMS>;

// Grid point nearest 1 kHz.
int nearest1k() {
    int best = 0;
    for (int i = 1; i < z60::RESPONSE_POINTS; ++i)
        if (std::abs(std::log(z60::responseFrequency(i) / 1000)) <
            std::abs(std::log(z60::responseFrequency(best) / 1000)))
            best = i;
    return best;
}

double maxDiff(const std::vector<double>& a, const std::vector<double>& b) {
    EXPECT_EQ(a.size(), b.size());
    double d = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) d = std::max(d, std::abs(a[i] - b[i]));
    return d;
}

struct CurvePair {
    std::vector<double> current, reference;
};

// Curves from settled plot amplifiers shared by the suite (one per
// oversampling factor, at 48 kHz), for parameter values taken from a real
// plug-in instance (so the defaults are the plug-in's own).
class Curves : public PluginTest {
protected:
    static void TearDownTestSuite() {
        for (z60::Amp*& a : amps) {
            delete a;
            a = nullptr;
        }
    }

    Params defaults() const {
        Params p{};
        for (int i = 0; i < N_PARAMS; ++i) p[i] = value(i);
        return p;
    }
    // The plot amplifier for the factor the values ask for.
    static z60::Amp& ampFor(const Params& p) {
        const int f = z60::oversamplingOf(p.data());
        z60::Amp*& a = amps[f == 1 ? 0 : f == 2 ? 1 : 2];
        if (!a) a = newAmp(48000, f, nullptr);
        return *a;
    }
    static CurvePair curvesOf(const Params& p) {
        CurvePair c;
        z60::responseCurves(ampFor(p), p.data(), c.current, c.reference);
        return c;
    }

    static z60::Amp* amps[3];
};

z60::Amp* Curves::amps[3] = {};

TEST_F(Curves, GridRunsLogarithmicallyFrom20HzTo20kHz) {
    EXPECT_NEAR(z60::responseFrequency(0), 20, 1e-9);
    EXPECT_NEAR(z60::responseFrequency(z60::RESPONSE_POINTS - 1), 20000, 1e-6);
    const double step = z60::responseFrequency(1) / z60::responseFrequency(0);
    for (int i = 1; i < z60::RESPONSE_POINTS; ++i)
        EXPECT_NEAR(z60::responseFrequency(i) / z60::responseFrequency(i - 1), step, 1e-12);
    EXPECT_NEAR(z60::responseFrequency(nearest1k()), 1000, 30);
}

TEST_F(Curves, EveryCurveHas120FiniteEntriesNearZeroAt1kHz) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, double>> set;
    };
    const Case cases[] = {
        {"default", {}},
        {"channel B, gain 10", {{P_CHANNEL, 1}, {P_B_GAIN, 10}}},
        {"EQ boost at 1 kHz", {{P_EQ_LEVEL, 5}, {P_EQ_FREQUENCY, 7}}},
        {"EQ cut", {{P_EQ_LEVEL, -5}}},
        {"bright, volume 2", {{P_A_BRIGHT, 1}, {P_A_VOLUME, 2}}},
        {"speaker", {{P_SPEAKER, 1}}},
    };
    const int k = nearest1k();
    for (const Case& c : cases) {
        Params p = defaults();
        for (auto [id, v] : c.set) p[id] = v;
        const CurvePair r = curvesOf(p);
        for (const auto* curve : {&r.current, &r.reference}) {
            ASSERT_EQ(curve->size(), static_cast<size_t>(z60::RESPONSE_POINTS)) << c.name;
            EXPECT_NEAR((*curve)[k], 0, 0.3) << c.name;
            for (double x : *curve) EXPECT_TRUE(std::isfinite(x)) << c.name;
        }
    }
}

TEST_F(Curves, ReferenceEqualsCurrentAtTheReferenceSetting) {
    // Knobs at mid travel, EQ level 0, channel A, no pulls; the reference
    // follows the input jack and the pot law, so those may vary.
    struct Case {
        const char* name;
        std::vector<std::pair<int, double>> set;
    };
    const Case cases[] = {
        {"defaults", {}},
        {"low jack", {{P_INPUT_JACK, 1}}},
        {"linear taper", {{P_POT_TAPER, 2}}},
        {"speaker", {{P_SPEAKER, 1}}},
    };
    for (const Case& c : cases) {
        Params p = defaults();
        for (auto [id, v] : c.set) p[id] = v;
        const CurvePair r = curvesOf(p);
        EXPECT_LT(maxDiff(r.current, r.reference), 1e-9) << c.name;
    }
}

TEST_F(Curves, ReferenceIgnoresKnobsChannelAndPullsButFollowsTheJack) {
    const CurvePair base = curvesOf(defaults());
    Params moved = defaults();
    moved[P_CHANNEL] = 1;
    moved[P_B_GAIN] = 9;
    moved[P_B_BRIGHT] = 1;
    moved[P_EQ_LEVEL] = 4;
    moved[P_REVERB] = 6;
    const CurvePair m = curvesOf(moved);
    EXPECT_LT(maxDiff(m.reference, base.reference), 1e-9);
    EXPECT_GT(maxDiff(m.current, base.current), 1);

    Params low = defaults();
    low[P_INPUT_JACK] = 1;
    EXPECT_GT(maxDiff(curvesOf(low).reference, base.reference), 0.01);
}

TEST_F(Curves, SpeakerOptionChangesBothCurves) {
    Params p = defaults();
    p[P_A_BRIGHT] = 1;
    const CurvePair off = curvesOf(p);
    p[P_SPEAKER] = 1;
    const CurvePair on = curvesOf(p);
    EXPECT_GT(maxDiff(off.current, on.current), 3);
    EXPECT_GT(maxDiff(off.reference, on.reference), 3);
}

TEST_F(Curves, PlaybackOnlyParametersLeaveTheCurvesAlone) {
    Params base = defaults();
    base[P_CHANNEL] = 1;  // a current curve unlike the reference
    base[P_B_GAIN] = 7;
    const CurvePair ref = curvesOf(base);
    struct Case {
        const char* name;
        int id;
        double value;
    };
    const Case cases[] = {
        {"power amp off (no clipping)", P_POWER_AMP, 0},
        {"output level", P_OUTPUT_LEVEL, -20},
        {"instrument level", P_INSTRUMENT_LEVEL, 1000},
        {"tank nonlinearity 10", P_TANK_NONLIN, 10},
        {"tank linear", P_TANK_NONLIN, 0},
        {"input reference", P_INPUT_REF, 1},
    };
    for (const Case& c : cases) {
        Params p = base;
        p[c.id] = c.value;
        const CurvePair r = curvesOf(p);
        // Exactly the same numbers, as the editor does not even ask for new curves.
        EXPECT_EQ(r.current, ref.current) << c.name;
        EXPECT_EQ(r.reference, ref.reference) << c.name;
    }
}

TEST_F(Curves, OversamplingShapesOnlyTheTopOfTheBand) {
    // Its filters and the circuit's rate leave the low and middle band alone
    // but decide how the top octave falls.
    auto at = [](double f) {
        int best = 0;
        for (int i = 1; i < z60::RESPONSE_POINTS; ++i)
            if (std::abs(z60::responseFrequency(i) - f) <
                std::abs(z60::responseFrequency(best) - f))
                best = i;
        return best;
    };
    Params p = defaults();
    p[P_OVERSAMPLING] = 0;
    const CurvePair x1 = curvesOf(p);
    p[P_OVERSAMPLING] = 1;
    const CurvePair x2 = curvesOf(p);
    p[P_OVERSAMPLING] = 2;
    const CurvePair x4 = curvesOf(p);
    for (int i = 0; i <= at(2000); ++i) {
        EXPECT_NEAR(x1.current[i], x4.current[i], 0.05) << z60::responseFrequency(i) << " Hz";
        EXPECT_NEAR(x2.current[i], x4.current[i], 0.05) << z60::responseFrequency(i) << " Hz";
    }
    // At 1x the circuit's own warping pulls 18 kHz down by decibels; the
    // lower the factor, the more of the top octave is lost.
    const int k18 = at(18000);
    EXPECT_LT(x1.current[k18], x4.current[k18] - 3);
    for (int k : {k18, z60::RESPONSE_POINTS - 1}) {
        EXPECT_LT(x1.current[k], x2.current[k]);
        EXPECT_LT(x2.current[k], x4.current[k]);
    }
    EXPECT_EQ(x1.reference[k18], x1.current[k18]);  // the reference is heard the same way
}

TEST_F(Curves, DigitalFiltersMatchTheirPrototypesAtTheWarpedFrequency) {
    // The power stage and the output capacitor run as bilinear transforms:
    // their response at f equals the analog one at the warped frequency.
    Params p = defaults();
    for (double os : {0.0, 2.0}) {
        p[P_OVERSAMPLING] = os;
        const z60::Amp& a = ampFor(p);
        const double r = a.core.sr;
        for (double f : {20.0, 1000.0, 9000.0, 18000.0}) {
            const double w = z60::warpedFrequency(f, r);
            const auto pa = z60::sectionResponse(a.paFilter, f, r);
            const auto hp = z60::sectionResponse(a.hpFilter, f, r);
            EXPECT_LT(std::abs(pa / z60::powerAmpResponse(a.parts, w) - 1.0), 1e-9) << f;
            EXPECT_LT(std::abs(hp / z60::outputCapResponse(a.parts, w) - 1.0), 1e-9) << f;
        }
        // The oversampling filter passes the band and stops its image.
        EXPECT_NEAR(z60::oversamplingGain(a, 1000), 1, 1e-3);
        if (os > 0) {
            EXPECT_LT(z60::oversamplingGain(a, 0.6 * a.sampleRate), 1e-6);
        }
    }
}

TEST_F(Curves, ReverbKnobChangesTheCurrentCurveOnly) {
    const CurvePair dry = curvesOf(defaults());
    Params p = defaults();
    p[P_REVERB] = 10;
    const CurvePair wet = curvesOf(p);
    // Only the pot's loading of the mix reaches the curve: small, but far above rounding.
    EXPECT_GT(maxDiff(dry.current, wet.current), 1e-3);
    EXPECT_LT(maxDiff(dry.reference, wet.reference), 1e-9);
}

TEST(CurvesDb, FloorsKeepEveryEntryFinite) {
    std::vector<double> out;
    z60::responseDb([](double) { return 0.0; }, out);
    ASSERT_EQ(out.size(), static_cast<size_t>(z60::RESPONSE_POINTS));
    for (double x : out) EXPECT_EQ(x, -240);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    z60::responseDb([nan](double f) { return f == 1000 ? 1.0 : nan; }, out);
    for (double x : out) EXPECT_EQ(x, -240);
    z60::responseDb([nan](double f) { return f == 1000 ? nan : 1.0; }, out);
    for (double x : out) EXPECT_TRUE(std::isfinite(x));

    // An ordinary response: 20 dB per decade above 20 Hz, 0 dB at 1 kHz.
    z60::responseDb([](double f) { return f; }, out);
    EXPECT_NEAR(out.front(), 20 * std::log10(0.02), 1e-9);
    EXPECT_NEAR(out.back(), 20 * std::log10(20.0), 1e-9);
}

// The plot job in a plug-in instance: the editor's thread posts the
// parameter values and takes finished curves; the job computes them.
class CurvesPlotJob : public PluginTest {
protected:
    Plugin& rec() const { return *static_cast<Plugin*>(plugin()->plugin_data); }

    // Waits until no plot job runs (up to the tests' overall deadline).
    void waitForJob() {
        waitUntil([&] { return !rec().plot.busy.load(); }, WAIT_SECONDS, 10);
        ASSERT_FALSE(rec().plot.busy.load()) << "the plot job did not end";
    }
};

TEST_F(CurvesPlotJob, ThreadedRequestsReturnAtOnceAndFinishedCurvesArePickedUpLater) {
    ASSERT_TRUE(inst.activate(48000, 1, 512));
    std::vector<double> cur{1, 2}, ref{3};
    curves(&rec(), cur, ref);
    EXPECT_TRUE(cur.empty());
    EXPECT_TRUE(ref.empty());
    waitForJob();
    EXPECT_TRUE(rec().plot.fresh.exchange(false));

    curves(&rec(), cur, ref);
    ASSERT_EQ(cur.size(), static_cast<size_t>(CURVE_POINTS));
    ASSERT_EQ(ref.size(), static_cast<size_t>(CURVE_POINTS));
    EXPECT_LT(maxDiff(cur, ref), 1e-9);  // the defaults are the reference setting
    EXPECT_FALSE(rec().plot.busy.load());  // the same values ask for nothing new

    // A change is handed to the job; the request comes back at once with
    // the curves there are, and the new ones follow.
    const std::vector<double> before = cur;
    setByHost(P_CHANNEL, 1);
    curves(&rec(), cur, ref);
    EXPECT_EQ(cur, before);
    waitForJob();
    EXPECT_TRUE(rec().plot.fresh.exchange(false));
    curves(&rec(), cur, ref);
    ASSERT_EQ(cur.size(), static_cast<size_t>(CURVE_POINTS));
    EXPECT_GT(maxDiff(cur, ref), 1);
}

TEST_F(CurvesPlotJob, ThreadedOnlyParametersThatShapeTheCurvesStartTheJob) {
    ASSERT_TRUE(inst.activate(48000, 1, 512));
    std::vector<double> cur, ref;
    curves(&rec(), cur, ref);
    waitForJob();
    rec().plot.fresh.store(false);
    struct Case {
        int id;
        double value;
        bool computes;
    };
    const Case cases[] = {
        {P_TANK_NONLIN, 0, false},
        {P_INPUT_REF, 1, false},
        {P_OUTPUT_LEVEL, -6, false},
        {P_POWER_AMP, 0, false},
        {P_INSTRUMENT_LEVEL, 800, false},
        {P_EQ_LEVEL, 3, true},
        {P_OVERSAMPLING, 0, true},
        {P_SPEAKER, 1, true},
    };
    for (const Case& c : cases) {
        setByHost(c.id, c.value);
        curves(&rec(), cur, ref);
        waitForJob();
        EXPECT_EQ(rec().plot.fresh.exchange(false), c.computes) << "parameter " << c.id;
        EXPECT_EQ(cur.size(), static_cast<size_t>(CURVE_POINTS)) << "parameter " << c.id;
    }
}

TEST_F(CurvesPlotJob, ThreadedCurvesForAnEarlierRateAreNotShownAfterReactivation) {
    ASSERT_TRUE(inst.activate(44100, 1, 512));
    std::vector<double> cur, ref;
    curves(&rec(), cur, ref);  // starts the job for 44100 Hz
    waitForJob();
    curves(&rec(), cur, ref);
    ASSERT_EQ(cur.size(), static_cast<size_t>(CURVE_POINTS));
    const std::vector<double> at44 = cur;
    inst.deactivate();
    ASSERT_TRUE(inst.activate(48000, 1, 512));

    curves(&rec(), cur, ref);  // the 44100 Hz curves are refused; the job runs for 48000 Hz
    EXPECT_TRUE(cur.empty());
    EXPECT_TRUE(ref.empty());
    waitForJob();
    curves(&rec(), cur, ref);
    ASSERT_EQ(cur.size(), static_cast<size_t>(CURVE_POINTS));
    ASSERT_NE(rec().plot.amp, nullptr);
    EXPECT_EQ(rec().plot.amp->sampleRate, 48000);
    EXPECT_GT(maxDiff(cur, at44), 0.01);  // the top octave is heard differently
}

TEST_F(CurvesPlotJob, ThreadedDestroyingTheInstanceStopsARunningJob) {
    // A rate no other test uses, so the job has a real build to abort.
    ASSERT_TRUE(inst.activate(22050, 1, 512));
    std::vector<double> cur, ref;
    curves(&rec(), cur, ref);
    EXPECT_TRUE(rec().plot.busy.load() || rec().plot.fresh.load());
    inst.destroy();  // sets the abort flag and joins the job
}

// The analog circuit behind the curves against ngspice: the same netlist,
// linearised by ngspice at its own operating point, with the power amp and
// the output capacitor applied analytically to both node-g responses.
class CurvesAgainstNgspice : public Curves {
protected:
    void SetUp() override {
        if (!haveNgspice()) GTEST_SKIP() << "/usr/bin/ngspice is not installed";
        Curves::SetUp();
    }
};

TEST_F(CurvesAgainstNgspice, CircuitMatchesTheAcAnalysisWithinATenthOfADecibel) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, double>> set;
    };
    const Case cases[] = {
        {"default", {}},
        {"channel B", {{P_CHANNEL, 1}}},
        {"EQ level -5", {{P_EQ_LEVEL, -5}}},
        {"EQ level +5", {{P_EQ_LEVEL, 5}}},
        {"A pull bright", {{P_A_BRIGHT, 1}}},
        {"B gain 9, pull bright", {{P_CHANNEL, 1}, {P_B_GAIN, 9}, {P_B_BRIGHT, 1}}},
    };
    std::vector<double> freqs;
    for (int i = 0; i < z60::RESPONSE_POINTS; ++i) freqs.push_back(z60::responseFrequency(i));
    freqs.push_back(1000);
    for (const Case& c : cases) {
        Params p = defaults();
        for (auto [id, v] : c.set) p[id] = v;
        z60::Amp& amp = ampFor(p);
        const z60::Core* core = &amp.core;
        amp.core.apply(z60::curveSetting(p.data()));
        const z60::Linearised lin = z60::linearise(*core);
        auto ours = [&](double f) {
            return std::abs(z60::circuitResponse(*core, lin, f) *
                            z60::powerAmpResponse(core->parts, f) *
                            z60::outputCapResponse(core->parts, f));
        };

        std::vector<SpiceIn> in(4);
        in[z60::IN_INSTRUMENT].ac = 1;
        in[z60::IN_SUPPLY].dc = core->parts.vSupply;
        const SpiceAc ac = spiceAcAt(core->built, in, freqs, "g");
        ASSERT_TRUE(ac.ok) << c.name << "\n" << ac.log;
        auto mag = [&](size_t k) {
            return std::abs(ac.h[k] * z60::powerAmpResponse(core->parts, ac.f[k]) *
                            z60::outputCapResponse(core->parts, ac.f[k]));
        };
        const double at1k = mag(freqs.size() - 1), ours1k = ours(1000);
        double worst = 0, at = 0;
        for (int i = 0; i < z60::RESPONSE_POINTS; ++i) {
            const double d =
                20 * std::log10(ours(freqs[i]) / ours1k) - 20 * std::log10(mag(i) / at1k);
            if (std::abs(d) > std::abs(worst)) worst = d, at = freqs[i];
        }
        std::printf("[ngspice] curve \"%s\": worst %+.2e dB at %.0f Hz\n", c.name, worst, at);
        EXPECT_LT(std::abs(worst), 0.1) << c.name << " at " << at << " Hz";
    }
}

}  // namespace
