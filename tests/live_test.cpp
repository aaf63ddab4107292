// z60-live against a private JACK server with the dummy backend: what it
// plays compared with z60-render of the same input, the latency it reports,
// a block-size change while it plays, the ways it ends with the settings
// saved and remembered, its connections, its one-line errors, and (in this
// process) an audio thread that allocates nothing while the editor is used.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <cairo.h>
#include <signal.h>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "deadline.h"
#include "plugin_fixture.h"
#include "live/live_options.h"
#include "live/session.h"
#include "live_jack.h"
#include "render_tool.h"
#include "x_server.h"

namespace {

namespace fs = std::filesystem;
using z60test::JackServer;
using z60test::LiveProgram;
using z60test::napSeconds;
using z60test::Recorder;
using z60test::Scratch;
using z60test::SineFeeder;
using z60test::WAIT_SECONDS;

// The server, the recorder and the WAV file given to the renderer all use this rate, so live and
// rendered samples can be compared index by index without resampling.
constexpr unsigned RATE = 48000;
constexpr unsigned FRAMES = 256;
constexpr uint32_t LATENCY = 31;  // the plug-in's reported latency
constexpr const char* LIVE_IN = "brevane-z60:in";
constexpr const char* LIVE_OUT_L = "brevane-z60:out_L";
constexpr const char* LIVE_OUT_R = "brevane-z60:out_R";

// JACK wants the output port first and the input port second. Its other non-zero results count as
// failure too, including the one for a pair that is already connected.
bool link(jack_client_t* c, const std::string& from, const std::string& to) {
    return jack_connect(c, from.c_str(), to.c_str()) == 0;
}

/// Waits until cond() holds, at most `seconds`.
template <class F>
bool waitFor(F cond, double seconds) {
    // The steady clock keeps a change of the system time from stretching or cutting the wait.
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // The condition is tested before the deadline, so it runs at least once even for zero seconds
    // and once more after the last nap. It may have side effects: the window test drives the
    // session's main loop from inside it.
    while (!cond()) {
        if (std::chrono::steady_clock::now() > until) return false;
        napSeconds(0.01);
    }
    return true;
}

/// The value a state file gives a parameter id ("" when it has none).
std::string stateValue(const fs::path& state, int id) {
    // A file that cannot be opened makes the loop below end at once, so a missing state reads the
    // same as a missing id.
    std::ifstream f(state);
    // The '=' belongs to the key so that id 7 matches "7=8" but not "70=8"; comparing from column
    // 0 keeps "17=8" out as well.
    const std::string key = std::to_string(id) + "=";
    for (std::string line; std::getline(f, line);)
        if (line.compare(0, key.size(), key) == 0) return line.substr(key.size());
    return "";
}

// Works on the half-open range [from, to), which must lie inside x and must not be empty: an empty
// one divides zero by zero and gives NaN. The sum is kept in double so that tens of thousands of
// small squares do not lose precision.
double rms(const std::vector<float>& x, int64_t from, int64_t to) {
    double s = 0;
    for (int64_t i = from; i < to; ++i) s += double(x[i]) * x[i];
    return std::sqrt(s / double(to - from));
}

void writeMonoWav(const fs::path& p, const std::vector<float>& x, unsigned rate) {
    SF_INFO info{};
    info.samplerate = int(rate);
    info.channels = 1;
    // Float samples are stored without rounding to integers, so the renderer reads exactly the
    // values the feeder played.
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(p.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << p;
    sf_writef_float(f, x.data(), sf_count_t(x.size()));
    sf_close(f);
}

/// A server, a sine feeder and a recorder wired around a running z60-live.
struct LiveRig {
    // Members are destroyed in reverse order: the program first, then the recorder and the feeder,
    // then the server they are clients of, and the scratch directory last.
    Scratch scratch;
    JackServer server;
    SineFeeder feed;
    Recorder rec;
    LiveProgram live;

    // Brings everything up in order of need: the server, whose name the others take, then the two
    // clients, then the program. Feeder and recorder stay switched off, so each test decides when
    // sound and recording begin. The assertions only leave this function, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    void start(const std::vector<std::string>& args, double recordSeconds = 6) {
        std::string why;
        ASSERT_TRUE(server.start(RATE, FRAMES, &why)) << why;
        ASSERT_TRUE(feed.open(server.name()));
        ASSERT_TRUE(rec.open(server.name(), recordSeconds, RATE));
        ASSERT_TRUE(live.start(args, server.name(), scratch.dir));
        // The program's ports must exist before the links below can name them.
        ASSERT_TRUE(live.waitUntilPlaying(WAIT_SECONDS)) << live.err();
        jack_client_t* c = rec.client.handle();
        ASSERT_TRUE(link(c, "feeder:out", LIVE_IN));
        ASSERT_TRUE(link(c, LIVE_OUT_L, "recorder:in_1"));
        ASSERT_TRUE(link(c, LIVE_OUT_R, "recorder:in_2"));
    }
    /// Waits until the recording holds `frames` samples after the sine began.
    bool recordedAfterSine(int64_t frames) {
        return waitFor(
            [&] {
                // Negative values mean that the sine or the recording has not begun. Both starts
                // are on the same frame count, and first + end is the frame just past the last
                // recorded one. With a recording from frame 5000, a sine from 10000 and 48287
                // frames asked for, end has to reach 53287.
                return feed.start.load() >= 0 && rec.first.load() >= 0 &&
                       rec.first.load() + rec.end.load() >= feed.start.load() + frames;
            },
            WAIT_SECONDS);
    }
};

TEST(LiveTest, PlaysTheInputAsARenderDoesAndReportsItsLatency) {
    LiveRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.start({"--no-gui"}));
    jack_client_t* c = rig.rec.client.handle();

