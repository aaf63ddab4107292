// The LV2 shell's calls into the instance core, and the core's calls back:
// a wish for a main-thread turn or a build becomes a turn that run hands to
// a thread that may allocate and wait. LV2 has no tail report and no
// parameter rescan (the host restores the ports itself), and the editor's
// edits arrive as port writes: those callbacks stay unset.
#include <new>
#include <string>

#include "lv2/shell.h"
#include "plugin/instance.h"
#include "plugin/plugin.h"

namespace z60lv2 {
namespace {

void wantTurn(void* ctx) { static_cast<Lv2Shell*>(ctx)->turnWanted.store(true); }

}  // namespace

Lv2Shell* shellOf(Plugin* p) { return static_cast<Lv2Shell*>(p->shell.ctx); }

Plugin* coreCreate(Lv2Shell* s) {
    Shell shell;
    shell.ctx = s;
    shell.mainTurnWanted = wantTurn;
    shell.buildWanted = wantTurn;
    return instCreate(shell);
}

void coreDestroy(Plugin* p) { instDestroy(p); }

bool coreActivate(Plugin* p, double rate, uint32_t maxFrames) {
    return instActivate(p, rate, maxFrames);
}

void coreDeactivate(Plugin* p) { instDeactivate(p); }

void coreSetParam(Plugin* p, int id, double value) { instSetParam(p, id, value); }

void coreParamsSet(Plugin* p) { instParamsSet(p); }

double coreParam(const Plugin* p, int id) { return instParam(p, id); }

void coreProcess(Plugin* p, const float* inL, const float* inR, float* outL, float* outR,
                 uint32_t n, int64_t steady) {
    const float* const in[2] = {inL, inR};
    float* const out[2] = {outL, outR};
    ProcessBlock b;
    b.in = in;
    b.inChannels = inR ? 2 : 1;
    b.out = out;
    b.outChannels = 2;
    b.frames = n;
    b.steadyTime = steady;
    instProcess(p, b);
}

bool coreFactorPending(const Plugin* p) { return wantedFactor(p) != p->osFactor.load(); }

// Frees what the audio thread is done with, then builds the amplifier a new
// factor needs (at once when none is needed).
void coreTurn(Plugin* p) {
    instMainTurn(p);
    instRunBuild(p);
}

uint32_t coreLatency(const Plugin* p) { return instLatency(p); }

std::string coreStateText(Plugin* p) {
    try {
        return instSaveState(p);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

bool coreLoadState(Plugin* p, std::string_view text) { return instLoadState(p, text); }

}  // namespace z60lv2
