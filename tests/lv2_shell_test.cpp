// The LV2 plug-in module (the bundle's brevane-z60.so) driven by a small
// LV2 host: it must sound exactly like the CLAP module for the same
// settings, keep its state in the CLAP state's text, take the host's port
// values, and build and free amplifiers off the audio thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <lv2/atom/atom.h>

#include "alloc_counter.h"
#include "lv2/ports.h"
#include "lv2/uris.h"
#include "lv2_test_host.h"
#include "plugin/params.h"
#include "plugin/plugin.h"
#include "plugin/state_text.h"
#include "plugin_fixture.h"

namespace {

using z60test::Lv2HostOptions;
using z60test::Lv2Instance;
using z60test::Lv2State;
using z60test::WorkerMode;

constexpr double RATE = 48000;

// Plucked notes, one every 125 ms; the right channel plays another note
// when stereo.
void makeInput(size_t frames, bool stereo, std::vector<float>& l, std::vector<float>& r) {
    constexpr double TWO_PI = 2 * std::numbers::pi;
    l.resize(frames);
    r.resize(frames);
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i % 6000) / RATE;
        const double env = std::exp(-18 * t);
        l[i] = static_cast<float>(0.3 * env * std::sin(TWO_PI * 110 * t + 0.6 * std::sin(TWO_PI * 220 * t)));
        r[i] = stereo ? static_cast<float>(0.25 * env * std::sin(TWO_PI * 164.8 * t)) : l[i];
    }
}

struct Setting {
    int id;
    float value;  // a port holds a float; the CLAP host is given the same value
};

// One way of running both modules.
struct Config {
    const char* what;
    std::vector<Setting> settings;
    bool stereo;
    uint32_t runLength;  // frames per run and per process call
    uint32_t maxBlock;   // the host's largest block
    WorkerMode worker;
    // The block at which the host asks for 4x oversampling; after it, both
    // hosts wait for the new amplifier, so that it takes over in the same
    // block in both. -1: no change.
    int changeBlock = -1;
};

// Waits (serving the host's main thread with idle) until the instance's
// amplifier for a new factor is ready or has taken over.
template <class Idle>
void awaitBuild(const Plugin* rec, int factor, Idle idle) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!rec->ready.load() && rec->osFactor.load() != factor &&
           std::chrono::steady_clock::now() < deadline) {
        idle();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(rec->ready.load() || rec->osFactor.load() == factor);
}

struct Stereo {
    std::vector<float> l, r;
};

// An LV2 instance with every port at its default and the settings on top.
bool makeLv2(Lv2Instance& li, const Config& c, const Lv2HostOptions& base = {}) {
    Lv2HostOptions o = base;
    o.maxBlock = c.maxBlock;
    o.worker = c.worker;
    if (!li.create(o, c.stereo)) return false;
    for (int id = 0; id < N_PARAMS; ++id) li.control[id] = static_cast<float>(PD[id].def);
    for (const Setting& s : c.settings) li.control[s.id] = s.value;
    return true;
}

Stereo runLv2(Lv2Instance& li, const Config& c, const std::vector<float>& inL,
              const std::vector<float>& inR) {
    Stereo out;
    int block = 0;
    for (size_t off = 0; off < inL.size(); off += c.runLength, ++block) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(c.runLength, inL.size() - off));
        std::copy_n(inL.begin() + off, n, li.inL.begin());
        std::copy_n(inR.begin() + off, n, li.inR.begin());
        if (block == c.changeBlock) li.control[P_OVERSAMPLING] = 2;
        li.run(n);
        if (c.worker == WorkerMode::Manual) li.serviceWork();
        if (block == c.changeBlock)
            awaitBuild(static_cast<const Plugin*>(li.handle()), 4, [] {});
        out.l.insert(out.l.end(), li.outL.begin(), li.outL.begin() + n);
        out.r.insert(out.r.end(), li.outR.begin(), li.outR.begin() + n);
    }
    return out;
}

Stereo renderLv2(const Config& c, const std::vector<float>& inL, const std::vector<float>& inR) {
    Lv2Instance li;
    if (!makeLv2(li, c)) {
        ADD_FAILURE() << "instantiation refused";
        return {};
    }
    li.activate();
    return runLv2(li, c, inL, inR);
}