    // Whatever reaches the input reaches both outputs the plug-in's latency
    // later; other clients learn it from the port latency ranges.
    jack_latency_range_t out{}, in{};
    // The server works out the ranges again after the graph changes, so the values are polled
    // rather than read once. Minimum and maximum are both checked, as a single path leaves no
    // spread; the last values read go into the failure message.
    EXPECT_TRUE(waitFor(
        [&] {
            jack_port_get_latency_range(jack_port_by_name(c, LIVE_OUT_L), JackCaptureLatency, &out);
            jack_port_get_latency_range(jack_port_by_name(c, LIVE_IN), JackPlaybackLatency, &in);
            return out.min == LATENCY && out.max == LATENCY && in.min == LATENCY &&
                   in.max == LATENCY;
        },
        WAIT_SECONDS))
        << "capture [" << out.min << ", " << out.max << "], playback [" << in.min << ", " << in.max
        << "]";

    // Recording starts about 0.2 s (9600 samples) ahead of the sine, which gives the silence check
    // at the end of the test something to measure.
    rig.rec.on = true;
    napSeconds(0.2);
    rig.feed.on = true;
    const int64_t n = RATE;  // one second of the sine
    // The last compared output sample comes n + LATENCY frames after the sine began; one more
    // block is a margin, 48000 + 31 + 256 = 48287 in all.
    ASSERT_TRUE(rig.recordedAfterSine(n + LATENCY + FRAMES));
    rig.live.signal(SIGTERM);
    EXPECT_EQ(rig.live.wait(WAIT_SECONDS), 0) << rig.live.err();

