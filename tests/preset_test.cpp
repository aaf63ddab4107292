// Presets: the factory presets through preset-load against their files read
// as states, a host's crawl of the preset-discovery factory, the user preset
// folder with good and bad files, and the presets' loudness with the demo.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "host/presets.h"
#include "plugin_fixture.h"
#include "cli/demo.h"
#include "render_tool.h"

using namespace z60test;
namespace fs = std::filesystem;

namespace {

// Checks presets along two independent routes and compares them: the plug-in's own discovery and
// load extensions on one side, the preset files read straight from disk on the other. A crawl
// yields entries, an entry is loaded into an instance, and values() turns the instance into a
// plain vector that can be compared exactly. Tests that need user presets construct a UserFolder
// before crawling or loading, because it works by changing the process environment. The last tests
// measure rendered audio and run the command-line renderer.
constexpr char EXT[] = ".z60preset";

// The factory preset files of the source tree, by load key (the file name).
std::map<std::string, std::string> factoryFiles() {
    // The file name without its extension is the key, so lead.z60preset is found under "lead". The
    // map also gives a stable sorted order, which directory iteration does not promise.
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(Z60_PRESET_DIR))
        if (e.path().extension() == EXT) files[e.path().stem().string()] = slurp(e.path());
    return files;
}

// Reads parameters 0 to N_PARAMS - 1 through the host interface, so index and parameter id are the
// same in the result. Callers rely on this when they write v[P_REVERB].
std::vector<double> values(const z60host::Instance& inst) {
    auto* params = inst.ext<clap_plugin_params>(CLAP_EXT_PARAMS);
    std::vector<double> v(N_PARAMS);
    for (clap_id id = 0; id < N_PARAMS; ++id)
        EXPECT_TRUE(params->get_value(inst.plugin(), id, &v[id]));
    return v;
}

// A failed crawl is recorded with its message but does not stop the caller, which then works on
// whatever was gathered. Bad single files are a separate matter: they end up in the crawl's errors
// list.
z60host::Crawl crawl() {
    z60host::Crawl c;
    std::string err;
    EXPECT_TRUE(z60host::crawlPresets(library(), &c, &err)) << err;
    return c;
}

// Returns the first match, or null if there is none. The pointer leads into c.presets, so the
// crawl must outlive it and stay unmodified.
const z60host::PresetEntry* byName(const z60host::Crawl& c, const std::string& name) {
    for (const auto& p : c.presets)
        if (p.name == name) return &p;
    return nullptr;
}

// Points the user preset folder at a fresh temporary folder for one test
// and restores the environment afterwards.
struct UserFolder {
    fs::path data, dir;
    // A copy, not the pointer from getenv, which may no longer be valid once setenv has replaced
    // the variable.
    std::string saved;
    // Tells a variable that was unset from one that was set but empty, so that the destructor can
    // restore either state.
    bool had = false;
    UserFolder() {
        // The process id keeps test programs running at the same time apart. Within one process
        // the path is the same each time, so two of these objects must not be alive together.
        data = fs::temp_directory_path() / ("z60-presets-" + std::to_string(::getpid()));
        // Clears what an earlier run with the same process id may have left behind; a stray file
        // would change the counts the tests expect.
        fs::remove_all(data);
        dir = data / "brevane-z60" / "presets";
        fs::create_directories(dir);
        if (const char* v = std::getenv("XDG_DATA_HOME")) {
            had = true;
            saved = v;
        }
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    }
    // Runs on a failed ASSERT too, since that returns from the test body. The environment and the
    // disk are therefore restored whichever way a test ends.
    ~UserFolder() {
        if (had)
            ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        fs::remove_all(data);
    }
    void write(const std::string& name, const std::string& bytes) const {
        // Binary mode keeps the bytes exactly as given, zero bytes included. The temporary stream
        // closes at the end of the statement, so the file is complete before a crawl can read it.
        std::ofstream(dir / name, std::ios::binary) << bytes;
    }
};

