// The bodies of the dense products, shared by the translation units that
// compile them for different instruction sets: dense.cpp (the portable body,
// every product rounded before its add) and dense_fma.cpp (AVX2 with fused
// multiply-adds). Each term is added by Op::madd(acc, m, s), which the
// including file supplies. Internal to those two files.
#pragma once

#include <cstring>

#include "dk/dense.h"

namespace dk {

namespace {

// Two or four doubles; loaded from and stored to memory by memcpy, so any
// double-aligned address does.
typedef double V2 __attribute__((vector_size(16)));
typedef double V4 __attribute__((vector_size(32)));

// s in every lane, exactly (a sign of zero included).
template <typename V>
inline __attribute__((always_inline)) V splat(double s) {
    if constexpr (sizeof(V) == 4 * sizeof(double))
        return V{s, s, s, s};
    else
        return V{s, s};
}

// One accumulator out to rows r .. r + W - 1: the whole vector where all of
// them exist, else only the rows that do.
template <typename V>
inline __attribute__((always_inline)) void storeRows(const V& acc, double* dst, int r, int rows) {
    constexpr int W = sizeof(V) / sizeof(double);
    if (r + W <= rows) {
        std::memcpy(dst + r, &acc, sizeof acc);
    } else {
        for (int k = 0; r + k < rows; ++k) dst[r + k] = acc[k];
    }
}

// Rows r0 .. r0 + W * NV - 1 (W lanes of V; the last rows maybe padding): NV
// accumulators stay in registers while the columns stream past. With Split
// (a short operator) each row's even and odd columns go to two sets of
// accumulators, two chains of dependent adds instead of one, added at the end.
// Each block size is a function of its own: inlined together into one body,
// GCC kept the accumulators of most sizes on the stack (a third slower).
// The columns are 0 .. cols - 1, then cols + more[q], q < nmore.
template <typename V, int NV, typename Op, bool Split>
__attribute__((noinline)) void rowBlock(const double* full, int stride, int rows, int cols,
                                        const int* more, int nmore, const double* src,
                                        double* dst, int r0) {
    constexpr int W = sizeof(V) / sizeof(double);
    constexpr int SETS = Split ? 2 : 1;
    V acc[SETS][NV];
    for (auto& set : acc)
#pragma GCC unroll 16
        for (V& a : set) a = V{};  // +0 in every lane
    const double* m = full + r0;
    // One column's terms into every accumulator of a set.
    auto column = [&](V* set, const double* mc, double s) __attribute__((always_inline)) {
        const V sv = splat<V>(s);
#pragma GCC unroll 16
        for (int j = 0; j < NV; ++j) {
            V e;
            std::memcpy(&e, mc + W * j, sizeof e);
            set[j] = Op::madd(set[j], e, sv);
        }
    };
    // Two columns a turn (the loop's own work halved), in column order.
    int c = 0;
    const double* m1 = m + stride;
    for (; c + 1 < cols; c += 2, m += 2 * stride, m1 += 2 * stride) {
        column(acc[0], m, src[c]);
        column(acc[SETS - 1], m1, src[c + 1]);
    }
    if (c < cols) column(acc[0], m, src[c]);
    for (int q = 0; q < nmore; ++q) {
        const int mc = cols + more[q];
        column(acc[0], full + r0 + static_cast<size_t>(mc) * stride, src[mc]);
    }
    // Whole vectors straight out; of the last one only the rows that exist.
#pragma GCC unroll 16
    for (int j = 0; j < NV; ++j)
        storeRows(Split ? V(acc[0][j] + acc[SETS - 1][j]) : acc[0][j], dst, r0 + W * j, rows);
}

// The block of the last `left` vectors (from NV up to MAXV; none when left is
// 0), the counts tried from the smallest.
template <typename V, int NV, int MAXV, typename Op, bool Split>
inline __attribute__((always_inline)) void lastBlock(int left, const double* full, int stride,
                                                     int rows, int cols, const int* more,
                                                     int nmore, const double* src, double* dst,
                                                     int r0) {
    if (left == NV)
        rowBlock<V, NV, Op, Split>(full, stride, rows, cols, more, nmore, src, dst, r0);
    else if constexpr (NV < MAXV)
        lastBlock<V, NV + 1, MAXV, Op, Split>(left, full, stride, rows, cols, more, nmore, src,
                                              dst, r0);
}

// Blocks of MAXV vectors, then one block of the vectors left; a short
// operator in blocks of half as many (two accumulators a vector).
template <typename V, int MAXV, typename Op, bool Split>
inline __attribute__((always_inline)) void blocks(const double* full, int rows, int cols,
                                                  const int* more, int nmore, const double* src,
                                                  double* dst) {
    constexpr int W = sizeof(V) / sizeof(double);
    constexpr int MAXB = Split ? MAXV / 2 : MAXV;
    const int stride = denseStride(rows);
    int r = 0;
    for (; r + W * MAXB <= stride; r += W * MAXB)
        rowBlock<V, MAXB, Op, Split>(full, stride, rows, cols, more, nmore, src, dst, r);
    if (r < stride)
        lastBlock<V, 1, MAXB - 1, Op, Split>((stride - r) / W, full, stride, rows, cols, more,
                                             nmore, src, dst, r);
}

// Columns 0 .. cols - 1, then cols + more[q], q < nmore (none by default).
template <typename V, int MAXV, typename Op>
inline __attribute__((always_inline)) void applyBlocks(const double* full, int rows, int cols,
                                                       const double* src, double* dst,
                                                       const int* more = nullptr, int nmore = 0) {
    if (rows <= DENSE_SPLIT_ROWS)
        blocks<V, MAXV, Op, true>(full, rows, cols, more, nmore, src, dst);
    else
        blocks<V, MAXV, Op, false>(full, rows, cols, more, nmore, src, dst);
}

}  // namespace

}  // namespace dk
