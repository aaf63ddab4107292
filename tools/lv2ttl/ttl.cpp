/*
 * Turns the parameter table and the factory presets into the three Turtle files of an LV2 bundle.
 * writeBundle first checks that symbols, groups and preset keys can be written, then has
 * manifestTtl, pluginTtl and presetsTtl each build a whole file as one string, and writes each
 * through a temporary file. The builders repeat the symbol derivation but do not look at its
 * result, so they count on that check having passed. Port symbols come from the parameter names,
 * so the ports in the plug-in's file and the values in the presets match by construction.
 */
#include "lv2ttl/ttl.h"

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

#include "plugin/number_text.h"
#include "plugin/params.h"
#include "plugin/plugin.h"
#include "plugin/preset.h"
#include "plugin/product.h"

namespace z60ttl {

namespace {

namespace fs = std::filesystem;

// The groups' symbols by label; a parameter's group is its module path,
// which may be reworded for hosts while the group's URI stays.
struct GroupName {
    // Has to equal the text paramModule returns, letter for letter; a reworded module path needs
    // its new wording here.
    const char* label;
    // Serves both as the group's lv2:symbol and as the last part of its URI, so changing it
    // changes the URI.
    const char* symbol;
};
constexpr GroupName GROUPS[] = {
    {"Channel A", "channel_a"}, {"Channel B", "channel_b"},
    {"EQ", "eq"},               {"Reverb", "reverb"},
    {"Input and output", "input_output"}, {"Options", "options"},
};

// The four pull switches and the speaker are on/off switches.
constexpr int TOGGLES[] = {P_A_FAT, P_A_BRIGHT, P_B_FAT, P_B_BRIGHT, P_SPEAKER};

// Only asked for parameters that have value names; it adds lv2:toggled to their enumeration.
bool isToggle(int id) {
    for (int t : TOGGLES)
        if (t == id) return true;
    return false;
}

// Written at the head of all three files. A prefix that a file does not use is allowed in Turtle,
// so one list serves them all.
constexpr char PREFIXES[] =
    "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
    "@prefix bufsz: <http://lv2plug.in/ns/ext/buf-size#> .\n"
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
    "@prefix pg: <http://lv2plug.in/ns/ext/port-groups#> .\n"
    "@prefix pprop: <http://lv2plug.in/ns/ext/port-props#> .\n"
    "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
    "@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
    "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n"
    "@prefix work: <http://lv2plug.in/ns/ext/worker#> .\n";

// Spelled out as a full IRI because the list above has no prefix for it.
constexpr char INSTANCE_ACCESS[] = "<http://lv2plug.in/ns/ext/instance-access>";

// The generated files' first line.
constexpr char HEADER[] =
    "# Written by z60-lv2ttl from the plug-in's parameter table and factory presets.\n";

// Adds the angle brackets and escapes nothing, so the text must already be valid inside an IRI.
std::string iri(std::string_view s) { return "<" + std::string(s) + ">"; }
std::string own(std::string_view term) { return iri(std::string(lv2id::OWN_NS) + std::string(term)); }
// The key is appended as it stands; validKey, called from writeBundle, makes that possible.
std::string presetIri(const Preset& p) { return iri(std::string(lv2id::PRESET_URI_BASE) + p.key); }

// A factory preset's key as the last segment of its URI: unreserved
// characters only, so that it needs no escaping.
bool validKey(std::string_view key) {
    if (key.empty()) return false;
    for (char c : key) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '_' || c == '.' || c == '~';
        if (!ok) return false;
    }
    return true;
}

// The plug-in's minor and micro version from the descriptor's "major.minor[.micro]".
void versionNumbers(const char* version, long* minor, long* micro) {
    *minor = 0;
    *micro = 0;
    const char* dot = std::strchr(version, '.');
    if (!dot) return;
    char* end = nullptr;
    *minor = std::strtol(dot + 1, &end, 10);
    if (end && *end == '.') *micro = std::strtol(end + 1, nullptr, 10);
}

// Every distinct group label in the order of the parameters.
std::vector<std::string> groupLabels() {
    std::vector<std::string> labels;
    for (int id = 0; id < N_PARAMS; ++id) {
        const std::string label = paramModule(id);
        bool seen = false;
        for (const auto& l : labels) seen = seen || l == label;
        if (!seen) labels.push_back(label);
    }
    return labels;
}

// Appends one parameter's port description without its closing bracket. Each statement ends in "
// ;" and a line break, whichever branches are taken, and pluginTtl relies on that when it cuts the
// last three characters.
void controlPort(std::string& o, int id, const std::string& symbol) {
    const ParamDesc& d = PD[id];
    o += "        a lv2:InputPort , lv2:ControlPort ;\n";
    // The index follows the parameter's place in the table, so moving a parameter moves its port.
    o += "        lv2:index " + std::to_string(LV2_PORT_PARAM0 + id) + " ;\n";
    o += "        lv2:symbol " + ttlString(symbol) + " ;\n";
    o += "        lv2:name " + ttlString(d.name) + " ;\n";
    o += "        lv2:default " + ttlNumber(d.def) + " ;\n";
    o += "        lv2:minimum " + ttlNumber(d.min) + " ;\n";
    o += "        lv2:maximum " + ttlNumber(d.max) + " ;\n";
    // groupSymbol returns null for an unknown label, which own() could not take; controlSymbols
    // rules that out beforehand.
    o += "        pg:group " + own(groupSymbol(paramModule(id))) + " ;\n";
    // Parameters with value names are whole-number choices. With a count of 2, the scale points
    // carry the values 0.0 and 1.0, each labelled with its name.
    if (d.names) {
        o += "        lv2:portProperty lv2:integer , lv2:enumeration";
        if (isToggle(id)) o += " , lv2:toggled";
        o += " ;\n";
        for (int k = 0; k < d.count; ++k) {
            // The first point opens the statement and the later ones continue it as a
            // comma-separated list; the " ;" after the loop ends it.
            o += k == 0 ? "        lv2:scalePoint [\n" : " , [\n";
            o += "            rdfs:label " + ttlString(d.names[k]) + " ;\n";
            o += "            rdf:value " + ttlNumber(k) + "\n        ]";
        }
        o += " ;\n";
    }
    if (id == P_INSTRUMENT_LEVEL) o += "        lv2:portProperty pprop:logarithmic ;\n";
    if (id == P_INSTRUMENT_LEVEL) o += "        units:unit " + own("millivolt") + " ;\n";
    if (id == P_OUTPUT_LEVEL) o += "        units:unit units:db ;\n";
}

// The editor's subject, type and module: in the manifest, so that hosts
// find it without reading more, and in the plug-in's file with the rest.
void uiHead(std::string& o) {
    o += "\n" + own("ui") + "\n";
    o += "    a ui:X11UI ;\n";
    o += "    ui:binary " + iri(lv2id::UI_BINARY) + " ;\n";
}

bool writeFile(const fs::path& path, const std::string& text, std::string* err) {
    // The temporary file lies in the same folder, so the rename stays within one file system and
    // replaces the target in one step. The process id keeps two runs at once from sharing a name.
    const fs::path tmp = path.string() + ".tmp" + std::to_string(getpid());
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f << text;
        // Closed before the test, because buffered text may reach the disk only now and a full
        // disk would otherwise go unnoticed.
        f.close();
        if (!f) {
            *err = "cannot write " + tmp.string();
            std::error_code ec;
            fs::remove(tmp, ec);
            return false;
        }
    }
    std::error_code ec;
    fs::rename(tmp, path, ec);
    if (ec) {
        *err = "cannot rename " + tmp.string() + " to " + path.string() + ": " + ec.message();
        fs::remove(tmp, ec);
        return false;
    }
    return true;
}

}  // namespace