// An instance with its parameters all off their defaults, to see that a
// refused load changes nothing.
struct PresetLoad : PluginTest {
    // Three parameters get recognisable values here. If a refused load reset the instance to its
    // defaults, the comparison with these values would show it.
    void SetUp() override {
        PluginTest::SetUp();
        setByHost(P_B_GAIN, 9.25);
        setByHost(P_REVERB, 6.5);
        setByHost(P_OUTPUT_LEVEL, -3.5);
    }
    const clap_plugin_preset_load* pl() const {
        return inst.ext<clap_plugin_preset_load>(CLAP_EXT_PRESET_LOAD);
    }
};

}  // namespace

TEST(Presets, EveryFactoryPresetLoadsAsItsFileDoesAsState) {
    const auto files = factoryFiles();
    ASSERT_GE(files.size(), 12u);
    const z60host::Crawl c = crawl();
    int factory = 0;
    for (const z60host::PresetEntry& p : c.presets) {
        // The crawl may also list presets from the user folder of whoever runs the test. Only
        // those that live inside the plug-in have a key and a file in the source tree.
        if (p.kind != CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN) continue;
        ++factory;
        SCOPED_TRACE(p.name);
        ASSERT_TRUE(p.hasKey);
        ASSERT_EQ(files.count(p.key), 1u) << "no file for key " << p.key;
        EXPECT_FALSE(p.description.empty());
        EXPECT_EQ(p.pluginIds, std::vector<std::string>{std::string("clap:") + pluginId()});
        EXPECT_TRUE(p.flagsSet && (p.flags & CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT));

        // New instances for each preset, so nothing set by the previous one can hide a value that
        // fails to load.
        z60host::Instance byPreset, byState;
        std::string err;
        ASSERT_TRUE(byPreset.create(library(), nullptr, &err)) << err;
        ASSERT_TRUE(byState.create(library(), nullptr, &err)) << err;
        ASSERT_TRUE(z60host::loadPreset(byPreset, p, &err)) << err;
        EXPECT_EQ(byPreset.presetLoads, 1);
        EXPECT_EQ(byPreset.presetErrors, 0);
        z60host::IStream in(files.at(p.key));
        ASSERT_TRUE(byState.ext<clap_plugin_state>(CLAP_EXT_STATE)->load(byState.plugin(),
                                                                        in.stream()));
        // Compared without tolerance: both routes must arrive at the very same doubles.
        EXPECT_EQ(values(byPreset), values(byState));
    }
    // The loop has shown that each entry has a file. The equal totals show the reverse, that no
    // file lacks an entry, as long as no key is listed twice.
    EXPECT_EQ(factory, static_cast<int>(files.size()));
    // Names are what a browser and --preset go by: every one different.
    std::vector<std::string> names;
    for (const auto& p : c.presets) names.push_back(p.name);
    // adjacent_find only sees neighbours, so duplicates must be brought together by sorting first.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
}

TEST(Presets, FactoryCoversBothChannelsAndTheFeatures) {
    // Channel, pull switches, EQ, reverb and speaker: each is used by some preset.
    struct Use {
        int id;
        double value;
    };
    const Use uses[] = {{P_CHANNEL, 0}, {P_CHANNEL, 1}, {P_A_FAT, 1},  {P_A_BRIGHT, 1},
                        {P_B_FAT, 1},   {P_B_BRIGHT, 1}, {P_SPEAKER, 1}};
    std::vector<std::vector<double>> all;
    // Values are read back from an instance after loading, not from the text, so a parameter that
    // a file leaves out counts at its default.
    for (const auto& [key, text] : factoryFiles()) {
        z60host::Instance inst;
        std::string err;
        ASSERT_TRUE(inst.create(library(), nullptr, &err));
        z60host::IStream in(text);
        ASSERT_TRUE(inst.ext<clap_plugin_state>(CLAP_EXT_STATE)->load(inst.plugin(), in.stream()));
        all.push_back(values(inst));
    }
    for (const Use& u : uses)
        EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](auto& v) { return v[u.id] == u.value; }))
            << "no preset sets parameter " << u.id << " to " << u.value;
    auto some = [&](auto pred) { return std::any_of(all.begin(), all.end(), pred); };
    // The EQ has to be used in both directions, and the reverb at 7 or more; a preset that merely
    // has them switched on slightly does not count for the latter.
    EXPECT_TRUE(some([](auto& v) { return v[P_EQ_LEVEL] > 0; }));
    EXPECT_TRUE(some([](auto& v) { return v[P_EQ_LEVEL] < 0; }));
    EXPECT_TRUE(some([](auto& v) { return v[P_REVERB] >= 7; }));
}