    std::vector<float> sine(n);
    // The feeder's own formula is used again, so the renderer gets the same samples the program
    // heard.
    for (int64_t k = 0; k < n; ++k) sine[k] = rig.feed.sample(k);
    writeMonoWav(rig.scratch.dir / "sine.wav", sine, RATE);
    // The block size matches the live run's, and a tail of 0 keeps the output as long as the
    // input, which the size check below relies on.
    const auto r = z60test::runRender(
        {"--block", std::to_string(FRAMES), "--tail", "0", "-q",
         (rig.scratch.dir / "sine.wav").string(), (rig.scratch.dir / "rendered.wav").string()},
        rig.scratch.dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const z60test::Sound rendered = z60test::readSound(rig.scratch.dir / "rendered.wav");
    ASSERT_EQ(rendered.samples.size(), size_t(n));

    // Index in the recording where the first sine sample comes out. For a recording from frame
    // 5000 and a sine from 14600 it is 9600 + 31 = 9631. The rendered file is compared from its
    // sample 0, so it must not carry the latency at its head.
    const int64_t at = rig.feed.start - rig.rec.first + LATENCY;
    double worst = 0, worstLr = 0;
    for (int64_t k = 0; k < n; ++k) {
        worst = std::max(worst, double(std::fabs(rig.rec.left[at + k] - rendered.samples[k])));
        worstLr =
            std::max(worstLr, double(std::fabs(rig.rec.left[at + k] - rig.rec.right[at + k])));
    }
    // The live run saw some silence before the sine, the render none: the
    // circuit resting on silence drifts by a hair.
    const double level = rms(rig.rec.left, at, at + n);
    // Two silent signals would also agree with each other, so the match below means something only
    // with a real level.
    EXPECT_GT(level, 0.01);
    EXPECT_LT(worst, 1e-3) << "output RMS " << level;
    // A mono input must give two bit-identical outputs, hence no tolerance here.
    EXPECT_EQ(worstLr, 0);
    // Before the sine (and its latency) the output is all but silent.
    EXPECT_LT(rms(rig.rec.left, 0, at), 1e-3);
}

TEST(LiveTest, BlockSizeChangeKeepsPlayingWithTheSameSettings) {
    LiveRig rig;
    // The gain is set away from its default of 5, so settings lost when the block size changes
    // would show in the saved state. The recording gets 8 s of room instead of 6 because this test
    // records on both sides of the change.
    ASSERT_NO_FATAL_FAILURE(
        rig.start({"--no-gui", "--set", "Channel (A/B)=B", "--set", "B: Gain=8"}, 8));
    rig.feed.on = true;
    rig.rec.on = true;
    // One second recorded first guarantees that the window measured before the change, which
    // reaches back half a second, does not start at a negative index.
    ASSERT_TRUE(waitFor([&] { return rig.rec.end.load() >= RATE; }, WAIT_SECONDS));
    ASSERT_EQ(jack_set_buffer_size(rig.rec.client.handle(), 2 * FRAMES), 0);
    // The recorder notes the change as an index into its recording; negative means it has not seen
    // one yet.
    ASSERT_TRUE(waitFor([&] { return rig.rec.blockChange.load() >= 0; }, WAIT_SECONDS));
    const int64_t change = rig.rec.blockChange;
    // Silent while the plug-in is activated again (longer under the
    // sanitizers), then half a second of sound.
    ASSERT_TRUE(waitFor(
        [&] {
            // Counts from the later of the change and the last silent sample, so the half second
            // measured afterwards holds sound only. When the sound never broke off, the change
            // itself is the later one.
            return rig.rec.end.load() >= std::max(change, rig.rec.lastSilence.load()) + RATE / 2;
        },
        WAIT_SECONDS));
    // Used in the failure message only. A last silence older than the change gives 0; one 9600
    // samples after it gives 0.2 s.
    const double gap = double(std::max<int64_t>(0, rig.rec.lastSilence - change)) / RATE;
    rig.rec.on = false;  // what follows is the program ending
    // A block of 512 frames lasts about 11 ms, so 50 ms lets a callback already under way finish
    // before the end is read.
    napSeconds(0.05);
    const int64_t end = rig.rec.end;
    rig.live.signal(SIGTERM);
    EXPECT_EQ(rig.live.wait(WAIT_SECONDS), 0);
    const std::string err = rig.live.err();
    EXPECT_NE(err.find("now runs at 48000 Hz, 512 frames a block"), std::string::npos) << err;

    // The same steady sound before the change and after it.
    const double before = rms(rig.rec.left, change - RATE / 2, change - RATE / 10);
    // Both windows are 0.4 s long (19200 samples) and stop 0.1 s short of the change or of the
    // end, which keeps the edges out of the comparison.
    const double after = rms(rig.rec.left, end - RATE / 2, end - RATE / 10);
    EXPECT_GT(before, 0.01);
    EXPECT_NEAR(after / before, 1.0, 0.05)
        << before << " then " << after << " after a gap of " << gap << " s";
    // The state file holds channel B as the number 1, not as its letter.
    EXPECT_EQ(stateValue(rig.live.statePath(), P_CHANNEL), "1");
    EXPECT_EQ(stateValue(rig.live.statePath(), P_B_GAIN), "8");
}

TEST(LiveTest, EndsCleanlyWithTheSettingsSaved) {
    struct Case {
        const char* how;
        int signal;  // 0: the server stops
        int status;
        const char* says;
    };
    // Each case gets its own server and directory: the last one stops its server, and a state
    // saved by an earlier case could otherwise pass for one saved by a later case.
    for (const Case& k : {Case{"SIGTERM", SIGTERM, 0, "stopped by SIGTERM"},
                          Case{"SIGINT", SIGINT, 0, "stopped by SIGINT"},
                          Case{"server stop", 0, 1, "the JACK server went away"}}) {
        SCOPED_TRACE(k.how);
        Scratch scratch;
        JackServer server;
        std::string why;
        ASSERT_TRUE(server.start(RATE, FRAMES, &why)) << why;
        z60test::TestClient probe;
        ASSERT_TRUE(probe.open(server.name(), "probe") && probe.activate());
        LiveProgram live;
        ASSERT_TRUE(live.start({"--no-gui", "--set", "B: Gain=3"}, server.name(), scratch.dir));
        ASSERT_TRUE(live.waitUntilPlaying(WAIT_SECONDS)) << live.err();
        napSeconds(0.3);
        if (k.signal) {
            live.signal(k.signal);
        } else {
            // The probe leaves first, so that z60-live is the only client of this test to lose its
            // server.
            probe.close();
            server.stop();
        }
        EXPECT_EQ(live.wait(WAIT_SECONDS), k.status);
        const std::string err = live.err();
        EXPECT_NE(err.find(k.says), std::string::npos) << err;
        EXPECT_NE(err.find("settings saved in " + live.statePath().string()), std::string::npos)
            << err;
        // The process has ended by now, so the file can no longer change while it is read.
        EXPECT_EQ(stateValue(live.statePath(), P_B_GAIN), "3");
    }
}

TEST(LiveTest, RemembersTheLastSettingsUnlessGivenOthers) {
    Scratch scratch;
    JackServer server;
    std::string why;
    ASSERT_TRUE(server.start(RATE, FRAMES, &why)) << why;
    z60test::TestClient probe;
    ASSERT_TRUE(probe.open(server.name(), "probe") && probe.activate());
    const fs::path given = scratch.dir / "given.state";
    // The temporary stream is closed at the end of the statement, so the line is on disk before a
    // run loads it.
    std::ofstream(given) << z60test::setting(P_B_GAIN, "9") << "\n";
    // One complete run of the program, from start to exit. The error text comes back through a
    // pointer because a function using ASSERT must return void.
    auto session = [&](const std::vector<std::string>& args, std::string* err) {
        LiveProgram live;
        std::vector<std::string> all = {"--no-gui"};
        all.insert(all.end(), args.begin(), args.end());
        ASSERT_TRUE(live.start(all, server.name(), scratch.dir));
        ASSERT_TRUE(live.waitUntilPlaying(WAIT_SECONDS)) << live.err();
        napSeconds(0.2);
        live.signal(SIGTERM);
        EXPECT_EQ(live.wait(WAIT_SECONDS), 0) << live.err();
        *err = live.err();
        // The next run asks for the same client name. While the old ports were still registered,
        // the server could give it another one, and the port names used here would not fit.
        EXPECT_TRUE(
            waitFor([&] { return !jack_port_by_name(probe.handle(), LIVE_OUT_R); }, WAIT_SECONDS));
    };
    // All runs share this file, which is how one step finds what the step before it left.
    const fs::path state = scratch.dir / "config" / "brevane-z60" / "last.state";
    struct Step {
        std::vector<std::string> args;
        const char* gain;    // B: Gain in the remembered state afterwards
        bool spoil = false;  // the remembered state is spoilt before the run
    };
    // The order of the rows matters, as each starts from the file the row above left. The gain
    // goes 3, 3, 10, 9; the --forget run plays with 1 but saves nothing, so 9 stays; then come 2
    // and, from the spoilt file, the default 5.
    const Step steps[] = {
        {{"--set", "B: Gain=3"}, "3"},
        {{}, "3"},  // loaded from memory, saved again
        {{"--preset", "LEAD"}, "10"},  // a preset replaces the memory
        {{"--load-state", given.string()}, "9"},
        {{"--forget", "--set", "B: Gain=1"}, "9"},
        {{"--set", "B: Gain=2"}, "2"},
        // A memory the plug-in refuses (larger than any state) is passed
        // over with a warning: the amp starts from its defaults.
        {{}, "5", true},
    };
    for (const Step& s : steps) {
        // The empty list is handled first because args[0] and back() need at least one element.
        SCOPED_TRACE(s.args.empty() ? "no options" : s.args[0] + " " + s.args.back());
        // Opening the stream truncates the file, so the junk replaces the saved state completely.
        // The run then writes its own state over it, which is why a gain can be read afterwards.
        if (s.spoil) std::ofstream(state) << std::string(100000, 'x');
        std::string err;
        ASSERT_NO_FATAL_FAILURE(session(s.args, &err));
        EXPECT_EQ(stateValue(state, P_B_GAIN), s.gain);
        // Checked in both directions: the spoilt run must warn, and no other run may.
        EXPECT_EQ(err.find("warning") != std::string::npos, s.spoil) << err;
    }
}

/// The ports a port of z60-live is connected to, sorted.
std::vector<std::string> connections(jack_client_t* c, const char* port) {
    std::vector<std::string> r;
    // This call, unlike jack_port_get_connections, also answers for ports of other clients, which
    // the probe needs. It gives null for a port without connections, otherwise a null-terminated
    // array that the caller must release with jack_free.
    const char** all = jack_port_get_all_connections(c, jack_port_by_name(c, port));
    for (size_t i = 0; all && all[i]; ++i) r.push_back(all[i]);
    if (all) jack_free(all);
    // The server promises no order, and the expected lists are compared element by element.
    std::sort(r.begin(), r.end());
    return r;
}

TEST(LiveTest, ConnectsToThePortsItIsTold) {
    using V = std::vector<std::string>;
    struct Case {
        V args;
        std::vector<std::pair<const char*, V>> want;  // our port, its connections
    };
    // Ports named with --in or --out take the place of the ones --connect would choose: with a
    // single --out and --connect, the right output stays unconnected instead of falling back to
    // system:playback_2.
    const Case cases[] = {
        {{"--connect"},
         {{LIVE_IN, {"system:capture_1"}},
          {LIVE_OUT_L, {"system:playback_1"}},
          {LIVE_OUT_R, {"system:playback_2"}}}},
        {{"--inputs", "2", "--connect"},
         {{"brevane-z60:in_L", {"system:capture_1"}},
          {"brevane-z60:in_R", {"system:capture_2"}},
          {LIVE_OUT_L, {"system:playback_1"}},
          {LIVE_OUT_R, {"system:playback_2"}}}},
        {{"--in", "system:capture_2", "--out", "system:playback_2", "--connect"},
         {{LIVE_IN, {"system:capture_2"}}, {LIVE_OUT_L, {"system:playback_2"}}, {LIVE_OUT_R, {}}}},
        {{"--out", "system:playback_2"},
         {{LIVE_IN, {}}, {LIVE_OUT_L, {"system:playback_2"}}, {LIVE_OUT_R, {}}}},
        {{}, {{LIVE_IN, {}}, {LIVE_OUT_L, {}}, {LIVE_OUT_R, {}}}},
    };
    Scratch scratch;
    JackServer server;
    std::string why;
    ASSERT_TRUE(server.start(RATE, FRAMES, &why)) << why;
    z60test::TestClient probe;
    std::atomic<long> cycles{0};
    ASSERT_TRUE(probe.open(server.name(), "probe"));
    // Set before activation, since the callback may run from then on. It runs on JACK's thread,
    // hence the atomic counter.
    probe.process = [&](jack_nframes_t) { ++cycles; };
    ASSERT_TRUE(probe.activate());
    jack_client_t* c = probe.handle();
    auto seen = [&](const Case& k) {
        for (const auto& [port, want] : k.want)
            if (connections(c, port) != want) return false;
        return true;
    };
    for (const Case& k : cases) {
        std::string label;
        for (auto& a : k.args) label += a + " ";
        SCOPED_TRACE(label);
        LiveProgram live;
        // With --forget no run picks up settings from the one before it, although all share a
        // directory.
        V args = {"--no-gui", "--forget"};
        args.insert(args.end(), k.args.begin(), k.args.end());
        ASSERT_TRUE(live.start(args, server.name(), scratch.dir));
        ASSERT_TRUE(live.waitUntilPlaying(WAIT_SECONDS)) << live.err();
        // Other clients see a new connection from the server's next cycle
        // on, which a busy machine may run late: two cycles pass first, and
        // the connections asked for may take longer still.
        const long cycle = cycles.load();
        // In the rows that expect no connections the check below holds at once, so this wait is
        // what gives an unwanted connection time to appear.
        EXPECT_TRUE(waitFor([&] { return cycles.load() >= cycle + 2; }, WAIT_SECONDS));
        // The result is dropped on purpose: the loop below compares port by port and names the one
        // that differs.
        waitFor([&] { return seen(k); }, WAIT_SECONDS);
        for (const auto& [port, want] : k.want) EXPECT_EQ(connections(c, port), want) << port;
        live.signal(SIGTERM);
        EXPECT_EQ(live.wait(WAIT_SECONDS), 0) << live.err();
        EXPECT_TRUE(waitFor([&] { return !jack_port_by_name(c, LIVE_OUT_R); }, WAIT_SECONDS));
    }
}

TEST(LiveTest, RefusesInOneLine) {
    Scratch scratch;
    JackServer server;
    std::string why;
    ASSERT_TRUE(server.start(RATE, FRAMES, &why)) << why;
    // The process id makes it unlikely that a server of this name exists on the machine.
    const std::string none = "z60-no-server-" + std::to_string(getpid());
    struct Case {
        std::vector<std::string> args;
        bool serverUp;
        int status;
        std::string says;  // the whole line after "z60-live: ", or its start
    };
    // Status 2 goes with a refused option or option value, status 1 with a step that failed during
    // start-up. system:capture_1 does exist, but it is itself a source of sound, so an output
    // cannot be connected to it.
    const Case cases[] = {
        {{"--no-gui"},
         false,
         1,
         "no JACK server is running: start one, or use PipeWire's JACK support"},
        {{"--no-gui", "--in", "nosuch:port"},
         true,
         2,
         "there is no JACK port named 'nosuch:port' (jack_lsp lists them)"},
        {{"--no-gui", "--out", "system:capture_1"},
         true,
         1,
         "cannot connect 'brevane-z60:out_L' to 'system:capture_1'"},
        {{"--no-gui", "--plugin", "/nonexistent/z60.clap"}, true, 1, "the plug-in does not load: "},
        {{"--no-gui", "--set", "B: Gain=11"}, true, 2, "parameter 7 \"B: Gain\": 11 is outside"},
        {{"--inputs", "3"}, true, 2, "--inputs needs 1 or 2, not '3' (try --help)"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.args.back());
        const auto r = z60test::runLive(k.args, k.serverUp ? server.name() : none, scratch.dir);
        EXPECT_EQ(r.status, k.status) << r.err;
        // rfind with position 0 tests for a prefix, so a row may give just the start of a message
        // whose end varies, such as the loader's own text.
        EXPECT_EQ(r.err.rfind("z60-live: " + k.says, 0), 0u) << r.err;
        // Exactly one newline means one line and a finished one; a second message or a missing
        // line end fails.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // A run that was refused must not leave a remembered state. The directory is shared, so a
        // file written by any earlier row would fail here too.
        EXPECT_FALSE(fs::exists(scratch.dir / "config" / "brevane-z60" / "last.state"));
    }
}

TEST(LiveOptions, ReadsItsOwnAndTheSharedOptions) {
    struct Case {
        std::vector<std::string> args;
        z60live::LiveParsed want;
        std::string err;
    };
    // The messages are the parser's own: the "z60-live: " in front and the "(try --help)" behind,
    // seen in the runs of the real program, are not part of them. Two --in ports pass only
    // together with --inputs 2, as one input is the default.
    const Case cases[] = {
        {{"--inputs", "2",        "--connect", "--in",    "a:b",       "--in",
          "c:d",      "--out",    "e:f",       "--set",   "B: Gain=8", "--load-state",
          "s.state",  "--no-gui", "--demo",    "--name",  "amp",       "--server",
          "srv",      "--width",  "900",       "--forget"},
         z60live::LiveParsed::Run,
         ""},
        {{"--help"}, z60live::LiveParsed::Help, ""},
        {{"--inputs", "0"}, z60live::LiveParsed::Error, "--inputs needs 1 or 2, not '0'"},
        {{"--in", "a:b", "--in", "c:d"},
         z60live::LiveParsed::Error,
         "more --in ports than inputs (1; --inputs 2 gives two)"},
        {{"--out", "a", "--out", "b", "--out", "c"},
         z60live::LiveParsed::Error,
         "more --out ports than the two outputs"},
        {{"--set", "nonsense"},
         z60live::LiveParsed::Error,
         "--set needs NAME=VALUE or ID=VALUE, not 'nonsense'"},
        {{"--width", "wide"},
         z60live::LiveParsed::Error,
         "--width needs a whole number of pixels, not 'wide'"},
        {{"--name", "a:b"},
         z60live::LiveParsed::Error,
         "--name needs a client name without ':', not 'a:b'"},
        {{"--server"}, z60live::LiveParsed::Error, "--server needs a value"},
        {{"in.wav"}, z60live::LiveParsed::Error, "z60-live takes no file names ('in.wav')"},
        {{"--bogus"}, z60live::LiveParsed::Error, "unknown option '--bogus'"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.args.front());
        std::vector<std::string> all = {"z60-live"};
        all.insert(all.end(), k.args.begin(), k.args.end());
        // The pointers lead into the strings of the vector above, which must not change while they
        // are in use. No null pointer ends the array, so the parser has to go by the count,
        // notably for a trailing --server without its value.
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        z60live::LiveOptions opt;
        std::string err;
        EXPECT_EQ(z60live::parseLiveOptions(int(argv.size()), argv.data(), &opt, &err), k.want);
        EXPECT_EQ(err, k.err);
    }
    std::vector<std::string> all = {
        "z60-live",  "--inputs",     "2",       "--in",     "a:b",     "--in", "c:d",      "--set",
        "B: Gain=8", "--load-state", "s.state", "--no-gui", "--width", "900",  "--server", "srv"};
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    z60live::LiveOptions opt;
    std::string err;
    ASSERT_EQ(z60live::parseLiveOptions(int(argv.size()), argv.data(), &opt, &err),
              z60live::LiveParsed::Run);
    EXPECT_EQ(opt.inputs, 2);
    EXPECT_EQ(opt.in, (std::vector<std::string>{"a:b", "c:d"}));
    EXPECT_FALSE(opt.gui);
    EXPECT_EQ(opt.server, "srv");
    EXPECT_EQ(opt.render.width, 900u);
    // Options shared with the renderer land in the nested render options, the program's own
    // directly in opt.
    EXPECT_EQ(opt.render.loadState, "s.state");
    ASSERT_EQ(opt.render.sets.size(), 1u);
    // The setting is split at the '=' only; the colon and the space stay in the name, and the
    // value is kept as text.
    EXPECT_EQ(opt.render.sets[0].key, "B: Gain");
    EXPECT_EQ(opt.render.sets[0].value, "8");
}

// ---- in this process: the audio thread and the window ------------------------

int countingProcess(jack_nframes_t frames, void* arg) {
    // Counting covers the process call alone, so allocations JACK makes on the same thread between
    // two blocks do not spoil the result. It is switched off again before returning.
    z60test::countThisThread(true);
    const int r = z60live::JackClient::process(frames, arg);
    z60test::countThisThread(false);
    return r;
}

/// z60-live's session run in this process against a private server, with a
/// sine playing into its input (or the demo instead), and its outputs recorded.
struct LiveSessionTest : ::testing::Test {
    JackServer server;
    SineFeeder feed;
    Recorder rec;
    z60live::Session s;

