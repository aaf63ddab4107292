// Netlists: named nodes, linear elements, input-driven sources, controlled
// sources, coupled windings, output probes and the ports where nonlinear
// devices attach. Also the device record and the device-function contract.
#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "dk/mat.h"
#include "dk/name_map.h"

namespace dk {

// Current source g*u[in] flowing from node a through the source into node b.
struct Isrc {
    int a = 0, b = 0, in = 0;
    double g = 0;
    bool operator==(const Isrc&) const = default;
};

struct Net {
    // Two-terminal element: a resistance in ohms (rs) or a capacitance in farads (cs).
    struct R2 {
        int a = 0, b = 0;
        double value = 0;
        bool operator==(const R2&) const = default;
    };
    // Voltage source u[in] behind r ohms, from ground to node n.
    struct Src {
        int n = 0;
        double r = 0;
        int in = 0;
        bool operator==(const Src&) const = default;
    };
    // Nonlinear port: voltage V(p) - V(n); the device current flows p -> device -> n.
    struct Port {
        int p = 0, n = 0;
        bool operator==(const Port&) const = default;
    };
    // Output probe: V(p) - V(n).
    struct Out {
        int p = 0, n = 0;
        bool operator==(const Out&) const = default;
    };
    // Current g*(V(cp) - V(cn)) flowing from p through the source into n.
    struct VC {
        int p = 0, n = 0, cp = 0, cn = 0;
        double g = 0;
        bool operator==(const VC&) const = default;
    };
    // Magnetically coupled windings: winding k from w[k].first (+) to w[k].second;
    // L is the inductance matrix in henries, one row and column per winding.
    struct Cpl {
        std::vector<std::pair<int, int>> w;
        Mat L;
        bool operator==(const Cpl&) const = default;
    };

    NameMap names;  // node name -> index; ground ("0") is absent
    int nn = 0;     // non-ground nodes
    std::vector<R2> rs;
    std::vector<R2> cs;
    std::vector<Cpl> cpls;
    std::vector<Src> srcs;
    std::vector<Port> ports;
    std::vector<Out> outs;
    std::vector<VC> vcs;
    std::vector<Isrc> isrcs;

    // Coupled groups kept from before a clear(), reused by coupled(). Not
    // part of the netlist's value: never copied or compared.
    struct Spare {
        std::vector<Cpl> v;
        Spare() = default;
        Spare(const Spare&) {}
        Spare& operator=(const Spare&) { return *this; }
        bool operator==(const Spare&) const { return true; }
    } spare;

    Net() = default;
    // Copies keep at least the source's capacity, so that a rebuild of a copy
    // into another topology of the same circuit (a switch, the tank mode)
    // fits the storage it has.
    Net(const Net& o) { *this = o; }
    Net(Net&&) noexcept = default;
    Net& operator=(const Net& o);
    Net& operator=(Net&&) noexcept = default;

    // Index of a node, created on first mention; "0" is ground (index 0).
    int n(const std::string& name);

    // Empties the netlist for a rebuild but keeps its storage: the name map
    // stays as a hint, so that a rebuild that mentions the same names in the
    // same order (every control change but the tank mode) allocates nothing.
    // Call trim() after the rebuild; the result equals a fresh build.
    void clear();
    // Drops names the rebuild did not mention again.
    void trim();
    // Resistor between a and b; stored as resistorValue(ohms).
    void r(const std::string& a, const std::string& b, double ohms);
    // The value a resistor of the given ohms is stored with: max(ohms, 0.001).
    static double resistorValue(double ohms) { return std::max(ohms, 0.001); }
    // Capacitor between a and b (stored unchanged).
    void c(const std::string& a, const std::string& b, double farads);
    // New port from p to n; returns its index in ports.
    int port(const std::string& p, const std::string& n);
    // New output probe V(p) - V(n); outputs are numbered in order of the calls.
    void out(const std::string& p, const std::string& n);
    // New group of coupled windings (pairs of node names) with inductance matrix L.
    void coupled(const std::vector<std::pair<std::string, std::string>>& windings, const Mat& L);
    // A single inductor of L henries from a to b: a group of one winding.
    void inductor(const std::string& a, const std::string& b, double henries);

    bool operator==(const Net&) const = default;
};

// One nonlinear device attached to np consecutive ports starting at port.
struct Dev {
    int kind = 0;              // meaning belongs to the device function
    int port = 0;              // first port
    int np = 0;                // number of ports, 1 to 4
    const void* prm = nullptr; // parameter block, owned by the caller
    double aux = 0;            // set to 1 by the builder; not read by the engine
    bool hist = false;         // the solver keeps integrator and stop history
    double vint = 0;           // running integral of the first port's voltage (V s)
    double vlast = 0;          // first port's voltage at the end of the previous sample
    double halfT = 0;          // half the sampling period, written by the solver
    int nstop = 0;             // stop accumulators in use, 0 to 8
    double stop[8] = {};
    double stopLim[8] = {};
};

// Device function: given the device and its np port voltages, writes the np
// port currents and the np x np Jacobian jac[r * np + c] = d i_r / d v_c.
// Called many times per sample: cheap, allocation-free, deterministic.
using DevFn = void (*)(const Dev& dev, const double* v, double* i, double* jac);

}  // namespace dk
