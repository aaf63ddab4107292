// Audio processing through the real entry point: latency, buffer kinds,
// switch fades, oversampling hand-over, dual mono, input reference, idling.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

#include "alloc_counter.h"
#include "deadline.h"
#include "plugin/gui_queue.h"
#include "plugin/plugin.h"
#include "plugin_fixture.h"

using namespace z60test;

namespace {

constexpr double PI = std::numbers::pi;

struct Process : PluginTest {
    static constexpr uint32_t BLOCK = 512;
    double rate = 48000;
    long pos = 0;  // samples rendered so far, for continuous test signals

    // A second instance of the plug-in at 1x and the given rate, to compare with.
    void makeTwin(z60host::Instance& twin, double r = 48000) {
        std::string err;
        ASSERT_TRUE(twin.create(library(), nullptr, &err)) << err;
        z60host::EventList os;
        os.pushParam(0, P_OVERSAMPLING, 0);
        twin.ext<clap_plugin_params>(CLAP_EXT_PARAMS)->flush(twin.plugin(), os.input(), nullptr);
        ASSERT_TRUE(twin.activate(r, 1, BLOCK));
    }

    // The instance record, for looking at what the host cannot see.
    const Plugin& rec() const { return *static_cast<const Plugin*>(plugin()->plugin_data); }

    void activate(double os, double r = 48000) {
        rate = r;
        setByHost(P_OVERSAMPLING, os);
        ASSERT_TRUE(inst.activate(r, 1, BLOCK));
        ASSERT_TRUE(plugin()->start_processing(plugin()));
    }