    void start(bool demo, JackProcessCallback process) {
        std::string why;
        ASSERT_TRUE(server.start(RATE, FRAMES, &why)) << why;
        // The options and the process callback have to be in place before startSession, which
        // brings up the audio. Not remembering keeps settings saved earlier from moving the knobs
        // away from their defaults.
        s.opt.render.plugin = Z60_PLUGIN_PATH;
        s.opt.server = server.name();
        s.opt.remember = false;
        s.opt.demo = demo;
        s.process = process;
        std::string err;
        ASSERT_EQ(z60live::startSession(s, &err), 0) << err;
        ASSERT_TRUE(rec.open(server.name(), 10, RATE));
        ASSERT_TRUE(link(rec.client.handle(), LIVE_OUT_L, "recorder:in_1"));
        rec.on = true;
        // The demo needs no feeder, and the input is left unconnected so that nothing else can be
        // heard.
        if (demo) return;
        ASSERT_TRUE(feed.open(server.name()));
        ASSERT_TRUE(link(feed.client.handle(), "feeder:out", LIVE_IN));
        feed.on = true;
    }
    /// Main-loop turns for the given time.
    void turn(double seconds) {
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        // At least one turn is made even for a time of zero. A turn that ends the session fails
        // the test, and callers wrap this function so that they stop as well.
        do {
            std::string msg;
            ASSERT_EQ(z60live::turnSession(s, &msg), z60live::Turn::Go) << msg;
            napSeconds(0.005);
        } while (std::chrono::steady_clock::now() < until);
    }
    // Turns a position on a face 1800 units wide into window pixels. It serves for heights too, as
    // both axes scale alike: in a window 900 pixels wide, (120, 136) becomes (60, 68).
    int fx(double x) { return int(std::lround(x * s.win.width() / 1800.0)); }
    double param(clap_id id) {
        double v = -1;
        // Asks the plug-in itself, so the result shows that an edit got past the window and the
        // audio thread.
        s.inst.ext<clap_plugin_params>(CLAP_EXT_PARAMS)->get_value(s.inst.plugin(), id, &v);
        return v;
    }
    // Runs after a failed start as well. The test's clients leave before the session and the
    // server go.
    void TearDown() override {
        feed.client.close();
        rec.client.close();
        std::string msg;
        z60live::endSession(s, false, &msg);
    }
};

TEST_F(LiveSessionTest, AudioThreadAllocatesNothingWhileTheEditorTurnsKnobs) {
    Z60_NEED_X();
    ASSERT_NO_FATAL_FAILURE(start(false, countingProcess));
    ASSERT_NO_FATAL_FAILURE(turn(0.5));
    // The half second before this lets allocations made while starting up pass uncounted.
    z60test::resetThreadAllocations();
    // Both counters run from the start of the session, so only their growth from here on is
    // judged.
    const long blocks = s.jack.blocks, events = s.jack.hostEvents;
    // Two knobs dragged up and down, one gesture each, while the sine plays.
    for (double x : {120.0, 766.0}) {
        s.win.press(fx(x), fx(136), 1, 1000);
        for (int dy = 4; dy <= 60; dy += 4) {
            // The pointer climbs to 40 pixels above the press and comes back to 20: dy 36 gives
            // 36, dy 40 gives 40 and dy 60 gives 20. The release below is at that same spot, and
            // the knob ends away from where it began.
            s.win.motion(fx(x), fx(136) - (dy < 40 ? dy : 80 - dy));
            ASSERT_NO_FATAL_FAILURE(turn(0.02));
        }
        s.win.release(fx(x), fx(136) - 20, 1, 2000);
        ASSERT_NO_FATAL_FAILURE(turn(0.1));
    }
    ASSERT_NO_FATAL_FAILURE(turn(0.3));
    // A busy machine may have run fewer blocks in that time: the session
    // turns on until the audio thread has worked through the edits' wake.
    for (const z60test::Deadline d; s.jack.blocks - blocks <= 50 && !d.passed();)
        ASSERT_NO_FATAL_FAILURE(turn(0.05));
    EXPECT_EQ(z60test::threadAllocations(), 0);
    // Without this, a stalled audio thread would pass the allocation check by doing nothing. Fifty
    // blocks are about 0.27 s of sound.
    EXPECT_GT(s.jack.blocks - blocks, 50);
    // Two gestures have a begin and an end each, four events in all, so more than four means that
    // values came through as well.
    EXPECT_GT(s.jack.hostEvents - events, 4);  // the edits passed the process call
    EXPECT_NE(param(P_A_VOLUME), 5.0);
}

TEST_F(LiveSessionTest, WindowShowsTheAmpWithTheDemoPlayingUntilClosed) {
    Z60_NEED_X();
    ASSERT_NO_FATAL_FAILURE(start(true, nullptr));
    ASSERT_NO_FATAL_FAILURE(turn(1.5));
    // A second of the output at least, however busy the machine.
    for (const z60test::Deadline d; rec.end.load() < RATE && !d.passed();)
        ASSERT_NO_FATAL_FAILURE(turn(0.05));
    // Nothing is connected to the input: what plays is the demo.
    EXPECT_GT(rms(rec.left, 0, rec.end), 0.01);
    // The caller owns the captured surface and destroys it once the pixels are counted.
    cairo_surface_t* img = s.win.capture();
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(cairo_image_surface_get_width(img), int(s.win.width()));
    // The faceplate, not an empty window: many different colours.
    std::set<uint32_t> colours;
    const unsigned char* d = cairo_image_surface_get_data(img);
    // Rows may be padded, so the stride in bytes, not the width, leads from one row to the next; a
    // pixel takes 4 bytes. Sampling every seventh pixel both ways is enough to tell a drawn face
    // from a flat one.
    const int stride = cairo_image_surface_get_stride(img);
    for (int y = 0; y < cairo_image_surface_get_height(img); y += 7)
        for (int x = 0; x < cairo_image_surface_get_width(img); x += 7)
            colours.insert(*reinterpret_cast<const uint32_t*>(d + y * stride + x * 4));
    cairo_surface_destroy(img);
    EXPECT_GT(colours.size(), 200u);
    std::string err;
    EXPECT_TRUE(s.win.savePng(std::string(Z60_ARTEFACT_DIR) + "/live_window.png", &err)) << err;

    // Closing the window, as a window manager asks, ends the session.
    Display* d2 = XOpenDisplay(nullptr);
    ASSERT_NE(d2, nullptr);
    XEvent ev{};
    // The standard close request: a WM_PROTOCOLS message in 32-bit format with the
    // WM_DELETE_WINDOW atom as its first value. It is sent over a connection of its own, as a
    // window manager would do.
    ev.xclient.type = ClientMessage;
    ev.xclient.window = s.win.window();
    ev.xclient.message_type = XInternAtom(d2, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = long(XInternAtom(d2, "WM_DELETE_WINDOW", False));
    // With an empty event mask the server delivers the event to the client that created the
    // window, whatever events that client selected.
    XSendEvent(d2, s.win.window(), False, NoEventMask, &ev);
    // Closing the connection also flushes it; until then the event may still sit in the client's
    // buffer.
    XCloseDisplay(d2);
    std::string msg;
    z60live::Turn t = z60live::Turn::Go;
    // The session notices the request only while its turns run, so the wait itself makes them. On
    // a timeout t is still Go, and the check below reports it.
    waitFor([&] { return (t = z60live::turnSession(s, &msg)) != z60live::Turn::Go; }, WAIT_SECONDS);
    EXPECT_EQ(t, z60live::Turn::WindowClosed);
}

}  // namespace