// Makes a port symbol from a display name: a unit in brackets is cut off, letters become lower
// case, and each run of other characters becomes one underscore. "Output Level (dB)" gives
// "output_level".
std::string portSymbol(std::string_view name) {
    const size_t paren = name.find(" (");
    if (paren != std::string_view::npos) name = name.substr(0, paren);
    std::string s;
    bool gap = false;
    for (char c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            // The underscore is written only when another letter or digit follows, so none stands
            // at the start or the end.
            if (gap && !s.empty()) s += '_';
            gap = false;
            s += c;
        } else {
            gap = true;
        }
    }
    return s;
}

// LV2 symbols follow the rule for C identifiers: "a2" and "_a" pass, "2a" and the empty string do
// not. portSymbol can give both of the latter, for names that begin with a digit or hold no ASCII
// letter or digit.
bool validSymbol(std::string_view s) {
    if (s.empty()) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
    }
    return true;
}

// Fills out with one symbol per parameter and makes sure that hosts can tell all ports apart by
// symbol. On false, the array may be only partly filled.
bool controlSymbols(std::string (&out)[N_PARAMS], std::string* err) {
    // The audio ports' and the latency port's symbols are taken too.
    const std::string fixed[] = {"in_l", "in_r", "out_l", "out_r", "latency"};
    for (int id = 0; id < N_PARAMS; ++id) {
        out[id] = portSymbol(PD[id].name);
        if (!validSymbol(out[id])) {
            *err = "parameter " + std::to_string(id) + " (" + PD[id].name +
                   ") gives no valid port symbol: \"" + out[id] + "\"";
            return false;
        }
        for (const auto& f : fixed)
            if (f == out[id]) {
                *err = "parameter " + std::to_string(id) + " takes the symbol \"" + f + "\"";
                return false;
            }
        // Comparing with the earlier ones is enough: a clash between parameters 2 and 5 is found
        // when 5 is reached.
        for (int other = 0; other < id; ++other)
            if (out[other] == out[id]) {
                *err = "parameters " + std::to_string(other) + " and " + std::to_string(id) +
                       " share the port symbol \"" + out[id] + "\"";
                return false;
            }
    }
    // Checked here so that the code that writes group URIs can use groupSymbol's result without a
    // test for null.
    for (int id = 0; id < N_PARAMS; ++id)
        if (!groupSymbol(paramModule(id))) {
            *err = std::string("the group \"") + paramModule(id) + "\" has no symbol";
            return false;
        }
    return true;
}

