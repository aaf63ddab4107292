// The factory preset files embedded in the module at build time, in the
// order the presets are listed (the table is generated from the build's list).
#pragma once

namespace z60preset {

struct EmbeddedFile {
    const unsigned char* data;
    unsigned int size;
    const char* name;  // file name without its extension: the preset's load key
};

extern const EmbeddedFile Z60_FACTORY_PRESETS[];
extern const int Z60_FACTORY_PRESETS_COUNT;

}  // namespace z60preset
