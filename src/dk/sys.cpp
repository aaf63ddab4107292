#include "dk/sys.h"

#include <cstdint>

#include "dk/dense.h"

namespace dk {

namespace {

// Appends the entries of row r of m that are not exactly zero (NaN kept),
// at columns offset + c.
void appendRow(Sys::Csr& s, const Mat& m, int r, int offset) {
    for (int c = 0; c < m.cols; ++c) {
        double v = m(r, c);
        if (v != 0 || v != v) {
            s.col.push_back(offset + c);
            s.val.push_back(v);
        }
    }
}

}  // namespace

void Sys::Csr::fin(int columns, bool allowDense) {
    ncols = columns;
    const uint64_t r = static_cast<uint64_t>(rows());
    const uint64_t nnz = val.size();
    if (allowDense && ncols > 7 && r > 0 && 10 * nnz >= 6 * r * static_cast<uint64_t>(ncols)) {
        dense = true;
        const uint64_t stride = static_cast<uint64_t>(denseStride(static_cast<int>(r)));
        full.assign(stride * ncols, 0.0);
        for (uint64_t i = 0; i < r; ++i)
            for (int k = row[i]; k < row[i + 1]; ++k) full[col[k] * stride + i] = val[k];
    } else {
        dense = false;
        full.clear();
    }
}

void Sys::Csr::apply(const double* src, double* dst) const {
    const int nr = rows();
    if (dense) {
        denseApply(full.data(), nr, ncols, src, dst);  // summed like the plain loop
        return;
    }
    const int* rp = row.data();
    const int* cp = col.data();
    const double* vp = val.data();
    for (int r = 0; r < nr; ++r) {
        const int a = rp[r];
        const int b = rp[r + 1];
        double even = 0, odd = 0;
        int k = a;
        for (; k + 1 < b; k += 2) {
            even += vp[k] * src[cp[k]];
            odd += vp[k + 1] * src[cp[k + 1]];
        }
        if (k < b) odd += vp[k] * src[cp[k]];
        dst[r] = even + odd;
    }
}

void Sys::reset() {
    nn = ns = np = nu = ny = nc = 0;
    T = 0;
    for (Mat* m : {&Bx, &Bu, &Bi, &Px, &Pu, &Pi, &Yx, &Yu, &Yi, &PiT}) m->zeros(0, 0);
    capG.clear();
    for (Mat& m : cplG) m.zeros(0, 0);  // entries kept for reuse; compiling resizes the list
    cplAt.clear();
    pxu.clear();
    pi.clear();
    bxui.clear();
    yxui.clear();
    ok = false;
}

void Sys::finish() {
    PiT.zeros(Pi.cols, Pi.rows);
    for (int r = 0; r < Pi.rows; ++r)
        for (int c = 0; c < Pi.cols; ++c) PiT(c, r) = Pi(r, c);

    pxu.clear();
    pi.clear();
    bxui.clear();
    yxui.clear();
    for (int r = 0; r < np; ++r) {
        pxu.row.push_back(static_cast<int>(pxu.val.size()));
        appendRow(pxu, Px, r, 0);
        appendRow(pxu, Pu, r, ns);
        pi.row.push_back(static_cast<int>(pi.val.size()));
        appendRow(pi, Pi, r, 0);
    }
    pxu.row.push_back(static_cast<int>(pxu.val.size()));
    pi.row.push_back(static_cast<int>(pi.val.size()));
    for (int r = 0; r < ns; ++r) {
        bxui.row.push_back(static_cast<int>(bxui.val.size()));
        appendRow(bxui, Bx, r, 0);
        appendRow(bxui, Bu, r, ns);
        appendRow(bxui, Bi, r, ns + nu);
    }
    bxui.row.push_back(static_cast<int>(bxui.val.size()));
    for (int r = 0; r < ny; ++r) {
        yxui.row.push_back(static_cast<int>(yxui.val.size()));
        appendRow(yxui, Yx, r, 0);
        appendRow(yxui, Yu, r, ns);
        appendRow(yxui, Yi, r, ns + nu);
    }
    yxui.row.push_back(static_cast<int>(yxui.val.size()));

    // Room for every entry of each shape: later systems of the same
    // dimensions fit, whatever their count of exact zeros.
    pxu.col.reserve(static_cast<size_t>(np) * (ns + nu));
    pxu.val.reserve(static_cast<size_t>(np) * (ns + nu));
    bxui.col.reserve(static_cast<size_t>(ns) * (ns + nu + np));
    bxui.val.reserve(static_cast<size_t>(ns) * (ns + nu + np));
    yxui.col.reserve(static_cast<size_t>(ny) * (ns + nu + np));
    yxui.val.reserve(static_cast<size_t>(ny) * (ns + nu + np));
    pi.col.reserve(static_cast<size_t>(np) * np);
    pi.val.reserve(static_cast<size_t>(np) * np);
    pxu.fin(ns + nu, false);
    pi.fin(np, false);
    bxui.fin(ns + nu + np, false);
    yxui.fin(ns + nu + np, false);
}

}  // namespace dk
