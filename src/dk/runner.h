// Advances a compiled circuit one sample at a time: predicts the port
// voltages, solves the devices' equations by grouped Newton iteration (block
// Gauss-Seidel sweeps over the groups, then a joint solve, then a damped
// rescue), and updates the outputs and the reactive elements' state.
#pragma once

#include <cstdint>
#include <vector>

#include "dk/aligned.h"
#include "dk/net.h"
#include "dk/sys.h"

namespace dk {

// Entries of the Jacobian J per port: port p's row starts at J[p * JROW], and
// a device whose first port is p0 writes d i_(p0+r) / d v_(p0+c) at
// J[(p0 + r) * JROW + c].
inline constexpr int JROW = 16;

// Device function over a list of devices: devices list[0 .. n) of devs, each
// given the voltages v from its first port on, writing its currents into i
// and its Jacobian rows into J as laid out above; the same results as the
// DevFn called on each in turn.
using DevsFn = void (*)(const Dev* devs, const int* list, int n, const double* v, double* i,
                        double* J);

// How one slot is solved: at most maxIter Newton steps, each scaled down to
// at most maxStep volts on its largest component; damped steps are halved
// until the residual falls.
struct NewtonLimits {
    int maxIter;
    double maxStep;
    bool damped;
};

struct Runner {
    // One device inside a slot: its first port and port count.
    struct Blk {
        int first = 0;
        int np = 0;
    };

    // What the caller chooses; set before set or adopt.
    struct Config {
        DevFn fn = nullptr;
        DevsFn fnAll = nullptr;  // optional: fn over a list at once, used where set
        std::vector<int> groupOf;  // per device: its group; devices past the end are group 0
        // Outputs that step computes, in any order; empty: all ny. The others
        // are written as 0.
        std::vector<int> outRows;
        std::vector<int> probe;  // capacitors whose currents endStep reads into State::probeI
        // Newton steps per slot and call, in the sweeps and the joint solve
        int maxIter = 12;
        double maxStep = 30;     // largest component of a Newton step, volts
        int maxSweeps = 6;
        int maxJoint = 4;
        double tol = 1e-5;  // a slot has converged when no port's residual reaches tol volts
        // The operators stored dense where that pays; false keeps the sparse
        // form, which larger circuits use, for testing it on small ones.
        bool allowDense = true;
        // Slots of up to 8 ports in one ascending run are solved by Newton
        // bodies of fixed size (the same arithmetic as the general one);
        // false runs the general body, against which the tests check them.
        bool fixedSizes = true;
    };

    // Derived from the configuration, the devices and the system by set and
    // adopt; read only while stepping.
    struct Plan {
        // Per slot (every group, then the joint slot with every device): its
        // devices, its ports, and its devices as blocks of ports.
        std::vector<std::vector<int>> gDevs;
        std::vector<std::vector<int>> gPorts;
        std::vector<std::vector<Blk>> gBlks;
        std::vector<std::vector<double>> gPi;  // per slot: Pi among its ports, row-major
        std::vector<int> gFirst;  // per slot: its first port if its ports run p, p+1, ..; else -1
        // Per slot and position in it: the position of its device's first
        // port and the device's port count.
        std::vector<std::vector<Blk>> gColBlk;
        // Per slot whose devices have at most two ports, and position in it:
        // where the column's two Jacobian entries lie from the slot's first
        // row (a one-port device's twice); empty for other slots.
        std::vector<std::vector<int>> gColJ;
        std::vector<int> hists;     // devices with a history (hysteresis)
        std::vector<int> rowsRead;  // the outputs computed
        // Rows giving the next state from [x u i] (the state update applied
        // to the branch-voltage rows [Bx Bu Bi]) and the outputs' rows read,
        // stacked into one dense operator (while both are dense), and its row
        // count; 0 rows when not in use.
        AlignedDoubles bxy;
        int bxyRows = 0;
    };

    // What carries from one sample to the next, and what the last sample left.
    struct State {
        std::vector<double> x;      // reactive elements' state
        std::vector<double> v;      // port voltages
        std::vector<double> i;      // port currents
        std::vector<double> vprev;  // port voltages at the end of the previous sample
        std::vector<double> J;      // device Jacobian rows at the last evaluation, JROW per port
        std::vector<double> probeI;  // currents of the probed capacitors
        int iters = 0;   // Newton steps of the last sample
        int passes = 0;  // how the last sample converged: sweeps, then joint and rescue calls
        // Diverged or singular solves, and samples the rescue did not settle;
        // cumulative.
        int fails = 0;
    };