// The match is exact. The returned pointer is to a string literal and stays valid; null means the
// label is not in the table.
const char* groupSymbol(std::string_view label) {
    for (const auto& g : GROUPS)
        if (label == g.label) return g.symbol;
    return nullptr;
}

// Quotes text as a Turtle string literal on one line. The line breaks in a preset's state text
// therefore appear as the two characters \n in the file.
std::string ttlString(std::string_view text) {
    std::string o = "\"";
    for (char c : text) {
        switch (c) {
            case '"': o += "\\\""; break;
            case '\\': o += "\\\\"; break;
            case '\n': o += "\\n"; break;
            case '\r': o += "\\r"; break;
            case '\t': o += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                    char u[8];
                    std::snprintf(u, sizeof u, "\\u%04X", static_cast<unsigned char>(c));
                    o += u;
                } else {
                    o += c;
                }
        }
    }
    return o + "\"";
}

std::string ttlNumber(double v) {
    char buf[64];
    // Without a precision, to_chars writes the shortest text that reads back as the same double,
    // and it does not depend on the locale.
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, r.ptr);
    // Turtle would read a bare 5 as an integer, so it becomes 5.0; 0.25 and 1e-05 are left as they
    // are.
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

// Writes one line per parameter in id order, such as "3=0.5". The learned input reference has no
// line here, and writeBundle refuses presets that hold one, so nothing is dropped.
std::string stateText(const StateValues& values) {
    std::string o;
    for (int id = 0; id < N_PARAMS; ++id) {
        char num[40];
        formatExact(num, sizeof num, values.param[id]);
        o += std::to_string(id) + "=" + num + "\n";
    }
    return o;
}

// Hosts read the manifest of each installed bundle to find out what it offers, so it names only
// types, binaries and preset subjects and refers to the other two files for the rest.
std::string manifestTtl() {
    std::string o = HEADER;
    o += PREFIXES;
    o += "\n" + iri(lv2id::PLUGIN_URI) + "\n";
    o += "    a lv2:Plugin ;\n";
    o += "    lv2:binary " + iri(lv2id::PLUGIN_BINARY) + " ;\n";
    o += "    rdfs:seeAlso " + iri(PLUGIN_TTL) + " .\n";
    uiHead(o);
    o += "    rdfs:seeAlso " + iri(PLUGIN_TTL) + " .\n";
    // A preset has to be listed here with the plug-in it applies to, or hosts would not discover
    // it in the presets file.
    for (int i = 0; i < factoryPresetCount(); ++i) {
        o += "\n" + presetIri(factoryPreset(i)) + "\n";
        o += "    a pset:Preset ;\n";
        o += "    lv2:appliesTo " + iri(lv2id::PLUGIN_URI) + " ;\n";
        o += "    rdfs:seeAlso " + iri(PRESETS_TTL) + " .\n";
    }
    return o;
}

