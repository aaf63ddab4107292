/*
 * Brings a plug-in instance to the preset, state and parameter values of the command line, and
 * reads and writes state files. checkFilesAndReadState refuses clashing file names before it opens
 * the state file, and yields the text in the form applySettings takes. applySettings stops at the
 * first failure and hands its exit status up, but does not undo the steps that came before it.
 */
#include "settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "../host/events.h"
#include "param_set.h"
#include "preset_list.h"
#include "temp_file.h"

namespace z60render {

namespace {

// Largest state file read (the plug-in itself refuses far smaller ones).
constexpr size_t STATE_FILE_CAP = 1 << 20;

}  // namespace

bool readStateFile(const std::string& path, std::string* data, std::string* err) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *err = "cannot read state file '" + path + "': " + std::strerror(errno);
        return false;
    }
    data->clear();
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            // close may change errno, so the error of the read is kept first.
            const int e = errno;
            close(fd);
            *err = "cannot read state file '" + path + "': " + std::strerror(e);
            return false;
        }
        if (n == 0) break;
        data->append(buf, static_cast<size_t>(n));
        // Checked after each chunk, so that even an endless source such as a device ends the loop,
        // with at most one buffer held beyond the cap. Exactly 1048576 bytes are still accepted.
        if (data->size() > STATE_FILE_CAP) {
            close(fd);
            *err = "state file '" + path + "' is too large to be a state";
            return false;
        }
    }
    close(fd);
    return true;
}

bool saveStateFile(const z60host::Instance& inst, const std::string& path, std::string* err) {
    auto* state = inst.ext<clap_plugin_state>(CLAP_EXT_STATE);
    if (!state || !state->save) {
        *err =
            "the plug-in does not offer the \"clap.state\" extension, so its state cannot be "
            "loaded or saved";
        return false;
    }
    // The state is collected in memory first, so a save that the plug-in reports as failed never
    // touches the file at path.
    z60host::OStream os;
    if (!state->save(inst.plugin(), os.stream())) {
        *err = "the plug-in could not save its state";
        return false;
    }
    return writeFileWhole(path, os.data, "state file", Streams::Write, err);
}

int checkFilesAndReadState(const std::vector<FileRole>& roles, const Options& opt,
                           std::string* stateText, std::string* err) {
    *err = sharedFile(roles);
    // An empty sentence from sharedFile means that no two roles clash.
    if (!err->empty()) return 2;
    if (!opt.loadState.empty() && !readStateFile(opt.loadState, stateText, err)) return 1;
    return 0;
}

namespace {

bool sameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    // tolower is defined only for unsigned char values and EOF, so a plain char that is negative
    // has to be cast first.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

int findPreset(const z60host::Library& lib, const std::string& name, z60host::PresetEntry* out,
               std::string* err) {
    z60host::Crawl crawl;
    if (!z60host::crawlPresets(lib, &crawl, err)) return 1;
    for (const z60host::PresetEntry& p : crawl.presets) {
        // When several presets share a name, the first one in crawl order is taken.
        if (sameIgnoringCase(p.name, name)) {
            *out = p;
            return 0;
        }
    }
    *err = "no preset is called '" + name + "'";
    if (crawl.presets.empty()) {
        *err += "; the plug-in offers none";
    } else {
        *err += "; the presets are:";
        // The first name follows a space and the others a comma, as in "the presets are: 'A',
        // 'B'". shownName keeps a very long name from filling the message.
        for (size_t i = 0; i < crawl.presets.size(); ++i)
            *err += (i ? ", '" : " '") + shownName(crawl.presets[i].name) + "'";
    }
    return 2;
}

int applySettings(const z60host::Instance& inst, const Options& opt, const std::string& stateText,
                  std::string* err) {
    if (!opt.preset.empty()) {
        if (!inst.library()) {
            *err = "no module loaded";
            return 1;
        }
        z60host::PresetEntry preset;
        // Any status but 0 is returned as it is, which keeps a failed crawl (1) apart from an
        // unknown name (2).
        if (const int status = findPreset(*inst.library(), opt.preset, &preset, err)) return status;
        if (!z60host::loadPreset(inst, preset, err)) return 1;
    }
    // The test is on the option and not on stateText, so an empty state file is still given to the
    // plug-in, which decides whether to accept it.
    if (!opt.loadState.empty()) {
        auto* state = inst.ext<clap_plugin_state>(CLAP_EXT_STATE);
        if (!state || !state->load) {
            *err =
                "the plug-in does not offer the \"clap.state\" extension, so its state cannot be "
                "loaded or saved";
            return 1;
        }
        z60host::IStream is(stateText);
        if (!state->load(inst.plugin(), is.stream())) {
            *err = "the plug-in refused the state in '" + opt.loadState + "'";
            return 1;
        }
    }
    if (!opt.sets.empty()) {
        z60host::EventList events;
        // All values are resolved before the flush below, so one bad --set means that none of them
        // is applied.
        for (const ParamArg& arg : opt.sets) {
            ParamValue pv;
            if (!resolveParam(inst, arg, &pv, err)) return 2;
            events.pushParam(0, pv.id, pv.value);
        }
        z60host::EventList ignored;
        // No null check is needed: sets is not empty here, and resolveParam would have failed
        // above without this extension.
        auto* params = inst.ext<clap_plugin_params>(CLAP_EXT_PARAMS);
        params->flush(inst.plugin(), events.input(), ignored.output());
    }
    return 0;
}

}  // namespace z60render
