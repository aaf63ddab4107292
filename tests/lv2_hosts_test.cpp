// The LV2 edition in hosts that are not ours: lv2file and lv2apply render
// files through the bundle, Ardour's session tools build, save, reload and
// export a session with the plug-in on a track, and jalv shows the editor
// under a private X server. Every sound is held against z60-render (the CLAP
// edition through our own host) with the same settings.
#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool) clash with its names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "deadline.h"
#include "gui/faceplate.h"
#include "live_jack.h"
#include "lv2/ports.h"
#include "lv2/uris.h"
#include "lv2_hosts.h"
#include "plugin/params.h"
#include "plugin/preset.h"
#include "render_tool.h"
#include "x_server.h"

namespace {

namespace fs = std::filesystem;
using z60test::LV2_LATENCY;
using z60test::runProgram;
using z60test::Sound;
using z60test::ToolRun;

constexpr double RATE = 48000;
// Seconds of the demo DI each host renders: its opening strum and the first
// notes after it, short enough to keep the suite quick.
constexpr double DI_SECONDS = 1.5;
// How far a foreign host's sound may stray from z60-render's. z60-render
// writes 24-bit files, whose steps (6e-8 at most off) are well inside it.
constexpr double SAME_SOUND = 1e-6;

// A folder of the build tree for one test's files, emptied first.
fs::path artefactDir(const std::string& name) {
    const fs::path d = fs::path(Z60_ARTEFACT_DIR) / "lv2-hosts" / name;
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

// Skips the test unless every program is installed; fails without the bundle.
#define Z60_NEED_LV2_HOST(...)                                                        \
    do {                                                                              \
        std::string why_;                                                             \
        if (!z60test::lv2BundleBuilt(&why_)) FAIL() << why_;            \
        for (const char* prog_ : std::initializer_list<const char*>{__VA_ARGS__})     \
            if (z60test::findProgram(prog_).empty())                                  \
                GTEST_SKIP() << prog_ << " is not installed (see tools/setup.sh)";    \
    } while (0)

// One setting of the amplifier: a factory preset (by name, or none) and
// parameter values on top of it.
struct Setting {
    const char* what;
    const char* preset;
    std::vector<std::pair<int, double>> values;  // parameter id, value
};

const Setting SETTINGS[] = {
    {"channel A as it comes", nullptr, {}},
    {"channel B with gain", nullptr, {{P_CHANNEL, 1}, {P_B_GAIN, 8}}},
    {"spring reverb", nullptr, {{P_REVERB, 4}}},
    {"channel B at 1x oversampling", nullptr, {{P_CHANNEL, 1}, {P_B_GAIN, 8}, {P_OVERSAMPLING, 0}}},
    {"channel B at 4x oversampling", nullptr, {{P_CHANNEL, 1}, {P_B_GAIN, 8}, {P_OVERSAMPLING, 2}}},
    {"factory preset", "Classic Crunch", {}},
    {"speaker on", nullptr, {{P_SPEAKER, 1}}},
};

// z60-render's arguments for a setting.
std::vector<std::string> renderArgs(const Setting& s) {
    std::vector<std::string> a = {"-q"};
    if (s.preset) a.insert(a.end(), {"--preset", s.preset});
    for (const auto& [id, v] : s.values) {
        std::ostringstream o;
        o << id << '=' << v;
        a.insert(a.end(), {"--set", o.str()});
    }
    return a;
}

// The control-port symbol of every parameter, as a foreign host lists them.
class PortSymbols {
public:
    explicit PortSymbols(const fs::path& scratch) {
        for (const auto& [sym, name] : z60test::lv2ControlPorts(scratch)) byName_[name] = sym;
    }
    // Empty (with a test failure) when the host lists no port by that name.
    std::string of(int id) const {
        const auto it = byName_.find(PD[id].name);
        if (it != byName_.end()) return it->second;
        ADD_FAILURE() << "no control port for \"" << PD[id].name << "\"";
        return {};
    }

private:
    std::map<std::string, std::string> byName_;
};

std::string number(double v) {
    std::ostringstream o;
    o << v;
    return o.str();
}

// Renders the DI through z60-render with the setting; the sound it wrote.
Sound renderReference(const Setting& s, const fs::path& in, const fs::path& out,
                      const fs::path& scratch) {
    std::vector<std::string> args = renderArgs(s);
    args.insert(args.end(), {in.string(), out.string()});
    const ToolRun r = z60test::runRender(args, scratch);
    EXPECT_EQ(r.status, 0) << r.err;
    return z60test::readSound(out);
}

// Expects the host's sound to be z60-render's, `shift` samples later.
void expectSameSound(const Sound& ref, const Sound& got, size_t shift, const std::string& host) {
    ASSERT_EQ(got.info.channels, ref.info.channels) << host;
    ASSERT_EQ(got.info.samplerate, ref.info.samplerate) << host;
    const z60test::Stray s = z60test::strayFrom(ref, got, shift);
    EXPECT_GE(s.compared + shift, static_cast<size_t>(ref.info.frames)) << host << " wrote too little";
    EXPECT_LE(s.max, SAME_SOUND) << host << ": frame " << s.frame << " differs by " << s.max;
}

// The command line of a host rendering `in` into `out` with a setting.
using HostCommand = std::function<std::vector<std::string>(const Setting&, int k, const fs::path& in,
                                                           const fs::path& out, const PortSymbols&)>;

// Renders the demo DI through the host with every setting and holds each
// sound against z60-render's. The host hands the sound back as the plug-in
// delays it (it does not compensate the latency), z60-render takes it out.
void expectEachSettingAsZ60Render(const std::string& host, const HostCommand& command) {
    const fs::path dir = artefactDir(host);
    const fs::path di = dir / "demo-di.wav";
    z60test::writeDemoDi(di, DI_SECONDS, RATE);
    const PortSymbols sym(dir);
    for (int k = 0; k < int(std::size(SETTINGS)); ++k) {
        const Setting& s = SETTINGS[k];
        SCOPED_TRACE(s.what);
        const std::string stem = "setting" + std::to_string(k);
        const Sound ref = renderReference(s, di, dir / (stem + "-z60-render.wav"), dir);
        const fs::path out = dir / (stem + "-" + host + ".wav");
        const ToolRun r = runProgram(command(s, k, di, out, sym), dir, {z60test::lv2HostEnv(), 300});
        ASSERT_EQ(r.status, 0) << r.err;
        expectSameSound(ref, z60test::readSound(out), LV2_LATENCY, host);
    }
}

TEST(Lv2Hosts, Lv2fileRendersAsZ60RenderDoesOnceItsLatencyIsTakenOut) {
    Z60_NEED_LV2_HOST("lv2file");
    expectEachSettingAsZ60Render("lv2file", [](const Setting& s, int k, const fs::path& in,
                                               const fs::path& out, const PortSymbols& sym) {
        // An odd block length for one of them: the sound must not depend on it.
        std::vector<std::string> argv = {"lv2file", "-i", in.string(), "-o", out.string(),
                                         "-b",      k == 1 ? "100" : "512"};
        if (s.preset) argv.insert(argv.end(), {"-P", s.preset});  // by its label
        for (const auto& [id, v] : s.values) argv.insert(argv.end(), {"-p", sym.of(id) + ":" + number(v)});
        argv.push_back(lv2id::PLUGIN_URI);
        return argv;
    });
}

// lv2apply instantiates plug-ins without any host feature, so a bundle that
// requires urid:map cannot be loaded by it at all.
bool requiresUridMap() {
    const std::string ttl = z60test::slurp(z60test::lv2Bundle() / "brevane-z60.ttl");
    for (size_t at = ttl.find("lv2:requiredFeature"); at != std::string::npos;
         at = ttl.find("lv2:requiredFeature", at + 1)) {
        const size_t end = ttl.find_first_of(";.", at);
        if (ttl.substr(at, end - at).find("urid:map") != std::string::npos) return true;
    }
    return false;
}

TEST(Lv2Hosts, Lv2applyRendersAsZ60RenderDoesOnceItsLatencyIsTakenOut) {
    Z60_NEED_LV2_HOST("lv2apply", "lv2file");
    if (requiresUridMap())
        GTEST_SKIP() << "lv2apply passes plug-ins no host features, and the bundle requires urid:map";
    expectEachSettingAsZ60Render("lv2apply", [](const Setting& s, int, const fs::path& in,
                                                const fs::path& out, const PortSymbols& sym) {
        std::vector<std::string> argv = {"lv2apply", "-i", in.string(), "-o", out.string()};
        // lv2apply loads no presets: the preset's values go to the ports.
        std::vector<std::pair<int, double>> values;
        for (int i = 0; s.preset && i < factoryPresetCount(); ++i)
            if (factoryPreset(i).name == s.preset)
                for (int id = 0; id < N_PARAMS; ++id) values.emplace_back(id, factoryPreset(i).values.param[id]);
        EXPECT_TRUE(!s.preset || !values.empty()) << "no factory preset " << s.preset;
        values.insert(values.end(), s.values.begin(), s.values.end());
        for (const auto& [id, v] : values) argv.insert(argv.end(), {"-c", sym.of(id), number(v)});
        argv.push_back(lv2id::PLUGIN_URI);
        return argv;
    });
}

// A host program run in the background with stdout and stderr in files;
// ended by SIGTERM (then SIGKILL) when the test is done with it.
class Background {
public:
    Background() = default;
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    ~Background() { stop(); }

    bool start(const std::vector<std::string>& args, const std::vector<std::string>& env,
               const fs::path& out, const fs::path& err) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const std::vector<std::string> all = z60test::environmentWith(env);
        std::vector<char*> envp;
        for (auto& e : all) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const bool ok = posix_spawnp(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()) == 0;
        posix_spawn_file_actions_destroy(&fa);
        if (!ok) pid_ = -1;
        return ok;
    }
    bool running() {
        if (pid_ <= 0) return false;
        int st = 0;
        if (waitpid(pid_, &st, WNOHANG) == 0) return true;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        pid_ = -1;
        return false;
    }
    // Its exit status once it ended (-1 when a signal ended it).
    int status() const { return status_; }
    // Asks it to end (SIGTERM), and makes it (SIGKILL) when it does not.
    void stop(int sig = SIGTERM) {
        if (pid_ <= 0) return;
        kill(pid_, sig);
        if (!z60test::waitUntil([&] { return !running(); }, 20, 10)) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

// A sanitized module needs the sanitizer runtimes preloaded into its host,
// and a host that calls bindtextdomain at its start (GTK's initialisation in
// jalv.gtk3, Ardour's) then never gets past it: the call waits for glibc's
// locale lock for good.
bool sanitizersPreloaded() {
    return std::string(Z60_FOREIGN_HOST_ENV).find("LD_PRELOAD") != std::string::npos;
}
constexpr const char* NO_START_WITH_SANITIZERS =
    "the host cannot start with the sanitizer runtimes preloaded (bindtextdomain never returns)";

// ---- Ardour, headless ---------------------------------------------------

// The first of the names found in PATH (the tools carry Ardour's major
// version in their names), or empty.
std::string firstProgram(std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (!z60test::findProgram(n).empty()) return n;
    return {};
}

// Seconds of silence the session runs before the DI: a DAW runs a plug-in
// from the session's load on, so it meets the first note settled, and
// z60-render is given the same start by silence before the DI.
constexpr double SETTLE_SECONDS = 1.0;

// A session time in Ardour 7's notation ("a" and superclock ticks, of which
// the session's tempo map says how many make a second).
std::string audioTime(long long frames, long long ticksPerSecond) {
    return "a" + std::to_string(frames * (ticksPerSecond / static_cast<long long>(RATE)));
}

// An audio region over the whole of the two DI sources, at the session's start.
std::string regionXml(int id, bool wholeFile, const std::string& length) {
    std::ostringstream x;
    x << "<Region name=\"demo-di\" muted=\"0\" opaque=\"1\" locked=\"0\" video-locked=\"0\" automatic=\"0\""
      << " whole-file=\"" << (wholeFile ? 1 : 0) << "\" import=\"0\" external=\"0\" sync-marked=\"0\""
      << " left-of-split=\"0\" right-of-split=\"0\" hidden=\"0\" position-locked=\"0\" valid-transients=\"0\""
      << " start=\"a0\" length=\"" << length << "@a0\" sync-position=\"a0\" ancestral-start=\"a0\""
      << " ancestral-length=\"a0@a0\" stretch=\"1\" shift=\"1\" layering-index=\"0\" tags=\"\" contents=\"0\""
      << " envelope-active=\"0\" default-fade-in=\"0\" default-fade-out=\"0\" fade-in-active=\"0\""
      << " fade-out-active=\"0\" scale-amplitude=\"1\" id=\"" << id << "\" type=\"audio\" first-edit=\"nothing\""
      << " source-0=\"90001\" source-1=\"90002\" master-source-0=\"90001\" master-source-1=\"90002\" channels=\"2\"/>";
    return x.str();
}

// Puts the DI on the track's playlist by editing the saved session: the two
// sources (files in the session's audio folder), a whole-file region, the
// region on the playlist, and the session range over it, which is what the
// exporter renders. Ardour's Lua has no file import outside its editor.
bool addDiRegion(const fs::path& session, const std::string& name, const std::string& track,
                 long long frames, std::string* why) {
    const fs::path file = session / (name + ".ardour");
    std::string xml = z60test::slurp(file);
    auto replaceOnce = [&](const std::string& what, const std::string& with) {
        const size_t at = xml.find(what);
        if (at == std::string::npos) return false;
        xml.replace(at, what.size(), with);
        return true;
    };
    const std::string rateKey = "superclocks-per-second=\"";
    const size_t tempo = xml.find(rateKey);
    if (tempo == std::string::npos) {
        *why = "the new session has no tempo map with its superclock rate";
        return false;
    }
    const std::string length = audioTime(frames, std::atoll(xml.c_str() + tempo + rateKey.size()));
    const std::string sources =
        "<Sources><Source name=\"di-left.wav\" type=\"audio\" flags=\"\" id=\"90001\" captured-for=\"\""
        " channel=\"0\" origin=\"\" gain=\"1\"/><Source name=\"di-right.wav\" type=\"audio\" flags=\"\""
        " id=\"90002\" captured-for=\"\" channel=\"0\" origin=\"\" gain=\"1\"/></Sources>";
    const std::string range = "<Locations><Location id=\"90005\" name=\"session\" start=\"a0\" end=\"" + length +
                              "\" flags=\"IsSessionRange\" locked=\"0\" timestamp=\"0\" cue=\"0\"/></Locations>";
    if (!replaceOnce("<Sources/>", sources) ||
        !replaceOnce("<Regions/>", "<Regions>" + regionXml(90003, true, length) + "</Regions>") ||
        !replaceOnce("<Locations/>", range)) {
        *why = "the new session is not laid out as expected (no empty sources, regions or locations)";
        return false;
    }
    // The track's playlist, still empty: <Playlist ... name="DI" .../>.
    const size_t named = xml.find("name=\"" + track + "\"", xml.find("<Playlists>"));
    const size_t open = named == std::string::npos ? named : xml.rfind("<Playlist ", named);
    const size_t close = named == std::string::npos ? named : xml.find('>', named);
    if (open == std::string::npos || close == std::string::npos || xml[close - 1] != '/') {
        *why = "no empty playlist of the track " + track;
        return false;
    }
    xml.replace(close - 1, 2, ">" + regionXml(90004, false, length) + "</Playlist>");
    std::ofstream(file, std::ios::trunc) << xml;
    const fs::path audio = session / "interchange" / name / "audiofiles";
    fs::create_directories(audio);
    z60test::writeDemoDi(audio / "di-left.wav", DI_SECONDS, RATE, 1, SETTLE_SECONDS);
    z60test::writeDemoDi(audio / "di-right.wav", DI_SECONDS, RATE, 1, SETTLE_SECONDS);
    return true;
}

// Ardour's environment: the foreign-host one, with its configuration and
// caches kept in the test's folder instead of the user's.
std::vector<std::string> ardourEnv(const fs::path& dir) {
    std::vector<std::string> env = z60test::lv2HostEnv();
    env.insert(env.end(), {"XDG_CONFIG_HOME=" + (dir / "config").string(),
                           "XDG_CACHE_HOME=" + (dir / "cache").string()});
    return env;
}

// Ardour 7.3's exporter now and then never starts exporting: its main thread
// waits for the butler to finish a transport change while the butler waits
// on a lock, with the dummy backend cycling on. A run that has announced the
// file but not begun to export within HANG_SECONDS is stopped and started
// again; a run that exports gets EXPORT_SECONDS.
constexpr double HANG_SECONDS = 30;
constexpr double EXPORT_SECONDS = 300;
constexpr int EXPORT_TRIES = 4;

// The exporter's run: its exit status (-1 when it never finished) and output.
ToolRun exportSession(const std::string& exporter, const fs::path& session, const std::string& name,
                      const fs::path& out, const fs::path& scratch) {
    ToolRun r;
    const fs::path said = scratch / "export-out.txt", err = scratch / "export-err.txt";
    for (int i = 0; i < EXPORT_TRIES; ++i) {
        fs::remove(out);
        Background run;
        if (!run.start({exporter, "-b", "float", "-o", out.string(), session.string(), name},
                       ardourEnv(scratch), said, err))
            break;
        const z60test::Deadline all(EXPORT_SECONDS);
        std::unique_ptr<z60test::Deadline> toBegin;
        bool hung = false;
        while (run.running() && !all.passed() && !hung) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const std::string text = z60test::slurp(said);
            if (!toBegin && text.find("* Writing") != std::string::npos)
                toBegin = std::make_unique<z60test::Deadline>(HANG_SECONDS);
            hung = toBegin && toBegin->passed() && text.find("Exporting") == std::string::npos;
        }
        const bool ended = !run.running();
        if (!ended) run.stop(SIGKILL);
        r.status = ended ? run.status() : -1;
        r.out = z60test::slurp(said);
        r.err = z60test::slurp(err);
        r.timedOut = !ended;
        if (!hung) break;
    }
    return r;
}

TEST(Lv2Hosts, ArdourExportsTheSessionAsZ60RenderSoundsAndAgainAfterReloading) {
    const std::string lua = firstProgram({"ardour7-lua", "ardour8-lua"});
    const std::string exporter = firstProgram({"ardour7-export", "ardour8-export"});
    if (lua.empty() || exporter.empty()) GTEST_SKIP() << "Ardour's session tools are not installed";
    if (sanitizersPreloaded()) GTEST_SKIP() << NO_START_WITH_SANITIZERS;
    Z60_NEED_LV2_HOST();
    const fs::path dir = artefactDir("ardour");
    const fs::path session = dir / "z60";
    const std::string name = "z60";
    // Channel B driven, the spring reverb and the speaker: most of the
    // amplifier in one export.
    const Setting setting{"session", nullptr, {{P_CHANNEL, 1}, {P_B_GAIN, 8}, {P_REVERB, 3}, {P_SPEAKER, 1}}};

    std::ostringstream make;
    make << "AudioEngine:set_backend(\"None (Dummy)\", \"\", \"\")\n"
         << "local s = create_session(\"" << session.string() << "\", \"" << name << "\", " << RATE << ")\n"
         << "assert(s, \"no session\")\n"
         << "local t = s:new_audio_track(2, 2, nil, 1, \"DI\", ARDOUR.PresentationInfo.max_order,"
            " ARDOUR.TrackMode.Normal, true):front()\n"
         << "local p = ARDOUR.LuaAPI.new_plugin(s, \"" << lv2id::PLUGIN_URI << "\", ARDOUR.PluginType.LV2, \"\")\n"
         << "assert(not p:isnil(), \"the plug-in was not found\")\n"
         << "assert(t:add_processor_by_index(p, 0, nil, true) == 0, \"the plug-in was not added\")\n";
    // Ardour numbers a plug-in's parameters by its control inputs, which are
    // the parameters in id order.
    for (const auto& [id, v] : setting.values)
        make << "assert(ARDOUR.LuaAPI.set_processor_param(p, " << id << ", " << v << "))\n";
    // The plug-in takes port values as it runs, and its saved state holds
    // what it took: the engine runs a few cycles before the session is saved,
    // as it would have while a user set the knobs.
    make << "local from = AudioEngine:processed_samples()\n"
         << "for i = 1, 6000 do\n"
         << "  if AudioEngine:processed_samples() > from + 8192 then break end\n"
         << "  ARDOUR.LuaAPI.usleep(10000)\n"
         << "end\n"
         << "assert(AudioEngine:processed_samples() > from + 8192, \"the engine does not run\")\n"
         << "s:save_state(\"\", false, false, false, false, false)\n"
         << "close_session()\n"
         << "print(\"session made\")\n";
    std::ofstream(dir / "make.lua") << make.str();
    ToolRun r = runProgram({lua, (dir / "make.lua").string()}, dir, {ardourEnv(dir), 300});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_NE(r.out.find("session made"), std::string::npos) << r.out << r.err;

    const long long frames = std::llround((SETTLE_SECONDS + DI_SECONDS) * RATE);
    const long long settle = std::llround(SETTLE_SECONDS * RATE);
    std::string why;
    ASSERT_TRUE(addDiRegion(session, name, "DI", frames, &why)) << why;

    // The same DI through z60-render, the second of silence in front of it.
    const fs::path di = dir / "demo-di.wav";
    z60test::writeDemoDi(di, DI_SECONDS, RATE, 2, SETTLE_SECONDS);
    const Sound ref = renderReference(setting, di, dir / "z60-render.wav", dir);

    // Ardour compensates the plug-in's latency: the export lines up with the
    // session, sample for sample.
    auto expectLikeReference = [&](const fs::path& out, const char* which) {
        SCOPED_TRACE(which);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        Sound got = z60test::readSound(out);
        ASSERT_EQ(got.info.frames, frames) << r.out;
        // From the DI's first sample on, after the settling second.
        Sound refPart = ref, gotPart = got;
        refPart.samples.erase(refPart.samples.begin(), refPart.samples.begin() + 2 * settle);
        gotPart.samples.erase(gotPart.samples.begin(), gotPart.samples.begin() + 2 * settle);
        refPart.info.frames = gotPart.info.frames = frames - settle;
        expectSameSound(refPart, gotPart, 0, "Ardour's export");
    };
    r = exportSession(exporter, session, name, dir / "export.wav", dir);
    expectLikeReference(dir / "export.wav", "the session as made");

    // Load it again (the plug-in's state restored from what Ardour saved),
    // save it, and export once more: the same sound.
    std::ostringstream reload;
    reload << "AudioEngine:set_backend(\"None (Dummy)\", \"\", \"\")\n"
           << "local s = load_session(\"" << session.string() << "\", \"" << name << "\")\n"
           << "assert(s, \"the session did not load\")\n"
           << "local p = s:route_by_name(\"DI\"):nth_plugin(0)\n"
           << "assert(not p:isnil(), \"the plug-in is gone\")\n"
           << "s:save_state(\"\", false, false, false, false, false)\n"
           << "close_session()\n"
           << "print(\"session reloaded\")\n";
    std::ofstream(dir / "reload.lua") << reload.str();
    r = runProgram({lua, (dir / "reload.lua").string()}, dir, {ardourEnv(dir), 300});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_NE(r.out.find("session reloaded"), std::string::npos) << r.out << r.err;
    r = exportSession(exporter, session, name, dir / "export-reloaded.wav", dir);
    expectLikeReference(dir / "export-reloaded.wav", "the session reloaded and saved again");
}

// ---- jalv, under a private X server --------------------------------------

// The control port of parameter `id` (audio in and out come first).

// The innermost mapped window under `w` at least minWidth wide: the
// editor's own window inside the host's frame and socket.
Window innermostWide(Display* d, Window w, int minWidth) {
    Window root = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < n && !found; ++i) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(d, kids[i], &a) || a.map_state != IsViewable || a.width < minWidth)
            continue;
        const Window inner = innermostWide(d, kids[i], minWidth);
        found = inner ? inner : kids[i];
    }
    if (kids) XFree(kids);
    return found;
}

