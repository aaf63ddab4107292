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

// The values the nonlinearity strength sets: each spring's saturation
// scale, envelope reference, delay modulation depth, damping depth and clip
// level, and the tank's drive limit.
struct StrengthSet {
    double sat = 0, ref = 0, mod = 0, damp = 0, clip = 0, drive = 0;
};

// The values for strength x > 0 (0..10, 5 = the design's; above 10 acts as 10).
StrengthSet strengthValues(const Params& p, double x);

// The tank's soft limiters' tanh: a rational approximation with an absolute
// error below 2e-9 (tank_test bounds it), far below what the filter network
// resolves and much cheaper than libm's; odd, never above 1 in magnitude;
// NaN gives NaN.
double limitTanh(double x);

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
    // The strength glides toward the knob like the circuit's knobs: every
    // GLIDE_SAMPLES it takes a step, and the values it sets move in equal
    // steps every sample in between, so that a fast turn moves the delay's
    // read point and the limits without a jump.
    double strength = 5;          // strength reached at the end of the running segment
    double strengthGoal = 5;      // strength the glide heads for
    double glideFactor = 0;       // what remains of the distance after a step
    std::int32_t glideLeft = 0;   // samples left of the segment, 0 while not gliding
    StrengthSet glideDelta;    // change of the values every sample of the segment
    static constexpr int GLIDE_SAMPLES = 64;
    static constexpr double GLIDE_SECONDS = 0.015;  // time constant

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

    // Sets `nonlinear` and the strength-dependent values of every spring at
    // once (x = 0..10, 5 = design values; x <= 0 or NaN: linear, nothing else
    // changes), ending any glide. Does not allocate; the ringing state carries over.
    void setStrength(double x);

    // Lets the strength glide toward x (above 0; anything else is ignored):
    // every GLIDE_SAMPLES samples of the nonlinear variant it moves by the
    // part of the distance a time constant of GLIDE_SECONDS gives, and
    // snaps to x once within 1e-3; the values in between move linearly
    // sample by sample, and each segment ends on the exact values of its
    // strength. The linear variant holds the glide where it is, so that
    // springs fading out and back in keep their values. Does not allocate.
    void glideStrength(double x);

    // Whether the tank feeds a back-EMF to the drive coil: in the nonlinear
    // variant and while a crossfade from it runs.
    bool givesBackEmf() const { return nonlinear || (fadeLeft > 0 && fadeNonlinear); }

    // Switches to the nonlinear (true) or linear variant behind a crossfade of
    // FADE_SECONDS while the tank rings; a tank not set up switches at once.
    // Switching back during a crossfade reverses it from where it stands
    // (the strength values as they are); springs that turn nonlinear afresh
    // take the glide's goal at once. Does not allocate.
    void setNonlinear(bool on);

    // One circuit sample with drive-coil current P (A): updates `out` and, in the
    // nonlinear variant, `backEmf`. During a crossfade both variants run, and
    // `out` and `backEmf` (0 for a linear variant) are mixed; a crossfade into
    // the linear variant ends with `backEmf` at 0. A gliding strength takes
    // its step before the sample. The springs'
    // all-pass chains run in blocks, so their memories and the delay lines
    // trail by up to a block (Spring::flush completes them). Does not allocate.
    void tick(double P);

    // The strength-dependent values of x > 0 (or v) into every spring and
    // the drive limit; `nonlinear` and the glide stay as they are.
    void applyStrength(double x);
    void putStrength(const StrengthSet& v);
    // One sample of a running glide (tick calls it before the sample).
    void glideSample();
};

}  // namespace springrev
