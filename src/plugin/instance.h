// The instance core as a plug-in format's shell drives it: creation with
// the shell's callbacks, activation, processing of plain channel buffers,
// host parameter values, the main-thread turn, the amplifier build, saved
// state as text, latency and tail. The core never asks which format it runs
// in; what it needs of the host it asks through the Shell record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "plugin/plugin.h"
#include "plugin/shell.h"

// One block of audio as the core processes it. Each list holds a pointer per
// channel; a null channel pointer reads as silence (input) or is skipped
// (output). A shell gives 32-bit or 64-bit lists for each direction (the
// 32-bit one wins when both are set); with neither, the input is silence and
// nothing is written. Input and output may share memory.
struct ProcessBlock {
    const float* const* in = nullptr;
    const double* const* in64 = nullptr;
    uint32_t inChannels = 0;  // 1 (mono) or 2
    float* const* out = nullptr;
    double* const* out64 = nullptr;
    uint32_t outChannels = 0;  // 2 (a third channel on gets the left one)
    uint32_t frames = 0;       // any length: long blocks run in pieces
    // The host's sample counter at the block's first frame, -1 when unknown:
    // tells a gap in the audio (which resets the amplifiers) from a block
    // that runs on.
    int64_t steadyTime = -1;
    // False when the host gave no audio buffers at all this call: only the
    // per-call bookkeeping (tail, timing) runs, nothing is written.
    bool audio = true;
};

// A new instance, every parameter at its default, or null when memory runs
// out. The shell's record stays valid until instDestroy. Main thread.
Plugin* instCreate(const Shell& shell);
// Stops the instance's threads (build, curves), closes its editor and frees
// it. Main thread, not active or deactivated.
void instDestroy(Plugin* p);

// Activation at a sample rate from MIN_RATE to MAX_RATE with blocks of up to
// maxFrames (longer ones run in pieces); false, changing nothing the host
// relies on, for another rate or when memory runs out. Main thread.
bool instActivate(Plugin* p, double rate, uint32_t maxFrames);
// Stops the build and frees the amplifiers. Main thread.
void instDeactivate(Plugin* p);
// Asks the audio thread to start from silence at its next block (a start of
// processing, a host reset). Any thread.
void instReset(Plugin* p);

// A parameter value from the host, limited to the parameter's range (NaN
// reads as its maximum); ids outside 0 .. N_PARAMS-1 are ignored. Audio
// thread or main thread; takes effect at the start of the next block (or
// piece), like every value set during a block.
void instSetParam(Plugin* p, int id, double value);
// After the host set values outside processing: checks the tail and asks
// for the build a new oversampling factor needs. Any thread.
void instParamsSet(Plugin* p);
// The current value of a parameter (0 for an id out of range). Any thread.
double instParam(const Plugin* p, int id);

// Processes one block. Returns whether the instance idled through all of it
// (its output is silence): a shell may let the host skip processing until
// input or a parameter change arrives. Audio thread: allocates nothing,
// locks nothing.
bool instProcess(Plugin* p, const ProcessBlock& b);

// The main-thread turn the core asked for through mainTurnWanted: frees the
// amplifiers the audio thread is done with, moves editor events kept aside
// and, without a buildWanted callback, starts the build thread when one is
// needed. Main thread (a shell without one may call it from one thread of
// its own that does not overlap other main-thread calls).
void instMainTurn(Plugin* p);
// Builds the amplifier for the wanted oversampling factor when the instance
// is active and runs another one, and leaves it for the audio thread to take
// over (lock-free, behind a fade). Blocks until done (seconds at most);
// returns at once when no build is needed. Any thread but the audio thread.
void instRunBuild(Plugin* p);

// The saved state: one "key=value" line per parameter and one for the
// learned input reference. Main thread. May throw std::bad_alloc.
std::string instSaveState(const Plugin* p);
// Loads a saved state text, tolerantly; false, changing nothing, when it is
// longer than MAX_STATE_TEXT or holds nothing usable, or memory runs out.
// Tells the shell paramsChanged when a value moved. Main thread.
bool instLoadState(Plugin* p, std::string_view text);

// Latency in samples (LATENCY).
uint32_t instLatency(const Plugin* p);
// The tail in samples at the current setting and rate; remembers it as the
// one the host knows. Audio thread or main thread.
uint32_t instTail(Plugin* p);

// Hands the queued editor events to sink in order (drops them when sink is
// null). Never waits and never allocates: audio thread or main thread, one
// reader at a time.
void instTakeEditorEvents(Plugin* p, void (*sink)(void* ctx, const Plugin::GuiEv& e), void* ctx);
