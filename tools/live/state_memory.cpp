#include "state_memory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "../host/events.h"
#include "../render/settings.h"
#include "../render/temp_file.h"

namespace z60live {

namespace {

constexpr const char* FOLDER = "brevane-z60";
constexpr const char* FILE_NAME = "last.state";

// Creates every missing folder on the way to dir.
bool makeFolders(const std::string& dir, std::string* err) {
    for (size_t at = 1; at <= dir.size(); ++at) {
        if (at < dir.size() && dir[at] != '/') continue;
        const std::string part = dir.substr(0, at);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
            *err = "cannot create the folder '" + part + "': " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

}  // namespace

std::string rememberedStatePath() {
    std::string base;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    if (xdg && xdg[0] == '/')
        base = xdg;
    else if (home && home[0] == '/')
        base = std::string(home) + "/.config";
    else
        return {};
    return base + "/" + FOLDER + "/" + FILE_NAME;
}

bool readRememberedState(const std::string& path, std::string* data, std::string* err) {
    err->clear();
    struct stat st {};
    if (path.empty() || (stat(path.c_str(), &st) != 0 && errno == ENOENT)) return false;
    return z60render::readStateFile(path, data, err);
}

bool saveState(const z60host::Instance& inst, const std::string& path, std::string* err) {
    auto* state = inst.ext<clap_plugin_state>(CLAP_EXT_STATE);
    if (!state || !state->save) {
        *err = "the plug-in cannot save its state";
        return false;
    }
    z60host::OStream os;
    if (!state->save(inst.plugin(), os.stream())) {
        *err = "the plug-in could not save its state";
        return false;
    }
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0 && !makeFolders(path.substr(0, slash), err))
        return false;
    return z60render::writeFileWhole(path, os.data, "the settings file", err);
}

}  // namespace z60live
