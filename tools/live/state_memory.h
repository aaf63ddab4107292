// The settings z60-live remembers between runs: the plug-in's saved state
// in the user's configuration folder, written whole or not at all.
#pragma once

#include <string>

#include "../host/host.h"

namespace z60live {

// $XDG_CONFIG_HOME/brevane-z60/last.state, or ~/.config/brevane-z60/last.state
// when XDG_CONFIG_HOME is unset or not absolute; empty when neither is known.
std::string rememberedStatePath();

// Reads the remembered state. False without a message when there is none
// yet; false with a sentence in *err when it exists but cannot be read.
bool readRememberedState(const std::string& path, std::string* data, std::string* err);

// Saves the plug-in's state into path (creating its folders), through a
// temporary file renamed into place. False with a sentence in *err.
bool saveState(const z60host::Instance& inst, const std::string& path, std::string* err);

}  // namespace z60live