    // One block of a 220 Hz sine at amplitude a (both channels alike unless
    // right differs), with optional events.
    std::vector<float> run(z60host::AudioBlock& b, double a = 0.5, const z60host::EventList* ev = nullptr,
                           double rightAmp = -1, uint32_t n = BLOCK) {
        for (uint32_t i = 0; i < n; ++i) {
            const double t = (pos + i) / rate;
            const double l = a * std::sin(2 * PI * 220 * t);
            const double r = rightAmp < 0 ? l : rightAmp * std::sin(2 * PI * 330 * t);
            for (size_t c = 0; c < b.in32.size(); ++c) b.in32[c][i] = static_cast<float>(c ? r : l);
            for (size_t c = 0; c < b.in64.size(); ++c) b.in64[c][i] = c ? r : l;
        }
        pos += n;
        // Sleep only while idle (the sleep tests cover when exactly).
        const clap_process_status status = b.run(inst, n, ev);
        EXPECT_EQ(status, rec().idle.load() ? status : CLAP_PROCESS_CONTINUE);
        EXPECT_TRUE(status == CLAP_PROCESS_CONTINUE || status == CLAP_PROCESS_SLEEP);
        inst.idle();
        std::vector<float> out(n);
        for (uint32_t i = 0; i < n; ++i) out[i] = b.is64() ? float(b.out64[0][i]) : b.out32[0][i];
        return out;
    }
};

TEST_F(Process, ImpulseArrivesThirtyOneSamplesLate) {
    activate(0);
    z60host::AudioBlock b(2, 2, BLOCK);
    b.in32[0][0] = b.in32[1][0] = 1.0f;
    b.run(inst, BLOCK);
    for (int i = 0; i < 31; ++i) ASSERT_EQ(b.out32[0][i], 0.0f) << i;
    EXPECT_NE(b.out32[0][31], 0.0f);
    EXPECT_EQ(b.out32[0], b.out32[1]);
}

// At 2x and 4x the oversampling filter delays the sound by the reported
// latency, as the 1x path's delay line does: a tone comes out at the same
// time at every factor.
TEST_F(Process, EveryOversamplingFactorHasTheSameDelay) {
    std::vector<std::vector<float>> outs;
    for (double os : {0.0, 1.0, 2.0}) {
        SCOPED_TRACE(os);
        if (!outs.empty()) {
            inst.destroy();
            std::string err;
            ASSERT_TRUE(inst.create(library(), nullptr, &err)) << err;
        }
        pos = 0;
        activate(os);
        z60host::AudioBlock b(1, 1, BLOCK);
        std::vector<float> out;
        for (int k = 0; k < 12; ++k) {
            const std::vector<float> o = run(b, 0.1);
            if (k >= 8) out.insert(out.end(), o.begin(), o.end());
        }
        outs.push_back(out);
    }
    // The lag (in samples) at which a factor's output best matches 1x.
    auto bestLag = [&](const std::vector<float>& x) {
        int best = 0;
        double least = HUGE_VAL;
        for (int lag = -3; lag <= 3; ++lag) {
            double e = 0;
            for (size_t i = 3; i + 3 < x.size(); ++i) e += std::pow(x[i + lag] - outs[0][i], 2);
            if (e < least) least = e, best = lag;
        }
        return best;
    };
    EXPECT_EQ(bestLag(outs[1]), 0) << "2x";
    EXPECT_EQ(bestLag(outs[2]), 0) << "4x";
}

TEST_F(Process, EveryBufferKindAndChannelCount) {
    activate(0);
    for (bool use64 : {false, true})
        for (uint32_t ci : {1u, 2u})
            for (uint32_t co : {1u, 2u}) {
                z60host::AudioBlock b(ci, co, BLOCK, use64);
                std::vector<float> out;
                for (int k = 0; k < 4; ++k) out = run(b, 0.5);
                double peak = 0;
                for (float v : out) {
                    ASSERT_TRUE(std::isfinite(v));
                    peak = std::max(peak, std::fabs(double(v)));
                }
                EXPECT_GT(peak, 1e-3) << ci << " in, " << co << " out, 64-bit " << use64;
                if (co == 2) {
                    for (uint32_t i = 0; i < BLOCK; ++i)
                        ASSERT_EQ(use64 ? b.out64[0][i] : b.out32[0][i],
                                  use64 ? b.out64[1][i] : b.out32[1][i]);
                }
            }
    z60host::AudioBlock empty(2, 2, 1);
    const int64_t before = rec().lastProcess;
    EXPECT_EQ(empty.run(inst, 0), CLAP_PROCESS_CONTINUE);
    EXPECT_GT(rec().lastProcess, before);
}

TEST_F(Process, PullSwitchFadesOutMutesAndFadesIn) {
    activate(0);
    z60host::Instance twinHost;
    makeTwin(twinHost);

    z60host::AudioBlock a(1, 1, BLOCK), b(1, 1, BLOCK);
    for (int k = 0; k < 8; ++k) {  // same history in both
        run(a);
        for (uint32_t i = 0; i < BLOCK; ++i) b.in32[0][i] = a.in32[0][i];
        b.run(twinHost, BLOCK);
    }
    z60host::EventList pull;
    pull.pushParam(0, P_A_BRIGHT, 1);
    const std::vector<float> out = run(a, 0.5, &pull);
    for (uint32_t i = 0; i < BLOCK; ++i) b.in32[0][i] = a.in32[0][i];
    b.run(twinHost, BLOCK);

    const int len = 144;  // 3 ms at 48 kHz
    for (int i = 0; i < len; ++i) {
        const double w = 0.5 - 0.5 * std::cos(PI * i / len);
        ASSERT_NEAR(out[i], (1 - w) * b.out32[0][i], 1e-6) << i;
    }
    int zeros = 0;
    while (len + zeros < static_cast<int>(BLOCK) && out[len + zeros] == 0.0f) ++zeros;
    EXPECT_EQ(zeros, 32);
    // Then the 4 ms raised-cosine fade-in of the new circuit.
    double peak = 0;
    for (uint32_t i = len + 32 + 192; i < BLOCK; ++i) peak = std::max(peak, std::fabs(double(out[i])));
    EXPECT_GT(peak, 1e-3);
}

// The silence between a switch change's fade-out and its fade-in lasts the
// same time at a low and a high rate.
TEST_F(Process, SwitchSilenceLastsTheSameTimeAtEveryRate) {
    std::vector<double> seconds;
    for (double r : {16000.0, 192000.0}) {
        SCOPED_TRACE(r);
        if (!seconds.empty()) {
            inst.destroy();
            std::string err;
            ASSERT_TRUE(inst.create(library(), nullptr, &err)) << err;
        }
        activate(0, r);
        z60host::AudioBlock b(1, 1, BLOCK);
        for (int k = 0; k < 4; ++k) run(b);
        z60host::EventList pull;
        pull.pushParam(0, P_A_BRIGHT, 1);
        std::vector<float> out = run(b, 0.5, &pull);
        for (int k = 0; k < 3; ++k) {
            const std::vector<float> more = run(b);
            out.insert(out.end(), more.begin(), more.end());
        }
        int zeroRun = 0, longest = 0;
        for (float s : out) {
            zeroRun = s == 0.0f ? zeroRun + 1 : 0;
            longest = std::max(longest, zeroRun);
        }
        seconds.push_back(longest / r);
    }
    EXPECT_NEAR(seconds[0], seconds[1], 2.5 / 16000);
}

TEST_F(Process, KnobsSpeakerReferenceAndOversamplingNeverMute) {
    activate(0);
    z60host::AudioBlock b(1, 1, BLOCK);
    for (int k = 0; k < 6; ++k) run(b);
    for (auto [id, v] : {std::pair{P_A_VOLUME, 9.0}, {P_SPEAKER, 1.0}, {P_INPUT_REF, 1.0},
                         {P_REVERB, 6.0}, {P_OVERSAMPLING, 1.0}}) {
        z60host::EventList ev;
        ev.pushParam(0, id, v);
        const std::vector<float> out = run(b, 0.5, &ev);
        int zeroRun = 0, longest = 0;
        for (float s : out) {
            zeroRun = s == 0.0f ? zeroRun + 1 : 0;
            longest = std::max(longest, zeroRun);
        }
        EXPECT_LT(longest, 3) << "parameter " << id;
    }
}

TEST_F(Process, ThreadedOversamplingChangeBuildsInTheBackgroundAndSwaps) {
    activate(0);
    z60host::AudioBlock b(1, 1, BLOCK);
    for (int k = 0; k < 4; ++k) run(b);
    z60host::EventList ev;
    ev.pushParam(0, P_OVERSAMPLING, 1);  // 2x
    run(b, 0.5, &ev);
    EXPECT_EQ(rec().osFactor.load(), 1);
    // Audio keeps flowing while the worker builds; the swap follows.
    for (const Deadline d; rec().osFactor.load() != 2 && !d.passed();) {
        const std::vector<float> out = run(b);
        for (float s : out) ASSERT_TRUE(std::isfinite(s));
        if (rec().building.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(rec().osFactor.load(), 2);
    EXPECT_FALSE(rec().building.load());
    EXPECT_GE(inst.callbackRequests.load(), 2);  // one to build, one to free the old pair
    run(b);
    EXPECT_EQ(rec().retired.load(), nullptr);  // freed on the main thread
}

// A factor asked for in the very first block after activation (the block
// that resets the amplifier to the values it finds) is built like any later
// change, not forgotten until another value moves.
TEST_F(Process, ThreadedFactorAskedForInTheFirstBlockIsBuilt) {
    activate(0);
    z60host::AudioBlock b(1, 1, BLOCK);
    z60host::EventList ev;
    ev.pushParam(0, P_OVERSAMPLING, 1);  // 2x
    run(b, 0.5, &ev);
    for (const Deadline d; rec().osFactor.load() != 2 && !d.passed();) {
        run(b);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(rec().osFactor.load(), 2);
}

TEST_F(Process, ThreadedStaleBuildIsDiscardedAndTheWantedOneFollows) {
    // The factor changes again while a build runs: 2x -> 4x -> back to 2x
    // (nothing more to build), and 2x -> 4x -> 1x (a 1x build follows).
    struct Case {
        double mid, last;
        int expect;
    };
    for (const Case& c : {Case{2, 1, 2}, Case{2, 0, 1}}) {
        SCOPED_TRACE(c.last);
        inst.destroy();
        std::string err;
        ASSERT_TRUE(inst.create(library(), nullptr, &err));
        activate(1);
        z60host::AudioBlock b(1, 1, BLOCK);
        run(b);
        z60host::EventList up, down;
        up.pushParam(0, P_OVERSAMPLING, c.mid);
        down.pushParam(0, P_OVERSAMPLING, c.last);
        run(b, 0.5, &up);  // asks for the main thread; idle() starts the build
        ASSERT_TRUE(rec().building.load());
        run(b, 0.5, &down);
        for (const Deadline d;
             (rec().building.load() || rec().osFactor.load() != c.expect) && !d.passed();) {
            run(b);
            ASSERT_NE(rec().osFactor.load(), 4) << "the stale 4x build was taken over";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (int k = 0; k < 4; ++k) run(b);
        EXPECT_EQ(rec().osFactor.load(), c.expect);
        EXPECT_FALSE(rec().building.load());
        EXPECT_EQ(rec().ready.load(), nullptr);
        EXPECT_EQ(rec().pending, nullptr);
    }
}

TEST_F(Process, IdenticalStereoRunsOneAmplifier) {
    activate(0);
    // A mono instance with the same history, to compare the right channel with.
    z60host::Instance twinHost;
    makeTwin(twinHost);
    z60host::AudioBlock b(2, 2, BLOCK), t(1, 1, BLOCK);
    auto twin = [&](const std::vector<float>& in) {
        std::copy_n(in.begin(), BLOCK, t.in32[0].begin());
        t.run(twinHost, BLOCK);
    };
    for (int k = 0; k < 5; ++k) {
        run(b);
        twin(b.in32[0]);
    }
    EXPECT_TRUE(rec().dualMono);
    EXPECT_TRUE(rec().rightStale);
    // The right channel starts to differ: it continues from the left
    // amplifier's state, as the mono instance does when its input changes.
    run(b, 0.5, nullptr, 0.3);
    twin(b.in32[1]);
    EXPECT_FALSE(rec().dualMono);
    EXPECT_FALSE(rec().rightStale);
    double peak = 0;
    for (uint32_t i = 0; i < BLOCK; ++i) {
        ASSERT_EQ(b.out32[1][i], t.out32[0][i]) << i;
        peak = std::max(peak, std::fabs(double(b.out32[1][i])));
    }
    EXPECT_GT(peak, 1e-3);
}

TEST_F(Process, AutomaticInputReferenceFollowsThePeak) {
    activate(0);
    z60host::AudioBlock b(1, 1, 4);
    auto feed = [&](float x) {
        b.in32[0][0] = x;
        b.in32[0][1] = b.in32[0][2] = b.in32[0][3] = 0;
        b.run(inst, 4);
        return rec().inPeak.load();
    };
    EXPECT_EQ(feed(0.005f), 0.005f);
    EXPECT_EQ(feed(0.5f), 0.5f);
    EXPECT_EQ(feed(0.25f), 0.5f);
    EXPECT_EQ(feed(2000.0f), 1000);
    EXPECT_EQ(feed(std::numeric_limits<float>::infinity()), 1000);
}

TEST_F(Process, IdlesAfterTwoSecondsOfSilenceAndWakesAtOnce) {
    activate(0);
    z60host::AudioBlock b(1, 1, BLOCK);
    for (int k = 0; k < 4; ++k) run(b);
    for (int k = 0; k < 250 && !rec().idle.load(); ++k) run(b, 0);
    ASSERT_TRUE(rec().idle.load());
    EXPECT_EQ(rec().cpuLoad.load(), 0);
    for (const auto& l : rec().levels) EXPECT_EQ(l.load(), 0);
    const std::vector<float> silent = run(b, 0);
    for (float s : silent) ASSERT_EQ(s, 0.0f);
    run(b, 0.5);
    EXPECT_FALSE(rec().idle.load());
}

TEST_F(Process, QueuedEditorEventsReachTheHostInOrder) {
    activate(0);
    Plugin& r = *static_cast<Plugin*>(plugin()->plugin_data);
    auto queue = [&] {
        queueGuiEvent(&r, P_A_BASS, 0, Plugin::GuiEvKind::GestureBegin);
        queueGuiEvent(&r, P_A_BASS, 7.5, Plugin::GuiEvKind::Value);
        queueGuiEvent(&r, P_A_BASS, 0, Plugin::GuiEvKind::GestureEnd);
    };
    struct Seen {
        uint16_t type;
        clap_id id;
        double value;
    };
    auto check = [](const z60host::EventList& out) {
        const Seen expect[] = {{CLAP_EVENT_PARAM_GESTURE_BEGIN, P_A_BASS, 0},
                               {CLAP_EVENT_PARAM_VALUE, P_A_BASS, 7.5},
                               {CLAP_EVENT_PARAM_GESTURE_END, P_A_BASS, 0}};
        ASSERT_EQ(out.size(), 3u);
        for (uint32_t k = 0; k < 3; ++k) {
            const clap_event_header* h = out.get(k);
            EXPECT_EQ(h->type, expect[k].type);
            EXPECT_EQ(h->space_id, CLAP_CORE_EVENT_SPACE_ID);
            if (h->type == CLAP_EVENT_PARAM_VALUE) {
                const auto* v = reinterpret_cast<const clap_event_param_value*>(h);
                EXPECT_EQ(h->size, sizeof(clap_event_param_value));
                EXPECT_EQ(v->param_id, expect[k].id);
                EXPECT_EQ(v->value, expect[k].value);
                EXPECT_EQ(v->note_id, -1);
            } else {
                EXPECT_EQ(h->size, sizeof(clap_event_param_gesture));
                EXPECT_EQ(reinterpret_cast<const clap_event_param_gesture*>(h)->param_id, 3u);
            }
        }
    };
    // Drained by a process call ...
    queue();
    z60host::AudioBlock b(1, 1, BLOCK);
    z60host::EventList out;
    b.run(inst, BLOCK, nullptr, &out);
    check(out);
    // ... by a flush ...
    queue();
    z60host::EventList out2;
    params()->flush(plugin(), nullptr, out2.output());
    check(out2);
    // ... and dropped by a flush without an output list.
    queue();
    params()->flush(plugin(), nullptr, nullptr);
    EXPECT_EQ(r.guiRead.load(), r.guiWrite.load());
}

TEST_F(Process, SteadyStateAllocatesNothing) {
    activate(1);  // 2x
    z60host::AudioBlock b(2, 2, BLOCK);
    z60host::EventList knob;
    auto automate = [&](int blocks, double right) {  // allocates nothing on the host side
        for (int k = 0; k < blocks; ++k) {
            knob.clear();
            knob.pushParam(0, P_B_GAIN, 2 + 6 * std::fabs(std::sin(0.1 * k)));  // riding
            knob.pushParam(0, P_OUTPUT_LEVEL, -3 * std::fabs(std::sin(0.07 * k)));
            for (uint32_t i = 0; i < BLOCK; ++i, ++pos) {
                b.in32[0][i] = static_cast<float>(0.5 * std::sin(2 * PI * 220 * pos / rate));
                b.in32[1][i] = right < 0 ? b.in32[0][i]
                                         : static_cast<float>(right * std::sin(2 * PI * 330 * pos / rate));
            }
            b.run(inst, BLOCK, &knob);
        }
    };
    automate(8, -1);      // warm up: the first glide steps size their storage
    automate(4, 0.3);     // the right channel has started once
    plugin()->reset(plugin());
    automate(2, -1);
    z60test::startCounting();
    automate(100, -1);
    plugin()->reset(plugin());  // a reset copies the reset image into the running amp
    automate(4, -1);
    automate(20, 0.3);          // the right channel starts again from the left
    EXPECT_EQ(z60test::stopCounting(), 0);

    // An oversampling rise: the new pair comes in while the channels are
    // alike, then the right channel starts from the left at the new factor.
    automate(4, -1);
    z60host::EventList up;
    up.pushParam(0, P_OVERSAMPLING, 2);
    b.run(inst, BLOCK, &up);
    inst.idle();  // the build starts
    for (int k = 0; k < 120000 && !rec().ready.load(); ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_NE(rec().ready.load(), nullptr);
    z60test::startCounting();
    automate(20, -1);
    automate(20, 0.3);
    EXPECT_EQ(z60test::stopCounting(), 0);
    EXPECT_EQ(rec().osFactor.load(), 4);
    EXPECT_FALSE(rec().rightStale);
}

TEST_F(Process, NothingAllocatesFromTheFirstBlockThroughKnobsSwitchesAndTankMode) {
    activate(1);  // 2x
    z60host::AudioBlock b(2, 2, BLOCK);
    z60host::EventList ev;
    for (int i = 0; i < 8; ++i) ev.pushParam(0, P_A_VOLUME, 5);  // the host side's own storage
    ev.clear();
    z60test::startCounting();
    for (int k = 0; k < 160; ++k) {
        ev.clear();
        ev.pushParam(0, P_B_GAIN, 2 + 6 * std::fabs(std::sin(0.1 * k)));  // riding
        if (k % 40 == 10) ev.pushParam(0, P_B_FAT, (k / 40) % 2 ? 0 : 1);  // in and out
        if (k == 60) ev.pushParam(0, P_CHANNEL, 1);                       // channel B
        if (k == 90) ev.pushParam(0, P_INPUT_JACK, 1);                    // the Low jack
        if (k == 120) ev.pushParam(0, P_TANK_NONLIN, 0);                  // the tank turns linear
        for (uint32_t i = 0; i < BLOCK; ++i, ++pos)
            b.in32[0][i] = b.in32[1][i] = static_cast<float>(0.5 * std::sin(2 * PI * 220 * pos / rate));
        b.run(inst, BLOCK, &ev);
    }
    EXPECT_EQ(z60test::stopCounting(), 0);
    EXPECT_EQ(z60test::releasesCounted(), 0);
    Plugin& r = *static_cast<Plugin*>(plugin()->plugin_data);
    EXPECT_TRUE(r.amp->core.setting.chanB && r.amp->core.setting.jackLow &&
                r.amp->core.setting.tankLinear);
}

TEST_F(Process, DrainingEditorEventsNeitherAllocatesNorFrees) {
    activate(0);
    Plugin& r = *static_cast<Plugin*>(plugin()->plugin_data);
    z60host::AudioBlock b(2, 2, BLOCK);
    z60host::EventList out;
    run(b);
    for (int round = 0; round < 3; ++round) {
        {
            // A long editor drag queued on the main thread between two blocks.
            queueGuiEvent(&r, P_B_GAIN, 0, Plugin::GuiEvKind::GestureBegin);
            for (int i = 0; i < 600; ++i)
                queueGuiEvent(&r, P_B_GAIN, 5 + i / 200.0, Plugin::GuiEvKind::Value);
            queueGuiEvent(&r, P_B_GAIN, 0, Plugin::GuiEvKind::GestureEnd);
        }
        out.clear();  // keeps its storage: after the first round the host side allocates nothing
        z60test::startCounting();
        b.run(inst, BLOCK, nullptr, &out);
        const long allocations = z60test::stopCounting();
        if (round > 0) {
            EXPECT_EQ(allocations, 0);
            EXPECT_EQ(z60test::releasesCounted(), 0);
        }
        EXPECT_EQ(out.size(), 602u);
        EXPECT_EQ(r.guiRead.load(), r.guiWrite.load());
    }
}

TEST_F(Process, NonFiniteInputEntersAsSilence) {
    activate(0);
    z60host::AudioBlock b(1, 1, BLOCK);
    run(b);
    for (uint32_t i = 0; i < BLOCK; ++i)
        b.in32[0][i] = i % 2 ? std::numeric_limits<float>::quiet_NaN()
                             : std::numeric_limits<float>::infinity();
    b.run(inst, BLOCK);
    for (uint32_t i = 0; i < BLOCK; ++i) ASSERT_TRUE(std::isfinite(b.out32[0][i]));
    const std::vector<float> out = run(b, 0.5);
    double peak = 0;
    for (float s : out) peak = std::max(peak, std::fabs(double(s)));
    EXPECT_GT(peak, 1e-3);
}

}  // namespace
