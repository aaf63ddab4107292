// The processor load figure of the status line: the audio thread's own CPU
// time per block against the block's duration, not the wall time it took.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <numbers>
#include <thread>

#include "plugin/plugin.h"
#include "plugin_fixture.h"

using namespace z60test;

namespace {

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + t.tv_nsec * 1e-9;
}

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The first processor the program may run on, or -1.
int firstCpu() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return -1;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set)) return c;
    return -1;
}

// Pins the calling thread to one processor; false when that is refused.
bool pinTo(int cpu) {
    if (cpu < 0) return false;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

using CpuLoad = PluginTest;

TEST_F(CpuLoad, ThreadedCountsTheAudioThreadsCpuTimeNotTheTimeItWasPreempted) {
    constexpr double RATE = 48000;
    constexpr uint32_t BLOCK = 512;
    constexpr int BLOCKS = 100;
    setByHost(P_OVERSAMPLING, 0);
    ASSERT_TRUE(inst.activate(RATE, 1, BLOCK));
    ASSERT_TRUE(plugin()->start_processing(plugin()));
    const Plugin& rec = *static_cast<const Plugin*>(plugin()->plugin_data);

    // The audio thread shares one processor with a busy thread, so that it
    // waits about as long as it computes.
    double pluginCpu = 0, threadCpu = 0, wall = 0;
    bool pinned = true;
    const int cpu = firstCpu();
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        pinned = pinTo(cpu);
        // The busy thread wakes every half millisecond and then computes as
        // long, so that it takes the processor from the audio thread in the
        // middle of its blocks.
        std::thread hog([&] {
            pinTo(cpu);
            while (!stop.load(std::memory_order_relaxed)) {
                const double until = wallSeconds() + 0.0005;
                while (wallSeconds() < until) {
                }
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        });
        z60host::AudioBlock b(1, 1, BLOCK);
        long pos = 0;
        for (int k = 0; k < BLOCKS; ++k) {
            for (uint32_t i = 0; i < BLOCK; ++i, ++pos)
                b.in32[0][i] = float(0.3 * std::sin(2 * std::numbers::pi * 220 * pos / RATE));
            const double before = rec.cpuLoad.load();
            const double c0 = threadCpuSeconds(), w0 = wallSeconds();
            b.run(inst, BLOCK);
            threadCpu += threadCpuSeconds() - c0;
            wall += wallSeconds() - w0;
            // The figure is smoothed as 0.9 old + 0.1 new: take this block's reading back out.
            const double load = (rec.cpuLoad.load() - 0.9 * before) / 0.1;
            pluginCpu += load * BLOCK / RATE;
        }
        stop.store(true);
        hog.join();
    });
    audio.join();
    if (!pinned) GTEST_SKIP() << "cannot pin threads to a processor here";
    if (wall < 1.5 * threadCpu)
        GTEST_SKIP() << "the busy thread did not slow the audio thread down (wall " << wall
                     << " s, CPU " << threadCpu << " s)";

    // The plug-in times most of its block, never more than the thread used.
    EXPECT_LT(pluginCpu, 1.05 * threadCpu + 1e-3) << "wall " << wall << " s";
    EXPECT_GT(pluginCpu, 0.6 * threadCpu) << "wall " << wall << " s";
    std::printf("[cpu load] plug-in counted %.3f s, thread CPU %.3f s, wall %.3f s\n", pluginCpu,
                threadCpu, wall);
}

}  // namespace
