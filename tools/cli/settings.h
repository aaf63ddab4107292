// Bringing a fresh plug-in instance to the settings of the command line: a
// preset first, then a saved state, then the --set values on top of them.
#pragma once

#include <string>
#include <vector>

#include "../host/host.h"
#include "../host/presets.h"
#include "options.h"
#include "same_file.h"

namespace z60render {

// Reads a state file whole. False with a sentence in *err when it cannot be
// read or is too large to be a state.
bool readStateFile(const std::string& path, std::string* data, std::string* err);

// The files of a command that writes some: refuses (2) when two of roles
// reach one file while one of them is written, then reads the state file
// opt names, if any, into *stateText (1 when it cannot). Returns 0, or that
// exit status with a sentence in *err.
int checkFilesAndReadState(const std::vector<FileRole>& roles, const Options& opt,
                           std::string* stateText, std::string* err);

// Saves the instance's state into a file, written under a temporary name
// and renamed into place. False with a sentence in *err on failure.
bool saveStateFile(const z60host::Instance& inst, const std::string& path, std::string* err);

// Finds a preset by name, ignoring case, among the presets the module's
// preset providers offer. Returns 0, or 2 with a sentence in *err that lists
// the names there are (1 when the presets cannot be crawled at all).
int findPreset(const z60host::Library& lib, const std::string& name, z60host::PresetEntry* out,
               std::string* err);

// Loads the preset opt names, if any, then stateText when opt names a state
// file, then applies opt's --set values as a host flush. Returns 0, or the
// exit status (1 a refused preset or state, 2 a preset, parameter or value
// the command line got wrong) with a sentence in *err.
int applySettings(const z60host::Instance& inst, const Options& opt, const std::string& stateText,
                  std::string* err);

}  // namespace z60render
