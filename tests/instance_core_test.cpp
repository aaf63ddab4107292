// The instance core driven directly, as a plug-in format's shell drives it:
// without any host callback, with the amplifier build on a thread of the
// shell's, and with the editor's edits going where the opener says.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "deadline.h"
#include "gui/gui.h"
#include "plugin/editor.h"
#include "plugin/instance.h"
#include "x_server.h"

using namespace z60test;

namespace {

constexpr double RATE = 48000;
constexpr uint32_t BLOCK = 256;

// An active instance fed a mono 220 Hz sine, with stereo output.
struct Core {
    Plugin* p = nullptr;
    std::vector<float> in = std::vector<float>(BLOCK);
    std::vector<float> outL = std::vector<float>(BLOCK), outR = std::vector<float>(BLOCK);
    int64_t pos = 0;

    explicit Core(const Shell& shell) : p(instCreate(shell)) {}
    ~Core() {
        if (!p) return;
        instDeactivate(p);
        instDestroy(p);
    }

    // One block; returns its output peak (NaN when a sample is not finite).
    double run() {
        for (uint32_t i = 0; i < BLOCK; ++i)
            in[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 220 * (pos + i) / RATE));
        const float* ins[1] = {in.data()};
        float* outs[2] = {outL.data(), outR.data()};
        ProcessBlock b;
        b.in = ins;
        b.inChannels = 1;
        b.out = outs;
        b.outChannels = 2;
        b.frames = BLOCK;
        b.steadyTime = pos;
        instProcess(p, b);
        pos += BLOCK;
        double pk = 0;
        for (uint32_t i = 0; i < BLOCK; ++i) {
            if (!std::isfinite(outL[i]) || !std::isfinite(outR[i])) return NAN;
            pk = std::max({pk, double(std::fabs(outL[i])), double(std::fabs(outR[i]))});
        }
        return pk;
    }
};

// What a shell was asked, counted.
struct Asked {
    std::atomic<int> build{0};
    std::atomic<int> mainTurn{0};
    std::atomic<bool> buildPending{false};
};

}  // namespace

TEST(InstanceCore, RendersAndBuildsWithoutShellCallbacks) {
    Core c{Shell{}};
    ASSERT_NE(c.p, nullptr);
    ASSERT_TRUE(instActivate(c.p, RATE, BLOCK));
    instReset(c.p);
    double pk = 0;
    for (int k = 0; k < 20; ++k) pk = std::max(pk, c.run());
    EXPECT_GT(pk, 1e-3);

    // A new factor: nobody to ask for a turn or a build, so the shell runs one itself.
    instSetParam(c.p, P_OVERSAMPLING, 0);
    c.run();
    EXPECT_EQ(c.p->osFactor.load(), 2);
    instRunBuild(c.p);
    EXPECT_TRUE(waitUntil([&] {
        const double y = c.run();
        EXPECT_FALSE(std::isnan(y));
        return c.p->osFactor.load() == 1;
    }, 10));
    EXPECT_FALSE(c.p->worker.joinable());  // the build ran on the caller's thread
    EXPECT_NE(c.p->retired.load(), nullptr);
    instMainTurn(c.p);
    EXPECT_EQ(c.p->retired.load(), nullptr);
    for (int k = 0; k < 20; ++k) pk = std::max(pk, c.run());
    EXPECT_GT(pk, 1e-3);
}

// The audio thread asks for the build once; the shell's own thread runs it
// while processing goes on, and the core never starts a thread for it.
TEST(InstanceCore, ThreadedBuildRunsOnTheShellsThread) {
    Asked asked;
    Shell s;
    s.ctx = &asked;
    s.buildWanted = [](void* ctx) {
        auto* a = static_cast<Asked*>(ctx);
        ++a->build;
        a->buildPending.store(true);
    };
    s.mainTurnWanted = [](void* ctx) { ++static_cast<Asked*>(ctx)->mainTurn; };
    Core c{s};
    ASSERT_NE(c.p, nullptr);
    ASSERT_TRUE(instActivate(c.p, RATE, BLOCK));
    instReset(c.p);
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        while (!stop.load()) {
            if (asked.buildPending.exchange(false))
                instRunBuild(c.p);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (int k = 0; k < 4; ++k) c.run();
    instSetParam(c.p, P_OVERSAMPLING, 0);
    const bool switched = waitUntil([&] {
        c.run();
        return c.p->osFactor.load() == 1;
    });
    stop.store(true);
    worker.join();
    EXPECT_TRUE(switched);
    EXPECT_EQ(asked.build.load(), 1);
    EXPECT_FALSE(c.p->worker.joinable());
    EXPECT_GE(asked.mainTurn.load(), 1);  // for freeing the amplifier handed over
    instMainTurn(c.p);
    EXPECT_EQ(c.p->retired.load(), nullptr);
    EXPECT_EQ(asked.build.load(), 1);  // the running factor is the wanted one
}

// An opener that takes the edits itself (as port writes, say) gets each edit
// limited to its range, the end of an open drag before the next begins and
// at teardown, and preset steps; the instance's values and its queue of
// events for a host stay untouched.
TEST(InstanceCore, EditorEditsGoToTheOpener) {
    Z60_NEED_X();
    Core c{Shell{}};
    ASSERT_NE(c.p, nullptr);
    std::vector<std::string> log;
    EditorEdits e;
    e.ctx = &log;
    e.setValue = [](void* ctx, int id, double v) {
        static_cast<std::vector<std::string>*>(ctx)->push_back("value " + std::to_string(id) + " " +
                                                              std::to_string(v));
    };
    e.gesture = [](void* ctx, int id, bool begin) {
        static_cast<std::vector<std::string>*>(ctx)->push_back((begin ? "begin " : "end ") +
                                                              std::to_string(id));
    };
    e.stepPreset = [](void* ctx, int step) {
        static_cast<std::vector<std::string>*>(ctx)->push_back("preset " + std::to_string(step));
    };
    ASSERT_TRUE(editorCreate(c.p, e));
    z60gui::Gui* g = c.p->gui;
    ASSERT_NE(g, nullptr);
    g->gesture(P_A_VOLUME, true);
    g->setParam(P_A_VOLUME, 42);
    g->gesture(P_B_GAIN, true);      // the volume's drag is cut short
    g->gesture(P_A_VOLUME, false);   // no longer open: dropped
    g->setParam(P_OUTPUT_LEVEL, -99);
    g->stepPreset(-1);
    editorDestroy(c.p);              // ends the gain's drag
    const std::vector<std::string> want = {
        "begin 0", "value 0 10.000000", "end 0", "begin 7", "value 21 -36.000000", "preset -1",
        "end 7"};
    EXPECT_EQ(log, want);
    EXPECT_EQ(c.p->param[P_A_VOLUME].load(), PD[P_A_VOLUME].def);
    EXPECT_EQ(c.p->param[P_OUTPUT_LEVEL].load(), PD[P_OUTPUT_LEVEL].def);
    EXPECT_EQ(c.p->guiWrite.load(), 0u);
    EXPECT_FALSE(c.p->presetKnown);
}
