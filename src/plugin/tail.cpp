#include "plugin/tail.h"

#include <algorithm>
#include <cmath>

#include "amp/parts.h"
#include "plugin/instance.h"

namespace {

// Seconds the tank of the amplifier's design rings on, 90 dB down (worked out
// when the module loads, so the audio thread only reads it).
double tankSeconds() {
    const springrev::Params tank = z60::Parts{}.tank;
    const double t60 = std::max(tank.t60, tank.t60High);
    const double delay = *std::max_element(std::begin(tank.delay), std::end(tank.delay));
    return delay + 1.5 * t60;
}

const double TANK_SECONDS = tankSeconds();

}  // namespace

uint32_t tailSamples(double reverb, double rate) {
    const double seconds = AMP_DECAY_SECONDS + (reverb > 0 ? TANK_SECONDS : 0);
    return static_cast<uint32_t>(std::ceil(seconds * rate));
}

namespace {

uint32_t currentTail(const Plugin* p) {
    return tailSamples(p->param[P_REVERB].load(), p->sampleRate);
}

}  // namespace

uint32_t instTail(Plugin* p) {
    const uint32_t t = currentTail(p);
    p->tailTold.store(t);
    return t;
}

void checkTail(Plugin* p) {
    const uint32_t t = currentTail(p);
    if (t != p->tailTold.load()) {
        p->tailTold.store(t);
        p->tailPending.store(true);
    }
}

void tellTail(Plugin* p) {
    if (p->tailPending.exchange(false) && p->shell.tailChanged) p->shell.tailChanged(p->shell.ctx);
}
