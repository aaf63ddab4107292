// What hosts may do to the plug-in, through the real entry point: pause
// between blocks with or without a steady time, change the oversampling,
// activate at unusable rates or block sizes, run out of memory, and hand
// over malformed events, buffers and streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "alloc_counter.h"
#include "plugin/plugin.h"
#include "plugin_fixture.h"

using namespace z60test;

namespace {

constexpr double PI = std::numbers::pi;

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

double peakOf(const std::vector<float>& x, size_t from = 0, size_t to = SIZE_MAX) {
    double pk = 0;
    for (size_t i = from; i < std::min(to, x.size()); ++i) pk = std::max(pk, std::fabs(double(x[i])));
    return pk;
}

struct Host : PluginTest {
    static constexpr uint32_t MAX_BLOCK = 512;
    double rate = 48000;
    long pos = 0;  // frames rendered so far, for a continuous sine

    Plugin& rec() const { return *static_cast<Plugin*>(plugin()->plugin_data); }

    // A fresh instance with the given parameters, activated and started.
    void begin(std::initializer_list<std::pair<clap_id, double>> values, uint32_t maxFrames = MAX_BLOCK) {
        inst.destroy();
        std::string err;
        ASSERT_TRUE(inst.create(library(), nullptr, &err)) << err;
        for (auto [id, v] : values) setByHost(id, v);
        ASSERT_TRUE(inst.activate(rate, 1, maxFrames));
        ASSERT_TRUE(plugin()->start_processing(plugin()));
        pos = 0;
    }

    // n frames of a 220 Hz sine at amplitude a (right channel at b when b >=
    // 0), then the host's main-thread turn; returns the left output.
    std::vector<float> play(z60host::AudioBlock& blk, uint32_t n, double a = 0.3,
                            const z60host::EventList* ev = nullptr, double b = -1) {
        for (uint32_t i = 0; i < n; ++i) {
            const double l = a * std::sin(2 * PI * 220 * (pos + i) / rate);
            const double r = b < 0 ? l : b * std::sin(2 * PI * 330 * (pos + i) / rate);
            for (size_t c = 0; c < blk.in32.size(); ++c) blk.in32[c][i] = float(c ? r : l);
        }
        pos += n;
        EXPECT_EQ(blk.run(inst, n, ev), CLAP_PROCESS_CONTINUE);
        inst.idle();
        return std::vector<float>(blk.out32[0].begin(), blk.out32[0].begin() + n);
    }

