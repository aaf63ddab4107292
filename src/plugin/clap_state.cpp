// The CLAP state extension (the instance's state text through the host's
// streams) and the preset-load extension (a factory preset by its key or a
// preset file, with the host told of the outcome).
#include <cerrno>
#include <new>
#include <string>

#include "plugin/clap_shell.h"
#include "plugin/instance.h"
#include "plugin/preset.h"
#include "plugin/state_text.h"

namespace {

bool st_save(const clap_plugin* plugin, const clap_ostream* stream) {
    std::string text;
    try {
        text = instSaveState(self(plugin));
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (size_t done = 0; done < text.size();) {
        const int64_t n = stream->write(stream, text.data() + done, text.size() - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A state is refused, changing nothing, when the host's stream fails, when
// it is longer than a state can be, and when the instance refuses the text;
// no exception reaches the host.
bool st_load(const clap_plugin* plugin, const clap_istream* stream) {
    try {
        std::string text;
        char chunk[256];
        for (;;) {
            const int64_t n = stream->read(stream, chunk, sizeof chunk);
            // A broken read changes nothing; so does one claiming more than was asked.
            if (n < 0 || n > static_cast<int64_t>(sizeof chunk)) return false;
            if (n == 0) break;
            text.append(chunk, static_cast<size_t>(n));
            if (text.size() > MAX_STATE_TEXT) return false;
        }
        return instLoadState(self(plugin), text);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

const clap_host_preset_load* hostPresetLoad(const ClapInstance* ci) {
    if (!ci->host || !ci->host->get_extension) return nullptr;
    return static_cast<const clap_host_preset_load*>(
        ci->host->get_extension(ci->host, CLAP_EXT_PRESET_LOAD));
}

// Returns false after telling the host's on_error.
bool refuse(Plugin* p, uint32_t kind, const char* location, const char* key, int osError,
            const char* msg) {
    const ClapInstance* ci = clapOf(p);
    const clap_host_preset_load* h = hostPresetLoad(ci);
    if (h && h->on_error) h->on_error(ci->host, kind, location, key, osError, msg);
    return false;
}


bool fromLocation(Plugin* p, uint32_t kind, const char* location, const char* key) {
    if (kind == CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN) {
        const int i = key ? findFactoryPreset(key) : -1;
        if (i < 0)
            return refuse(p, kind, location, key, 0,
                          (std::string("no factory preset has the key \"") + (key ? key : "") +
                           "\"")
                              .c_str());
        loadPreset(p, factoryPreset(i), i);
        tellLoaded(clapOf(p), kind, location, key);
        return true;
    }
    if (kind == CLAP_PRESET_DISCOVERY_LOCATION_FILE) {
        if (!location) return refuse(p, kind, location, key, 0, "no preset file given");
        Preset preset;
        std::string err;
        int osError = 0;
        if (!readPresetFile(location, &preset, &err, &osError))
            return refuse(p, kind, location, key, osError, err.c_str());
        loadPreset(p, preset, -1);
        tellLoaded(clapOf(p), kind, location, key);
        return true;
    }
    return refuse(p, kind, location, key, 0, "unknown preset location kind");
}

// Out of memory, the load is refused through on_error with nothing changed.
bool pl_from_location(const clap_plugin* plugin, uint32_t kind, const char* location,
                      const char* key) {
    Plugin* p = self(plugin);
    try {
        return fromLocation(p, kind, location, key);
    } catch (const std::bad_alloc&) {
        return refuse(p, kind, location, key, ENOMEM, OUT_OF_MEMORY);
    }
}

}  // namespace

void tellLoaded(const ClapInstance* ci, uint32_t kind, const char* location, const char* key) {
    const clap_host_preset_load* h = hostPresetLoad(ci);
    if (h && h->loaded) h->loaded(ci->host, kind, location, key);
}

const clap_plugin_state EXT_STATE = {st_save, st_load};
const clap_plugin_preset_load EXT_PRESET_LOAD = {pl_from_location};
