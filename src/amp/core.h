// One simulated amplifier circuit ready to run at one sample rate: component
// values, settings, netlist, the solver with its compiled system and state,
// the devices' records, the spring tank, and the compiler whose cache makes
// recompiling after a knob change cheap.
#pragma once

#include <atomic>

#include "amp/build.h"
#include "amp/built.h"
#include "amp/parts.h"
#include "amp/setting.h"
#include "amp/tank.h"
#include "dk/compiler.h"
#include "dk/net.h"
#include "dk/runner.h"

namespace z60 {

// The circuit outputs the amplifier reads (the output, the stage meters, the
// tank's drive). Core::step gives these and every output at a device's port
// (an op-amp's output, the diode clipper: the port's solved voltage); the
// solver computes those of them at no port, and the others are 0.
inline constexpr int CORE_OUTPUTS[] = {OUT_PREAMP, OUT_IC1, OUT_A2,  OUT_A3,
                                       OUT_CLIP,   OUT_DRAIN, OUT_EQ, OUT_COIL};

struct Core {
    double sr = 0;  // circuit rate: host rate times the oversampling factor
    Parts parts;
    Setting setting;
    dk::Net net;
    dk::Runner runner;
    Built built;
    double vDrain = 0;  // FET drain voltage at the end of settling (meter reference)
    springrev::Tank tank;
    // The drive coil's far end is wired to the tank's back-EMF (the circuit
    // of the nonlinear variant); it stays wired while the tank fades out of
    // that variant, so that the back-EMF fades instead of leaving at once.
    bool backEmfWired = false;
    dk::Compiler compiler;
    dk::Sys spare;  // storage of the previous compiled system, reused by apply

    Core() = default;
    // Copies take the compiler too and adopt its system once more, so that
    // the copy's storage is sized (from the cached full compile when there is
    // one, otherwise compiled afresh); assignment keeps the target's compiler
    // and storage unless the target has never compiled. Both point the
    // devices at their own records.
    Core(const Core& o);
    Core& operator=(const Core& o);

    // Builds, compiles, designs the tank and presets the FET stage's DC
    // operating point at rate r. Does not run the circuit.
    void init(double r, const Parts& p, const Setting& s);
    // Follows a new setting: rebuild, recompile, keep the circuit's state.
    // The tank's strength glides to the setting's; a change of the tank's
    // variant crossfades, the back-EMF staying wired until the nonlinear
    // variant has faded out (apply once more after that to unwire it).
    void apply(const Setting& s);
    // As apply, but the tank's strength and the circuit's variant follow the
    // setting at once (a fresh or recovered circuit: nothing heard yet).
    void jump(const Setting& s);
    // Whether the back-EMF is still wired though the tank no longer gives one.
    bool backEmfStale() const { return backEmfWired && !tank.givesBackEmf(); }
    // Runs the circuit with silent input for the given time; returns early,
    // leaving the core partly settled, when abort reads true (checked every
    // 2048 samples, starting with the first).
    void settle(double seconds, const std::atomic<bool>* abort = nullptr);

    // One simulated sample with instrument voltage u0; y receives the 12
    // outputs (those of CORE_OUTPUTS and at ports; 0 for the rest).
    void step(double u0, double* y) {
        const double u[4] = {u0, parts.vSupply, tank.out, tank.backEmf};
        runner.step(u, y);
        portOutputs(y);
        tank.tick(y[OUT_COIL] / parts.rCoilIn);
    }
    // The outputs at ports from the solver's last sample into y.
    void portOutputs(double* y) const {
        for (const auto& op : built.outAtPort) y[op[0]] = runner.st.v[op[1]];
    }

private:
    // apply's work; a copy first tries the compiler's replay of its cache.
    void follow(const Setting& s, bool replay, bool at_once);
};

}  // namespace z60
