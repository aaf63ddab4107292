// The entry point, factory and descriptor as a host sees them.
#include <cstring>
#include <string>

#include "plugin_fixture.h"

using namespace z60test;

namespace {

// Checks the plug-in from the host's side of the CLAP interface. The EntryPoint tests get the
// entry and factory through library() and need no fixture, while the Instance tests further down
// run on the plug-in the fixture holds.
TEST(EntryPoint, FactoryIdIsExactAndCaseSensitive) {
    const clap_plugin_entry* e = library().entry();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->clap_version.major, 1u);
    EXPECT_EQ(e->clap_version.minor, 2u);
    EXPECT_EQ(e->clap_version.revision, 2u);
    EXPECT_NE(e->get_factory("clap.plugin-factory"), nullptr);
    // The near misses differ by case, a trailing space or a dropped last letter, so a case-blind
    // or prefix comparison would fail here.
    for (const char* wrong : {"CLAP.plugin-factory", "clap.plugin-Factory", "clap.plugin-factory ",
                              "clap.plugin-factor", "", "clap.preset-discovery-factory/1"})
        EXPECT_EQ(e->get_factory(wrong), nullptr) << '"' << wrong << '"';
}

TEST(EntryPoint, InitAndDeinitNeedNoInstance) {
    const clap_plugin_entry* e = library().entry();
    // Each init is paired with its deinit before the next round, so state left behind by one round
    // would meet the following init.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(e->init(Z60_PLUGIN_PATH));
        e->deinit();
    }
}

TEST(EntryPoint, FactoryOffersOneDescriptor) {
    const clap_plugin_factory* f = library().factory();
    EXPECT_EQ(f->get_plugin_count(f), 1u);
    ASSERT_NE(f->get_plugin_descriptor(f, 0), nullptr);
    // With a count of 1, index 1 is the first out of range. UINT32_MAX would slip past a bounds
    // check done in signed arithmetic, where it becomes -1.
    EXPECT_EQ(f->get_plugin_descriptor(f, 1), nullptr);
    EXPECT_EQ(f->get_plugin_descriptor(f, UINT32_MAX), nullptr);
}

TEST(EntryPoint, DescriptorFields) {
    const clap_plugin_factory* f = library().factory();
    const clap_plugin_descriptor* d = f->get_plugin_descriptor(f, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->clap_version.major, 1u);
    EXPECT_EQ(d->clap_version.minor, 2u);
    EXPECT_EQ(d->clap_version.revision, 2u);
    std::string id = d->id;
    // Must stop the test on failure: the suffix is 11 characters long, and for a shorter id size()
    // - 11 would wrap round and make substr throw.
    ASSERT_GT(id.size(), std::strlen("brevane-z60"));
    EXPECT_EQ(id.substr(id.size() - 11), "brevane-z60");
    EXPECT_STREQ(d->name, "Brevane Z60-Duo Guitar Amp");
    EXPECT_STREQ(d->vendor, "Quillfer");
    EXPECT_STREQ(d->url, "");
    EXPECT_STREQ(d->manual_url, "");
    EXPECT_STREQ(d->support_url, "");
    EXPECT_STREQ(d->version, "1.16");
    EXPECT_STREQ(d->description,
                 "Solid-state guitar amp after the 1979 service manual: two channels (clean A, B "
                 "with diode clipper and FET stage), pull Fat/Bright, parametric EQ, spring reverb "
                 "(circuit and spring tank as a nonlinear physical model), 100 W power amp, "
                 "optional 2 x 12\" open-back speaker cabinet");
    ASSERT_NE(d->features, nullptr);
    EXPECT_STREQ(d->features[0], "audio-effect");
    EXPECT_STREQ(d->features[1], "distortion");
    EXPECT_STREQ(d->features[2], "stereo");
    // The list ends with a null pointer, so this also proves that there are exactly three
    // features.
    EXPECT_EQ(d->features[3], nullptr);
}

