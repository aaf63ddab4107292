// Audio ports, configurable audio ports, latency, silence before the
// amplifier exists, and the main-thread callback request.
#include <cstring>
#include <string>

#include "plugin_fixture.h"

using namespace z60test;

namespace {

// Drives one plug-in instance as a host would and checks what it answers through its CLAP
// extensions. The helpers look the extension up again at each call, so a test can change the
// layout through cap() and read the result back through port(). Nearly all of this runs on an
// instance that is not activated; the latency and callback tests activate it partway, because the
// answer may depend on that state. The callback test also needs inst.idle() between its steps,
// since that is what serves a pending request.
struct Ports : PluginTest {
    const clap_plugin_audio_ports* ports() const {
        return inst.ext<clap_plugin_audio_ports>(CLAP_EXT_AUDIO_PORTS);
    }
    const clap_plugin_configurable_audio_ports* cap() const {
        return inst.ext<clap_plugin_configurable_audio_ports>(CLAP_EXT_CONFIGURABLE_AUDIO_PORTS);
    }
    // Fills the struct with 0x5a before the call, so a field the plug-in leaves unwritten shows up
    // as garbage and not as a plausible zero. It reads port index 0 only. A refused call is
    // recorded with EXPECT, as gtest's ASSERT cannot be used in a function that returns a value.
    clap_audio_port_info port(bool input) const {
        clap_audio_port_info info;
        std::memset(&info, 0x5a, sizeof info);
        EXPECT_TRUE(ports()->get(plugin(), 0, input, &info));
        return info;
    }
    uint32_t latency() const {
        return inst.ext<clap_plugin_latency>(CLAP_EXT_LATENCY)->get(plugin());
    }
};

TEST_F(Ports, OneStereoMainPortEachWay) {
    for (bool input : {true, false}) {
        SCOPED_TRACE(input ? "input" : "output");
        EXPECT_EQ(ports()->count(plugin(), input), 1u);
        clap_audio_port_info info = port(input);
        EXPECT_EQ(info.id, 0u);
        EXPECT_STREQ(info.name, input ? "Input" : "Output");
        EXPECT_EQ(info.flags, CLAP_AUDIO_PORT_IS_MAIN);
        EXPECT_EQ(info.channel_count, 2u);
        EXPECT_STREQ(info.port_type, "stereo");
        EXPECT_EQ(info.in_place_pair, CLAP_INVALID_ID);
        // "Input" and its terminator take 6 bytes, so a zero in the last byte of the 0x5a-filled
        // array shows that the name field was written right to its end.
        EXPECT_EQ(info.name[sizeof info.name - 1], 0);

        clap_audio_port_info other;
        std::memset(&other, 0x5a, sizeof other);
        EXPECT_FALSE(ports()->get(plugin(), 1, input, &other));
        // A refused index must leave the caller's struct alone: the filler byte is still there.
        EXPECT_EQ(static_cast<unsigned char>(other.name[0]), 0x5a);
    }
}

TEST_F(Ports, ConfigurationRequestsThatCanBeApplied) {
    struct Case {
        bool isInput;
        uint32_t index, channels;
        const char* type;
        bool ok;
    };
    // A request passes when its index is 0, it has 1 or 2 channels, and its type, if given, agrees
    // with the count. So 1 with "mono" passes and 2 with "mono" fails, while a null type leaves
    // the count alone to decide.
    const Case cases[] = {
        {true, 0, 1, "mono", true},     {false, 0, 2, "stereo", true}, {true, 0, 1, nullptr, true},
        {false, 0, 2, nullptr, true},   {true, 0, 2, "mono", false},   {true, 0, 1, "stereo", false},
        {true, 1, 2, nullptr, false},   {false, 0, 3, nullptr, false}, {true, 0, 0, nullptr, false},
        {true, 0, 2, "surround", false}, {true, 0, 1, "", false},
    };
    EXPECT_TRUE(cap()->can_apply_configuration(plugin(), nullptr, 0));
    for (const Case& c : cases) {
        clap_audio_port_configuration_request r{c.isInput, c.index, c.channels, c.type, nullptr};
        EXPECT_EQ(cap()->can_apply_configuration(plugin(), &r, 1), c.ok)
            << (c.isInput ? "in " : "out ") << c.index << ' ' << c.channels << ' '
            << (c.type ? c.type : "(none)");
    }
    EXPECT_EQ(port(true).channel_count, 2u);  // asking changes nothing
}

TEST_F(Ports, ApplyingMonoInputLeavesTheOutputStereo) {
    clap_audio_port_configuration_request r{true, 0, 1, "mono", nullptr};
    ASSERT_TRUE(cap()->apply_configuration(plugin(), &r, 1));
    EXPECT_EQ(port(true).channel_count, 1u);
    EXPECT_STREQ(port(true).port_type, "mono");
    EXPECT_EQ(port(false).channel_count, 2u);
    EXPECT_STREQ(port(false).port_type, "stereo");

    // Later requests in a list win over earlier ones for the same port.
    clap_audio_port_configuration_request two[] = {{false, 0, 1, nullptr, nullptr},
                                                   {true, 0, 2, nullptr, nullptr}};
    // Before this call the input is mono and the output stereo. The list names both ports, so both
    // flip in one call: input 1 to 2, output 2 to 1.
    ASSERT_TRUE(cap()->apply_configuration(plugin(), two, 2));
    EXPECT_EQ(port(true).channel_count, 2u);
    EXPECT_EQ(port(false).channel_count, 1u);
}

TEST_F(Ports, ApplyingIsAllOrNothing) {
    clap_audio_port_configuration_request r[] = {{false, 0, 1, "mono", nullptr},
                                                 {true, 0, 3, nullptr, nullptr}};
    // The first request is valid by itself, but the second asks for 3 channels. The output must
    // therefore stay at 2, which fails if requests are applied one by one as they are checked.
    EXPECT_FALSE(cap()->apply_configuration(plugin(), r, 2));
    EXPECT_EQ(port(true).channel_count, 2u);
    EXPECT_EQ(port(false).channel_count, 2u);
    EXPECT_TRUE(cap()->apply_configuration(plugin(), nullptr, 0));
}

TEST_F(Ports, LatencyIsAlways31) {
    EXPECT_EQ(latency(), 31u);
    for (double os : {0.0, 1.0, 2.0}) {
        setByHost(P_OVERSAMPLING, os);
        EXPECT_EQ(latency(), 31u);
    }
    ASSERT_TRUE(inst.activate(48000, 1, 256));
    // Repeats the check on an active instance, where a new factor is only requested and not yet
    // running. The reported figure must not move in either case.
    for (double os : {2.0, 0.0}) {
        setByHost(P_OVERSAMPLING, os);
        EXPECT_EQ(latency(), 31u);
    }
}

TEST_F(Ports, ProcessingWithoutActivationGivesSilence) {
    // A host that processes before activating gets silence, not a crash.
    for (bool use64 : {false, true}) {
        for (uint32_t ch : {1u, 2u}) {
            z60host::AudioBlock block(ch, ch, 128, use64);
            for (uint32_t c = 0; c < ch; ++c) {
                for (uint32_t i = 0; i < 128; ++i) {
                    if (use64) {
                        block.in64[c][i] = 0.5;
                        // The output starts at 1.0, so reading 0.0 afterwards proves that the call
                        // wrote each sample and did not just leave the buffer alone.
                        block.out64[c][i] = 1.0;
                    } else {
                        block.in32[c][i] = 0.5f;
                        block.out32[c][i] = 1.0f;
                    }
                }
            }
            EXPECT_EQ(block.run(inst, 128), CLAP_PROCESS_CONTINUE);
            for (uint32_t c = 0; c < ch; ++c)
                for (uint32_t i = 0; i < 128; ++i)
                    ASSERT_EQ(use64 ? block.out64[c][i] : block.out32[c][i], 0.0);
        }
    }
}

TEST_F(Ports, MainThreadRequestsCollapseIntoOne) {
    ASSERT_TRUE(inst.activate(48000, 1, 256));
    // The running factor is 1; any other wanted factor asks for the main thread.
    setByHost(P_OVERSAMPLING, 2);
    // The request made by the line above is still unserved, so this change and the next add none:
    // three changes, one callback.
    setByHost(P_OVERSAMPLING, 1);
    setByHost(P_OVERSAMPLING, 2);
    EXPECT_EQ(inst.callbackRequests.load(), 1);
    inst.idle();
    EXPECT_EQ(inst.callbacksServed, 1);
    setByHost(P_OVERSAMPLING, 2);
    EXPECT_EQ(inst.callbackRequests.load(), 2);
    // Not asked while inactive.
    inst.idle();
    // The idle() above clears the outstanding request first. Otherwise an unchanged count of 2
    // could just mean that the new change was absorbed by a pending request.
    inst.deactivate();
    setByHost(P_OVERSAMPLING, 1);
    EXPECT_EQ(inst.callbackRequests.load(), 2);
}

}  // namespace
