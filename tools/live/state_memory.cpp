/*
 * Finds, reads, sets aside and writes the one file that carries the plug-in's settings from run to
 * run. A start asks for the path and reads it; a file that turns out unusable is renamed, so that
 * the save at the end can write a new one under the same name. The functions share no state but
 * the path, and report failure through *err.
 */
#include "state_memory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../host/events.h"
#include "../cli/settings.h"
#include "../cli/temp_file.h"

namespace z60live {

namespace {

constexpr const char* FOLDER = "brevane-z60";
constexpr const char* FILE_NAME = "last.state";
// Unreadable settings files kept beside the remembered one, at most.
constexpr int KEPT_ASIDE_MAX = 100;

// Creates every missing folder on the way to dir.
bool makeFolders(const std::string& dir, std::string* err) {
    // Starts at 1 so that a leading slash does not give an empty name: "/home/u/.config" is tried
    // as "/home", "/home/u" and then whole. EEXIST is the normal case for the upper folders.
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
    if (path.empty()) return false;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        // A symbolic link that leads nowhere also ends here, since stat follows links. Other
        // errors go on to readStateFile.
        if (errno == ENOENT) return false;  // none yet
    } else if (!S_ISREG(st.st_mode)) {
        *err = "the remembered settings '" + path + "' are not a regular file";
        return false;
    }
    return z60render::readStateFile(path, data, err);
}

std::string keepAside(const std::string& path, std::string* err) {
    const std::string file = z60render::followLinks(path);
    struct stat st {};
    if (file.empty() || lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        *err = "it is not a regular file";
        return {};
    }
    for (int n = 1; n <= KEPT_ASIDE_MAX; ++n) {
        const std::string to = file + ".unreadable" + (n == 1 ? "" : "-" + std::to_string(n));
        // RENAME_NOREPLACE makes the test for a taken name and the rename one step, so an older
        // kept file is not overwritten. The names tried run from ".unreadable" through "-2" to
        // "-100".
        if (renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
            return to;
        if (errno != EEXIST) {
            *err = std::strerror(errno);
            return {};
        }
    }
    *err = std::to_string(KEPT_ASIDE_MAX) + " files are kept aside already";
    return {};
}

bool saveState(const z60host::Instance& inst, const std::string& path, std::string* err) {
    auto* state = inst.ext<clap_plugin_state>(CLAP_EXT_STATE);
    if (!state || !state->save) {
        *err = "the plug-in cannot save its state";
        return false;
    }
    // The state is collected in memory first, so a plug-in that fails halfway leaves the old file
    // as it was.
    z60host::OStream os;
    if (!state->save(inst.plugin(), os.stream())) {
        *err = "the plug-in could not save its state";
        return false;
    }
    const size_t slash = path.rfind('/');
    // A file directly under the root, or a path without a slash, needs no folders.
    if (slash != std::string::npos && slash > 0 && !makeFolders(path.substr(0, slash), err))
        return false;
    return z60render::writeFileWhole(path, os.data, "the settings file",
                                     z60render::Streams::Refuse, err);
}

}  // namespace z60live