// The screen as a PNG; the number of distinct colours inside the rectangle.
int screenshot(Display* d, const fs::path& png, int x0, int y0, int w, int h) {
    const Window root = DefaultRootWindow(d);
    XWindowAttributes ra{};
    XGetWindowAttributes(d, root, &ra);
    XImage* im = XGetImage(d, root, 0, 0, static_cast<unsigned>(ra.width),
                           static_cast<unsigned>(ra.height), AllPlanes, ZPixmap);
    if (!im) return 0;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, ra.width, ra.height);
    unsigned char* px = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    std::vector<uint32_t> colours;
    for (int y = 0; y < ra.height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(px + y * stride);
        for (int x = 0; x < ra.width; ++x) {
            row[x] = static_cast<uint32_t>(XGetPixel(im, x, y) & 0xffffff);
            if (x >= x0 && x < x0 + w && y >= y0 && y < y0 + h) colours.push_back(row[x]);
        }
    }
    cairo_surface_mark_dirty(s);
    cairo_surface_write_to_png(s, png.c_str());
    cairo_surface_destroy(s);
    XDestroyImage(im);
    std::sort(colours.begin(), colours.end());
    return static_cast<int>(std::unique(colours.begin(), colours.end()) - colours.begin());
}

// A pointer event as the X server would deliver it to the window (a button
// press or release of the first button, or a motion).
void sendPointer(Display* d, Window w, int type, int x, int y, unsigned state, unsigned long time) {
    // A motion event's fields lie where a button event's do (its is_hint,
    // where the button is, stays 0).
    XEvent ev{};
    ev.xbutton.type = type;
    ev.xbutton.window = w;
    ev.xbutton.root = DefaultRootWindow(d);
    ev.xbutton.x = x;
    ev.xbutton.y = y;
    ev.xbutton.button = type == MotionNotify ? 0 : Button1;
    ev.xbutton.state = state;
    ev.xbutton.time = time;
    ev.xbutton.same_screen = True;
    const long mask = type == MotionNotify    ? PointerMotionMask | ButtonMotionMask | Button1MotionMask
                      : type == ButtonPress ? ButtonPressMask
                                            : ButtonReleaseMask;
    XSendEvent(d, w, False, mask, &ev);
    XSync(d, False);
}

