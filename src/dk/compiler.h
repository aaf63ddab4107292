// Turns a netlist and a sample rate into a discrete-time system: capacitors
// and coupled windings become trapezoidal companions, the linear network is
// reduced through the inverse of its nodal matrix. The compiler keeps the
// last netlist and inverse, so that a change of resistor values alone is
// met without a new inversion: a few changed resistors by a low-rank
// correction of the operators, more by rank-one updates of the inverse.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "dk/mat.h"
#include "dk/net.h"
#include "dk/sys.h"

namespace dk {

using Branches = std::vector<std::pair<int, int>>;

// Working storage of a compile, kept between compiles so that a recompile of
// a netlist of unchanged dimensions allocates nothing.
struct CompileScratch {
    // One term of an input column: weight times the incidence of (a, b).
    struct InTerm {
        int a, b;
        double w;
    };
    Branches branches, ports, outs;
    Mat G;     // nodal matrix
    Mat work;  // companion of a Gauss-Jordan inversion
    std::vector<int> order;  // row order of an inversion
    Mat Zg;    // the inverse bordered by a zero row and column for ground
    std::vector<std::vector<InTerm>> inputs;
    // One rank-one update of the inverse: conductance t added between a and b.
    struct Upd {
        int a, b;
        double t;
    };
    // Resistors changed since the last compile and their updates; fixed room,
    // so that no later compile needs more (at most this many are absorbed).
    std::array<int, 64> changed{};
    std::array<Upd, 64> upd{};
    std::vector<double> col, row;    // one resistor's column and row of the inverse
    std::vector<double> col2, row2;  // the next one's, for a pair of updates in one pass
    // A low-rank compile of k changed resistors: their node pairs; the rows'
    // functionals times the inverse times the pairs (branches, ports and
    // outputs by k); the pairs times the inverse times the columns' (k by
    // branches, inputs and ports), then the correction's factor in their
    // place; the k x k system of the pairs among themselves.
    Branches lowPairs;
    Mat lowPb, lowPp, lowPo;
    Mat lowQx, lowQu, lowQi;
    Mat lowS;

    CompileScratch() = default;
    // Copies get the source's capacity in every list but none of its values
    // (the source's working storage is sized for its netlist), so that a
    // copied compiler compiles that netlist without allocating.
    CompileScratch(const CompileScratch& o) { *this = o; }
    CompileScratch& operator=(const CompileScratch& o);
};
struct Compiler {
    Net last;            // netlist of the last full compile, resistor values kept current
    Mat inv;             // cached inverse of its nodal matrix
    double fs = 0;       // sample rate of the cache
    bool valid = false;  // cache usable
    int since = 0;       // compiles that updated the inverse since the last full one
    int maxUpd = 16;     // the inverse updated only while since < maxUpd
    int maxChg = 12;     // most changed resistors one incremental compile absorbs
    uint64_t nFull = 0;
    uint64_t nInc = 0;  // incremental compiles, those from the base included
    uint64_t nBase = 0;  // compiles from the base inverse (a switch)
    // Low-rank compiles: the operators of the cached inverse corrected for
    // the resistors that differ from it, through a k x k system (Woodbury),
    // the cache itself untouched. Each starts again from the same inverse,
    // so a glide of any length adds no rounding of its own; used for up to
    // maxLow changed resistors (at most LOW_ROOM), counted in nInc too.
    static constexpr int LOW_ROOM = 12;
    int maxLow = LOW_ROOM;
    uint64_t nLow = 0;
    // The nine matrices of the cached inverse (compileTail's Bx .. Yi), kept
    // for the low-rank compiles; made at the first one after the inverse
    // changed, valid while opsOk (the scratch's bordered inverse with them).
    std::array<Mat, 9> ops;
    bool opsOk = false;

    // A second cached inverse, the base: the nodal matrix with every switch
    // resistor (under 10 ohms or over 10 MOhm when the base was made) at
    // 100 MOhm or more. A switch that closes or opens is then a new inverse
    // from the base by rank-one updates that add conductance (1 + t s never
    // cancels), where updating the current inverse from a closed switch
    // would be ill-conditioned. Made on the first switch change after a full
    // compile of another topology; its storage is sized at full compiles.
    Mat base;
    std::vector<double> baseG;  // conductance of each resistor in the base
    std::vector<double> baseR;  // its value when the base was made
    std::vector<char> baseOpen; // a switch resistor: always updated from baseG
    bool baseOk = false;
    // Operators dense enough are written straight in their dense form (see
    // Sys::finish), for a runner that allows dense operators.
    bool dense = false;

    Compiler() = default;
    // Copies keep the room of the source's base storage, so that the first
    // switch on a copy allocates nothing.
    Compiler(const Compiler& o) { *this = o; }
    Compiler& operator=(const Compiler& o);

    Sys compile(const Net& net, double rate);
    // The same into an existing system, reusing its storage and the
    // compiler's working storage.
    void compileInto(const Net& net, double rate, Sys& sys);

    // The system of the cached full compile again, exactly as that compile
    // gave it, when the cache holds a full compile of net at rate with no
    // update since; false (sys untouched) otherwise.
    bool replay(const Net& net, double rate, Sys& sys);

    // Equal in everything but resistor values.
    static bool sameTopo(const Net& a, const Net& b);

private:
    // The system from the base inverse, made first if need be; false when
    // the change does not fit the base (the caller compiles in full).
    bool fromBase(const Net& net, Sys& sys);
    bool makeBase(const Net& net, Sys& sys);
    void sizeBase(const Net& net);
    void sizeLow(const Sys& sys);  // room for the low-rank compiles' storage
    // The low-rank compile of the first count updates in the scratch;
    // false (sys and cache untouched) when its k x k system is near singular.
    bool lowRank(const Net& net, Sys& sys, int count);
    CompileScratch scratch_;
};

// Counts, branch list and companion data. False when a coupled group's
// inductance matrix cannot be inverted.
bool compileHead(const Net& net, double rate, Sys& sys, CompileScratch& scratch);

// The nodal matrix of the netlist with the companions of compileHead;
// resistor k stamped with conductance rG[k] when rG is given.
void nodalMatrix(const Net& net, const Sys& sys, Mat& G, const double* rG = nullptr);

// Fills the nine matrices from Z = G^-1, builds the operators (Sys::finish
// with allowDense), sets ok.
void compileTail(const Net& net, Sys& sys, const Mat& Z, CompileScratch& scratch,
                 bool allowDense = false);

// Gauss-Jordan inversion with partial pivoting; false when a pivot is below
// 1e-300. `work` and `order` are scratch.
bool invert(Mat& m, Mat& work, std::vector<int>& order);
bool invert(Mat& m);

}  // namespace dk
