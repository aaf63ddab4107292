// The preset-discovery factory: one provider that declares the preset file
// type, the factory presets inside the module and the user's preset folder,
// and reads the metadata of each preset for a host's browser.
#pragma once

#include "plugin/clap_abi.h"

extern const clap_preset_discovery_factory PRESET_DISCOVERY_FACTORY;
