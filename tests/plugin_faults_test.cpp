// What a host may hand the plug-in that it must survive: state texts with
// nothing usable in them, preset names that are no regular file, preset
// texts with odd names; memory running out inside every callback that
// reads a state or a preset; and the editor's events reaching the audio
// thread without a lock, however many the editor queues.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "alloc_counter.h"
#include "plugin/gui_queue.h"
#include "plugin/plugin.h"
#include "plugin_fixture.h"
#include "render_tool.h"

using namespace z60test;
namespace fs = std::filesystem;

namespace {

// A fresh folder for preset files, pointed at as the user preset folder for
// the test's lifetime.
struct PresetFolder {
    fs::path data = fs::temp_directory_path() / ("z60-faults-" + std::to_string(::getpid()));
    fs::path dir = data / "brevane-z60" / "presets";
    PresetFolder() {
        fs::remove_all(data);
        fs::create_directories(dir);
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    }
    ~PresetFolder() {
        ::unsetenv("XDG_DATA_HOME");
        fs::remove_all(data);
    }
    std::string write(const std::string& name, const std::string& bytes) const {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return (dir / name).string();
    }
    std::string fifo(const std::string& name) const {
        EXPECT_EQ(::mkfifo((dir / name).c_str(), 0600), 0);
        return (dir / name).string();
    }
};

// The plug-in's preset-discovery provider, driven the way a host's indexer
// does, recording what it declares and reports.
struct Provider {
    struct Found {
        std::string name, description;
    };
    std::vector<std::string> locations;  // declared file locations
    std::vector<Found> presets;
    std::vector<std::string> errors;
    clap_preset_discovery_indexer ix{};
    clap_preset_discovery_metadata_receiver rx{};
    const clap_preset_discovery_provider* pv = nullptr;

