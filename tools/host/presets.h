// The host side of preset discovery: crawling a module's preset providers the
// way a host's browser indexes them (declared file types, locations and
// sound packs, then every preset's metadata), for the tests and z60-render.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host.h"

namespace z60host {

struct FileType {
    std::string name, description, extension;
};

struct Location {
    uint32_t flags = 0;
    std::string name;
    uint32_t kind = 0;
    std::string location;  // empty for a location inside the module
    bool hasLocation = false;
};

struct Soundpack {
    uint32_t flags = 0;
    std::string id, name, description, vendor;
};

// One preset as a provider described it, with where to load it from.
struct PresetEntry {
    std::string provider;    // the provider's id
    uint32_t kind = 0;       // location kind to load it with
    std::string location;    // file path (FILE kind), else empty
    std::string key;         // load key, empty when the provider gave none
    bool hasKey = false;
    std::string name, description, soundpack;
    uint32_t flags = 0;
    bool flagsSet = false;
    std::vector<std::string> pluginIds;  // "abi:id"
    std::vector<std::string> creators, features;
};

// Everything one crawl found.
struct Crawl {
    std::vector<std::string> providers;  // provider ids
    std::vector<FileType> fileTypes;
    std::vector<Location> locations;
    std::vector<Soundpack> soundpacks;
    std::vector<PresetEntry> presets;
    // Sentences from the providers' on_error and from metadata reads that
    // failed; a failed file is skipped and the crawl goes on.
    std::vector<std::string> errors;
};

// Crawls every preset provider of the module: creates and initialises it,
// reads the metadata of each declared location (a folder is walked for the
// declared file extensions, sub-folders included), destroys it. False with a
// sentence in *err when the module has no preset-discovery factory or a
// provider cannot be created or initialised.
bool crawlPresets(const Library& lib, Crawl* out, std::string* err);

// Loads a crawled preset into the instance through its preset-load
// extension. False with a sentence in *err (the host's on_error message when
// the plug-in gave one).
bool loadPreset(const Instance& inst, const PresetEntry& preset, std::string* err);

}  // namespace z60host
