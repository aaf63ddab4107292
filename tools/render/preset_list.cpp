/*
 * Opens the plug-in module, crawls its presets and prints them on stdout as aligned columns; if
 * opening or crawling fails, it prints the error and returns 1.
 */
#include "preset_list.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "../host/host.h"
#include "../host/presets.h"

namespace z60render {

int listPresetsCommand(const Options& opt) {
    z60host::Library lib;
    std::string err;
    z60host::Crawl crawl;
    if (!lib.open(opt.plugin, &err) || !z60host::crawlPresets(lib, &crawl, &err)) {
        std::fprintf(stderr, "z60-render: %s\n", err.c_str());
        return 1;
    }
    // The longest name is needed before the first line is printed, hence two passes.
    size_t width = 0;
    for (const z60host::PresetEntry& p : crawl.presets) width = std::max(width, p.name.size());
    for (const z60host::PresetEntry& p : crawl.presets) {
        const bool file = p.kind == CLAP_PRESET_DISCOVERY_LOCATION_FILE;
        std::printf("%-*s  %-7s  %s\n", static_cast<int>(width), p.name.c_str(),
                    file ? "user" : "factory", file ? p.location.c_str() : p.description.c_str());
    }
    // Skipped files go to stderr and leave the status at 0.
    for (const std::string& e : crawl.errors) std::fprintf(stderr, "z60-render: skipped %s\n", e.c_str());
    return 0;
}

}  // namespace z60render