TEST(PresetDiscovery, FactoryIsFoundByItsIdsAndCreatesOnlyItsProvider) {
    const clap_plugin_entry* e = library().entry();
    auto* f = static_cast<const clap_preset_discovery_factory*>(
        e->get_factory(CLAP_PRESET_DISCOVERY_FACTORY_ID));
    ASSERT_NE(f, nullptr);
    // The older compatibility id has to give the same factory object, while an unknown version
    // suffix gives null.
    EXPECT_EQ(e->get_factory(CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT), f);
    EXPECT_EQ(e->get_factory("clap.preset-discovery-factory/1"), nullptr);
    ASSERT_EQ(f->count(f), 1u);
    EXPECT_EQ(f->get_descriptor(f, 1), nullptr);
    const clap_preset_discovery_provider_descriptor* d = f->get_descriptor(f, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->clap_version.major, 1u);
    EXPECT_TRUE(d->name && *d->name);

    // The callbacks stay null because of the braces. Creating a provider must therefore not call
    // back into the indexer; declaring locations and file types is left to init.
    clap_preset_discovery_indexer ix{};
    ix.clap_version = CLAP_VERSION_1_2_2;
    ix.name = "test";
    // A foreign provider id and a missing indexer are both refused with null.
    EXPECT_EQ(f->create(f, &ix, "org.example.other"), nullptr);
    EXPECT_EQ(f->create(f, nullptr, d->id), nullptr);
    const clap_preset_discovery_provider* p = f->create(f, &ix, d->id);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->desc, d);
    p->destroy(p);  // created but never initialised: destroy alone is enough
}

TEST(PresetDiscovery, CrawlDeclaresTheFileTypeAndTheFactoryLocation) {
    const z60host::Crawl c = crawl();
    ASSERT_EQ(c.fileTypes.size(), 1u);
    EXPECT_EQ(c.fileTypes[0].extension, "z60preset");
    // At least one and not exactly one, since an existing user folder adds a second location on
    // some machines. The factory location must come first in any case.
    ASSERT_GE(c.locations.size(), 1u);
    EXPECT_EQ(c.locations[0].kind, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN);
    // Presets inside the plug-in have no path; they are told apart by their load key.
    EXPECT_FALSE(c.locations[0].hasLocation);
    EXPECT_EQ(c.locations[0].flags, CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT);
    EXPECT_TRUE(c.errors.empty());
}

TEST(PresetDiscovery, UserFolderWithGoodCorruptAndForeignFiles) {
    UserFolder user;
    // The name line differs from the file name on purpose: the entry must appear as "Sunday
    // Blues", not as "My Tone".
    user.write("My Tone.z60preset", "name=Sunday Blues\ndescription=mine\n" +
                                        setting(P_CHANNEL, "1") + "\n" + setting(P_B_GAIN, "6.5") +
                                        "\n" + setting(P_REVERB, "3") + "\n");
    user.write("unnamed.z60preset", setting(P_A_VOLUME, "7") + "\n");
    // The length is given because the text holds a zero byte, at which a plain C string would end
    // after "6=1". That shortened text would look like a valid setting.
    user.write("corrupt.z60preset", std::string("6=1\0\x01\x02garbage", 14));
    user.write("words.z60preset", "this is no preset at all\n");
    // Not of the declared type: never read.
    user.write("notes.txt", setting(P_B_GAIN, "10") + "\n");
    fs::create_directories(user.dir / "sub");
    // A preset one folder down must be found as well, so the crawl has to descend into subfolders.
    std::ofstream(user.dir / "sub" / "deep.z60preset")
        << "name=Deep\n" << setting(P_B_GAIN, "2") << "\n";

    const z60host::Crawl c = crawl();
    // The factory location and the user folder, in that order.
    ASSERT_EQ(c.locations.size(), 2u);
    EXPECT_EQ(c.locations[1].kind, CLAP_PRESET_DISCOVERY_LOCATION_FILE);
    EXPECT_EQ(c.locations[1].location, user.dir.string());
    EXPECT_EQ(c.locations[1].flags, CLAP_PRESET_DISCOVERY_IS_USER_CONTENT);
    // The bad files are reported and skipped; the crawl goes on past them.
    EXPECT_EQ(c.errors.size(), 2u);
    for (const std::string& e : c.errors)
        EXPECT_TRUE(e.find("corrupt") != std::string::npos || e.find("words") != std::string::npos)
            << e;
    const z60host::PresetEntry* mine = byName(c, "Sunday Blues");
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(mine->description, "mine");
    EXPECT_FALSE(mine->hasKey);
    EXPECT_TRUE(mine->flags & CLAP_PRESET_DISCOVERY_IS_USER_CONTENT);
    EXPECT_NE(byName(c, "unnamed"), nullptr);  // a file without a name line goes by its file name
    EXPECT_NE(byName(c, "Deep"), nullptr);
    EXPECT_EQ(byName(c, "notes"), nullptr);

    z60host::Instance inst;
    std::string err;
    ASSERT_TRUE(inst.create(library(), nullptr, &err));
    // This entry has no load key, so it is loaded by its file path and must bring the values
    // written above.
    ASSERT_TRUE(z60host::loadPreset(inst, *mine, &err)) << err;
    const auto v = values(inst);
    EXPECT_EQ(v[P_CHANNEL], 1);
    EXPECT_EQ(v[P_B_GAIN], 6.5);
    EXPECT_EQ(v[P_REVERB], 3);
    EXPECT_EQ(v[P_B_MASTER], 5);  // what the file leaves out is at its default, as in a state
}

