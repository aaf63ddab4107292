// The LV2 bundle's description as LV2 hosts and tools read it: the schema
// validator finds nothing wrong, lilv's lv2info lists the ports, the scale
// points, the latency port and the presets, every preset's values and state
// text read back to the factory preset's, and the text is the one an
// instance saves. The generator's symbol rule and literals are checked on
// their own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "live_jack.h"
#include "lv2ttl/ttl.h"
#include "plugin/plugin.h"
#include "plugin/preset.h"
#include "plugin_fixture.h"
#include "render_tool.h"

using namespace z60test;

namespace {

namespace fs = std::filesystem;

const fs::path BUNDLE = Z60_LV2_BUNDLE_DIR;
constexpr char SORD_VALIDATE[] = "/usr/bin/sord_validate";
constexpr char SORDI[] = "/usr/bin/sordi";
constexpr char LV2INFO[] = "/usr/bin/lv2info";
// The schemas of the LV2 vocabularies (the lv2-dev package).
const fs::path SCHEMA_DIR = "/usr/lib/lv2";
constexpr const char* SCHEMA_BUNDLES[] = {
    "atom", "buf-size", "core", "data-access", "dynmanifest", "event", "instance-access",
    "log", "midi", "morph", "options", "parameters", "patch", "port-groups", "port-props",
    "presets", "resize-port", "schemas", "state", "time", "ui", "units", "uri-map", "urid",
    "worker"};

// These IRIs are compared as plain strings with the terms readTerm returns, so they are written
// without the angle brackets that N-Triples puts around them.
constexpr char PSET_VALUE[] = "http://lv2plug.in/ns/ext/presets#value";
constexpr char LV2_PORT[] = "http://lv2plug.in/ns/lv2core#port";
constexpr char LV2_SYMBOL[] = "http://lv2plug.in/ns/lv2core#symbol";
constexpr char STATE_STATE[] = "http://lv2plug.in/ns/ext/state#state";
constexpr char RDFS_LABEL[] = "http://www.w3.org/2000/01/rdf-schema#label";

// The port symbols by index. Hosts save sessions and presets by symbol: a
// reworded parameter name must not move one.
constexpr const char* SYMBOLS[] = {
    "in_l", "in_r", "out_l", "out_r",
    "a_volume", "a_treble", "a_middle", "a_bass", "a_pull_fat", "a_pull_bright", "channel",
    "b_gain", "b_master_volume", "b_treble", "b_middle", "b_bass", "b_pull_fat",
    "b_pull_bright", "eq_level", "eq_q", "eq_frequency", "input_jack", "power_amp",
    "instrument_level", "oversampling", "output_level", "pot_taper", "reverb",
    "reverb_tank_nonlinearity", "input_reference", "speaker", "latency"};
// This ties only the number of symbols to the port enumeration. Their order is held by the lv2info
// test, which compares them port by port.
static_assert(sizeof SYMBOLS / sizeof SYMBOLS[0] == LV2_PORT_COUNT);

// One N-Triples statement: subject, predicate and object as written, except
// that a literal object is its unescaped text (its datatype dropped).
struct Triple {
    // An IRI is kept without its brackets while a blank node keeps its "_:" prefix, so an object
    // can be used directly as the subject of another lookup.
    std::string s, p, o;
    bool literal = false;
};

// Appends a code point in UTF-8.
void appendUtf8(std::string* out, unsigned long cp) {
    // The shifts bind tighter than & and |, so each byte is a prefix plus six or fewer bits of the
    // code point. U+00FC takes the two-byte branch: 0xC0 | 3 gives 0xC3, and 0x80 | 0x3C gives
    // 0xBC.
    const auto byte = [&](unsigned long b) { *out += static_cast<char>(b); };
    if (cp < 0x80) {
        byte(cp);
    } else if (cp < 0x800) {
        byte(0xC0 | cp >> 6), byte(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        byte(0xE0 | cp >> 12), byte(0x80 | (cp >> 6 & 0x3F)), byte(0x80 | (cp & 0x3F));
    } else {
        byte(0xF0 | cp >> 18), byte(0x80 | (cp >> 12 & 0x3F)), byte(0x80 | (cp >> 6 & 0x3F)),
            byte(0x80 | (cp & 0x3F));
    }
}

// Reads one term at text[i]: <iri>, _:blank or "literal" with its escapes.
bool readTerm(const std::string& t, size_t& i, std::string* out, bool* literal) {
    while (i < t.size() && t[i] == ' ') ++i;
    // A line that ends before its third term fails here, and parse reports it as unreadable.
    if (i >= t.size()) return false;
    *literal = false;
    if (t[i] == '<') {
        const size_t end = t.find('>', i);
        if (end == std::string::npos) return false;
        *out = t.substr(i + 1, end - i - 1);
        i = end + 1;
        return true;
    }
    // A blank node's label runs to the next space. Without one it takes the rest of the line, and
    // the next call then finds nothing left to read.
    if (t[i] == '_') {
        const size_t end = t.find(' ', i);
        *out = t.substr(i, end - i);
        i = end;
        return true;
    }
    // Anything else, such as the full stop that closes a statement, is no term. parse reads
    // exactly three terms and leaves that full stop unread.
    if (t[i] != '"') return false;
    *literal = true;
    out->clear();
    // The character after a backslash is consumed in the same pass, so an escaped quote does not
    // end the literal.
    for (++i; i < t.size() && t[i] != '"'; ++i) {
        if (t[i] != '\\') {
            *out += t[i];
            continue;
        }
        const char e = t[++i];
        if (e == 'n') *out += '\n';
        else if (e == 'r') *out += '\r';
        else if (e == 't') *out += '\t';
        else if (e == 'u' || e == 'U') {
            const int digits = e == 'u' ? 4 : 8;
            const unsigned long cp = std::strtoul(t.substr(i + 1, digits).c_str(), nullptr, 16);
            i += digits;
            appendUtf8(out, cp);
        } else {
            *out += e;
        }
    }
    // Steps over the closing quote. The suffix skipped next holds no space, since an IRI cannot
    // contain one, so i ends at the gap before the following term.
    ++i;
    // A datatype or language tag.
    while (i < t.size() && t[i] != ' ') ++i;
    return true;
}

// A Turtle file's statements, as sordi reads and writes them; empty with a
// failure when it does not parse.
std::vector<Triple> parse(const fs::path& file, const fs::path& scratch) {
    const ToolRun r = runProgram({SORDI, "-o", "ntriples", file.string()}, scratch);
    // These are expectations, not assertions, because the function returns a value. Whatever
    // statements came out are still returned, and the caller's checks run on them as well.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("error"), std::string::npos) << r.err;
    std::vector<Triple> out;
    size_t start = 0;
    while (start < r.out.size()) {
        size_t end = r.out.find('\n', start);
        // A last line without a newline runs to the end of the output; start then lies beyond the
        // size and the loop ends.
        if (end == std::string::npos) end = r.out.size();
        const std::string line = r.out.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        Triple tr;
        size_t i = 0;
        bool lit;
        // The order matters: each call moves i on to the next term, and || stops at the first one
        // that fails. Only the object's literal flag is kept, as subjects and predicates are never
        // literals.
        if (!readTerm(line, i, &tr.s, &lit) || !readTerm(line, i, &tr.p, &lit) ||
            !readTerm(line, i, &tr.o, &tr.literal)) {
            ADD_FAILURE() << "unreadable line: " << line;
            continue;
        }
        out.push_back(tr);
    }
    return out;
}

// The objects of every statement with that subject and predicate.
std::vector<std::string> objects(const std::vector<Triple>& g, const std::string& s,
                                 const std::string& p) {
    // Repeated statements are kept in file order, so callers that count the result notice a
    // duplicate.
    std::vector<std::string> out;
    for (const Triple& t : g)
        if (t.s == s && t.p == p) out.push_back(t.o);
    return out;
}

// For properties that must occur exactly once. With none, the test fails and the result is empty;
// with several, it fails and the first is returned, so the caller can go on and report its own
// mismatch.
std::string one(const std::vector<Triple>& g, const std::string& s, const std::string& p) {
    const auto all = objects(g, s, p);
    EXPECT_EQ(all.size(), 1u) << s << " " << p;
    return all.empty() ? std::string() : all[0];
}

bool have(const char* tool) { return access(tool, X_OK) == 0; }

// The state text saved after loading a factory preset into an instance,
// without its line of the learned input reference.
std::string savedAfterLoading(const std::string& key) {
    z60host::Instance inst;
    std::string err;
    EXPECT_TRUE(inst.create(library(), nullptr, &err)) << err;
    auto* pl = inst.ext<clap_plugin_preset_load>(CLAP_EXT_PRESET_LOAD);
    // Presets inside the plug-in have no file, so the location is null and the key alone selects
    // one.
    EXPECT_TRUE(pl->from_location(inst.plugin(), CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr,
                                  key.c_str()));
    z60host::OStream out;
    EXPECT_TRUE(inst.ext<clap_plugin_state>(CLAP_EXT_STATE)->save(inst.plugin(), out.stream()));
    // The leading newline makes the match start at a line's beginning, and peak + 1 keeps that
    // newline as the end of the line before. Everything from the 999 line on is dropped, because
    // the bundle's preset text is expected to carry no learned peak.
    const size_t peak = out.data.find("\n999=");
    return peak == std::string::npos ? out.data : out.data.substr(0, peak + 1);
}

TEST(Lv2Bundle, DescriptionPassesTheSchemaValidator) {
    if (!have(SORD_VALIDATE)) GTEST_SKIP() << "sord_validate (package sordi) is not installed";
    std::vector<std::string> argv = {SORD_VALIDATE};
    for (const char* b : SCHEMA_BUNDLES) {
        const fs::path dir = SCHEMA_DIR / (std::string(b) + ".lv2");
        if (!fs::is_directory(dir)) GTEST_SKIP() << dir << " is missing (package lv2-dev)";
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".ttl") argv.push_back(e.path().string());
    }
    for (const char* f : {z60ttl::MANIFEST_TTL, z60ttl::PLUGIN_TTL, z60ttl::PRESETS_TTL}) {
        ASSERT_TRUE(fs::exists(BUNDLE / f)) << BUNDLE / f;
        argv.push_back((BUNDLE / f).string());
    }
    Scratch scratch;
    const ToolRun r = runProgram(argv, scratch.dir);
    // Both streams are joined, so the checks do not depend on which one the validator uses for its
    // summary and its messages.
    const std::string all = r.out + r.err;
    EXPECT_EQ(r.status, 0) << all;
    // The summary has to be present, so a run that printed nothing does not pass. The colon in the
    // next two patterns keeps "0 errors" in that summary from counting as an error message.
    EXPECT_NE(all.find("Found 0 errors"), std::string::npos) << all;
    EXPECT_EQ(all.find("error:"), std::string::npos) << all;
    EXPECT_EQ(all.find("warning:"), std::string::npos) << all;
}

// lv2info's report of one port: its lines up to the next port's.
std::map<int, std::string> portSections(const std::string& info) {
    std::map<int, std::string> out;
    size_t at = info.find("\tPort ");
    while (at != std::string::npos) {
        // The marker is six characters long with its tab and space, and atoi stops at the first
        // character that is no digit, so "\tPort 31:" gives 31.
        const int index = std::atoi(info.c_str() + at + 6);
        // Searching from at + 1 avoids finding the same heading again. The last port has no
        // successor, so its section takes the rest of the report.
        const size_t next = info.find("\tPort ", at + 1);
        out[index] = info.substr(at, next == std::string::npos ? std::string::npos : next - at);
        at = next;
    }
    return out;
}

// The value after "Label:" on its line in a section, without blanks.
std::string field(const std::string& section, const std::string& label) {
    // The tab in front and the colon behind make the label match whole, not as the tail of a
    // longer one. Both are counted in the + 2 below: "Symbol" is 6 characters, so its value is
    // looked for from at + 8.
    const size_t at = section.find("\t" + label + ":");
    if (at == std::string::npos) return "";
    size_t from = at + label.size() + 2;
    while (from < section.size() && (section[from] == ' ' || section[from] == '\t')) ++from;
    // Only blanks before the value are skipped, never a newline, so a label with nothing after it
    // gives an empty string instead of the next line's text.
    return section.substr(from, section.find('\n', from) - from);
}

TEST(Lv2Bundle, HostListsPortsScalePointsLatencyAndPresets) {
    if (!have(LV2INFO)) GTEST_SKIP() << "lv2info (package lilv-utils) is not installed";
    // The bundle alone on the host's search path.
    Scratch scratch;
    fs::create_directory_symlink(BUNDLE, scratch.dir / BUNDLE.filename());
    // The variable is set through env for this one child process; the test's own environment stays
    // as it is.
    const ToolRun r = runProgram({"/usr/bin/env", "LV2_PATH=" + scratch.dir.string(), LV2INFO,
                                  lv2id::PLUGIN_URI},
                                 scratch.dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string& info = r.out;
    EXPECT_NE(info.find("Name:              Brevane Z60-Duo Guitar Amp"), std::string::npos) << info;
    EXPECT_NE(info.find("Has latency:       yes, reported by port 31"), std::string::npos) << info;
    EXPECT_NE(info.find("/brevane-z60.lv2/" + std::string(lv2id::UI_BINARY) + "\n"),
              std::string::npos)
        << info;

    const auto ports = portSections(info);
    // Sections are keyed by index, so a port number listed twice would leave fewer than 32
    // entries. The size and count assertions come first because at() throws for a missing port.
    ASSERT_EQ(ports.size(), 32u) << info;
    for (uint32_t i = 0; i < LV2_PORT_COUNT; ++i) {
        ASSERT_EQ(ports.count(i), 1u) << i;
        EXPECT_EQ(field(ports.at(i), "Symbol"), SYMBOLS[i]) << ports.at(i);
        // Only the parameter ports have an entry in PD, at their index less LV2_PORT_PARAM0. The
        // audio and latency ports are compared by symbol alone.
        if (i >= LV2_PORT_PARAM0 && i < LV2_PORT_LATENCY) {
            EXPECT_EQ(field(ports.at(i), "Name"), PD[i - LV2_PORT_PARAM0].name);
        }
    }
    EXPECT_NE(ports.at(LV2_PORT_IN_R).find("connectionOptional"), std::string::npos);

    const std::string& os = ports.at(LV2_PORT_PARAM0 + P_OVERSAMPLING);
    for (const char* point : {"0.0 = \"1x\"", "1.0 = \"2x\"", "2.0 = \"4x\""})
        EXPECT_NE(os.find(point), std::string::npos) << os;
    EXPECT_EQ(field(os, "Group"), std::string(lv2id::OWN_NS) + "options");
    EXPECT_NE(os.find("lv2core#enumeration"), std::string::npos) << os;
    const std::string& fat = ports.at(LV2_PORT_PARAM0 + P_B_FAT);
    EXPECT_NE(fat.find("lv2core#toggled"), std::string::npos) << fat;
    EXPECT_NE(ports.at(LV2_PORT_PARAM0 + P_INSTRUMENT_LEVEL).find("port-props#logarithmic"),
              std::string::npos);

    const std::string& latency = ports.at(LV2_PORT_LATENCY);
    EXPECT_NE(latency.find("lv2core#OutputPort"), std::string::npos) << latency;
    EXPECT_NE(latency.find("lv2core#reportsLatency"), std::string::npos) << latency;
    EXPECT_EQ(field(latency, "Designation"), "http://lv2plug.in/ns/lv2core#latency");

    // The presets by label: one line each after "Presets:", up to a blank line.
    size_t at = info.find("Presets:");
    ASSERT_NE(at, std::string::npos) << info;
    // Multisets ignore the order in which the host lists the presets but still notice a label that
    // appears twice.
    std::multiset<std::string> listed, factory;
    for (at = info.find('\n', at) + 1; at < info.size();) {
        const size_t end = info.find('\n', at);
        // A newline is not among the skipped characters, so on a blank line the first other
        // character is the newline itself: text equals end and the list is finished.
        const size_t text = info.find_first_not_of(" \t", at);
        if (text >= end) break;
        listed.insert(info.substr(text, end - text));
        at = end + 1;
    }
    // The count is fixed here on purpose of the comparison: adding or removing a factory preset
    // fails this line until the number is changed with it.
    ASSERT_EQ(factoryPresetCount(), 13);
    for (int i = 0; i < factoryPresetCount(); ++i) factory.insert(factoryPreset(i).name);
    EXPECT_EQ(listed, factory) << info.substr(info.find("Presets:"));
}

TEST(Lv2Bundle, PresetsHoldTheFactoryValuesAndTheStateTextAnInstanceSaves) {
    if (!have(SORDI)) GTEST_SKIP() << "sordi is not installed";
    Scratch scratch;
    const auto g = parse(BUNDLE / z60ttl::PRESETS_TTL, scratch.dir);
    const auto manifest = parse(BUNDLE / z60ttl::MANIFEST_TTL, scratch.dir);
    for (int i = 0; i < factoryPresetCount(); ++i) {
        const Preset& p = factoryPreset(i);
        SCOPED_TRACE(p.key);
        const std::string uri = lv2id::PRESET_URI_BASE + p.key;
        EXPECT_EQ(one(g, uri, RDFS_LABEL), p.name);
        // The manifest must point to exactly one file for each preset, besides the preset being
        // described in the presets file.
        EXPECT_EQ(objects(manifest, uri, "http://www.w3.org/2000/01/rdf-schema#seeAlso").size(),
                  1u);

        // Every control port's value, by symbol.
        std::map<std::string, double> value;
        // Each object of the port property is a node of its own carrying a symbol and a value, and
        // one() fails if either is missing or repeated. Two ports with the same symbol would share
        // a map entry, which the size check below then catches.
        for (const std::string& port : objects(g, uri, LV2_PORT))
            value[one(g, port, LV2_SYMBOL)] = std::strtod(one(g, port, PSET_VALUE).c_str(), nullptr);
        ASSERT_EQ(value.size(), static_cast<size_t>(N_PARAMS));
        for (int id = 0; id < N_PARAMS; ++id)
            EXPECT_EQ(value[SYMBOLS[LV2_PORT_PARAM0 + id]], p.values.param[id]) << id;

        // The state text: the factory values exactly, as an instance saves them.
        const std::string text =
            one(g, one(g, uri, STATE_STATE), std::string(lv2id::OWN_NS) + "state");
        // The state is a separate node reached through the preset, and its text is read with the
        // plug-in's own reader.
        const StateValues s = readStateText(text);
        EXPECT_EQ(s.paramLines, N_PARAMS);
        EXPECT_FALSE(s.hasPeak);
        // Comparing bytes demands the identical double, so even 0 and -0 count as different here,
        // which == would let pass.
        for (int id = 0; id < N_PARAMS; ++id)
            EXPECT_EQ(std::memcmp(&s.param[id], &p.values.param[id], sizeof(double)), 0) << id;
        // Stricter than the value checks above: the line order and the spelling of every number
        // must match what an instance writes.
        EXPECT_EQ(text, savedAfterLoading(p.key));
    }
}

TEST(Lv2Ttl, SymbolsFollowTheNamingRuleAndAreUniqueAndValid) {
    // The expected symbols show the rule: letters become lower case, a run of other characters
    // becomes one underscore, and none is left at either end, so "  --Mix:  wet/dry--  " gives
    // mix_wet_dry. A closing remark in parentheses is dropped, unless the name consists of nothing
    // else.
    const struct {
        const char* name;
        const char* symbol;
    } cases[] = {
        {"A: Volume", "a_volume"},
        {"Instrument level (mV peak)", "instrument_level"},
        {"Speaker (2 x 12\" Celestion G12T-75, open back)", "speaker"},
        {"B: Pull Fat (gain)", "b_pull_fat"},
        {"Reverb tank nonlinearity (0 = linear as 1.1)", "reverb_tank_nonlinearity"},
        {"  --Mix:  wet/dry--  ", "mix_wet_dry"},
        {"Stage 2 (x)", "stage_2"},
        {"(all in parentheses)", "all_in_parentheses"},
    };
    for (const auto& c : cases) EXPECT_EQ(z60ttl::portSymbol(c.name), c.symbol) << c.name;

    for (const char* good : {"a", "_x", "a_volume", "B2"}) EXPECT_TRUE(z60ttl::validSymbol(good));
    // Refused are the empty string, a leading digit, a hyphen, a space and a letter outside ASCII
    // (the last one is a UTF-8 encoded umlaut).
    for (const char* bad : {"", "2x", "a-b", "a b", "\xC3\xA4"})
        EXPECT_FALSE(z60ttl::validSymbol(bad)) << bad;

    std::string symbols[N_PARAMS], err;
    // The generator fills the array by parameter id, and the result is held against the fixed list
    // above. A renamed parameter that would change its symbol therefore fails here.
    ASSERT_TRUE(z60ttl::controlSymbols(symbols, &err)) << err;
    for (int id = 0; id < N_PARAMS; ++id)
        EXPECT_EQ(symbols[id], SYMBOLS[LV2_PORT_PARAM0 + id]) << PD[id].name;
    // Every pair is compared, audio and latency ports included, since controlSymbols covers the
    // parameters only. EXPECT_STRNE compares the characters, not the pointers.
    for (uint32_t a = 0; a < LV2_PORT_COUNT; ++a)
        for (uint32_t b = a + 1; b < LV2_PORT_COUNT; ++b)
            EXPECT_STRNE(SYMBOLS[a], SYMBOLS[b]);
}

TEST(Lv2Ttl, WriteBundleReplacesTheFilesWholeAndReportsAFolderItCannotMake) {
    using Text = std::string (*)();
    const std::pair<const char*, Text> files[] = {{z60ttl::MANIFEST_TTL, z60ttl::manifestTtl},
                                                  {z60ttl::PLUGIN_TTL, z60ttl::pluginTtl},
                                                  {z60ttl::PRESETS_TTL, z60ttl::presetsTtl}};
    // The build's bundle is what the generator writes now.
    for (const auto& [name, text] : files) EXPECT_EQ(slurp(BUNDLE / name), text()) << name;

    Scratch scratch;
    // Neither of the two folders exists yet, so writeBundle has to create the parent as well.
    const fs::path dir = scratch.dir / "made" / "brevane-z60.lv2";
    std::string err;
    ASSERT_TRUE(z60ttl::writeBundle(dir, &err)) << err;
    // The temporary stream is closed at the end of the statement, so the stale text is on disk
    // before the second write replaces it.
    std::ofstream(dir / z60ttl::PRESETS_TTL) << "stale";
    ASSERT_TRUE(z60ttl::writeBundle(dir, &err)) << err;
    // Comparing the full set of names also catches a leftover file that the writer might leave
    // beside the three.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{z60ttl::MANIFEST_TTL, z60ttl::PLUGIN_TTL,
                                            z60ttl::PRESETS_TTL}));
    for (const auto& [name, text] : files) EXPECT_EQ(slurp(dir / name), text()) << name;

    // No folder can be made below a regular file, whatever rights the user running the test has,
    // so the failure does not depend on permissions.
    std::ofstream(scratch.dir / "plain-file") << "x";
    err.clear();
    EXPECT_FALSE(z60ttl::writeBundle(scratch.dir / "plain-file" / "brevane-z60.lv2", &err));
    EXPECT_NE(err.find("plain-file"), std::string::npos) << err;
}

