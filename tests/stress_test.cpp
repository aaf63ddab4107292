// Robustness: random parameter storms at random block sizes with state loads
// in between, extreme sample rates and block sizes, and the main thread
// working while the audio thread plays (also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "plugin/plugin.h"
#include "plugin_fixture.h"

using namespace z60test;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

struct Stress : PluginTest {
    const Plugin& rec() const { return *static_cast<const Plugin*>(plugin()->plugin_data); }

    // The output gain glides to each new level over some tens of milliseconds:
    // the bound follows the largest level asked for in the last quarter second.
    struct Level {
        double gain;
        double age;  // seconds since it was asked for
    };
    std::vector<Level> levels;
    double gainBound(uint32_t n, double rate) {
        double v = 0;
        params()->get_value(plugin(), P_OUTPUT_LEVEL, &v);
        for (Level& l : levels) l.age += n / rate;
        std::erase_if(levels, [](const Level& l) { return l.age > 0.25; });
        levels.push_back({std::pow(10.0, v / 20), 0});
        double g = 0;
        for (const Level& l : levels) g = std::max(g, l.gain);
        return g;
    }

    // Processes n frames of noise-like input in one block; checks every output.
    void block(z60host::AudioBlock& b, uint32_t n, std::mt19937& rng, double level,
               const z60host::EventList* ev = nullptr) {
        std::uniform_real_distribution<float> u(-1, 1);
        for (auto& ch : b.in32)
            for (uint32_t i = 0; i < n; ++i) ch[i] = static_cast<float>(level * u(rng));
        ASSERT_EQ(b.run(inst, n, ev), CLAP_PROCESS_CONTINUE);
        const double bound = 10 * gainBound(n, rec().sampleRate) + 1e-6;
        for (const auto& ch : b.out32)
            for (uint32_t i = 0; i < n; ++i) {
                ASSERT_TRUE(std::isfinite(ch[i]));
                ASSERT_LT(std::fabs(ch[i]), bound);
                ASSERT_TRUE(ch[i] == 0 || std::fabs(ch[i]) >= std::numeric_limits<float>::min());
            }
    }
};

// Audio seconds per oversampling factor for the storm: short in the regular
// suite, a minute or more in the soak run (`make soak` sets Z60_SOAK_SECONDS).
double stormSeconds() {
    if (const char* e = std::getenv("Z60_SOAK_SECONDS")) return std::atof(e);
    return SANITIZED ? 1 : 3;
}

TEST_F(Stress, RandomParameterStorms) {
    const double seconds = stormSeconds();
    std::mt19937 rng(2026);
    for (int os = 0; os <= 2; ++os) {
        SCOPED_TRACE(os);
        setByHost(P_OVERSAMPLING, os);
        ASSERT_TRUE(inst.activate(48000, 1, 4096));
        z60host::AudioBlock b(2, 2, 4096);
        double done = 0;
        int loads = 0, blocks = 0;
        while (done < seconds) {
            const uint32_t n = std::uniform_int_distribution<uint32_t>(1, 4096)(rng);
            z60host::EventList ev;
            const int count = std::uniform_int_distribution<int>(0, 3)(rng);
            for (int k = 0; k < count; ++k) {
                // Any id, or the first past the last.
                const clap_id id = std::uniform_int_distribution<clap_id>(0, N_PARAMS)(rng);
                if (id == P_OVERSAMPLING) continue;  // a rebuild per block would be a different test
                double v = std::uniform_real_distribution<double>(-20, 6000)(rng);
                if (k == 2) v = std::numeric_limits<double>::quiet_NaN();
                ev.pushParam(0, id, v);
            }
            block(b, n, rng, std::uniform_real_distribution<double>(0, 1.5)(rng), &ev);
            if (HasFatalFailure()) return;
            done += n / 48000.0;
            if (++blocks % 20 == 0) {
                z60host::OStream out;
                inst.ext<clap_plugin_state>(CLAP_EXT_STATE)->save(plugin(), out.stream());
                const std::string gain = std::to_string(rng() % 11);
                z60host::IStream in(out.data + setting(P_B_GAIN, gain) + "\n");
                inst.ext<clap_plugin_state>(CLAP_EXT_STATE)->load(plugin(), in.stream());
                ++loads;
            }
            inst.idle();
        }
        inst.deactivate();
        EXPECT_GT(loads, 0);
    }
}

