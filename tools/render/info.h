// The --info report: what a host sees of the plug-in.
#pragma once

#include <cstdio>

#include "../host/host.h"

namespace z60render {

// Prints descriptor, audio ports, latency and parameters of every plug-in
// the library offers. False (with a message on stderr) if one cannot be created.
bool printInfo(const z60host::Library& lib, FILE* out);

}  // namespace z60render
