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
// yet; false with a sentence in *err when it exists but cannot be read (or
// is not a regular file: a FIFO there is never opened).
bool readRememberedState(const std::string& path, std::string* data, std::string* err);

// Moves remembered settings that could not be used out of the way of the
// ones saved at the end: the file path leads to (through symbolic links) is
// renamed to the same name with ".unreadable" added ("-2", "-3", ... after it
// when that is taken). Returns the new name, or empty with a sentence in
// *err when the file stays where it is.
std::string keepAside(const std::string& path, std::string* err);

// Saves the plug-in's state into path (creating its folders), through a
// temporary file renamed into place (beside the file a symbolic link leads
// to; a FIFO or anything else that is not a file is refused). False with a
// sentence in *err.
bool saveState(const z60host::Instance& inst, const std::string& path, std::string* err);

}  // namespace z60live