// The CLAP module through our own host, with the same values set before
// activation and the same block lengths.
void makeClap(z60host::Instance& inst, const Config& c) {
    std::string err;
    ASSERT_TRUE(inst.create(z60test::library(), nullptr, &err)) << err;
    z60host::EventList ev;
    for (const Setting& s : c.settings) ev.pushParam(0, s.id, s.value);
    inst.ext<clap_plugin_params>(CLAP_EXT_PARAMS)->flush(inst.plugin(), ev.input(), nullptr);
    ASSERT_TRUE(inst.activate(RATE, 1, c.maxBlock));
}

Stereo runClap(z60host::Instance& inst, const Config& c, const std::vector<float>& inL,
               const std::vector<float>& inR) {
    z60host::AudioBlock b(c.stereo ? 2 : 1, 2, c.runLength);
    Stereo out;
    int block = 0;
    for (size_t off = 0; off < inL.size(); off += c.runLength, ++block) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(c.runLength, inL.size() - off));
        std::copy_n(inL.begin() + off, n, b.in32[0].begin());
        if (c.stereo) std::copy_n(inR.begin() + off, n, b.in32[1].begin());
        z60host::EventList ev;
        if (block == c.changeBlock) ev.pushParam(0, P_OVERSAMPLING, 2);
        b.run(inst, n, &ev);
        if (block == c.changeBlock)
            awaitBuild(static_cast<const Plugin*>(inst.plugin()->plugin_data), 4, [&] { inst.idle(); });
        out.l.insert(out.l.end(), b.out32[0].begin(), b.out32[0].begin() + n);
        out.r.insert(out.r.end(), b.out32[1].begin(), b.out32[1].begin() + n);
    }
    return out;
}

Stereo renderClap(const Config& c, const std::vector<float>& inL, const std::vector<float>& inR) {
    z60host::Instance inst;
    makeClap(inst, c);
    return inst.isActive() ? runClap(inst, c, inL, inR) : Stereo{};
}

double maxDiff(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return INFINITY;
    double d = 0;
    for (size_t i = 0; i < a.size(); ++i) d = std::max(d, std::fabs(double(a[i]) - b[i]));
    return d;
}

double rms(const std::vector<float>& a) {
    double s = 0;
    for (float x : a) s += double(x) * x;
    return a.empty() ? 0 : std::sqrt(s / a.size());
}

// The instance's state text as the LV2 state interface saves it.
std::string savedText(Lv2Instance& li) {
    Lv2State st;
    EXPECT_EQ(li.save(&st), LV2_STATE_SUCCESS);
    const auto it = st.find(li.urids.map(lv2id::STATE_URI));
    if (it == st.end()) return {};
    const std::string& v = it->second.value;
    return v.substr(0, v.find('\0'));
}

double coreValue(Lv2Instance& li, int id) { return readStateText(savedText(li)).param[id]; }

// The instance's running oversampling factor.
int runningFactor(const Lv2Instance& li) {
    return static_cast<const Plugin*>(li.handle())->osFactor.load();
}

class Lv2Shell : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(z60test::lv2Module().descriptor(), nullptr) << z60test::lv2ModuleError();
    }
};