TEST_F(PresetLoad, RefusedPresetLoadsChangeNothingAndTellTheHost) {
    UserFolder user;
    // Six bytes: "7=1" and three zero bytes. Its start reads like a setting, so accepting it would
    // change a parameter.
    user.write("corrupt.z60preset", std::string("7=1\0\0\0", 6));
    // Shaped like a key and a value, but the key is no parameter.
    user.write("words.z60preset", "hello=world\n");
    struct Case {
        const char* what;
        uint32_t kind;
        std::string location;
        const char* key;
        int32_t osError;
    };
    // A system error code is expected only where the operating system itself refuses: ENOENT for
    // the missing file and EISDIR for the folder. Refusals the plug-in decides on by itself report
    // 0.
    const Case cases[] = {
        {"unknown factory key", CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, "", "no-such-preset", 0},
        {"no factory key", CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, "", nullptr, 0},
        {"missing file", CLAP_PRESET_DISCOVERY_LOCATION_FILE, (user.dir / "gone.z60preset").string(),
         nullptr, ENOENT},
        {"binary file", CLAP_PRESET_DISCOVERY_LOCATION_FILE,
         (user.dir / "corrupt.z60preset").string(), nullptr, 0},
        {"file without parameters", CLAP_PRESET_DISCOVERY_LOCATION_FILE,
         (user.dir / "words.z60preset").string(), nullptr, 0},
        {"folder", CLAP_PRESET_DISCOVERY_LOCATION_FILE, user.dir.string(), nullptr, EISDIR},
        {"unknown location kind", 7, "", nullptr, 0},
    };
    const auto before = values(inst);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Taken anew for each case, so that each refusal has to report exactly one error, neither
        // none nor two.
        const int errors = inst.presetErrors;
        EXPECT_FALSE(pl()->from_location(plugin(), c.kind,
                                         c.location.empty() ? nullptr : c.location.c_str(), c.key));
        EXPECT_EQ(inst.presetErrors, errors + 1);
        EXPECT_FALSE(inst.presetError.empty());
        EXPECT_EQ(inst.presetOsError, c.osError);
        EXPECT_EQ(values(inst), before);
    }
    // None of the seven refusals may also have been announced to the host as a completed load.
    EXPECT_EQ(inst.presetLoads, 0);
}

