#include "plugin/preset.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "plugin/plugin.h"
#include "plugin/preset_files.h"

namespace {

// The value of a "word=text" line the state reader skips, or false.
bool textLine(std::string_view text, std::string_view word, std::string* value) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() > word.size() && line.substr(0, word.size()) == word &&
            line[word.size()] == '=') {
            *value = std::string(line.substr(word.size() + 1));
            return true;
        }
        start = end + 1;
    }
    return false;
}

const std::vector<Preset>& factory() {
    static const std::vector<Preset> presets = [] {
        std::vector<Preset> v;
        for (int i = 0; i < z60preset::Z60_FACTORY_PRESETS_COUNT; ++i) {
            const z60preset::EmbeddedFile& f = z60preset::Z60_FACTORY_PRESETS[i];
            Preset p;
            std::string err;
            readPreset(std::string_view(reinterpret_cast<const char*>(f.data), f.size), &p, &err);
            p.key = f.name;
            if (p.name.empty()) p.name = f.name;
            v.push_back(std::move(p));
        }
        return v;
    }();
    return presets;
}

const clap_host_preset_load* hostPresetLoad(const Plugin* p) {
    if (!p->host || !p->host->get_extension) return nullptr;
    return static_cast<const clap_host_preset_load*>(
        p->host->get_extension(p->host, CLAP_EXT_PRESET_LOAD));
}

// Returns false after telling the host's on_error.
bool refuse(Plugin* p, uint32_t kind, const char* location, const char* key, int osError,
            const std::string& msg) {
    const clap_host_preset_load* h = hostPresetLoad(p);
    if (h && h->on_error) h->on_error(p->host, kind, location, key, osError, msg.c_str());
    return false;
}

void tellLoaded(Plugin* p, uint32_t kind, const char* location, const char* key) {
    const clap_host_preset_load* h = hostPresetLoad(p);
    if (h && h->loaded) h->loaded(p->host, kind, location, key);
}

bool pl_from_location(const clap_plugin* plugin, uint32_t kind, const char* location,
                      const char* key) {
    Plugin* p = self(plugin);
    if (kind == CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN) {
        const int i = key ? findFactoryPreset(key) : -1;
        if (i < 0)
            return refuse(p, kind, location, key, 0,
                          std::string("no factory preset has the key \"") + (key ? key : "") +
                              "\"");
        loadPreset(p, factoryPreset(i), i);
        tellLoaded(p, kind, location, key);
        return true;
    }
    if (kind == CLAP_PRESET_DISCOVERY_LOCATION_FILE) {
        if (!location) return refuse(p, kind, location, key, 0, "no preset file given");
        Preset preset;
        std::string err;
        int osError = 0;
        if (!readPresetFile(location, &preset, &err, &osError))
            return refuse(p, kind, location, key, osError, err);
        loadPreset(p, preset, -1);
        tellLoaded(p, kind, location, key);
        return true;
    }
    return refuse(p, kind, location, key, 0, "unknown preset location kind");
}

}  // namespace

int factoryPresetCount() { return static_cast<int>(factory().size()); }

const Preset& factoryPreset(int index) { return factory()[static_cast<size_t>(index)]; }

int findFactoryPreset(std::string_view key) {
    for (int i = 0; i < factoryPresetCount(); ++i)
        if (factoryPreset(i).key == key) return i;
    return -1;
}

bool readPreset(std::string_view text, Preset* out, std::string* err) {
    if (text.size() > MAX_STATE_TEXT) {
        *err = "too large to be a preset";
        return false;
    }
    if (text.find('\0') != std::string_view::npos) {
        *err = "not a preset (binary data)";
        return false;
    }
    out->values = readStateText(text);
    if (out->values.paramLines == 0) {
        *err = "not a preset (no parameter lines)";
        return false;
    }
    out->name.clear();
    out->description.clear();
    textLine(text, "name", &out->name);
    textLine(text, "description", &out->description);
    return true;
}

std::string userPresetDir() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    std::string base;
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home) return {};
        base = std::string(home) + "/.local/share";
    }
    return base + "/brevane-z60/presets";
}

bool readPresetFile(const std::string& path, Preset* out, std::string* err, int* osError) {
    *osError = 0;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *osError = errno;
        *err = "cannot read '" + path + "': " + std::strerror(*osError);
        return false;
    }
    std::string text;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            *osError = errno;
            close(fd);
            *err = "cannot read '" + path + "': " + std::strerror(*osError);
            return false;
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
        if (text.size() > MAX_STATE_TEXT) break;  // readPreset refuses it
    }
    close(fd);
    if (!readPreset(text, out, err)) {
        *err = "'" + path + "' is " + *err;
        return false;
    }
    if (out->name.empty()) {
        const size_t slash = path.rfind('/');
        std::string stem = slash == std::string::npos ? path : path.substr(slash + 1);
        const size_t dot = stem.rfind('.');
        if (dot != std::string::npos && dot > 0) stem.resize(dot);
        out->name = stem;
    }
    return true;
}

void loadPreset(Plugin* p, const Preset& preset, int factoryIndex) {
    applyState(p, preset.values, true);
    p->presetName = preset.name;
    p->presetIndex = factoryIndex;
    for (int i = 0; i < N_PARAMS; ++i) p->presetValues[i] = preset.values.param[i];
    p->presetKnown = true;
}

void notePresetOfState(Plugin* p) {
    p->presetKnown = false;
    p->presetIndex = -1;
    p->presetName.clear();
    for (int i = 0; i < factoryPresetCount(); ++i) {
        const Preset& f = factoryPreset(i);
        bool same = true;
        for (int id = 0; id < N_PARAMS && same; ++id) same = f.values.param[id] == p->param[id].load();
        if (same) {
            p->presetName = f.name;
            p->presetIndex = i;
            for (int id = 0; id < N_PARAMS; ++id) p->presetValues[id] = f.values.param[id];
            p->presetKnown = true;
            return;
        }
    }
}

bool presetModified(const Plugin* p) {
    if (!p->presetKnown) return false;
    for (int id = 0; id < N_PARAMS; ++id)
        if (p->param[id].load() != p->presetValues[id]) return true;
    return false;
}

void stepPreset(Plugin* p, int step) {
    const int n = factoryPresetCount();
    if (n == 0) return;
    int i;
    if (p->presetIndex < 0)
        i = step >= 0 ? 0 : n - 1;
    else
        i = ((p->presetIndex + step) % n + n) % n;
    loadPreset(p, factoryPreset(i), i);
    tellLoaded(p, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, factoryPreset(i).key.c_str());
}

const clap_plugin_preset_load EXT_PRESET_LOAD = {pl_from_location};