// What the spy saw the editor send the host: (port, value) per port write.
std::vector<std::pair<unsigned, double>> portWrites(const fs::path& log) {
    std::vector<std::pair<unsigned, double>> writes;
    std::ifstream f(log);
    std::string what;
    unsigned port = 0;
    double value = 0;
    while (f >> what >> port >> value)
        if (what == "port") writes.emplace_back(port, value);
    return writes;
}

void nap(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

TEST(LiveJalv, ShowsTheEditorEmbeddedAndSendsItsClicksAndDragsToTheHostAsPortWrites) {
    Z60_NEED_LV2_HOST("jalv.gtk3", "jackd", "Xvfb");
    if (sanitizersPreloaded()) GTEST_SKIP() << NO_START_WITH_SANITIZERS;
    const fs::path dir = artefactDir("jalv");
    std::string why;
    const std::string display = z60test::privateXServer("1600x1000x24", &why);
    if (display.empty()) GTEST_SKIP() << why;
    z60test::JackServer jack;
    if (!jack.start(48000, 512, &why)) GTEST_SKIP() << why;

    // The spy goes after whatever the sanitizers preload.
    std::vector<std::string> env = z60test::lv2HostEnv();
    bool preloaded = false;
    for (auto& e : env)
        if (e.rfind("LD_PRELOAD=", 0) == 0) {
            e += std::string(":") + Z60_SUIL_SPY_PATH;
            preloaded = true;
        }
    if (!preloaded) env.push_back(std::string("LD_PRELOAD=") + Z60_SUIL_SPY_PATH);
    const fs::path spyLog = dir / "port-writes.txt";
    env.insert(env.end(), {"Z60_SUIL_SPY_LOG=" + spyLog.string(), "DISPLAY=" + display,
                           "JACK_DEFAULT_SERVER=" + jack.name()});
    Background jalv;
    ASSERT_TRUE(jalv.start({"jalv.gtk3", "--print-controls", lv2id::PLUGIN_URI}, env, dir / "jalv-out.txt",
                           dir / "jalv-err.txt"));

    Display* d = XOpenDisplay(display.c_str());
    ASSERT_NE(d, nullptr);
    const std::string title = "Brevane Z60-Duo Guitar Amp";
    // The editor is embedded (a window inside jalv's, not one of its own)
    // and drawn: the faceplate and the strip, not a blank window. It is
    // looked for again until then, as the host's socket comes before it.
    Window frame = 0, editor = 0;
    XWindowAttributes a{};
    int ex = 0, ey = 0, colours = 0;
    const bool drawn = z60test::waitUntil(
        [&] {
            nap(200);
            frame = z60test::windowNamed(d, title);
            editor = frame ? innermostWide(d, frame, 1000) : 0;
            if (!editor || editor == frame || !XGetWindowAttributes(d, editor, &a)) return !jalv.running();
            Window child = 0;
            XTranslateCoordinates(d, editor, DefaultRootWindow(d), 0, 0, &ex, &ey, &child);
            colours = screenshot(d, dir / "jalv-editor.png", ex, ey, a.width, a.height);
            return colours > 200;
        },
        z60test::WAIT_SECONDS, 1);
    ASSERT_TRUE(drawn && jalv.running())
        << "jalv showed no editor (" << colours << " colours): " << z60test::slurp(dir / "jalv-err.txt");
    EXPECT_GE(a.height, 500);

    // A click on the channel switch: the host is told channel B.
    const double s = a.width / 1800.0;  // window pixels per faceplate unit
    unsigned long t = 1000;
    sendPointer(d, editor, ButtonPress, int(540 * s), int(90 * s), 0, t);
    sendPointer(d, editor, ButtonRelease, int(540 * s), int(90 * s), Button1Mask, t += 50);
    const unsigned channelPort = LV2_PORT_PARAM0 + P_CHANNEL;
    // The values the host was sent for a port, in order.
    auto sent = [&](unsigned port) {
        std::vector<double> values;
        for (const auto& [p, v] : portWrites(spyLog))
            if (p == port) values.push_back(v);
        return values;
    };
    std::vector<double> channel;
    ASSERT_TRUE(z60test::waitUntil(
        [&] {
            channel = sent(channelPort);
            return !channel.empty() && channel.back() == 1;
        },
        z60test::WAIT_SECONDS, 20))
        << "channel B did not reach jalv (" << channel.size() << " writes)";

    // A drag up channel B's gain knob, 60 pixels in six moves: the host sees
    // the value climb from 5 to 8 (200 pixels are the whole dial). jalv sets
    // no touch function in suil, so the editor is offered no ui:touch and the
    // drag reaches jalv as port writes only, without a gesture around them.
    const z60gui::KnobPos gain = z60gui::Z60KNOB[4];
    const int kx = int(gain.x * s), ky = int(gain.y * s);
    t += 1000;
    sendPointer(d, editor, ButtonPress, kx, ky, 0, t);
    for (int i = 1; i <= 6; ++i) {
        nap(60);
        sendPointer(d, editor, MotionNotify, kx, ky - 10 * i, Button1Mask, t += 60);
    }
    nap(60);
    sendPointer(d, editor, ButtonRelease, kx, ky - 60, Button1Mask, t += 60);
    const unsigned gainPort = LV2_PORT_PARAM0 + P_B_GAIN;
    std::vector<double> gains;
    ASSERT_TRUE(z60test::waitUntil(
        [&] {
            gains = sent(gainPort);
            return !gains.empty() && std::fabs(gains.back() - 8) < 0.05;
        },
        z60test::WAIT_SECONDS, 20))
        << "the gain reached the host as " << (gains.empty() ? -1 : gains.back());
    EXPECT_GE(gains.size(), 2u) << "the drag reached the host as it went, not only at its end";
    EXPECT_TRUE(std::is_sorted(gains.begin(), gains.end()));
    nap(300);
    screenshot(d, dir / "jalv-editor-after.png", ex, ey, a.width, a.height);
    // Both went through jalv's own port-write path: it still runs.
    EXPECT_TRUE(jalv.running()) << z60test::slurp(dir / "jalv-err.txt");
    XCloseDisplay(d);
    jalv.stop();
}

}  // namespace
