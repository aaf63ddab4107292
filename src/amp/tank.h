// The spring reverb tank between the reverb driver's coil and the pickup
// coil: one to three springs, driven by the drive-coil current, returning the
// pickup voltage and, in the nonlinear variant, a back-EMF for the drive coil.
// The nonlinear variant adds a soft limit on the drive, a displacement-
// dependent saturation, an envelope that shortens the delay and damps the loop
// when the spring swings wide, and a clip inside the loop.
//
// Memory is sized by Spring::design and Tank::setup; Tank::tick and
// Tank::setStrength never allocate and take no locks.
#pragma once

#include <cstdint>
#include <vector>

#include "amp/spring.h"
#include "amp/spring_params.h"

namespace springrev {

// The whole tank (one per circuit core). Copies are deep and carry the state.
struct Tank {
    std::vector<Spring> bank;    // the springs
    double norm = 0;             // output gain after normalisation
    Params params;               // the design record
    bool nonlinear = false;      // the nonlinear variant is active
    double backEmf = 0;          // back-EMF output of the last sample
    double driveLevel = 0;       // current soft-limit level of the drive current
    double out = 0;              // tank return of the last sample
    // A change between the variants crossfades: the springs as they were,
    // still running the old variant, fade out while the springs in the new
    // variant fade in, so that the change is as smooth as a knob's.
    std::vector<Spring> fadeBank;  // the springs fading out (setup sizes it)
    bool fadeNonlinear = false;    // their variant
    double fadeDriveLevel = 0;     // their drive limit
    std::int32_t fadeLen = 0;      // samples of a crossfade
    std::int32_t fadeLeft = 0;     // samples left of the running crossfade
    static constexpr double FADE_SECONDS = 0.02;

    // Number of springs for a `springs` member: <2 gives 1, 2 gives 2, >2 gives 3.
    static int springCount(std::int32_t springs) {
        return springs < 2 ? 1 : springs == 2 ? 2 : 3;
    }

    // The circuit core's tank set-up, everything except the final setStrength
    // (which the core calls unless the tank runs linear): params = p; driveLevel = p.drive;
    // bank = springCount(p.springs) new springs, each designed at rate r;
    // norm = p.gain / sum 1/sqrt(1 - gLow^2); out = 0; sizes the crossfade's
    // springs. Leaves `nonlinear` and `backEmf` alone. Allocates: call it off
    // the audio thread.
    void setup(double r, const Params& p);

    // Sets `nonlinear` and the strength-dependent values of every spring
    // (x = 0..10, 5 = design values; x <= 0 or NaN: linear, nothing else changes).
    // Does not allocate; the ringing state carries over.
    void setStrength(double x);

    // Switches to the nonlinear (true) or linear variant behind a crossfade of
    // FADE_SECONDS while the tank rings; a tank not set up switches at once.
    // Switching back during a crossfade reverses it from where it stands.
    // Does not allocate; the strength values stay as they are.
    void setNonlinear(bool on);

    // One circuit sample with drive-coil current P (A): updates `out` and, in the
    // nonlinear variant, `backEmf`. During a crossfade both variants run, and
    // `out` and `backEmf` (0 for a linear variant) are mixed. The springs'
    // all-pass chains run in blocks, so their memories and the delay lines
    // trail by up to a block (Spring::flush completes them). Does not allocate.
    void tick(double P);
};

}  // namespace springrev