TEST_F(Stress, ExtremeRatesAndBlockSizes) {
    std::vector<double> rates = {1000, 8000, 22050, 44100, 48000, 96000};  // from the lowest accepted
    if (!SANITIZED) {
        rates.push_back(192000);
        rates.push_back(384000);
        rates.push_back(768000);
    }
    std::mt19937 rng(7);
    for (double rate : rates)
        for (int os = 0; os <= 2; ++os) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, factor " + std::to_string(os));
            setByHost(P_OVERSAMPLING, os);
            ASSERT_TRUE(inst.activate(rate, 1, 4096));
            EXPECT_EQ(inst.ext<clap_plugin_latency>(CLAP_EXT_LATENCY)->get(plugin()), 31u);
            z60host::AudioBlock b(2, 2, 16384);
            for (uint32_t n : {1u, 2u, 3u, 511u, 4096u, 16384u}) {
                block(b, n, rng, 0.8);
                block(b, n, rng, 0);
                if (HasFatalFailure()) return;
            }
            // Non-finite input enters as silence; the next block sounds again.
            for (auto& ch : b.in32) std::fill(ch.begin(), ch.end(), std::numeric_limits<float>::infinity());
            b.run(inst, 512);
            for (const auto& ch : b.out32)
                for (uint32_t i = 0; i < 512; ++i) ASSERT_TRUE(std::isfinite(ch[i]));
            block(b, 512, rng, 0.5);
            inst.deactivate();
        }
}

TEST_F(Stress, FlushBeforeActivationBuildsNothing) {
    setByHost(P_OVERSAMPLING, 2);
    setByHost(P_B_GAIN, 9);
    double v = 0;
    params()->get_value(plugin(), 7, &v);
    EXPECT_EQ(v, 9);
    EXPECT_EQ(inst.callbackRequests.load(), 0);
    EXPECT_FALSE(rec().building.load());
    EXPECT_EQ(rec().amp, nullptr);
}

// The main thread loads states, changes the oversampling through the state,
// serves main-thread callbacks and finally deactivates while the audio
// thread keeps processing and a build may be running.
TEST_F(Stress, ThreadedMainThreadWorksWhileAudioPlays) {
    setByHost(P_OVERSAMPLING, 0);
    ASSERT_TRUE(inst.activate(48000, 1, 256));
    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0};
    std::thread audio([&] {
        z60host::AudioBlock b(2, 2, 256);
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> u(-0.5f, 0.5f);
        while (!stop.load()) {
            for (auto& ch : b.in32)
                for (float& x : ch) x = u(rng);
            b.run(inst, 256);
            ++blocks;
        }
    });
    const auto* st = inst.ext<clap_plugin_state>(CLAP_EXT_STATE);
    for (int k = 0; k < 40 || (blocks.load() < 40 && k < 4000); ++k) {
        z60host::IStream in(setting(P_INPUT_REF, "0") + "\n" +
                            setting(P_OVERSAMPLING, std::to_string(k / 10 % 3)) + "\n" +
                            setting(P_B_GAIN, std::to_string(k % 10)) + "\n");
        st->load(plugin(), in.stream());
        for (int j = 0; j < 5; ++j) {
            inst.idle();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // Deactivating while audio runs is a host error; stop the audio first,
    // then deactivate while a build may still be under way.
    z60host::IStream in(setting(P_INPUT_REF, "0") + "\n" + setting(P_OVERSAMPLING, "2") + "\n");
    st->load(plugin(), in.stream());
    inst.idle();
    stop.store(true);
    audio.join();
    inst.deactivate();
    EXPECT_FALSE(rec().building.load());
    EXPECT_EQ(rec().ready.load(), nullptr);
    EXPECT_EQ(rec().retired.load(), nullptr);
    EXPECT_GE(blocks.load(), 40);
}

}  // namespace