// lv2apply offers no feature at all: without urid:map the amplifier still
// plays; only its state, which needs the map's numbers, is refused.
TEST_F(Lv2Shell, InstantiationToleratesMissingAndOddFeatures) {
    struct Case {
        const char* what;
        Lv2HostOptions o;
        bool created;
        LV2_State_Status saved;
    };
    const Case cases[] = {
        {"no urid:map: plays, saves no state", {.offerMap = false}, true, LV2_STATE_ERR_NO_FEATURE},
        {"a rate below the lowest", {.rate = 500}, false, LV2_STATE_SUCCESS},
        {"a rate that is no number", {.rate = NAN}, false, LV2_STATE_SUCCESS},
        {"features with a null URI or null data", {.nullFeatures = true}, true, LV2_STATE_SUCCESS},
        {"no options: any run length still works", {.maxBlock = 0}, true, LV2_STATE_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Lv2Instance li;
        ASSERT_EQ(li.create(c.o), c.created);
        if (!c.created) continue;
        std::fill_n(li.inL.begin(), Lv2Instance::CAPACITY, 0.1f);
        std::fill_n(li.inR.begin(), Lv2Instance::CAPACITY, 0.1f);
        li.control[P_OVERSAMPLING] = 0;
        li.activate();
        li.run(Lv2Instance::CAPACITY);
        li.run(1);
        EXPECT_TRUE(std::all_of(li.outL.begin(), li.outL.end(), [](float x) { return std::isfinite(x); }));
        EXPECT_GT(*std::max_element(li.outL.begin(), li.outL.end()), 0.0f);
        Lv2State st;
        EXPECT_EQ(li.save(&st), c.saved);
        EXPECT_EQ(li.restore(st), c.saved);
    }
}

TEST_F(Lv2Shell, LatencyPortReadsTheLatencyEveryRun) {
    Lv2Instance li;
    ASSERT_TRUE(li.create({}));
    li.activate();
    for (uint32_t n : {0u, 1u, 300u}) {
        li.latency = -1;
        li.run(n);
        EXPECT_EQ(li.latency, static_cast<float>(LATENCY));
        EXPECT_EQ(li.latency, 31.0f);
    }
}

// The oversampling factor the ports ask for before activation is the one
// heard from the first frame, with or without a host worker, whatever the
// run lengths (one frame, odd lengths, longer than the host's maximum,
// which the core takes in pieces), mono or stereo, channel A or B; a
// factor asked for while running is built off the audio thread (by the
// host's worker or the shell's own thread) and taken over the same way.
TEST_F(Lv2Shell, SoundsLikeTheClapModule) {
    const Config cases[] = {
        {"1x, channel A, stereo, runs of 37",
         {{P_OVERSAMPLING, 0}, {P_A_VOLUME, 6.5f}, {P_A_BRIGHT, 1}, {P_REVERB, 3}},
         true, 37, 4096, WorkerMode::None},
        {"2x, channel B, mono, single frames, host worker",
         {{P_OVERSAMPLING, 1}, {P_CHANNEL, 1}, {P_B_GAIN, 7.5f}, {P_EQ_LEVEL, 7}},
         false, 1, 4096, WorkerMode::Manual},
        {"4x, channel B, stereo, runs of 4096",
         {{P_OVERSAMPLING, 2}, {P_CHANNEL, 1}, {P_B_GAIN, 9}, {P_B_FAT, 1}, {P_SPEAKER, 1}},
         true, 4096, 4096, WorkerMode::None},
        {"4x, channel A, mono, runs longer than the host's maximum, host worker",
         {{P_OVERSAMPLING, 2}, {P_A_VOLUME, 8}, {P_REVERB, 5}},
         false, 4096, 1000, WorkerMode::Manual},
        {"1x, channel B, stereo, runs of 37, host worker",
         {{P_OVERSAMPLING, 0}, {P_CHANNEL, 1}, {P_B_GAIN, 4.25f}, {P_INPUT_JACK, 1}},
         true, 37, 4096, WorkerMode::Manual},
        {"2x, then 4x from the fourth run, channel B, stereo, host worker",
         {{P_CHANNEL, 1}, {P_B_GAIN, 6}}, true, 512, 512, WorkerMode::Manual, 3},
        {"1x, then 4x from the third run, channel A, mono, the shell's own thread",
         {{P_OVERSAMPLING, 0}, {P_A_VOLUME, 7}}, false, 512, 512, WorkerMode::None, 2},
    };
    std::vector<float> inL, inR;
    for (const Config& c : cases) {
        SCOPED_TRACE(c.what);
        makeInput(8000, c.stereo, inL, inR);
        const Stereo a = renderLv2(c, inL, inR);
        const Stereo b = renderClap(c, inL, inR);
        EXPECT_GT(rms(b.l), 1e-3);
        EXPECT_LE(maxDiff(a.l, b.l), 1e-6);
        EXPECT_LE(maxDiff(a.r, b.r), 1e-6);
    }
}

// The saved property holds the very text the CLAP module saves for the same
// values and audio (the learned input reference included); a fresh
// instance restored from it saves the same text; afterwards a port that
// reads another value wins, while one that reads the restored value (as a
// float) leaves the restored value exact.
TEST_F(Lv2Shell, StateIsTheClapStateText) {
    const Config c{"", {{P_CHANNEL, 1}, {P_B_GAIN, 3.3f}, {P_EQ_FREQUENCY, 2.7f}, {P_OUTPUT_LEVEL, -6}},
                   true, 512, 4096, WorkerMode::None};
    std::vector<float> inL, inR;
    makeInput(4096, true, inL, inR);

    Lv2Instance a;
    ASSERT_TRUE(makeLv2(a, c));
    a.activate();
    runLv2(a, c, inL, inR);
    Lv2State saved;
    ASSERT_EQ(a.save(&saved), LV2_STATE_SUCCESS);
    const auto it = saved.find(a.urids.map(lv2id::STATE_URI));
    ASSERT_NE(it, saved.end());
    EXPECT_EQ(it->second.type, a.urids.map(LV2_ATOM__String));
    EXPECT_EQ(it->second.flags, uint32_t{LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE});
    ASSERT_FALSE(it->second.value.empty());
    EXPECT_EQ(it->second.value.back(), '\0');
    const std::string text = it->second.value.substr(0, it->second.value.size() - 1);

    z60host::Instance clap;
    makeClap(clap, c);
    runClap(clap, c, inL, inR);
    z60host::OStream os;
    ASSERT_TRUE(clap.ext<clap_plugin_state>(CLAP_EXT_STATE)->save(clap.plugin(), os.stream()));
    EXPECT_EQ(text, os.data);
    EXPECT_NE(text.find("\n999="), std::string::npos);

    // A second instance, its ports restored from the same save by the host.
    Lv2Instance b;
    ASSERT_TRUE(makeLv2(b, c));
    b.activate();
    ASSERT_EQ(b.restore(saved), LV2_STATE_SUCCESS);
    EXPECT_EQ(savedText(b), text);

    // A state value a float port cannot hold exactly stays exact while the
    // port reads it as closely as a float can; a port moved afterwards wins.
    Lv2State exact = saved;
    std::string t = text;
    t.replace(t.find("\n7="), t.find('\n', t.find("\n7=") + 1) - t.find("\n7="), "\n7=3.3");
    exact[b.urids.map(lv2id::STATE_URI)].value = t + '\0';
    ASSERT_EQ(b.restore(exact), LV2_STATE_SUCCESS);
    b.run(64);
    EXPECT_EQ(coreValue(b, P_B_GAIN), 3.3);
    b.control[P_B_GAIN] = 8.5f;
    b.control[P_EQ_FREQUENCY] = 99;  // beyond the range: its maximum
    b.run(64);
    EXPECT_EQ(coreValue(b, P_B_GAIN), 8.5);
    EXPECT_EQ(coreValue(b, P_EQ_FREQUENCY), PD[P_EQ_FREQUENCY].max);
    b.control[P_B_GAIN] = NAN;  // ignored
    b.run(64);
    EXPECT_EQ(coreValue(b, P_B_GAIN), 8.5);
}

// lv2file connects the ports only after activation: the factor its first
// run asks for is heard from the first frame, as if the host had set it
// before activating (a host without a worker is an offline tool).
TEST_F(Lv2Shell, FactorFirstSeenInTheFirstRunIsHeardFromTheFirstFrame) {
    for (float os : {0.0f, 2.0f}) {
        SCOPED_TRACE(os);
        const Config c{"", {{P_CHANNEL, 1}, {P_OVERSAMPLING, os}}, true, 256, 4096, WorkerMode::None};
        std::vector<float> inL, inR;
        makeInput(2048, true, inL, inR);
        Lv2Instance li;
        ASSERT_TRUE(makeLv2(li, c));
        li.control[P_OVERSAMPLING] = static_cast<float>(PD[P_OVERSAMPLING].def);
        li.activate();
        li.control[P_OVERSAMPLING] = os;
        const Stereo lv2 = runLv2(li, c, inL, inR);
        EXPECT_EQ(runningFactor(li), os == 0 ? 1 : 4);
        const Stereo clap = renderClap(c, inL, inR);
        EXPECT_LE(maxDiff(lv2.l, clap.l), 1e-6);
        EXPECT_LE(maxDiff(lv2.r, clap.r), 1e-6);
    }
}

// A host may save right after writing its ports, before a run has taken
// them (Ardour saves a new session so): the text holds what the ports say.
TEST_F(Lv2Shell, SaveHoldsPortValuesNoRunHasTakenYet) {
    const Config c{"", {}, true, 64, 4096, WorkerMode::None};
    Lv2Instance li;
    ASSERT_TRUE(makeLv2(li, c));
    li.activate();
    li.run(64);
    li.control[P_CHANNEL] = 1;
    li.control[P_B_GAIN] = 8;
    EXPECT_EQ(coreValue(li, P_CHANNEL), 1);
    EXPECT_EQ(coreValue(li, P_B_GAIN), 8);
}

TEST_F(Lv2Shell, RestoreRefusesWhatIsNoStateTextAndChangesNothing) {
    Lv2Instance li;
    ASSERT_TRUE(li.create({}));
    li.control[P_B_GAIN] = 6;
    li.activate();
    li.run(16);
    const std::string before = savedText(li);
    const LV2_URID key = li.urids.map(lv2id::STATE_URI);
    const LV2_URID str = li.urids.map(LV2_ATOM__String);
    const LV2_URID integer = li.urids.map(LV2_ATOM__Int);
    struct Case {
        const char* what;
        std::string value;
        LV2_URID type;
        bool ok;
    };
    const Case cases[] = {
        {"another type", std::string("7=2\n", 5), integer, false},
        {"an empty value", "", str, false},
        {"longer than a state text can be", std::string(70000, '1') + '\0', str, false},
        {"no usable line", std::string("hello\nworld\n", 13), str, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Lv2State st;
        st[key] = {c.value, c.type, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE};
        const LV2_State_Status r = li.restore(st);
        EXPECT_NE(r, LV2_STATE_SUCCESS);
        if (c.type != str || c.value.empty() || c.value.size() > 65537) {
            EXPECT_EQ(r, LV2_STATE_ERR_BAD_TYPE);
        }
        EXPECT_EQ(savedText(li), before);
    }
    // A save holding port values only is no failure and changes nothing.
    EXPECT_EQ(li.restore(Lv2State{}), LV2_STATE_SUCCESS);
    EXPECT_EQ(savedText(li), before);
}

// Runs while the ports move (knobs every run, a switch now and then, the
// oversampling factor once) until the new factor's amplifier has been built
// off the audio thread and taken over; the runs allocate nothing and take
// no lock, whether the host's worker or the shell's own thread builds.
TEST_F(Lv2Shell, RunAllocatesNothingAndLocksNothing) {
    for (WorkerMode mode : {WorkerMode::None, WorkerMode::Manual}) {
        SCOPED_TRACE(mode == WorkerMode::None ? "own thread" : "host worker");
        Config c{"", {{P_OVERSAMPLING, 0}, {P_CHANNEL, 1}}, true, 256, 256, mode};
        Lv2Instance li;
        ASSERT_TRUE(makeLv2(li, c));
        std::vector<float> inL, inR;
        makeInput(256, true, inL, inR);
        std::copy(inL.begin(), inL.end(), li.inL.begin());
        std::copy(inR.begin(), inR.end(), li.inR.begin());
        li.activate();
        li.run(256);  // the first run after activation sets things up
        z60test::resetThreadAllocations();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        int k = 0;
        for (; runningFactor(li) != 4 && std::chrono::steady_clock::now() < deadline; ++k) {
            li.control[P_B_GAIN] = static_cast<float>(k % 11);
            li.control[P_EQ_LEVEL] = static_cast<float>((k * 3) % 11);
            if (k % 8 == 0) li.control[P_B_BRIGHT] = static_cast<float>((k / 8) % 2);
            if (k == 4) li.control[P_OVERSAMPLING] = 2;
            z60test::countThisThread(true);
            li.run(256);
            z60test::countThisThread(false);
            if (mode == WorkerMode::Manual) li.serviceWork();
            else std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(runningFactor(li), 4);
        EXPECT_EQ(z60test::threadAllocations(), 0);
        EXPECT_LE(z60test::threadLocks(), 0);  // -1 where the sanitizer owns the lock function
        if (mode == WorkerMode::Manual) {
            EXPECT_GT(li.workScheduled(), 0);
        }
    }
}

// The own thread and the host's worker thread build while the audio thread
// runs, moves the factor again and tears down.
TEST_F(Lv2Shell, ThreadedBuildsRunBesideTheAudio) {
    for (WorkerMode mode : {WorkerMode::None, WorkerMode::Thread}) {
        SCOPED_TRACE(mode == WorkerMode::None ? "own thread" : "host worker thread");
        Config c{"", {{P_OVERSAMPLING, 0}}, false, 128, 128, mode};
        Lv2Instance li;
        ASSERT_TRUE(makeLv2(li, c));
        std::fill_n(li.inL.begin(), 128, 0.05f);
        li.activate();
        for (float os : {2.0f, 1.0f}) {
            li.control[P_OVERSAMPLING] = os;
            const int want = os == 2 ? 4 : 2;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
            while (runningFactor(li) != want && std::chrono::steady_clock::now() < deadline) {
                li.run(128);
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
            EXPECT_EQ(runningFactor(li), want);
        }
        li.control[P_OVERSAMPLING] = 0;  // a build under way at teardown
        li.run(128);
        li.deactivate();
    }
}

}  // namespace