TEST(EntryPoint, CreateNeedsTheExactId) {
    const clap_plugin_factory* f = library().factory();
    z60host::Instance host;  // only its clap_host is used
    std::string id = pluginId();
    std::string upper = id;
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The longer id catches a comparison that stops at the end of the real id, the shortened one a
    // comparison that stops at the end of the request.
    for (const std::string& wrong : {upper, id + "x", id.substr(0, id.size() - 1), std::string()})
        EXPECT_EQ(f->create_plugin(f, host.host(), wrong.c_str()), nullptr) << wrong;

    const clap_plugin* p = f->create_plugin(f, host.host(), id.c_str());
    ASSERT_NE(p, nullptr);
    // Compares pointers, not contents: the instance must refer to the very descriptor the factory
    // hands out.
    EXPECT_EQ(p->desc, f->get_plugin_descriptor(f, 0));
    EXPECT_NE(p->plugin_data, nullptr);
    EXPECT_TRUE(p->init(p));
    // This instance was created directly from the factory, so the test has to destroy it itself.
    // It was never activated, so no deactivate comes first.
    p->destroy(p);
}

using Instance = PluginTest;

TEST_F(Instance, StartsWithEveryParameterAtItsDefault) {
    const clap_plugin_params* pp = params();
    ASSERT_NE(pp, nullptr);
    // get_info takes an index, while value() takes the id found in the returned record; the two
    // need not be equal.
    for (uint32_t i = 0; i < pp->count(plugin()); ++i) {
        clap_param_info info{};
        ASSERT_TRUE(pp->get_info(plugin(), i, &info));
        EXPECT_EQ(value(info.id), info.default_value) << info.name;
    }
}

TEST_F(Instance, TwoInstancesKeepSeparateValues) {
    z60host::Instance other;
    std::string err;
    ASSERT_TRUE(other.create(library(), nullptr, &err)) << err;
    EXPECT_NE(other.plugin()->plugin_data, plugin()->plugin_data);

    setByHost(P_B_GAIN, 8.5);
    setByHost(P_CHANNEL, 1);
    EXPECT_EQ(value(P_B_GAIN), 8.5);
    EXPECT_EQ(value(P_CHANNEL), 1);
    double v = 0;
    // The other instance is read through its own extension, since value() and setByHost() act on
    // the fixture's plug-in.
    auto* op = other.ext<clap_plugin_params>(CLAP_EXT_PARAMS);
    ASSERT_TRUE(op->get_value(other.plugin(), 7, &v));
    EXPECT_EQ(v, 5);
    // v still holds 5 from the read before, so a call that returned true without writing would
    // fail the next check.
    ASSERT_TRUE(op->get_value(other.plugin(), 6, &v));
    EXPECT_EQ(v, 0);
}

TEST_F(Instance, ExtensionLookup) {
    const void* cap = plugin()->get_extension(plugin(), "clap.configurable-audio-ports/1");
    EXPECT_NE(cap, nullptr);
    // Both the final and the draft id must give the same pointer, so hosts asking for either get
    // one implementation.
    EXPECT_EQ(plugin()->get_extension(plugin(), "clap.configurable-audio-ports.draft1"), cap);
    for (const char* id : {"clap.latency", "clap.params", "clap.audio-ports"})
        EXPECT_NE(plugin()->get_extension(plugin(), id), nullptr) << id;
    for (const char* id : {"clap.note-ports", "clap.Params", "clap.params ", "", "clap.render"})
        EXPECT_EQ(plugin()->get_extension(plugin(), id), nullptr) << id;
}

TEST_F(Instance, LifecycleCallbacksAcceptTheirCalls) {
    // The calls follow the order CLAP demands: activate, start, reset, stop, deactivate. The
    // second activation then uses another rate and block range, which shows that the instance can
    // be reused.
    EXPECT_TRUE(inst.activate(44100, 1, 512));
    EXPECT_TRUE(plugin()->start_processing(plugin()));
    plugin()->reset(plugin());
    plugin()->stop_processing(plugin());
    inst.deactivate();
    EXPECT_TRUE(inst.activate(96000, 32, 2048));
    // Destroying an active instance is left to the fixture's host, which
    // deactivates first as a host must.
}

}  // namespace
