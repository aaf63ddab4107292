// Turns a netlist and a sample rate into a discrete-time system: capacitors
// and coupled windings become trapezoidal companions, the linear network is
// reduced through the inverse of its nodal matrix. The compiler keeps the
// last netlist and inverse, so that a change of resistor values alone is
// absorbed by rank-one updates instead of a new inversion.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "dk/mat.h"
#include "dk/net.h"
#include "dk/sys.h"

namespace dk {

using Branches = std::vector<std::pair<int, int>>;

struct Compiler {
    Net last;            // netlist of the last full compile, resistor values kept current
    Mat inv;             // cached inverse of its nodal matrix
    double fs = 0;       // sample rate of the cache
    bool valid = false;  // cache usable
    int since = 0;       // incremental compiles since the last full one
    int maxUpd = 16;     // incremental only while since < maxUpd
    int maxChg = 12;     // most changed resistors one incremental compile absorbs
    uint64_t nFull = 0;
    uint64_t nInc = 0;

    Sys compile(const Net& net, double rate);

    // Equal in everything but resistor values.
    static bool sameTopo(const Net& a, const Net& b);
};

// Counts, branch list, companion data and the nodal matrix G. False when a
// coupled group's inductance matrix cannot be inverted.
bool compileHead(const Net& net, double rate, Sys& sys, Branches& branches, Mat& G);

// Fills the nine matrices from Z = G^-1, builds the operators, sets ok.
void compileTail(const Net& net, Sys& sys, const Branches& branches, const Mat& Z);

// Gauss-Jordan inversion with partial pivoting; false when a pivot is below 1e-300.
bool invert(Mat& m);

}  // namespace dk