    // Waits (without processing) until the build worker has posted its pair.
    bool waitReady() {
        for (int k = 0; k < 120000 && !rec().ready.load(); ++k) sleepMs(1);
        return rec().ready.load() != nullptr;
    }
};

// A host that pauses (no steady time, wall clock only) while an amplifier
// for a new factor waits to be taken over: the reset the pause causes
// completes the hand-over, so the new factor arrives and later changes work.
TEST_F(Host, ThreadedNewFactorArrivesThoughTheHostPausesDuringTheHandOver) {
    struct Case {
        uint32_t block;
        bool pauseBeforePickup;  // else right after the pair became pending
    };
    for (const Case& c : {Case{256, true}, Case{64, true}, Case{64, false}, Case{256, false}}) {
        SCOPED_TRACE(std::to_string(c.block) + (c.pauseBeforePickup ? " before" : " after"));
        begin({{P_OVERSAMPLING, 1}});
        z60host::AudioBlock b(1, 1, MAX_BLOCK);
        b.steadyTime = -1;
        for (int k = 0; k < 8; ++k) play(b, c.block);
        z60host::EventList to4x;
        to4x.pushParam(0, P_OVERSAMPLING, 2);
        play(b, c.block, 0.3, &to4x);  // the main-thread turn starts the build
        ASSERT_TRUE(rec().building.load());
        if (c.pauseBeforePickup) {
            ASSERT_TRUE(waitReady());
        } else {
            for (int k = 0; k < 120000 && !rec().pending; ++k) {
                play(b, c.block);
                if (!rec().pending) sleepMs(1);
            }
            ASSERT_NE(rec().pending, nullptr);
        }
        sleepMs(300);
        for (int k = 0; k < 20; ++k) play(b, c.block);
        EXPECT_EQ(rec().osFactor.load(), 4);
        EXPECT_EQ(rec().pending, nullptr);
        EXPECT_FALSE(rec().building.load());

        // A further change still goes through.
        z60host::EventList to2x;
        to2x.pushParam(0, P_OVERSAMPLING, 1);
        play(b, c.block, 0.3, &to2x);
        for (int k = 0; k < 120000 && rec().osFactor.load() != 2; ++k) {
            play(b, c.block);
            sleepMs(1);
        }
        EXPECT_EQ(rec().osFactor.load(), 2);
    }
}

// The incoming amplifier plays the current setting from its first sample:
// channel B with the master at 0 stays as quiet after a 2x -> 4x change
// (asked for by an event or by a state load) as before it.
TEST_F(Host, OversamplingChangeKeepsTheOutputLevel) {
    for (bool byState : {false, true}) {
        SCOPED_TRACE(byState ? "state load" : "parameter event");
        begin({{P_CHANNEL, 1}, {P_B_MASTER, 0}, {P_OVERSAMPLING, 1}});
        z60host::AudioBlock b(1, 1, MAX_BLOCK);
        std::vector<float> before;
        for (int k = 0; k < 60; ++k) {
            const std::vector<float> out = play(b, MAX_BLOCK);
            if (k >= 52) before.insert(before.end(), out.begin(), out.end());
        }
        z60host::EventList ev;
        if (byState) {
            z60host::OStream saved;
            const auto* st = inst.ext<clap_plugin_state>(CLAP_EXT_STATE);
            ASSERT_TRUE(st->save(plugin(), saved.stream()));
            std::string text = saved.data;
            const size_t at = text.find("\n20=1\n");
            ASSERT_NE(at, std::string::npos);
            text.replace(at, 6, "\n20=2\n");
            z60host::IStream in(text);
            ASSERT_TRUE(st->load(plugin(), in.stream()));
        } else {
            ev.pushParam(0, P_OVERSAMPLING, 2);
        }
        std::vector<float> after;
        for (int k = 0; k < 120000 && after.size() < 4096; ++k) {
            const bool swapped = rec().osFactor.load() == 4;
            std::vector<float> out = play(b, MAX_BLOCK, 0.3, k == 0 ? &ev : nullptr);
            if (rec().osFactor.load() == 4)  // past the 3 ms fade-in of the swap block
                after.insert(after.end(), out.begin() + (swapped ? 0 : 144), out.end());
            else if (rec().building.load())
                sleepMs(1);
        }
        ASSERT_GE(after.size(), 4096u);
        const double db = 20 * std::log10(peakOf(after, 0, 4096) / peakOf(before));
        EXPECT_NEAR(db, 0, 1) << "before " << peakOf(before) << ", after " << peakOf(after, 0, 4096);
    }
}

// Gap detection: a reset follows only a real interruption of the audio,
// told by the host's steady time when it gives one, else by the wall clock.
// A reset shows as output that parts from a twin that ran without it.
TEST_F(Host, OnlyARealGapInTheAudioResetsTheAmplifier) {
    struct Case {
        const char* what;
        bool steady;
        int pauseMs;
        int64_t jump;  // frames the steady time skips
        bool reset;
    };
    const Case cases[] = {
        {"a slow offline call, steady time runs on", true, 300, 0, false},
        {"steady time skips half a second", true, 0, 24000, true},
        {"steady time skips less than the 0.2 s limit", true, 0, 4800, false},
        {"no steady time, a 300 ms pause", false, 300, 0, true},
        {"no steady time, no pause", false, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without a steady time the plug-in goes by the wall clock: where this
        // thread itself was kept waiting past the limit between two blocks of
        // a run that must not reset, that run proves nothing and is repeated.
        for (int attempt = 1;; ++attempt) {
            begin({{P_REVERB, 8}, {P_OVERSAMPLING, 0}});
            z60host::Instance twin;
            std::string err;
            ASSERT_TRUE(twin.create(library(), nullptr, &err));
            auto* tp = twin.ext<clap_plugin_params>(CLAP_EXT_PARAMS);
            z60host::EventList set;
            set.pushParam(0, P_REVERB, 8);
            set.pushParam(0, P_OVERSAMPLING, 0);
            tp->flush(twin.plugin(), set.input(), nullptr);
            ASSERT_TRUE(twin.activate(rate, 1, MAX_BLOCK));
            ASSERT_TRUE(twin.plugin()->start_processing(twin.plugin()));

            z60host::AudioBlock a(1, 1, MAX_BLOCK), t(1, 1, MAX_BLOCK);
            if (!c.steady) a.steadyTime = -1;
            // The longest wall time from one block's call to the end of the
            // next: no gap the plug-in measures can be longer.
            using Clock = std::chrono::steady_clock;
            Clock::time_point lastCall{};
            double longest = 0;
            auto both = [&](int blocks) {
                bool same = true;
                for (int k = 0; k < blocks; ++k) {
                    const Clock::time_point call = Clock::now();
                    play(a, MAX_BLOCK);
                    if (lastCall != Clock::time_point{})
                        longest = std::max(
                            longest, std::chrono::duration<double>(Clock::now() - lastCall).count());
                    lastCall = call;
                    t.in32[0] = a.in32[0];
                    t.run(twin, MAX_BLOCK);
                    same = same && a.out32[0] == t.out32[0];
                }
                return same;
            };
            ASSERT_TRUE(both(20));
            sleepMs(c.pauseMs);
            if (c.steady) a.steadyTime += c.jump;
            const bool reset = !both(4);
            if (!c.steady && !c.reset && longest > 0.2 && attempt < 10) continue;
            EXPECT_EQ(reset, c.reset) << "longest wait between blocks " << longest << " s";
            break;
        }
    }
}

// Every allocation an activation makes may fail: the activation is refused
// (or, where nothing needed failed, accepted) and the instance works after
// the next activation. A build worker that cannot be started (or fails)
// leaves nothing marked as building, and a later request builds.
TEST_F(Host, ThreadedOutOfMemoryRefusesInsteadOfEscaping) {
    ASSERT_TRUE(inst.activate(rate, 1, MAX_BLOCK));  // the prototype is cached now
    inst.deactivate();
    long k = 1;
    for (; k < 1000000; k = k < 32 ? k + 1 : k * 5 / 4) {
        failAllocation(k);
        const bool ok = inst.activate(rate, 1, MAX_BLOCK);
        const bool failed = allocationFailed();
        failAllocation(0);
        if (!failed) {
            EXPECT_TRUE(ok);
            break;
        }
        EXPECT_EQ(rec().active.load(), ok) << k;
        if (ok) inst.deactivate();
    }
    EXPECT_GT(k, 32);  // many allocations were tried
    ASSERT_TRUE(inst.isActive());
    z60host::AudioBlock b(2, 2, MAX_BLOCK);
    double pk = 0;
    for (int i = 0; i < 4; ++i) pk = peakOf(play(b, MAX_BLOCK));
    EXPECT_GT(pk, 1e-3);

    for (long w : {1, 2, 5}) {  // the thread itself, then the worker's own work
        SCOPED_TRACE(w);
        setByHost(P_OVERSAMPLING, rec().osFactor.load() == 2 ? 2 : 1);  // asks for the main thread
        failAllocation(w);
        inst.idle();
        for (int i = 0; i < 120000 && rec().building.load() && !rec().ready.load(); ++i) sleepMs(1);
        EXPECT_TRUE(allocationFailed());
        failAllocation(0);
        EXPECT_FALSE(rec().building.load());
        EXPECT_EQ(rec().ready.load(), nullptr);
    }
    setByHost(P_OVERSAMPLING, rec().osFactor.load() == 2 ? 2 : 1);
    inst.idle();
    EXPECT_TRUE(rec().building.load());
    EXPECT_TRUE(waitReady());
}

// Rates that are not finite or lie outside 1 kHz .. 1.536 MHz are refused;
// any maximum block size is accepted with work buffers of bounded size.
TEST_F(Host, ActivationRefusesUnusableRatesAndBoundsItsBuffers) {
    const double inf = std::numeric_limits<double>::infinity();
    for (double r : {std::numeric_limits<double>::quiet_NaN(), inf, -inf, -48000.0, 0.0, 1e-300, 999.0,
                     1536001.0, 1e7}) {
        EXPECT_FALSE(inst.activate(r, 1, MAX_BLOCK)) << r;
        EXPECT_FALSE(rec().active.load()) << r;
        EXPECT_EQ(rec().amp, nullptr) << r;
    }
    for (uint32_t maxFrames : {uint32_t(INT32_MAX), UINT32_MAX, 0u}) {
        ASSERT_TRUE(inst.activate(rate, 1, maxFrames)) << maxFrames;
        EXPECT_LE(rec().bufL.size(), MAX_CHUNK + 16u);
        EXPECT_GT(rec().bufL.size(), 16u);
        z60host::AudioBlock b(2, 2, 1024);
        EXPECT_GT(peakOf(play(b, 1024)), 0) << maxFrames;  // runs in pieces when needed
        inst.deactivate();
    }
    rate = MIN_RATE;  // the lowest rate accepted works
    begin({});
    z60host::AudioBlock b(1, 1, 64);
    for (int k = 0; k < 4; ++k)
        for (float s : play(b, 64, 0.3)) ASSERT_TRUE(std::isfinite(s));
}

// A block longer than the work buffers (beyond the maximum the host
// announced, or beyond the buffers' bound) runs in pieces without allocating
// and sounds exactly like the same audio in small blocks.
TEST_F(Host, LongBlockRunsInPiecesLikeSmallBlocks) {
    const uint32_t n = 2 * MAX_CHUNK + 1000;
    for (uint32_t announced : {MAX_BLOCK, n}) {
        SCOPED_TRACE(announced);
        begin({{P_OVERSAMPLING, 0}}, announced);
        z60host::Instance twin;
        std::string err;
        ASSERT_TRUE(twin.create(library(), nullptr, &err));
        z60host::EventList set;
        set.pushParam(0, P_OVERSAMPLING, 0);
        twin.ext<clap_plugin_params>(CLAP_EXT_PARAMS)->flush(twin.plugin(), set.input(), nullptr);
        ASSERT_TRUE(twin.activate(rate, 1, MAX_BLOCK));
        ASSERT_TRUE(twin.plugin()->start_processing(twin.plugin()));

        const uint32_t step = 500;
        z60host::AudioBlock big(2, 2, n), small(2, 2, step);
        for (int round = 0; round < 2; ++round) {
            for (uint32_t i = 0; i < n; ++i) {
                big.in32[0][i] = float(0.3 * std::sin(2 * PI * 220 * (pos + i) / rate));
                big.in32[1][i] = float(0.2 * std::sin(2 * PI * 330 * (pos + i) / rate));
            }
            pos += n;
            startCounting();
            big.run(inst, n);
            EXPECT_EQ(stopCounting(), 0);
            for (uint32_t off = 0; off < n; off += step) {
                const uint32_t m = std::min(step, n - off);
                for (int c = 0; c < 2; ++c) std::copy_n(big.in32[c].begin() + off, m, small.in32[c].begin());
                small.run(twin, m);
                for (int c = 0; c < 2; ++c)
                    for (uint32_t i = 0; i < m; ++i)
                        ASSERT_EQ(big.out32[c][off + i], small.out32[c][i]) << round << " " << c << " " << off + i;
            }
        }
    }
}

// An input_events list whose one event claims a size smaller than its record.
struct ShortEvent {
    clap_event_param_value ev{};
    clap_input_events list{};
    ShortEvent(clap_id id, double value, uint32_t size) {
        ev.header = {size, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
        ev.param_id = id;
        ev.value = value;
        list.ctx = this;
        list.size = [](const clap_input_events*) -> uint32_t { return 1; };
        list.get = [](const clap_input_events* l, uint32_t) -> const clap_event_header* {
            return &static_cast<ShortEvent*>(l->ctx)->ev.header;
        };
    }
};

// Host data is checked before use: events shorter than their record are
// ignored, a missing input channel is silence, and a stream that claims to
// have read more than it was asked for fails the load.
TEST_F(Host, MalformedHostDataIsCheckedBeforeUse) {
    begin({});
    // Events: only a whole parameter-value record counts.
    for (uint32_t size : {uint32_t(sizeof(clap_event_header)), uint32_t(sizeof(clap_event_param_value) - 8),
                          uint32_t(sizeof(clap_event_param_value))}) {
        const bool whole = size == sizeof(clap_event_param_value);
        ShortEvent e(P_B_GAIN, 9, size);
        params()->flush(plugin(), &e.list, nullptr);
        EXPECT_EQ(value(P_B_GAIN), whole ? 9 : 5) << size;
        setByHost(P_B_GAIN, 5);
        ShortEvent e2(P_B_GAIN, 8, size);
        z60host::AudioBlock b(1, 1, 64);
        clap_process pr{};
        pr.frames_count = 64;
        pr.steady_time = -1;
        clap_audio_buffer in{}, out{};
        float* ip[1] = {b.in32[0].data()};
        float* op[1] = {b.out32[0].data()};
        in.data32 = ip;
        in.channel_count = 1;
        out.data32 = op;
        out.channel_count = 1;
        pr.audio_inputs = &in;
        pr.audio_outputs = &out;
        pr.audio_inputs_count = pr.audio_outputs_count = 1;
        pr.in_events = &e2.list;
        EXPECT_EQ(plugin()->process(plugin(), &pr), CLAP_PROCESS_CONTINUE);
        EXPECT_EQ(value(P_B_GAIN), whole ? 8 : 5) << size;
        setByHost(P_B_GAIN, 5);
    }

    // Input channels without a buffer, 32- and 64-bit: silence in their place.
    for (bool use64 : {false, true})
        for (uint32_t missing : {1u, 0u}) {
            SCOPED_TRACE(std::to_string(missing) + (use64 ? " 64-bit" : " 32-bit"));
            z60host::AudioBlock b(2, 2, MAX_BLOCK, use64);
            b.detachInput(missing);
            for (int k = 0; k < 4; ++k) {
                for (uint32_t i = 0; i < MAX_BLOCK; ++i, ++pos) {
                    const double x = 0.3 * std::sin(2 * PI * 220 * pos / rate);
                    if (use64) b.in64[1 - missing][i] = x;
                    else b.in32[1 - missing][i] = float(x);
                }
                EXPECT_EQ(b.run(inst, MAX_BLOCK), CLAP_PROCESS_CONTINUE);
            }
            double live = 0, silent = 0;
            for (uint32_t i = 0; i < MAX_BLOCK; ++i) {
                live = std::max(live, std::fabs(use64 ? b.out64[1 - missing][i] : b.out32[1 - missing][i]));
                silent = std::max(silent, std::fabs(use64 ? b.out64[missing][i] : b.out32[missing][i]));
            }
            EXPECT_GT(live, 1e-3);
            EXPECT_LT(silent, live / 10);  // the silent channel carries only the amplifier's own noise
        }
    {
        z60host::AudioBlock b(2, 2, MAX_BLOCK);
        b.detachInput(0);
        b.detachInput(1);
        EXPECT_EQ(b.run(inst, MAX_BLOCK), CLAP_PROCESS_CONTINUE);
    }

    // A stream that claims more bytes than it was asked for.
    const auto* st = inst.ext<clap_plugin_state>(CLAP_EXT_STATE);
    for (uint64_t piece : {uint64_t(3), UINT64_MAX}) {
        z60host::IStream in(setting(P_B_GAIN, "9") + "\n" + setting(P_INPUT_REF, "0") +
                            "\n999=0.5\n");
        in.maxChunk = piece;
        in.overReports = 1;  // the first read, then honest ones
        EXPECT_FALSE(st->load(plugin(), in.stream())) << piece;
        EXPECT_EQ(value(P_B_GAIN), 5) << piece;
    }
}

// A loaded input reference reaches the audio thread even when a pass that
// began before the load writes its older peak back afterwards.
TEST_F(Host, ThreadedLoadedInputReferenceSurvivesThePassUnderWay) {
    begin({{P_INPUT_REF, 0}, {P_OVERSAMPLING, 0}});
    z60host::AudioBlock b(1, 1, 64);
    play(b, 64, 0.1);
    ASSERT_GT(rec().inPeak.load(), 0);
    const auto* st = inst.ext<clap_plugin_state>(CLAP_EXT_STATE);
    // The learned reference (key 999) with the input reference on auto.
    const std::string autoRef =
        setting(P_INPUT_REF, "0") + "\n" + setting(P_OVERSAMPLING, "0") + "\n";
    z60host::IStream in(autoRef + "999=0.5\n");
    ASSERT_TRUE(st->load(plugin(), in.stream()));
    rec().inPeak.store(0.1);  // what the audio pass under way stores at its end
    play(b, 64, 0.01);
    EXPECT_EQ(rec().inPeak.load(), 0.5);

    // The same with an audio thread that keeps running while states load.
    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0};
    std::thread audio([&] {
        z60host::AudioBlock a(1, 1, 16);
        for (float& x : a.in32[0]) x = 1e-4f;
        while (!stop.load()) {
            a.run(inst, 16);
            ++blocks;
        }
    });
    int lost = 0;
    for (int k = 0; k < 200; ++k) {
        const double v = k % 2 ? 0.25 : 0.75;
        z60host::IStream s(autoRef + "999=" + std::to_string(v) + "\n");
        st->load(plugin(), s.stream());
        const long seen = blocks.load();
        while (blocks.load() < seen + 2) std::this_thread::yield();
        if (rec().inPeak.load() != v) ++lost;
    }
    stop.store(true);
    audio.join();
    EXPECT_EQ(lost, 0);
}

}  // namespace
