// Test-side bridge to ngspice: writes a built amplifier netlist as an ngspice
// deck (devices as behavioural current sources with the same equations as
// z60::devFn), runs ngspice in batch mode and reads back node voltages.
#pragma once

#include <complex>
#include <map>
#include <string>
#include <vector>

#include "amp/built.h"

namespace z60test {

// Value of one circuit input: a DC level, an optional sine around it, and
// an optional small-signal (.ac) magnitude.
struct SpiceIn {
    double dc = 0;
    double sinAmp = 0;  // 0: no SIN() term
    double sinHz = 0;
    double ac = 0;      // 0: no AC term
};

// A deck and the names it gives the netlist's nodes. SPICE names are
// case-insensitive while the netlist's are not ("a1" and "A1"), so every
// node gets a generated name: n<index>, ground 0.
struct SpiceDeck {
    std::string text;
    std::vector<std::string> spiceName;        // by node index
    std::map<std::string, std::string> netName;  // SPICE name -> netlist name
};

// SPICE name of the node with index i.
std::string spiceNode(int i);

// The deck for b with inputs[k] driving input k (missing inputs are 0 V);
// control holds the lines of the .control block (e.g. "op\nprint all").
SpiceDeck spiceDeck(const z60::Built& b, const std::vector<SpiceIn>& inputs,
                    const std::string& control);

// True if ngspice can be run.
bool haveNgspice();

// Runs ngspice -b on the deck text (written to a temporary file), with a
// time limit in seconds that only a hung ngspice reaches, however busy the
// machine; returns everything it printed. status receives the exit status
// (124 on timeout).
std::string runNgspice(const std::string& deck, int* status = nullptr, int timeoutSec = 120);

// Operating point: node voltages by netlist node index (ground 0).
struct SpiceOp {
    bool ok = false;          // ngspice converged and reported every node
    std::vector<double> v;    // by node index
    std::string log;          // ngspice's output
    double at(const z60::Built& b, const std::string& name) const;
};

// Runs .op on b with the given inputs.
SpiceOp spiceOp(const z60::Built& b, const std::vector<SpiceIn>& inputs);

// Transient: the voltages of the given nodes (netlist names) at the time
// points t; one row per node.
struct SpiceTran {
    bool ok = false;
    std::vector<double> t;
    std::vector<std::vector<double>> v;  // v[node][sample]
    std::string log;
};

// Transient from the operating point to tstop. With tmax 0 the result is
// ngspice's linearised output on the tstep grid; with tmax > 0 ngspice steps
// by at most tmax and its own time points are returned unchanged (its
// interpolated output is not accurate enough for close comparisons: use
// resample on these instead).
SpiceTran spiceTran(const z60::Built& b, const std::vector<SpiceIn>& inputs, double tstep,
                    double tstop, const std::vector<std::string>& nodes, double tmax = 0);

// The samples (t[k], v[k]) linearly interpolated at t0 + k dt, k = 0 .. n-1;
// times outside t's range take the nearest end value.
std::vector<double> resample(const std::vector<double>& t, const std::vector<double>& v, double t0,
                             double dt, int n);

// Small-signal response V(p) - V(n) at the frequencies of an "ac dec" sweep,
// linearised at ngspice's own operating point, with the inputs' ac values.
struct SpiceAc {
    bool ok = false;
    std::vector<double> f;
    std::vector<std::complex<double>> h;
    std::string log;
};

SpiceAc spiceAc(const z60::Built& b, const std::vector<SpiceIn>& inputs, int perDecade, double fLo,
                double fHi, const std::string& p, const std::string& n = "0");

// The same at exactly the given frequencies (one single-point sweep each).
SpiceAc spiceAcAt(const z60::Built& b, const std::vector<SpiceIn>& inputs,
                  const std::vector<double>& freqs, const std::string& p,
                  const std::string& n = "0");

}  // namespace z60test
