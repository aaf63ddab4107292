#include "dk/sys.h"

#include <cstdint>
#include <cstring>
#include <immintrin.h>
#include <initializer_list>
#include <utility>

#include "dk/clones.h"
#include "dk/dense.h"
#include "dk/tiles.h"

namespace dk {

namespace {

// The rows of the operator s from the blocks of mats side by side (block k
// at columns offset[k] on), keeping the entries that are not exactly zero
// (NaN kept: NaN != 0). Storage for every entry is sized first, so that the
// row writes need no checks: each entry is written, and kept by advancing.
void pack(Sys::Csr& s, int rows, std::initializer_list<std::pair<const Mat*, int>> blocks) {
    size_t all = 0;
    for (const auto& [m, offset] : blocks) all += static_cast<size_t>(rows) * m->cols;
    s.row.resize(static_cast<size_t>(rows) + 1);
    s.col.resize(all);
    s.val.resize(all);
    int* const col = s.col.data();
    double* const val = s.val.data();
    int* const row = s.row.data();
    size_t at = 0;
    for (int r = 0; r < rows; ++r) {
        row[r] = static_cast<int>(at);
        for (const auto& [m, offset] : blocks) {
            const int nc = m->cols;
            const int off = offset;
            const double* v = m->d.data() + static_cast<size_t>(r) * nc;
            int* cp = col + at;
            double* vp = val + at;
            // An entry is kept unless its bits are those of +0 or -0 (a NaN
            // is kept): an integer test, so that the running count is a short
            // chain of integer adds.
            size_t kept = 0;
            for (int c = 0; c < nc; ++c) {
                const double e = v[c];
                uint64_t bits;
                std::memcpy(&bits, &e, sizeof bits);
                cp[kept] = off + c;
                vp[kept] = e;
                kept += (bits << 1) != 0;
            }
            at += kept;
        }
    }
    row[rows] = static_cast<int>(at);
    s.col.resize(at);
    s.val.resize(at);
}

using Blocks = std::initializer_list<std::pair<const Mat*, int>>;

// Whether fin stores an operator of these dimensions and entries dense.
bool denseFor(uint64_t rows, uint64_t cols, uint64_t nnz) {
    return cols > 7 && rows > 0 && 10 * nnz >= 6 * rows * cols;
}

// s as an operator kept only in its dense copy: its row list holds only
// zeros, one more than the rows, and no entries.
void markDense(Sys::Csr& s, int rows, int cols) {
    s.ncols = cols;
    s.dense = true;
    s.row.assign(static_cast<size_t>(rows) + 1, 0);
    s.col.clear();
    s.val.clear();
}

// The rows [0, quads) and the columns [0, nc / 4 * 4) of a block (nc
// columns, row-major at a) into its dense copy at `to`: 4 x 4 tiles, each
// transposed in registers so that its four columns are four contiguous
// writes; the same values as the plain loop. Returns the count of entries
// pack keeps.
__attribute__((target("avx2"))) size_t denseTilesAvx2(double* to, size_t stride,
                                                       const double* a, size_t nc, int quads) {
    // Per lane: minus the count of +0 and -0.
    __m256i dropped = _mm256_setzero_si256();
    size_t all = 0;
    for (int r = 0; r < quads; r += 4) {
        const double* a0 = a + static_cast<size_t>(r) * nc;
        const double* a1 = a0 + nc;
        const double* a2 = a1 + nc;
        const double* a3 = a2 + nc;
        for (size_t c = 0; c + 4 <= nc; c += 4) {
            const __m256d v[4] = {_mm256_loadu_pd(a0 + c), _mm256_loadu_pd(a1 + c),
                                  _mm256_loadu_pd(a2 + c), _mm256_loadu_pd(a3 + c)};
            storeTile(v, to + c * stride + r, stride, dropped);
            all += 16;
        }
    }
    return keptOfTiles(all, dropped);
}

bool detectAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

const bool HAVE_AVX2 = detectAvx2();

// The dense copy fin would build from pack's rows, written from the blocks:
// every entry (x + 0.0 turns a -0, which pack drops, into the +0 fin leaves
// there), then the padding rows. Returns the count of entries pack keeps.
DK_AVX2_CLONES size_t fillDense(Sys::Csr& s, int rows, int cols, Blocks blocks) {
    markDense(s, rows, cols);
    const size_t stride = static_cast<size_t>(denseStride(rows));
    s.full.resize(stride * cols);
    double* const full = s.full.data();
    const int quads = rows / 4 * 4;
    size_t nnz = 0;
    for (const auto& [m, offset] : blocks) {
        const size_t nc = static_cast<size_t>(m->cols);
        double* const to = full + static_cast<size_t>(offset) * stride;
        // Four rows at a time, so that each column's four entries are one
        // contiguous write; with AVX2 four columns at a time as well.
        size_t c0 = 0;
        if (HAVE_AVX2) {
            nnz += denseTilesAvx2(to, stride, m->d.data(), nc, quads);
            c0 = nc / 4 * 4;
        }
        for (int r = 0; r < quads; r += 4) {
            const double* a = m->d.data() + static_cast<size_t>(r) * nc;
            for (size_t c = c0; c < nc; ++c) {
                double* t = to + c * stride + r;
                const double e0 = a[c], e1 = a[nc + c], e2 = a[2 * nc + c], e3 = a[3 * nc + c];
                t[0] = e0 + 0.0;
                t[1] = e1 + 0.0;
                t[2] = e2 + 0.0;
                t[3] = e3 + 0.0;
                nnz += kept(e0) + kept(e1) + kept(e2) + kept(e3);
            }
        }
        for (int r = quads; r < rows; ++r) {
            const double* a = m->d.data() + static_cast<size_t>(r) * nc;
            for (size_t c = 0; c < nc; ++c) {
                to[c * stride + r] = a[c] + 0.0;
                nnz += kept(a[c]);
            }
        }
    }
    for (int c = 0; c < cols; ++c)
        for (size_t r = static_cast<size_t>(rows); r < stride; ++r) full[c * stride + r] = 0;
    return nnz;
}

// The operator s from the blocks: pack and fin, or straight into the dense
// copy that fin would give when allowDense (written first, then kept if the
// count of its entries says dense).
void build(Sys::Csr& s, int rows, int cols, bool allowDense, Blocks blocks) {
    if (allowDense && cols > 7 && rows > 0 &&
        denseFor(static_cast<uint64_t>(rows), static_cast<uint64_t>(cols),
                 fillDense(s, rows, cols, blocks)))
        return;
    pack(s, rows, blocks);
    s.fin(cols, false);
}

}  // namespace

void Sys::Csr::fin(int columns, bool allowDense) {
    ncols = columns;
    const uint64_t r = static_cast<uint64_t>(rows());
    const uint64_t nnz = val.size();
    if (allowDense && denseFor(r, static_cast<uint64_t>(ncols), nnz)) {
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

namespace {

void transpose(const Mat& m, Mat& t) {
    t.zeros(m.cols, m.rows);
    for (int r = 0; r < m.rows; ++r)
        for (int c = 0; c < m.cols; ++c) t(c, r) = m(r, c);
}

}  // namespace

void Sys::sizeDense(double* full[4]) {
    Csr* const op[4] = {&pxu, &pi, &bxui, &yxui};
    const int rows[4] = {np, np, ns, ny};
    const int cols[4] = {ns + nu, np, ns + nu + np, ns + nu + np};
    for (int k = 0; k < 4; ++k) {
        full[k] = nullptr;
        if (!(cols[k] > 7 && rows[k] > 0)) continue;  // as build: never dense
        op[k]->full.resize(static_cast<size_t>(denseStride(rows[k])) * cols[k]);
        full[k] = op[k]->full.data();
    }
}

namespace {

// The operator s whose dense copy the compile wrote, with nnz entries pack
// keeps: dense as build would leave it (the padding rows zeroed), or packed
// from the blocks where fin would not store it dense.
void keepWritten(Sys::Csr& s, int rows, int cols, size_t nnz, Blocks blocks) {
    if (cols > 7 && rows > 0 &&
        denseFor(static_cast<uint64_t>(rows), static_cast<uint64_t>(cols), nnz)) {
        markDense(s, rows, cols);
        const size_t stride = static_cast<size_t>(denseStride(rows));
        for (int c = 0; c < cols; ++c)
            for (size_t r = static_cast<size_t>(rows); r < stride; ++r) s.full[c * stride + r] = 0;
        return;
    }
    pack(s, rows, blocks);
    s.fin(cols, false);
}

}  // namespace

void Sys::finishDense(const size_t nnz[4]) {
    transpose(Pi, PiT);
    keepWritten(pxu, np, ns + nu, nnz[0], {{&Px, 0}, {&Pu, ns}});
    keepWritten(pi, np, np, nnz[1], {{&Pi, 0}});
    keepWritten(bxui, ns, ns + nu + np, nnz[2], {{&Bx, 0}, {&Bu, ns}, {&Bi, ns + nu}});
    keepWritten(yxui, ny, ns + nu + np, nnz[3], {{&Yx, 0}, {&Yu, ns}, {&Yi, ns + nu}});
}

void Sys::finish(bool allowDense) {
    transpose(Pi, PiT);

    build(pxu, np, ns + nu, allowDense, {{&Px, 0}, {&Pu, ns}});
    build(pi, np, np, allowDense, {{&Pi, 0}});
    build(bxui, ns, ns + nu + np, allowDense, {{&Bx, 0}, {&Bu, ns}, {&Bi, ns + nu}});
    build(yxui, ny, ns + nu + np, allowDense, {{&Yx, 0}, {&Yu, ns}, {&Yi, ns + nu}});
}

}  // namespace dk
