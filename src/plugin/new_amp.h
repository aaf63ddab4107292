// Amplifier provisioning: settled prototypes per (sample rate, oversampling
// factor), built once for the life of the library and copied for every use.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "amp/amp.h"

// Guards the prototype cache; held only for look-ups, insertions and copies.
extern std::mutex g_protoM;

// A private, settled amplifier for rate r and factor f at the neutral
// setting, or null when abort was set during the build. Owned by the caller.
z60::Amp* newAmp(double r, int32_t f, const std::atomic<bool>* abort);

// Statistics of the cache: entries held, and amplifiers built (settled) so far.
std::size_t newAmpCacheSize();
uint64_t newAmpBuilds();