// Describes the plug-in in full: first the subjects it refers to (unit, state property, groups,
// editor), then the plug-in itself with all its ports.
std::string pluginTtl() {
    std::string symbols[N_PARAMS], err;
    controlSymbols(symbols, &err);
    long minor, micro;
    versionNumbers(product::VERSION, &minor, &micro);

    std::string o = HEADER;
    o += PREFIXES;

    // The unit that controlPort gives to P_INSTRUMENT_LEVEL.
    o += "\n" + own("millivolt") + "\n";
    o += "    a units:Unit ;\n";
    o += "    rdfs:label \"millivolt\" ;\n";
    o += "    units:symbol \"mV\" ;\n";
    o += "    units:render \"%f mV\" .\n";

    o += "\n" + own("state") + "\n";
    o += "    a rdf:Property ;\n";
    o += "    rdfs:label \"state\" ;\n";
    // No rdfs:range: the value is an atom:String, but a range would make the
    // description invalid to a validator run without the atom schema.
    o += "    rdfs:comment \"The plug-in's settings as the text (an atom:String) its saved "
         "state holds: one 'id=value' line per parameter and the learned input reference.\" .\n";

    // One subject for each group, under the same URI that controlPort builds from the parameter's
    // module path.
    for (const auto& label : groupLabels()) {
        const char* symbol = groupSymbol(label);
        o += "\n" + own(symbol) + "\n";
        o += "    a pg:Group ;\n";
        o += "    lv2:symbol " + ttlString(symbol) + " ;\n";
        o += "    rdfs:label " + ttlString(label) + " .\n";
    }

    uiHead(o);
    o += "    lv2:optionalFeature ui:parent , ui:resize , ui:touch , ui:idleInterface , ";
    o += std::string(INSTANCE_ACCESS) + " ;\n";
    o += "    lv2:extensionData ui:idleInterface , ui:resize .\n";

    o += "\n" + iri(lv2id::PLUGIN_URI) + "\n";
    o += "    a lv2:Plugin , lv2:DistortionPlugin , doap:Project ;\n";
    o += "    doap:name " + ttlString(product::NAME) + " ;\n";
    o += "    doap:maintainer [\n        foaf:name " + ttlString(product::VENDOR) + "\n    ] ;\n";
    o += "    rdfs:comment " + ttlString(product::DESCRIPTION) + " ;\n";
    o += "    lv2:minorVersion " + std::to_string(minor) + " ;\n";
    o += "    lv2:microVersion " + std::to_string(micro) + " ;\n";
    o += "    lv2:binary " + iri(lv2id::PLUGIN_BINARY) + " ;\n";
    // Optional features do not keep a host that lacks them from loading the plug-in, so the
    // plug-in must cope without each of them.
    o += "    lv2:optionalFeature lv2:hardRTCapable , urid:map , bufsz:boundedBlockLength , "
         "opts:options , work:schedule ;\n";
    o += "    lv2:extensionData state:interface , work:interface ;\n";
    o += "    ui:ui " + own("ui") + " ;\n";

    struct Audio {
        int index;
        const char* symbol;
        const char* name;
        bool input;
    };
    const Audio audio[] = {{LV2_PORT_IN_L, "in_l", "Input L", true},
                           {LV2_PORT_IN_R, "in_r", "Input R", true},
                           {LV2_PORT_OUT_L, "out_l", "Output L", false},
                           {LV2_PORT_OUT_R, "out_r", "Output R", false}};
    // One bracketed list holds all ports. Each audio and parameter port ends by opening the
    // bracket of the next, so another entry must follow; the latency port comes last and closes
    // the list.
    o += "    lv2:port [\n";
    for (const Audio& a : audio) {
        o += std::string("        a lv2:AudioPort , ") + (a.input ? "lv2:InputPort" : "lv2:OutputPort") +
             " ;\n";
        o += "        lv2:index " + std::to_string(a.index) + " ;\n";
        o += "        lv2:symbol " + ttlString(a.symbol) + " ;\n";
        o += "        lv2:name " + ttlString(a.name);
        // Without a right input the amplifier takes the left one alone.
        if (a.index == LV2_PORT_IN_R) o += " ;\n        lv2:portProperty lv2:connectionOptional";
        o += "\n    ] , [\n";
    }
    for (int id = 0; id < N_PARAMS; ++id) {
        controlPort(o, id, symbols[id]);
        // Exactly three characters: space, semicolon and line break.
        o.resize(o.size() - 3);  // the last statement's " ;\n"
        o += "\n    ] , [\n";
    }
    o += "        a lv2:OutputPort , lv2:ControlPort ;\n";
    o += "        lv2:index " + std::to_string(LV2_PORT_LATENCY) + " ;\n";
    o += "        lv2:symbol \"latency\" ;\n";
    o += "        lv2:name \"Latency\" ;\n";
    o += "        lv2:designation lv2:latency ;\n";
    o += "        lv2:portProperty lv2:reportsLatency , lv2:integer , pprop:notOnGUI ;\n";
    o += "        lv2:minimum 0 ;\n";
    // The upper bound is the plug-in's LATENCY constant, written as a whole number to suit
    // lv2:integer.
    o += "        lv2:maximum " + std::to_string(LATENCY) + " ;\n";
    o += "        units:unit units:frame\n";
    o += "    ] .\n";
    return o;
}

