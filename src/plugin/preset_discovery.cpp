/*
 * Lists presets for a host's browser through CLAP preset discovery. The host picks a provider from
 * the factory table at the end and creates it by id; init then declares the file type and
 * locations to the indexer, and metadata requests are answered through the receiver passed with
 * each call. State between calls lives in a Provider, found again through provider_data.
 */
#include "plugin/preset_discovery.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "plugin/clap_shell.h"
#include "plugin/preset.h"

namespace {

const clap_preset_discovery_provider_descriptor PROVIDER_DESC = {
    CLAP_VERSION_1_2_2,
    "org.quillfer.brevane-z60.presets",
    "Brevane Z60-Duo presets",
    "Quillfer",
};

// One provider: the indexer it reports to and the user folder it declared.
struct Provider {
    // Its provider_data points back at the enclosing Provider, so a copied Provider would still
    // lead callbacks to the original.
    clap_preset_discovery_provider clap{};
    const clap_preset_discovery_indexer* indexer = nullptr;
    // Kept here, not in a local, so that the path given to the indexer outlives init.
    std::string userDir;
};

Provider* of(const clap_preset_discovery_provider* p) {
    return static_cast<Provider*>(p->provider_data);
}

// stat follows links, so a link to a folder counts; an empty path or a failed stat gives false.
bool isDirectory(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool declareLocations(const clap_preset_discovery_provider* provider) {
    Provider* pv = of(provider);
    const clap_preset_discovery_indexer* ix = pv->indexer;
    pv->userDir = userPresetDir();  // before anything is declared: this may run out of memory
    const clap_preset_discovery_filetype type = {
        "Brevane Z60-Duo preset", "a saved state of the amplifier with a name and a description",
        PRESET_EXTENSION};
    if (ix->declare_filetype) ix->declare_filetype(ix, &type);
    const clap_preset_discovery_location factory = {CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT,
                                                    "Factory presets",
                                                    CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr};
    // Init fails without the factory location, while the file type above and the user folder below
    // are optional.
    if (!ix->declare_location || !ix->declare_location(ix, &factory)) return false;
    // The user folder is declared when it exists; a host indexes again to find a new one.
    if (isDirectory(pv->userDir)) {
        const clap_preset_discovery_location user = {CLAP_PRESET_DISCOVERY_IS_USER_CONTENT,
                                                     "User presets",
                                                     CLAP_PRESET_DISCOVERY_LOCATION_FILE,
                                                     pv->userDir.c_str()};
        ix->declare_location(ix, &user);
    }
    return true;
}

// Out of memory, the provider is not initialised; nothing escapes to the host.
bool pv_init(const clap_preset_discovery_provider* provider) {
    try {
        return declareLocations(provider);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Frees the table the host holds along with userDir, so no call on this provider may follow.
void pv_destroy(const clap_preset_discovery_provider* provider) { delete of(provider); }

// Sends one preset's metadata; false when the receiver wants no more.
bool send(const clap_preset_discovery_metadata_receiver* r, const Preset& preset,
          const char* key, uint32_t flags) {
    // Opens the preset that the calls below describe, so it must come first. A receiver without it
    // counts as one that wants no more.
    if (!r->begin_preset || !r->begin_preset(r, preset.name.c_str(), key)) return false;
    const clap_universal_plugin_id id = {"clap", DESC.id};
    if (r->add_plugin_id) r->add_plugin_id(r, &id);
    if (r->set_flags) r->set_flags(r, flags);
    if (r->add_creator) r->add_creator(r, DESC.vendor);
    if (!preset.description.empty() && r->set_description)
        r->set_description(r, preset.description.c_str());
    return true;
}

bool metadata(uint32_t kind, const char* location,
              const clap_preset_discovery_metadata_receiver* r) {
    if (kind == CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN) {
        for (int i = 0; i < factoryPresetCount(); ++i) {
            const Preset& p = factoryPreset(i);
            // A refusal ends the listing but is no error: if preset 2 is refused, 0 and 1 have
            // been sent and the result is still true.
            if (!send(r, p, p.key.c_str(), CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT)) break;
        }
        return true;
    }
    if (kind != CLAP_PRESET_DISCOVERY_LOCATION_FILE || !location) return false;
    Preset preset;
    std::string err;
    int osError = 0;
    if (!readPresetFile(location, &preset, &err, &osError)) {
        // osError stays 0 when the file could be read but holds no preset, which tells that case
        // from a system error.
        if (r->on_error) r->on_error(r, osError, err.c_str());
        return false;
    }
    // A file holds one preset, so it needs no load key, and with nothing left to stop, the result
    // is ignored.
    send(r, preset, nullptr, CLAP_PRESET_DISCOVERY_IS_USER_CONTENT);
    return true;
}

// Out of memory, the location is reported through on_error and skipped.
bool pv_get_metadata(const clap_preset_discovery_provider*, uint32_t kind, const char* location,
                     const clap_preset_discovery_metadata_receiver* r) {
    if (!r) return false;
    try {
        return metadata(kind, location, r);
    } catch (const std::bad_alloc&) {
        // The message is a constant, so reporting needs no further memory here.
        if (r->on_error) r->on_error(r, ENOMEM, OUT_OF_MEMORY);
        return false;
    }
}

const void* pv_get_extension(const clap_preset_discovery_provider*, const char*) {
    return nullptr;
}

uint32_t pd_count(const clap_preset_discovery_factory*) { return 1; }

const clap_preset_discovery_provider_descriptor* pd_descriptor(
    const clap_preset_discovery_factory*, uint32_t index) {
    return index == 0 ? &PROVIDER_DESC : nullptr;
}

const clap_preset_discovery_provider* pd_create(const clap_preset_discovery_factory*,
                                                const clap_preset_discovery_indexer* indexer,
                                                const char* id) {
    if (!indexer || !id || std::strcmp(id, PROVIDER_DESC.id) != 0) return nullptr;
    // With nothrow, a failed allocation becomes a null result instead of an exception crossing
    // into the host.
    Provider* pv = new (std::nothrow) Provider();
    if (!pv) return nullptr;
    pv->indexer = indexer;
    pv->clap.desc = &PROVIDER_DESC;
    pv->clap.provider_data = pv;
    pv->clap.init = pv_init;
    pv->clap.destroy = pv_destroy;
    pv->clap.get_metadata = pv_get_metadata;
    pv->clap.get_extension = pv_get_extension;
    // The host now owns the provider and gives it back through destroy.
    return &pv->clap;
}

}  // namespace

// A const object at namespace scope would be local to this source file; the extern declaration in
// the included header makes it visible to others.
const clap_preset_discovery_factory PRESET_DISCOVERY_FACTORY = {pd_count, pd_descriptor,
                                                                pd_create};
