// --list-presets: the presets a host's browser would find in the plug-in.
#pragma once

#include <cstddef>
#include <string>

#include "options.h"

namespace z60render {

// Characters of a preset name shown in a listing, at most.
constexpr size_t NAME_COLUMN = 48;

// A name as a listing shows it: control characters as '?', and a name of
// more than `width` characters cut to width - 1 of them and "…". Characters
// are counted as UTF-8 (continuation bytes do not count).
std::string shownName(const std::string& name, size_t width = NAME_COLUMN);

// Crawls the module opt names and prints one line per preset (name, where it
// comes from, description), then any file that could not be read. Returns
// the exit status.
int listPresetsCommand(const Options& opt);

}  // namespace z60render
