// A compiled circuit: the discrete-time state-space system of a netlist at one
// sample rate, with the operators the solver multiplies by every sample.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "dk/aligned.h"
#include "dk/mat.h"

namespace dk {

struct Sys {
    // Row-compressed sparse matrix that switches to a dense copy when at
    // least 60 % of its entries are present (and it has 8 or more columns).
    struct Csr {
        std::vector<int> row;  // row starts, one more than the rows
        std::vector<int> col;  // column of each entry, ascending within a row
        std::vector<double> val;
        int ncols = 0;
        bool dense = false;
        // Dense copy, only while dense: column-major with the rows padded to a
        // multiple of four (column c at c * denseStride(rows), padding zero),
        // for the kernel of dk/dense.h.
        AlignedDoubles full;

        Csr() = default;
        // Copies get room for every entry of their shape, so that assigning a
        // system of the same dimensions (whose count of exact zeros may differ
        // by a few) never needs more storage.
        Csr(const Csr& o) : ncols(o.ncols), dense(o.dense), full(o.full) {
            row = o.row;
            col.reserve(capacityFor(o));
            val.reserve(capacityFor(o));
            col = o.col;
            val = o.val;
        }
        Csr(Csr&&) = default;
        Csr& operator=(const Csr&) = default;
        Csr& operator=(Csr&&) = default;
        static size_t capacityFor(const Csr& o) {
            return std::max(o.val.size(), static_cast<size_t>(o.rows()) * o.ncols);
        }

        // Stores the column count and chooses the dense or compressed form.
        void fin(int columns, bool allowDense);
        // dst[r] = sum over c of M[r][c] * src[c], for every row r.
        void apply(const double* src, double* dst) const;

        int rows() const { return row.empty() ? 0 : static_cast<int>(row.size()) - 1; }
        // Empty, keeping storage.
        void clear() {
            row.clear();
            col.clear();
            val.clear();
            ncols = 0;
            dense = false;
            full.clear();
        }
        bool operator==(const Csr&) const = default;
    };

    int nn = 0;  // non-ground nodes
    int ns = 0;  // states: capacitors, then coupled windings
    int np = 0;  // nonlinear ports
    int nu = 0;  // inputs
    int ny = 0;  // outputs
    int nc = 0;  // capacitors (the first nc states)
    double T = 0;
    Mat Bx, Bu, Bi;  // branch voltages from states, inputs, port currents
    Mat Px, Pu, Pi;  // port voltages from the same
    Mat Yx, Yu, Yi;  // outputs from the same
    std::vector<double> capG;  // companion conductance 2C/T per capacitor
    std::vector<Mat> cplG;     // per coupled group: (T/2) L^-1
    std::vector<int> cplAt;    // per coupled group: state index of its first winding
    Mat PiT;                   // transpose of Pi
    Csr pxu;                   // [Px Pu]
    Csr pi;                    // Pi
    Csr bxui;                  // [Bx Bu Bi]
    Csr yxui;                  // [Yx Yu Yi]
    bool ok = false;

    // Computes PiT and rebuilds the four operators from the matrices. With
    // allowDense, an operator that fin would store dense is written straight
    // into its dense copy (the same entries, a -0 as +0) and keeps no
    // compressed rows: its row list holds only zeros, one more than the rows.
    void finish(bool allowDense = false);
    // finish(true) for a compile that writes the dense copies itself: before
    // filling the matrices it calls sizeDense, which sizes the dense copy of
    // each operator that may be dense (in the order pxu, pi, bxui, yxui; a
    // null pointer for one that may not), then writes every entry of those
    // copies as finish(true) would (all but the padding rows) and counts the
    // entries that are not +0 or -0 (NaN counted) in nnz.
    void sizeDense(double* full[4]);
    void finishDense(const size_t nnz[4]);
    // Back to an empty, not-ok system, keeping the storage of every list.
    void reset();
};

}  // namespace dk