// Writes each factory preset twice over: as a value for each control port, and as the plug-in's
// own state text. Both come from the same p.values.
std::string presetsTtl() {
    std::string symbols[N_PARAMS], err;
    controlSymbols(symbols, &err);
    std::string o = HEADER;
    o += PREFIXES;
    for (int i = 0; i < factoryPresetCount(); ++i) {
        const Preset& p = factoryPreset(i);
        o += "\n" + presetIri(p) + "\n";
        o += "    a pset:Preset ;\n";
        o += "    lv2:appliesTo " + iri(lv2id::PLUGIN_URI) + " ;\n";
        o += "    rdfs:label " + ttlString(p.name) + " ;\n";
        if (!p.description.empty()) o += "    rdfs:comment " + ttlString(p.description) + " ;\n";
        o += "    lv2:port ";
        for (int id = 0; id < N_PARAMS; ++id) {
            o += "[\n        lv2:symbol " + ttlString(symbols[id]) + " ;\n";
            o += "        pset:value " + ttlNumber(p.values.param[id]) + "\n    ]";
            // After the last parameter the list ends with " ;", because the state statement still
            // follows for the same subject.
            o += id + 1 < N_PARAMS ? " , " : " ;\n";
        }
        o += "    state:state [\n";
        o += "        " + own("state") + " " + ttlString(stateText(p.values)) + "\n";
        o += "    ] .\n";
    }
    return o;
}

// Everything that can be refused in the tables is checked before the folder is made, so a bad
// parameter name or preset key leaves an existing bundle untouched.
bool writeBundle(const fs::path& dir, std::string* err) {
    std::string symbols[N_PARAMS];
    if (!controlSymbols(symbols, err)) return false;
    for (int i = 0; i < factoryPresetCount(); ++i) {
        const Preset& p = factoryPreset(i);
        if (!validKey(p.key)) {
            *err = "the factory preset key \"" + p.key + "\" cannot end a URI as it is";
            return false;
        }
        if (p.values.hasPeak) {
            *err = "the factory preset \"" + p.key + "\" holds a learned input reference";
            return false;
        }
    }
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        *err = "cannot make " + dir.string() + ": " + ec.message();
        return false;
    }
    // The first failure stops the chain. Each file is replaced whole, but the three are not
    // replaced together: if the second fails, the new manifest is already in place beside the
    // older files.
    return writeFile(dir / MANIFEST_TTL, manifestTtl(), err) &&
           writeFile(dir / PLUGIN_TTL, pluginTtl(), err) &&
           writeFile(dir / PRESETS_TTL, presetsTtl(), err);
}

}  // namespace z60ttl
