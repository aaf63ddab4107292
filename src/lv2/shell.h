// The LV2 shell's record: what the host connected and offered, the control
// values last taken from the ports, and the way work reaches a thread that
// may allocate (the host's worker, or a thread of the shell's own). The
// host's handle is the instance record (Plugin*); this record hangs off it.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include "amp/param_ids.h"
#include "lv2/ports.h"

struct Plugin;

namespace z60lv2 {

// The run length the shell plans for when the host tells none; the core
// takes longer runs in pieces of this many frames.
inline constexpr uint32_t DEFAULT_MAX_BLOCK = 4096;

struct Lv2Shell {
    Plugin* core = nullptr;
    double rate = 48000;
    uint32_t maxBlock = DEFAULT_MAX_BLOCK;
    LV2_URID uridState = 0;
    LV2_URID uridString = 0;
    const LV2_Worker_Schedule* schedule = nullptr;  // the host's worker, or null

    // The host's port buffers (null until connected).
    const float* inL = nullptr;
    const float* inR = nullptr;
    float* outL = nullptr;
    float* outR = nullptr;
    const float* control[N_PARAMS] = {};
    float* latency = nullptr;

    // The audio thread's while the instance runs (the main thread's at
    // activation and restore, when nothing runs): each control port's value
    // as last taken, so that run passes on changes only.
    float taken[N_PARAMS] = {};
    bool active = false;
    // Frames run since activation: the sample counter the core tells a
    // gap in the audio by. The host's runs follow one another.
    int64_t steady = 0;

    // The core's wish for a turn off the audio thread (a build, retired
    // amplifiers to free): set from any thread, taken by run, which hands it
    // to the host's worker or wakes the shell's own thread.
    std::atomic<bool> turnWanted{false};
    // The shell's own work thread, while active without a host worker.
    std::thread thread;
    sem_t wake{};
    std::atomic<bool> quit{false};
};

// The shell of an instance.
Lv2Shell* shellOf(Plugin* p);

// The calls into the instance core, the shell's only dependence on it.
// A new instance at the rate, its shell attached; null when out of memory.
Plugin* coreCreate(Lv2Shell* s);
void coreDestroy(Plugin* p);
bool coreActivate(Plugin* p, double rate, uint32_t maxFrames);
void coreDeactivate(Plugin* p);
// A value set by the host, which the core limits to the parameter's range.
void coreSetParam(Plugin* p, int id, double value);
// After values were set: asks for the build a new oversampling factor needs.
// Any thread; never waits.
void coreParamsSet(Plugin* p);
double coreParam(const Plugin* p, int id);
// One run of audio of any length, starting at the sample counter steady;
// inR null for mono input. Audio thread.
void coreProcess(Plugin* p, const float* inL, const float* inR, float* outL, float* outR,
                 uint32_t n, int64_t steady);
// Whether the oversampling factor the values ask for differs from the one
// the running amplifier has (a build is then due).
bool coreFactorPending(const Plugin* p);
// The turn the core wanted off the audio thread: builds, frees.
void coreTurn(Plugin* p);
uint32_t coreLatency(const Plugin* p);
// The state text, the same a CLAP host saves; an empty string when out of memory.
std::string coreStateText(Plugin* p);
// Applies a state text; false (nothing changed) when it holds nothing usable.
bool coreLoadState(Plugin* p, std::string_view text);

// Passes the control ports' values to the core where they differ from what
// it holds (as floats). Any thread; never waits.
void takePortsIntoCore(Lv2Shell* s);

// The state and worker interfaces handed out as extension data.
const void* stateInterface();
const void* workerInterface();

// Starts and stops the shell's own work thread; wakes it.
void startOwnThread(Lv2Shell* s);
void stopOwnThread(Lv2Shell* s);
// Hands a wanted turn to the host's worker or the own thread. Audio thread;
// never waits.
void passTurn(Lv2Shell* s);

}  // namespace z60lv2