    // Working storage of one sample, sized by set and adopt.
    struct Scratch {
        std::vector<double> xui;    // [x u i]: the operators' source
        std::vector<double> vp0;    // Px x + Pu u of the current sample
        std::vector<double> vpred;  // predicted port voltages
        std::vector<double> iprev;  // port currents before the latest device evaluation
        std::vector<double> A;      // Newton matrix of a slot
        std::vector<int> piv;       // its pivots
        std::vector<double> dv;     // right-hand side, then Newton step
        std::vector<double> res;    // residual by position in the slot
        std::vector<double> vold;   // slot voltages before a damped step
        // The product of [x u i]: the next state (with Plan::bxy) or the
        // branch voltages, then the outputs read.
        std::vector<double> vby;
        std::vector<double> yAll;   // every output, when Plan::bxy is not in use
        // The ports whose current is not zero, ascending, nLive of them, as
        // the end of solvePorts found them.
        std::vector<int> live;
        int nLive = 0;
    };

    Sys sys;                // the adopted system (own copy)
    std::vector<Dev> devs;  // the devices, their parameters and their history
    Config cfg;
    Plan plan;
    State st;
    Scratch tmp;

    // Adopts a copy of a compiled system (whose ok must be true) and sizes
    // everything; state, voltages and currents survive unchanged dimensions.
    void set(const Sys& s);
    // The same, taking the system by exchange: s receives the previous
    // system, whose storage a later compile can reuse.
    void adopt(Sys& s);
    // One sample: inputs u (nu values) in, outputs y (ny values) out.
    void step(const double* u, double* y);
    // Solves one slot with the configured limits, undamped; returns its
    // residual as found on entry.
    double solveGroup(int g);
    // The general Newton body for one slot under the given limits (the
    // rescue's damped solve, and solveGroup's where no fixed-size body
    // applies); returns the slot's residual as found on entry.
    double newton(int g, NewtonLimits lim);
    // Writes the slot's Newton matrix I - Pi(slot) * Jslot into a (n x n).
    void buildA(int g, double* a) const;

    int slots() const { return static_cast<int>(plan.gPorts.size()); }

    // The parts of a step: loadInputs puts [x u] into tmp.xui, whose product
    // with [Px Pu] step puts into tmp.vp0; solvePorts solves the devices and
    // appends the port currents to tmp.xui; outProducts puts the next state
    // (or the branch voltages) and the outputs read into tmp.vby; endStep
    // writes y and advances the state.
    void loadInputs(const double* u);
    void solvePorts();
    void outProducts();
    void endStep(double* y);
    bool packed() const { return plan.bxyRows > 0; }
    // The voltage across capacitor c (a state) in the last sample.
    double capVoltage(int c) const;

private:
    void prepare();
    // What the slot plan was derived from: the devices' ports, port counts
    // and histories, and their groups. A system adopted while they stay the
    // same keeps the plan and refreshes only what the operators give it.
    std::vector<int> planDevs_;
    std::vector<int> planGroups_;
    bool samePlan() const;
    void derivePlan();
    void evalDevice(int d);
    void evalList(const std::vector<int>& list);
    void evalAll();
    void updateCurrents(int g);
    double residual(int g);
    template <int N>
    double newtonFixed(int g);
    const double* slotColumn(int g, int c) const;
    double entryCheck(int g);
    // Marks slot g converged with residual R at the present predictions.
    void markClean(int g, double R) {
        cleanAt_[g] = gen_;
        cleanR_[g] = R;
    }
    // A slot marked converged stays so until a prediction or, for the joint
    // slot, a voltage outside its own changes: every such change draws a new
    // generation, and a slot is clean while its mark carries the present one.
    // The sweeps skip clean slots, whose check on entry would find the same
    // residual and do nothing.
    uint64_t gen_ = 1;
    std::vector<uint64_t> cleanAt_;
    std::vector<double> cleanR_;
};

}  // namespace dk
