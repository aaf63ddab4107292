// Presets: the factory presets embedded in the module and the user's preset
// files, each a saved state with a name and a description line (which the
// state reader skips), and loading one into an instance.
#pragma once

#include <string>
#include <string_view>

#include "plugin/params.h"
#include "plugin/state_text.h"

struct Plugin;

// File extension of a preset file, without the dot.
inline constexpr char PRESET_EXTENSION[] = "z60preset";

// Longest preset name and description handed to hosts, in bytes of UTF-8;
// longer ones are shortened when read.
inline constexpr size_t MAX_PRESET_NAME = 256;
inline constexpr size_t MAX_PRESET_DESCRIPTION = 2048;

// The message a host's on_error is given when memory runs out.
inline constexpr char OUT_OF_MEMORY[] = "out of memory";

// A preset as read from its text.
struct Preset {
    std::string key;          // factory: the load key; user: empty
    // The "name=" line (else the key or file name) and the "description="
    // line (else empty), each valid UTF-8 without control characters.
    std::string name;
    std::string description;
    StateValues values;
};

// Number of factory presets and one of them (0 .. count-1), read from the
// embedded files on first use.
int factoryPresetCount();
const Preset& factoryPreset(int index);
// Index of the factory preset with that load key, or -1.
int findFactoryPreset(std::string_view key);

// Reads a preset text (a leading UTF-8 byte-order mark is skipped). False
// (with a sentence in *err) for anything that is not one: text with a zero
// byte, longer than a state, or without a single usable parameter line.
bool readPreset(std::string_view text, Preset* out, std::string* err);

// The folder of the user's presets: $XDG_DATA_HOME/brevane-z60/presets, or
// ~/.local/share/brevane-z60/presets; empty when neither variable is set.
std::string userPresetDir();

// Reads a user preset file, which must be a regular file (or a link to one):
// anything else is refused without waiting. False with a sentence and the
// system's error number (0 when none) when it cannot be read or is no preset.
bool readPresetFile(const std::string& path, Preset* out, std::string* err, int* osError);

// Loads a preset into the instance as a state load does, keeping the
// learned input reference when the preset holds none, and remembers it as
// the current preset for the editor. Main thread.
void loadPreset(Plugin* p, const Preset& preset, int factoryIndex);

// After a state load: the factory preset whose values the instance now has
// becomes the current one, else there is none. Main thread.
void notePresetOfState(Plugin* p);

// Whether a parameter moved since the current preset was loaded.
bool presetModified(const Plugin* p);

// Loads the factory preset step places after the current one (wrapping;
// from none, the first or the last), telling the shell. Main thread.
void stepPreset(Plugin* p, int step);
