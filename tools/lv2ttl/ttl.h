// The LV2 bundle's description, written from the plug-in's own tables: the
// parameter table gives the control ports and their groups, the descriptor
// the plug-in's name and version, the embedded factory presets the presets.
// The build runs z60-lv2ttl to write the three files into the bundle folder;
// nothing of them is written by hand.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "lv2/ports.h"
#include "lv2/uris.h"
#include "plugin/state_text.h"

namespace z60ttl {

inline constexpr char PLUGIN_TTL[] = "brevane-z60.ttl";
inline constexpr char PRESETS_TTL[] = "presets.ttl";
inline constexpr char MANIFEST_TTL[] = "manifest.ttl";

// A parameter name as a port symbol: the name up to the first " (",
// lower-cased, every run of characters outside [a-z0-9] one "_", without
// "_" at either end ("A: Volume" -> "a_volume").
std::string portSymbol(std::string_view name);

// Whether a text is a valid LV2 symbol: [A-Za-z_][A-Za-z0-9_]*.
bool validSymbol(std::string_view s);

// The symbol of every control port, by parameter id; empty (with a sentence
// in *err) when one is not a valid symbol or two are the same.
bool controlSymbols(std::string (&out)[N_PARAMS], std::string* err);

// The symbol (and URI fragment) of a parameter group by its label
// ("Channel A" -> "channel_a"), or null for a label without one.
const char* groupSymbol(std::string_view label);

// A Turtle string literal with its quotes: backslash, quote and the control
// characters escaped, everything else (UTF-8 included) as it is.
std::string ttlString(std::string_view text);

// A Turtle number literal for a finite value: the shortest digits that read
// back the same double, always with a decimal point or exponent ("5.0",
// "-36.0", "2.6", "1e-06").
std::string ttlNumber(double v);

// The parameter lines of the state text an instance saves with these
// values: one "id=value" line per parameter with the value's exact digits.
// (A saved state adds the learned input reference, which a factory preset
// does not hold: loading one keeps the reference learned.)
std::string stateText(const StateValues& values);

// The three files' contents.
std::string manifestTtl();
std::string pluginTtl();
std::string presetsTtl();

// Writes the three files into dir (made when missing), each under a
// temporary name first and then renamed over the old one. False with a
// sentence in *err when something cannot be written or a symbol is wrong.
bool writeBundle(const std::filesystem::path& dir, std::string* err);

}  // namespace z60ttl