TEST(Lv2Ttl, LiteralsReadBackThroughATurtleParser) {
    if (!have(SORDI)) GTEST_SKIP() << "sordi is not installed";
    // The strings cover what a Turtle literal must escape or carry through: quotes, runs of three
    // quotes, backslashes, line breaks, control characters and UTF-8. One literal is split before
    // its "e" because C++ would otherwise read that letter as part of the hex escape.
    const std::string texts[] = {
        "plain",
        "say \"hi\" \"\"\"",
        "back\\slash \\n not a newline\\",
        "two\nlines\r\n\ttabbed",
        "bell\x07 and others\x01\x1f\x7f",
        "Gr\xC3\xBC\xC3\x9F" "e \xE2\x80\xA6",
        "'single' and 12\" speaker",
        "",
    };
    // 1.0 / 3 has no finite decimal form, so it reads back equal only if enough digits are
    // written; the largest and smallest magnitudes try the exponents.
    const double numbers[] = {0, 5, -36, 2.6, 0.1, 1e-06, 5000, 1.0 / 3, -4.5e-300, 1e300};
    Scratch scratch;
    std::string ttl;
    // The counter gives each value its own subject, urn:s0 or urn:n0 onwards. It restarts before
    // each loop, and the reading loops must run in the same order to find the matching subject.
    int n = 0;
    for (const auto& t : texts)
        ttl += "<urn:s" + std::to_string(n++) + "> <urn:text> " + z60ttl::ttlString(t) + " .\n";
    n = 0;
    for (double v : numbers)
        ttl += "<urn:n" + std::to_string(n++) + "> <urn:number> " + z60ttl::ttlNumber(v) + " .\n";
    const fs::path file = scratch.dir / "literals.ttl";
    std::ofstream(file) << ttl;
    const auto g = parse(file, scratch.dir);
    n = 0;
    for (const auto& t : texts) EXPECT_EQ(one(g, "urn:s" + std::to_string(n++), "urn:text"), t);
    n = 0;
    for (double v : numbers) {
        // The datatype was dropped by the reader, so integer, decimal and exponent spellings all
        // pass through strtod, and the result must equal the original exactly.
        const std::string lit = one(g, "urn:n" + std::to_string(n++), "urn:number");
        EXPECT_EQ(std::strtod(lit.c_str(), nullptr), v) << lit;
    }
}

}  // namespace