    Provider() {
        auto* f = static_cast<const clap_preset_discovery_factory*>(
            library().entry()->get_factory(CLAP_PRESET_DISCOVERY_FACTORY_ID));
        ix.clap_version = CLAP_VERSION_1_2_2;
        ix.name = "faults";
        ix.indexer_data = this;
        ix.declare_filetype = [](const clap_preset_discovery_indexer*,
                                 const clap_preset_discovery_filetype*) { return true; };
        ix.declare_location = [](const clap_preset_discovery_indexer* i,
                                 const clap_preset_discovery_location* l) {
            try {  // a host's own failure stays in the host
                if (l->location)
                    static_cast<Provider*>(i->indexer_data)->locations.push_back(l->location);
            } catch (const std::bad_alloc&) {
            }
            return true;
        };
        rx.receiver_data = this;
        rx.on_error = [](const clap_preset_discovery_metadata_receiver* r, int32_t,
                         const char* msg) {
            try {
                static_cast<Provider*>(r->receiver_data)->errors.push_back(msg);
            } catch (const std::bad_alloc&) {
            }
        };
        rx.begin_preset = [](const clap_preset_discovery_metadata_receiver* r, const char* name,
                             const char*) {
            try {
                static_cast<Provider*>(r->receiver_data)->presets.push_back({name, ""});
            } catch (const std::bad_alloc&) {
            }
            return true;
        };
        rx.set_description = [](const clap_preset_discovery_metadata_receiver* r,
                                const char* d) {
            auto& found = static_cast<Provider*>(r->receiver_data)->presets;
            try {
                if (!found.empty()) found.back().description = d;
            } catch (const std::bad_alloc&) {
            }
        };
        if (f) pv = f->create(f, &ix, f->get_descriptor(f, 0)->id);
    }
    ~Provider() {
        if (pv) pv->destroy(pv);
    }
    bool metadata(uint32_t kind, const char* location) {
        presets.clear();
        errors.clear();
        return pv->get_metadata(pv, kind, location, &rx);
    }
};

// Runs a call that must return at once; if it still waits after a few
// seconds, the FIFO it reads from is given a writer and an end so that the
// test can go on, and the wait is reported.
bool returnsAtOnce(const std::function<void()>& call, const std::string& fifo) {
    std::atomic<bool> done{false};
    std::thread t([&] {
        call();
        done.store(true);
    });
    for (int i = 0; i < 300 && !done.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool quick = done.load();
    while (!done.load()) {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    t.join();
    return quick;
}

struct Faults : PluginTest {
    Plugin& rec() const { return *static_cast<Plugin*>(plugin()->plugin_data); }
    const clap_plugin_state* st() const { return inst.ext<clap_plugin_state>(CLAP_EXT_STATE); }
    const clap_plugin_preset_load* pl() const {
        return inst.ext<clap_plugin_preset_load>(CLAP_EXT_PRESET_LOAD);
    }
    bool load(const std::string& text) {
        z60host::IStream in(text);
        return st()->load(plugin(), in.stream());
    }
    std::string save() {
        z60host::OStream out;
        EXPECT_TRUE(st()->save(plugin(), out.stream()));
        return out.data;
    }
    // Off the defaults, so that a load that changed anything shows.
    void moveKnobs() {
        setByHost(P_B_GAIN, 9.25);
        setByHost(P_REVERB, 6.5);
    }
};

// ---- Odd inputs ----

// A state text without a single line the plug-in can use is refused and
// changes nothing; one usable line among junk is enough.
TEST_F(Faults, StateWithoutAUsableLineIsRefused) {
    moveKnobs();
    const std::string before = save();
    const std::string refused[] = {
        "\n",
        std::string(4096, '\0'),  // a file of the right size that was never written
        std::string(300, ' ') + "\n\n\n",
        "garbage\n=\n27=3\n-1=4\n",  // keys out of range
        "abc=3\n=7\nformat=2\n0x1=3\n7a=3\n",
        "19=abc\n19=inf\n19=1e999\n",  // known keys without a usable number
        "\x89PNG\r\n\x1a\n\x01\x02\x03",
        "\xEF\xBB\xBF",
    };
    for (const std::string& text : refused) {
        SCOPED_TRACE(testing::PrintToString(text.substr(0, 40)));
        EXPECT_FALSE(load(text));
        EXPECT_EQ(save(), before);
    }
    EXPECT_EQ(inst.rescanRequests.load(), 0);

    struct Accepted {
        std::string text;
        clap_id id;
        double value;
    };
    const Accepted accepted[] = {
        {"garbage\n7=3\n", P_B_GAIN, 3},
        {"999=0.25\n", P_B_GAIN, 5},  // the learned input reference alone is a state
        {"\xEF\xBB\xBF" "7=3\n", P_B_GAIN, 3},  // a byte-order mark hides nothing
    };
    for (const Accepted& c : accepted) {
        SCOPED_TRACE(c.text);
        moveKnobs();
        EXPECT_TRUE(load(c.text));
        EXPECT_EQ(value(c.id), c.value);
    }
}

// Only a regular file, or a link to one, is read as a preset: a FIFO (which
// would block the host's thread until someone writes to it), a link to one,
// a device or a folder is refused at once through the host's on_error.
TEST_F(Faults, PresetNameThatIsNoRegularFileIsRefusedAtOnce) {
    PresetFolder folder;
    const std::string good = folder.write("good.z60preset", "name=Good\n7=2\n");
    const std::string fifo = folder.fifo("pipe.z60preset");
    fs::create_symlink(fifo, folder.dir / "to-pipe.z60preset");
    fs::create_symlink(good, folder.dir / "to-good.z60preset");
    const std::string toPipe = (folder.dir / "to-pipe.z60preset").string();
    const std::string toGood = (folder.dir / "to-good.z60preset").string();
    moveKnobs();
    const std::string before = save();
    struct Case {
        const char* what;
        std::string path;
        bool loads;
    };
    const Case cases[] = {
        {"FIFO", fifo, false},
        {"link to a FIFO", toPipe, false},
        {"character device", "/dev/zero", false},
        {"folder", folder.dir.string(), false},
        {"link to a regular file", toGood, true},
    };
    Provider provider;
    ASSERT_NE(provider.pv, nullptr);
    ASSERT_TRUE(provider.pv->init(provider.pv));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool ok = !c.loads;
        EXPECT_TRUE(returnsAtOnce(
            [&] {
                ok = pl()->from_location(plugin(), CLAP_PRESET_DISCOVERY_LOCATION_FILE,
                                         c.path.c_str(), nullptr);
            },
            fifo));
        EXPECT_EQ(ok, c.loads);
        if (!c.loads) {
            EXPECT_EQ(save(), before);
            EXPECT_NE(inst.presetError.find(c.path), std::string::npos) << inst.presetError;
        }
        EXPECT_TRUE(returnsAtOnce(
            [&] { ok = provider.metadata(CLAP_PRESET_DISCOVERY_LOCATION_FILE, c.path.c_str()); },
            fifo));
        EXPECT_EQ(ok, c.loads);
        EXPECT_EQ(provider.errors.size(), c.loads ? 0u : 1u);
        EXPECT_EQ(provider.presets.size(), c.loads ? 1u : 0u);
    }
    EXPECT_EQ(inst.presetLoads, 1);
}

bool validUtf8WithoutControls(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3
                                : (b & 0xF8) == 0xF0 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        unsigned long cp = n == 1 ? b : b & (0x7F >> n);
        for (size_t k = 1; k < n; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = cp << 6 | (c & 0x3F);
        }
        const unsigned long least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return false;
        i += n;
    }
    return true;
}

// Names and descriptions reach hosts (metadata and the editor's preset name)
// as valid UTF-8 without control characters, a name at most 256 bytes; a
// byte-order mark before the name line hides nothing.
TEST_F(Faults, PresetNamesReachHostsCleaned) {
    PresetFolder folder;
    struct Case {
        const char* what;
        std::string text;
        std::string name, description;  // empty: only checked to be clean
    };
    const std::string longName(30000, 'x');  // twice that is still a state's size
    const Case cases[] = {
        {"byte-order mark", "\xEF\xBB\xBFname=Marked\ndescription=after a mark\n7=2\n", "Marked",
         "after a mark"},
        {"control characters", "name=Bell\x07" "and\ttab\x1b[2J\ndescription=one\x7ftwo\n7=2\n",
         "Bell and tab [2J", "one two"},
        {"invalid UTF-8", "name=Caf\xE9 \xC3\xA9t\xC3\n7=2\n", "Caf\xEF\xBF\xBD \xC3\xA9t\xEF\xBF\xBD",
         ""},
        {"C1 control and overlong slash", "name=a\xC2\x85" "b\xC0\xAF" "c\n7=2\n",
         "a b\xEF\xBF\xBD\xEF\xBF\xBD" "c", ""},
        {"30,000-byte name", "name=" + longName + "\ndescription=" + longName + "\n7=2\n", "", ""},
        {"long name of 3-byte characters", "name=" + [] {
             std::string s;
             for (int i = 0; i < 200; ++i) s += "\xE2\x82\xAC";  // the euro sign
             return s;
         }() + "\n7=2\n", "", ""},
    };
    Provider provider;
    ASSERT_NE(provider.pv, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = folder.write("odd.z60preset", c.text);
        ASSERT_TRUE(provider.metadata(CLAP_PRESET_DISCOVERY_LOCATION_FILE, path.c_str()));
        ASSERT_EQ(provider.presets.size(), 1u);
        const Provider::Found& f = provider.presets[0];
        EXPECT_TRUE(validUtf8WithoutControls(f.name)) << f.name;
        EXPECT_TRUE(validUtf8WithoutControls(f.description));
        EXPECT_LE(f.name.size(), 256u);
        EXPECT_GE(f.name.size(), 200u * (c.name.empty()));  // a long name is shortened, not lost
        EXPECT_LE(f.description.size(), 2048u);
        if (!c.name.empty()) { EXPECT_EQ(f.name, c.name); }
        if (!c.description.empty()) { EXPECT_EQ(f.description, c.description); }
        ASSERT_TRUE(pl()->from_location(plugin(), CLAP_PRESET_DISCOVERY_LOCATION_FILE,
                                        path.c_str(), nullptr));
        EXPECT_EQ(rec().presetName, f.name);
    }
}

// ---- Memory ----

// Fails each allocation of a call in turn, from the first until the call
// gets through without a failure; the call must never let the failure out.
// check(ok, failed) looks at each outcome.
template <typename Call, typename Check>
long failEachAllocation(Call call, Check check) {
    long k = 1;
    for (; k < 200000; ++k) {
        failAllocation(k);
        bool ok = false;
        try {
            ok = call();
        } catch (const std::bad_alloc&) {
            failAllocation(0);
            ADD_FAILURE() << "std::bad_alloc escaped at allocation " << k;
            continue;
        }
        const bool failed = allocationFailed();
        failAllocation(0);
        check(ok, failed);
        if (!failed) break;
    }
    return k;
}

// Out of memory in a state load (the factory preset list included, which
// the first load builds to name the preset the state matches), a preset
// load, a provider's init and its metadata: each callback returns false or
// reports through on_error, changes nothing when refused and works after.
TEST_F(Faults, OutOfMemoryInStateAndPresetCallbacks) {
    PresetFolder folder;
    const std::string clean = slurp(fs::path(Z60_PRESET_DIR) / "clean.z60preset");
    ASSERT_FALSE(clean.empty());
    const std::string file = folder.write("mine.z60preset", "name=Mine\ndescription=a test\n7=3\n");
    moveKnobs();
    const std::string before = save();
    // The factory preset list is built by the first state load of the
    // process (to name the preset a state matches): run alone, as ctest
    // runs every test, this test fails allocations inside that build too.
    // Back to the settings before, after a load that got through (a state
    // load of its own, so never before the list was built under test).
    auto restore = [&](bool ok) {
        if (ok) {
            ASSERT_TRUE(load(before));
        }
    };

    SCOPED_TRACE("state load");
    std::vector<std::string> loaded;  // what each load that got through left
    z60host::IStream in(clean);  // the host's side allocates nothing during the load
    long tried = failEachAllocation([&] {
                                        in.pos = 0;
                                        return st()->load(plugin(), in.stream());
                                    },
                                    [&](bool ok, bool failed) {
                                        if (!ok) { EXPECT_EQ(save(), before); }
                                        if (ok) { loaded.push_back(save()); }
                                        if (!failed) { EXPECT_TRUE(ok); }
                                        if (!failed) { EXPECT_EQ(rec().presetName, "Clean"); }
                                        restore(ok);
                                    });
    EXPECT_GT(tried, 1);
    ASSERT_FALSE(loaded.empty());
    for (const std::string& l : loaded) EXPECT_EQ(l, loaded.back());  // all of it or nothing

    struct Load {
        const char* what;
        uint32_t kind;
        const char* location;
        const char* key;
        std::string expectName;
    };
    const Load loads[] = {
        {"factory preset", CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, "lead", ""},
        {"preset file", CLAP_PRESET_DISCOVERY_LOCATION_FILE, file.c_str(), nullptr, "Mine"},
    };
    for (const Load& l : loads) {
        SCOPED_TRACE(l.what);
        tried = failEachAllocation(
            [&] { return pl()->from_location(plugin(), l.kind, l.location, l.key); },
            [&](bool ok, bool failed) {
                if (!ok) {
                    EXPECT_EQ(save(), before);
                    EXPECT_FALSE(inst.presetError.empty());
                }
                if (!failed) {
                    EXPECT_TRUE(ok);
                    if (!l.expectName.empty()) { EXPECT_EQ(rec().presetName, l.expectName); }
                }
                restore(ok);
            });
        if (l.kind == CLAP_PRESET_DISCOVERY_LOCATION_FILE) { EXPECT_GT(tried, 1); }
    }

    SCOPED_TRACE("preset discovery");
    Provider provider;
    ASSERT_NE(provider.pv, nullptr);
    tried = failEachAllocation([&] { return provider.pv->init(provider.pv); },
                               [&](bool ok, bool failed) {
                                   if (!failed) { EXPECT_TRUE(ok); }
                                   if (ok && !failed) {
                                       EXPECT_EQ(provider.locations,
                                                 std::vector<std::string>{folder.dir.string()});
                                   }
                                   provider.locations.clear();
                               });
    EXPECT_GT(tried, 1);
    for (uint32_t kind : {CLAP_PRESET_DISCOVERY_LOCATION_FILE, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN}) {
        SCOPED_TRACE(kind);
        const char* location = kind == CLAP_PRESET_DISCOVERY_LOCATION_FILE ? file.c_str() : nullptr;
        failEachAllocation([&] { return provider.metadata(kind, location); },
                           [&](bool ok, bool failed) {
                               if (!ok) { EXPECT_EQ(provider.errors.size(), 1u); }
                               if (!failed) {
                                   EXPECT_TRUE(ok);
                                   EXPECT_FALSE(provider.presets.empty());
                               }
                           });
    }
}

// ---- Real-time ----

// More editor events than the queue holds, queued while the host does not
// process: nothing is lost or reordered, the audio thread takes them in
// later blocks, and the rest arrives through the main-thread turn the
// plug-in asks for once there is room.
TEST_F(Faults, EditorEventsBeyondTheQueueArriveInOrder) {
    ASSERT_TRUE(inst.activate(48000, 1, 256));
    ASSERT_TRUE(plugin()->start_processing(plugin()));
    Plugin& r = rec();
    constexpr int N = 3000;  // about three times the queue
    queueGuiEvent(&r, P_B_GAIN, 0, Plugin::GuiEvKind::GestureBegin);
    for (int i = 0; i < N; ++i) queueGuiEvent(&r, P_B_GAIN, i / 1000.0, Plugin::GuiEvKind::Value);
    queueGuiEvent(&r, P_B_GAIN, 0, Plugin::GuiEvKind::GestureEnd);
    z60host::AudioBlock b(2, 2, 256);
    z60host::EventList out;
    std::vector<double> values;
    int begins = 0, ends = 0;
    for (int k = 0; k < 20; ++k) {
        out.clear();
        b.run(inst, 256, nullptr, &out);
        inst.idle();  // the main-thread turn moves the kept events on
        for (uint32_t i = 0; i < out.size(); ++i) {
            const clap_event_header* h = out.get(i);
            if (h->type == CLAP_EVENT_PARAM_VALUE) {
                values.push_back(reinterpret_cast<const clap_event_param_value*>(h)->value);
            } else {
                EXPECT_EQ(ends, 0) << "an event after the gesture's end";
                (h->type == CLAP_EVENT_PARAM_GESTURE_BEGIN ? begins : ends)++;
                if (h->type == CLAP_EVENT_PARAM_GESTURE_BEGIN) { EXPECT_TRUE(values.empty()); }
            }
        }
    }
    EXPECT_EQ(begins, 1);
    EXPECT_EQ(ends, 1);
    ASSERT_EQ(values.size(), size_t(N));
    for (int i = 0; i < N; ++i) ASSERT_EQ(values[i], i / 1000.0) << i;
    plugin()->stop_processing(plugin());
}

}  // namespace
