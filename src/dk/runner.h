// Advances a compiled circuit one sample at a time: predicts the port
// voltages, solves the devices' equations by grouped Newton iteration (block
// Gauss-Seidel sweeps over the groups, then a joint solve, then a damped
// rescue), and updates the outputs and the reactive elements' state.
#pragma once

#include <cstdint>
#include <vector>

#include "dk/net.h"
#include "dk/sys.h"

namespace dk {

struct Runner {
    // One device inside a slot: its first port and port count.
    struct Blk {
        int first = 0;
        int np = 0;
    };

    Sys sys;                    // the adopted system (own copy)
    std::vector<double> x;      // state
    std::vector<double> v;      // port voltages
    std::vector<double> i;      // port currents
    std::vector<double> vb;     // branch voltages of the last sample
    std::vector<double> vp0;    // Px x + Pu u of the current sample
    std::vector<double> J;      // device Jacobian rows, 16 per port
    std::vector<double> A;      // scratch: Newton matrix of a group
    std::vector<double> dv;     // scratch: right-hand side, then Newton step
    std::vector<double> res;    // scratch: residual by position in the group
    std::vector<double> vpred;  // predicted port voltages
    std::vector<double> iprev;  // port currents before the latest device evaluation
    std::vector<double> vprev;  // port voltages at the end of the previous sample
    std::vector<double> vold;   // scratch: group voltages before a damped step
    bool damped = false;
    std::vector<Dev> devs;
    DevFn fn = nullptr;
    int maxIter = 12;
    int maxJoint = 4;
    int maxSweeps = 6;
    double tol = 1e-5;
    double maxStep = 30;
    int iters = 0;
    int passes = 0;
    int fails = 0;
    bool allowDense = true;
    // Slots of up to 8 ports in one ascending run are solved by Newton bodies
    // of fixed size (the same arithmetic as the general one).
    bool fixedSizes = true;
    bool chordLarge = false;
    int chordMin = 8;
    bool jointDamped = false;
    bool chordAll = false;
    double chordRatio = 0.25;
    std::vector<std::vector<double>> lu;
    std::vector<std::vector<int>> piv;
    std::vector<uint8_t> luOk;
    uint64_t nFactor = 0;
    uint64_t nReuse = 0;
    std::vector<std::vector<int>> gDevs;
    std::vector<std::vector<int>> gPorts;
    std::vector<int> groupOf;
    std::vector<int> probe;
    std::vector<double> probeI;
    std::vector<double> xui;
    std::vector<double> tmp;
    std::vector<std::vector<Blk>> gBlks;
    std::vector<std::vector<double>> gPi;  // per slot: Pi among its ports, row-major
    std::vector<int> hists;
    std::vector<int> gFirst;     // per slot: its first port if its ports run p, p+1, ..; else -1
    std::vector<uint8_t> gDiag;  // per slot: 1 if every device has one port
    // Per slot and position in it: the position of its device's first port
    // and the device's port count.
    std::vector<std::vector<Blk>> gColBlk;
    // Outputs that step computes, in any order; empty: all ny. The others
    // are written as 0. Takes effect at the next set or adopt.
    std::vector<int> outRows;
    // Names the operators adopted: every set or adopt draws a new number, a
    // copy keeps it, so equal numbers mean equal operators.
    uint64_t sysId = 0;
    // The branch-voltage rows [Bx Bu Bi] and the outputs' rows read, stacked
    // into one dense operator (while both are dense), its row count, and the
    // products of the last sample: branch voltages, then those outputs.
    std::vector<double> bxy;
    int bxyRows = 0;
    std::vector<double> vby;
    std::vector<int> rowsRead;  // the outputs computed
    std::vector<double> yAll;   // scratch: every output, when bxy is not in use

    // Adopts a copy of a compiled system (whose ok must be true) and sizes
    // everything; state, voltages and currents survive unchanged dimensions.
    void set(const Sys& s);
    // The same, taking the system by exchange: s receives the previous
    // system, whose storage a later compile can reuse.
    void adopt(Sys& s);
    // One sample: inputs u (nu values) in, outputs y (ny values) out.
    void step(const double* u, double* y);
    // Solves one slot; returns its residual as found on entry.
    double solveGroup(int g);
    // Writes the slot's Newton matrix I - Pi(slot) * Jslot into a (n x n).
    void buildA(int g, double* a) const;

    int slots() const { return static_cast<int>(gPorts.size()); }

    // The parts of a step, for running two circuits side by side: loadInputs
    // puts [x u] into xui, whose product with [Px Pu] the caller puts into
    // vp0; solvePorts solves the devices and appends the port currents to
    // xui; outProducts (or the caller, with bxy) puts the branch voltages and
    // the outputs read into vby; endStep writes y and advances the state.
    void loadInputs(const double* u);
    void solvePorts();
    void outProducts();
    void endStep(double* y);
    bool packed() const { return bxyRows > 0; }

private:
    void prepare();
    void evalDevice(int d);
    void evalAll();
    void updateCurrents(int g);
    double residual(int g);
    double newton(int g);
    template <int N>
    double newtonFixed(int g);
    bool identityStep(int g, int n);
    double chord(int g);
    std::vector<int> pivTmp_;  // scratch pivots of the Newton variant
    uint64_t sameAs_ = 0;      // id of operators found equal to this runner's
    uint64_t differs_ = 0;     // id of operators found to differ
    friend bool shareOperators(Runner& a, const Runner& b);
};

// Whether a and b run equal operators (the same compiled system), so that
// one pass over each operator serves both; the comparison is remembered
// until either adopts another system.
bool shareOperators(Runner& a, const Runner& b);

// One sample of two circuits: a with inputs ua and outputs ya, b with ub and
// yb. Each gives exactly what its own step gives; while they share their
// operators, each operator is read once for both.
void stepPair(Runner& a, Runner& b, const double* ua, const double* ub, double* ya, double* yb);

}  // namespace dk
