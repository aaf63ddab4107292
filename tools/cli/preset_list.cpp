/*
 * Prints the presets that a crawl of the plug-in module finds as aligned columns on stdout. Each
 * name is cleaned and shortened by shownName, and the widest result sets the padding of the first
 * column, so the names are gathered in one pass and printed in a second. Crawl errors go to stderr
 * after the list and leave the exit status at 0.
 */
#include "preset_list.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "../host/host.h"
#include "../host/presets.h"

namespace z60render {

namespace {

// UTF-8 continuation bytes have the form 10xxxxxx, so the two top bits alone tell them apart.
bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Characters of a UTF-8 text.
size_t characters(const std::string& s) {
    return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) {
        return !isContinuation(static_cast<unsigned char>(c));
    }));
}

// The text with control characters shown as '?', so that one entry stays one line.
std::string printable(const std::string& s) {
    std::string out = s;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

}  // namespace

std::string shownName(const std::string& name, size_t width) {
    std::string s = printable(name);
    // A width of 0 means no limit; returning here also keeps width - 1 below from wrapping around.
    if (width == 0 || characters(s) <= width) return s;
    size_t kept = 0, end = 0;
    for (; end < s.size(); ++end) {
        if (isContinuation(static_cast<unsigned char>(s[end]))) continue;
        // The loop stops on the first byte of the character that no longer fits, so the cut never
        // splits one: with width 4, "abcdef" keeps "abc" and the ellipsis is the fourth.
        if (kept == width - 1) break;
        ++kept;
    }
    return s.substr(0, end) + "\u2026";
}

int listPresetsCommand(const Options& opt) {
    z60host::Library lib;
    std::string err;
    z60host::Crawl crawl;
    if (!lib.open(opt.plugin, &err) || !z60host::crawlPresets(lib, &crawl, &err)) {
        std::fprintf(stderr, "z60-render: %s\n", err.c_str());
        return 1;
    }
    std::vector<std::string> names;
    size_t width = 0;
    for (const z60host::PresetEntry& p : crawl.presets) {
        names.push_back(shownName(p.name));
        width = std::max(width, characters(names.back()));
    }
    for (size_t i = 0; i < crawl.presets.size(); ++i) {
        const z60host::PresetEntry& p = crawl.presets[i];
        const bool file = p.kind == CLAP_PRESET_DISCOVERY_LOCATION_FILE;
        // width is the maximum over these same names, so the subtraction cannot wrap. The padding
        // is built by hand because printf's field width counts bytes, not characters.
        const std::string padding(width - characters(names[i]), ' ');
        std::printf("%s%s  %-7s  %s\n", names[i].c_str(), padding.c_str(),
                    file ? "user" : "factory",
                    printable(file ? p.location : p.description).c_str());
    }
    for (const std::string& e : crawl.errors)
        std::fprintf(stderr, "z60-render: skipped %s\n", printable(e).c_str());
    return 0;
}

}  // namespace z60render