TEST_F(PresetLoad, PresetLoadKeepsTheLearnedInputReference) {
    // A factory preset cannot know the player's guitar: the reference learned
    // so far stays, while a saved state brings its own.
    z60host::IStream in(setting(P_B_GAIN, "5") + "\n999=0.25\n");
    ASSERT_TRUE(inst.ext<clap_plugin_state>(CLAP_EXT_STATE)->load(plugin(), in.stream()));
    ASSERT_TRUE(pl()->from_location(plugin(), CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr,
                                    "lead"));
    z60host::OStream out;
    ASSERT_TRUE(inst.ext<clap_plugin_state>(CLAP_EXT_STATE)->save(plugin(), out.stream()));
    // The line breaks on both sides keep the search from matching a longer key or a longer number.
    EXPECT_NE(out.data.find("\n999=0.25\n"), std::string::npos) << out.data;
}

TEST(Presets, LoudnessOfTheFactoryPresetsIsWithinAFewDecibels) {
    // The demo DI at the default instrument level through every preset: the
    // RMS level of each render lies within 3 dB of every other.
    const double rate = 48000;
    const std::vector<float> demo = z60render::demoGuitar(rate);
    const uint32_t block = 512;
    std::map<std::string, double> level;
    for (const auto& [key, text] : factoryFiles()) {
        // A new instance for each preset, so no reverb or filter state from the last one adds to
        // the level measured.
        z60host::Instance inst;
        std::string err;
        ASSERT_TRUE(inst.create(library(), nullptr, &err));
        z60host::IStream in(text);
        ASSERT_TRUE(inst.ext<clap_plugin_state>(CLAP_EXT_STATE)->load(inst.plugin(), in.stream()));
        ASSERT_TRUE(inst.activate(rate, 1, block));
        ASSERT_TRUE(inst.plugin()->start_processing(inst.plugin()));
        z60host::AudioBlock b(1, 1, block);
        double sum = 0;
        for (size_t off = 0; off < demo.size(); off += block) {
            // The last block may be short: 1000 samples would go through as 512 and then 488. Only
            // the n samples rendered are added to the sum.
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(block, demo.size() - off));
            std::copy_n(demo.begin() + off, n, b.in32[0].begin());
            b.run(inst, n);
            for (uint32_t i = 0; i < n; ++i) sum += double(b.out32[0][i]) * b.out32[0][i];
        }
        inst.plugin()->stop_processing(inst.plugin());
        // The mean square takes 10 and not 20 times the logarithm, with no square root needed: a
        // mean square of 0.01 is an RMS of 0.1, or -20 dB.
        level[key] = 10 * std::log10(sum / demo.size());
    }
    // The loudest and the quietest preset bound every other pair, so one comparison is enough. At
    // least one preset is needed, since both results are dereferenced below.
    auto [lo, hi] = std::minmax_element(level.begin(), level.end(),
                                        [](auto& a, auto& b) { return a.second < b.second; });
    std::string table;
    for (const auto& [k, l] : level) table += k + " " + std::to_string(l) + " dB\n";
    EXPECT_LE(hi->second - lo->second, 3.0) << table;
}

TEST(Presets, RenderToolListsLoadsAndOverridesPresets) {
    const fs::path scratch = fs::path(Z60_ARTEFACT_DIR) / "preset-render";
    fs::create_directories(scratch);
    const ToolRun list = runRender({"--list-presets"}, scratch);
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("Mid Boost Lead"), std::string::npos) << list.out;

    // --preset (any case), then --set on top of it; the saved state shows both.
    const fs::path state = scratch / "after.state";
    // The gain given by --set must win over the preset's own, while the rest of the preset stays.
    // The name is written in mixed case to show that case is ignored.
    const ToolRun run = runRender({"--preset", "mid BOOST lead", "--set", "B: Gain=2", "--tail", "0",
                                   "--rate", "8000", "--save-state", state.string(),
                                   (scratch / "out.wav").string()},
                                  scratch);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string saved = slurp(state);
    // The gain from --set, stored under key 7. With line breaks around it, neither 17=2 nor 7=25
    // would match.
    EXPECT_NE(saved.find("\n7=2\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\n14=4\n"), std::string::npos) << saved;  // the preset's EQ boost

    // An unknown name must end the run with status 2 and before an output file is made.
    const ToolRun bad = runRender({"--preset", "Nonesuch", (scratch / "x.wav").string()}, scratch);
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("'Surf'"), std::string::npos) << bad.err;  // the refusal lists the names
    EXPECT_FALSE(fs::exists(scratch / "x.wav"));
}
