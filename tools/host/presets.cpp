/*
 * Plays the host side of CLAP preset discovery for one module and loads a discovered preset into
 * an instance. For each provider, crawlPresets hands over an indexer and then a metadata receiver,
 * two callback tables whose data pointers lead to the same Indexing record on its stack. During
 * init the provider declares file types, locations and sound packs through the first table; each
 * location it added is then read through the second, where begin_preset appends an entry that the
 * following calls fill in. Strings are copied into the Crawl, so the result stays valid after the
 * provider is destroyed. loadPreset later hands an entry's kind, location and key back to the
 * plug-in.
 */
#include "presets.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

namespace z60host {

namespace {

// Providers may leave optional strings null, and building a std::string from null is undefined, so
// null becomes empty here.
std::string str(const char* s) { return s ? s : ""; }

// The indexer's and the receiver's state during one provider's crawl.
struct Indexing {
    // Borrowed from crawlPresets' caller; the callbacks append to it directly.
    Crawl* crawl = nullptr;
    std::string provider;
    uint32_t kind = 0;
    // The file being read, set before its get_metadata call and empty for presets inside the
    // module. beginPreset copies it into the entry and onError puts it before the message.
    std::string location;
    bool stopped = false;  // the current preset was refused
};

Indexing* ixOf(const clap_preset_discovery_indexer* ix) {
    return static_cast<Indexing*>(ix->indexer_data);
}
Indexing* rxOf(const clap_preset_discovery_metadata_receiver* r) {
    return static_cast<Indexing*>(r->receiver_data);
}
// The entry that metadata calls describe is the last one begun. Null before the first
// begin_preset, so the setters then drop their value. The pointer holds only until the next
// push_back on presets.
PresetEntry* current(const clap_preset_discovery_metadata_receiver* r) {
    Indexing* x = rxOf(r);
    return x->crawl->presets.empty() ? nullptr : &x->crawl->presets.back();
}

// A type without a name is refused. A null extension is stored as empty, which hasExtension takes
// as matching every file.
bool declareFiletype(const clap_preset_discovery_indexer* ix,
                     const clap_preset_discovery_filetype* t) {
    if (!t || !t->name) return false;
    ixOf(ix)->crawl->fileTypes.push_back({t->name, str(t->description), str(t->file_extension)});
    return true;
}

bool declareLocation(const clap_preset_discovery_indexer* ix,
                     const clap_preset_discovery_location* l) {
    if (!l || !l->name) return false;
    const bool file = l->kind == CLAP_PRESET_DISCOVERY_LOCATION_FILE;
    // A path must be present for the FILE kind and absent for the PLUGIN kind: FILE with null
    // gives true != false and is refused, and so is PLUGIN with a path. Kinds above PLUGIN are
    // unknown here and refused as well.
    if (l->kind > CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN || file != (l->location != nullptr))
        return false;
    ixOf(ix)->crawl->locations.push_back(
        {l->flags, l->name, l->kind, str(l->location), l->location != nullptr});
    return true;
}

bool declareSoundpack(const clap_preset_discovery_indexer* ix,
                      const clap_preset_discovery_soundpack* s) {
    if (!s || !s->id || !s->name) return false;
    ixOf(ix)->crawl->soundpacks.push_back(
        {s->flags, s->id, s->name, str(s->description), str(s->vendor)});
    return true;
}

// No indexer extension is offered, so the answer is null for every id.
const void* indexerExtension(const clap_preset_discovery_indexer*, const char*) {
    return nullptr;
}

// Builds "file: message (system text)", leaving out the file when none is being read and the
// system text when osError is 0. crawlPresets relies on the file coming first to see that a failed
// read has already been reported.
void onError(const clap_preset_discovery_metadata_receiver* r, int32_t osError, const char* msg) {
    Indexing* x = rxOf(r);
    std::string s = x->location.empty() ? "" : x->location + ": ";
    s += str(msg);
    if (osError) s += " (" + std::string(std::strerror(osError)) + ")";
    x->crawl->errors.push_back(s);
}

bool beginPreset(const clap_preset_discovery_metadata_receiver* r, const char* name,
                 const char* key) {
    Indexing* x = rxOf(r);
    PresetEntry e;
    e.provider = x->provider;
    e.kind = x->kind;
    e.location = x->location;
    e.name = str(name);
    e.key = str(key);
    // Keeps a null key apart from an empty one, since both are stored as an empty string;
    // loadPreset passes null only for the former.
    e.hasKey = key != nullptr;
    x->crawl->presets.push_back(std::move(e));
    return true;
}

// An abi "clap" with id "a.b" is stored as "clap:a.b". A null half becomes empty, but the colon
// stays.
void addPluginId(const clap_preset_discovery_metadata_receiver* r,
                 const clap_universal_plugin_id* id) {
    if (PresetEntry* e = current(r); e && id)
        e->pluginIds.push_back(str(id->abi) + ":" + str(id->id));
}
void setSoundpack(const clap_preset_discovery_metadata_receiver* r, const char* id) {
    if (PresetEntry* e = current(r)) e->soundpack = str(id);
}
void setFlags(const clap_preset_discovery_metadata_receiver* r, uint32_t flags) {
    if (PresetEntry* e = current(r)) {
        e->flags = flags;
        // Tells flags explicitly set to 0 from flags the provider never gave.
        e->flagsSet = true;
    }
}
void addCreator(const clap_preset_discovery_metadata_receiver* r, const char* c) {
    if (PresetEntry* e = current(r)) e->creators.push_back(str(c));
}
void setDescription(const clap_preset_discovery_metadata_receiver* r, const char* d) {
    if (PresetEntry* e = current(r)) e->description = str(d);
}
// Accepted and dropped, as PresetEntry has no field for it; the table still gets a function so
// that a provider can call it.
void setTimestamps(const clap_preset_discovery_metadata_receiver*, clap_timestamp,
                   clap_timestamp) {}
void addFeature(const clap_preset_discovery_metadata_receiver* r, const char* f) {
    if (PresetEntry* e = current(r)) e->features.push_back(str(f));
}
void addExtraInfo(const clap_preset_discovery_metadata_receiver*, const char*, const char*) {}

// With no declared types, or one with an empty extension, every file matches. Otherwise the name
// must end in the dot and extension, case included, with something before the dot: for "fxp",
// "a.fxp" matches but ".fxp" and "a.FXP" do not.
bool hasExtension(const std::string& file, const std::vector<FileType>& types) {
    if (types.empty()) return true;
    for (const FileType& t : types) {
        if (t.extension.empty()) return true;
        const std::string dotted = "." + t.extension;
        if (file.size() > dotted.size() &&
            file.compare(file.size() - dotted.size(), dotted.size(), dotted) == 0)
            return true;
    }
    return false;
}

// A folder by device and inode, however it is reached.
using FolderId = std::pair<dev_t, ino_t>;

// Sub-folders walked into below a location, at most.
constexpr int MAX_DEPTH = 16;

// The files under a path that carry a declared extension, in name order.
// Each folder is walked once, so a link back to a folder above it (or two
// links to one folder) lists its files only once.
void walk(const std::string& path, const std::vector<FileType>& types,
          std::vector<std::string>* files, std::set<FolderId>* seen, int depth = 0) {
    // stat follows links, so a linked file or folder is treated as its target.
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return;
    // A location that names a file directly is taken whatever its extension.
    if (S_ISREG(st.st_mode)) {
        files->push_back(path);
        return;
    }
    // The location itself is depth 0, so folders at depth 16 are still read and those at 17 are
    // not. The insert comes last so that a folder turned away for its depth is not marked as seen
    // and can still be listed through a shorter path.
    if (!S_ISDIR(st.st_mode) || depth > MAX_DEPTH || !seen->insert({st.st_dev, st.st_ino}).second)
        return;
    DIR* d = opendir(path.c_str());
    if (!d) return;
    // The names are gathered and the folder closed before going deeper, so the recursion holds
    // only one directory handle at a time.
    std::vector<std::string> names;
    while (dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    closedir(d);
    // readdir gives no fixed order; sorting by bytes makes repeated crawls list the presets alike.
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
        const std::string full = path + "/" + n;
        struct stat s;
        // A dangling link or a file that has just vanished is passed over without an error.
        if (stat(full.c_str(), &s) != 0) continue;
        if (S_ISDIR(s.st_mode))
            walk(full, types, files, seen, depth + 1);
        else if (S_ISREG(s.st_mode) && hasExtension(n, types))
            files->push_back(full);
    }
}

}  // namespace

// A false return can leave *out partly filled with what came before the failing provider.
// Unreadable preset files do not make it false; they only add to errors.
bool crawlPresets(const Library& lib, Crawl* out, std::string* err) {
    *out = Crawl{};
    if (!lib.entry()) {
        *err = "no module loaded";
        return false;
    }
    auto* f = static_cast<const clap_preset_discovery_factory*>(
        lib.entry()->get_factory(CLAP_PRESET_DISCOVERY_FACTORY_ID));
    if (!f) {
        *err = lib.path() + " offers no preset-discovery factory";
        return false;
    }
    const uint32_t count = f->count(f);
    for (uint32_t i = 0; i < count; ++i) {
        const clap_preset_discovery_provider_descriptor* d = f->get_descriptor(f, i);
        if (!d || !d->id) {
            *err = "preset provider " + std::to_string(i) + " has no descriptor";
            return false;
        }
        // Both callback tables point here, so this record and the tables must outlive the
        // provider, which is destroyed at the end of the same loop pass.
        Indexing x;
        x.crawl = out;
        x.provider = d->id;
        clap_preset_discovery_indexer ix{};
        ix.clap_version = CLAP_VERSION_1_2_2;
        ix.name = "z60-render";
        ix.vendor = "Quillfer";
        ix.url = "";
        ix.version = "1.16";
        ix.indexer_data = &x;
        ix.declare_filetype = declareFiletype;
        ix.declare_location = declareLocation;
        ix.declare_soundpack = declareSoundpack;
        ix.get_extension = indexerExtension;
        const clap_preset_discovery_provider* p = f->create(f, &ix, d->id);
        if (!p) {
            *err = "the preset provider \"" + x.provider + "\" cannot be created";
            return false;
        }
        // Taken before init, which is when locations get declared: if earlier providers left 2
        // locations, this one's begin at index 2.
        const size_t firstLocation = out->locations.size();
        if (!p->init(p)) {
            // A provider that was created has to be destroyed even when its init fails.
            p->destroy(p);
            *err = "the preset provider \"" + x.provider + "\" failed to initialise";
            return false;
        }
        out->providers.push_back(x.provider);
        clap_preset_discovery_metadata_receiver r{};
        r.receiver_data = &x;
        r.on_error = onError;
        r.begin_preset = beginPreset;
        r.add_plugin_id = addPluginId;
        r.set_soundpack_id = setSoundpack;
        r.set_flags = setFlags;
        r.add_creator = addCreator;
        r.set_description = setDescription;
        r.set_timestamps = setTimestamps;
        r.add_feature = addFeature;
        r.add_extra_info = addExtraInfo;
        for (size_t k = firstLocation; k < out->locations.size(); ++k) {
            // A copy, because a location declared during get_metadata could make the vector grow
            // and leave a reference dangling.
            const Location loc = out->locations[k];
            x.kind = loc.kind;
            // Presets inside the module have no path: the provider gets a null location, and the
            // cleared x.location keeps the last file's name out of entries and errors.
            if (loc.kind == CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN) {
                x.location.clear();
                if (!p->get_metadata(p, loc.kind, nullptr, &r))
                    out->errors.push_back("the presets of \"" + loc.name + "\" cannot be read");
                continue;
            }
            std::vector<std::string> files;
            // Fresh for each location, so a folder reachable from two locations is listed under
            // both.
            std::set<FolderId> seen;
            walk(loc.location, out->fileTypes, &files, &seen);
            for (const std::string& file : files) {
                x.location = file;
                const size_t before = out->presets.size();
                if (!p->get_metadata(p, loc.kind, file.c_str(), &r)) {
                    // With 5 presets before the file and 2 begun before it failed, this cuts the
                    // list back to 5.
                    out->presets.resize(before);  // a failed file contributes nothing
                    // rfind from position 0 tests whether the last error starts with this file's
                    // path, in which case onError has already explained the failure and the
                    // general sentence is left out.
                    if (out->errors.empty() || out->errors.back().rfind(file, 0) != 0)
                        out->errors.push_back(file + ": cannot be read as a preset");
                }
            }
        }
        p->destroy(p);
    }
    return true;
}

bool loadPreset(const Instance& inst, const PresetEntry& preset, std::string* err) {
    auto* pl = inst.ext<clap_plugin_preset_load>(CLAP_EXT_PRESET_LOAD);
    if (!pl || !pl->from_location) {
        *err = "the plug-in does not offer the \"clap.preset-load/2\" extension";
        return false;
    }
    // presetError may still hold the message of an earlier load, so it is used only if the count
    // rises during this call.
    const int errorsBefore = inst.presetErrors;
    const bool file = preset.kind == CLAP_PRESET_DISCOVERY_LOCATION_FILE;
    // CLAP wants a null location for presets inside the plug-in, and a null key when the provider
    // gave none. This call belongs on the main thread.
    if (!pl->from_location(inst.plugin(), preset.kind, file ? preset.location.c_str() : nullptr,
                           preset.hasKey ? preset.key.c_str() : nullptr)) {
        *err = inst.presetErrors == errorsBefore ? "the plug-in refused the preset \"" + preset.name + "\""
                                        : inst.presetError;
        return false;
    }
    return true;
}

}  // namespace z60host
