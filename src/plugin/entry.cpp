// The library's one exported symbol, its plug-in factory and the descriptor.
#include <cstring>

#include "plugin/clap_shell.h"
#include "plugin/preset_discovery.h"
#include "plugin/product.h"

namespace {

// Stable identity of the plug-in: create compares the id the host passes with this text, and DESC
// publishes the same array, so the two cannot drift apart.
const char PLUGIN_ID[] = "org.quillfer.brevane-z60";
// The closing null ends the list, as a host reads it without being given a count.
const char* const FEATURES[] = {"audio-effect", "distortion", "stereo", nullptr};

bool entry_init(const char*) { return true; }
void entry_deinit() {}

uint32_t fac_count(const clap_plugin_factory*) { return 1; }

const clap_plugin_descriptor* fac_desc(const clap_plugin_factory*, uint32_t index) {
    return index == 0 ? &DESC : nullptr;
}

const clap_plugin* create(const clap_plugin_factory*, const clap_host* host, const char* id) {
    // The null test comes first because strcmp may not be given a null pointer.
    if (!id || std::strcmp(id, PLUGIN_ID) != 0) return nullptr;
    return clapCreate(host);
}

const clap_plugin_factory FACTORY = {fac_count, fac_desc, create};

const void* entry_factory(const char* id) {
    if (!id) return nullptr;
    if (!std::strcmp(id, CLAP_PLUGIN_FACTORY_ID)) return &FACTORY;
    // A host may ask for preset discovery under either id, and both lead to the same factory
    // object.
    if (!std::strcmp(id, CLAP_PRESET_DISCOVERY_FACTORY_ID) ||
        !std::strcmp(id, CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT))
        return &PRESET_DISCOVERY_FACTORY;
    return nullptr;
}

}  // namespace

// The initializers are positional, so they must stay in the order of the struct's fields.
const clap_plugin_descriptor DESC = {
    CLAP_VERSION_1_2_2,
    PLUGIN_ID,
    product::NAME,
    product::VENDOR,
    "",
    "",
    "",
    product::VERSION,
    product::DESCRIPTION,
    FEATURES,
};

extern "C" __attribute__((visibility("default"))) const clap_plugin_entry clap_entry = {
    CLAP_VERSION_1_2_2,
    entry_init,
    entry_deinit,
    entry_factory,
};
