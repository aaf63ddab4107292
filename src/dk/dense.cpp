#include "dk/dense.h"

#include <cstring>

// Each sum below must be a rounded multiply, then a rounded add: contraction
// into fused multiply-adds is switched off for this file (CMakeLists.txt).

namespace dk {

namespace {

// Four doubles; loaded from and stored to memory by memcpy, so any
// double-aligned address does.
typedef double V4 __attribute__((vector_size(32)));

// Rows r0 .. r0 + 4 * NV - 1 (the last vector's maybe partly padding): NV
// four-row accumulators stay in registers while the columns stream past.
template <int NV>
inline __attribute__((always_inline)) void rowBlock(const double* full, int stride, int rows,
                                                    int cols, const double* src, double* dst,
                                                    int r0) {
    V4 acc[NV];
#pragma GCC unroll 8
    for (int j = 0; j < NV; ++j) acc[j] = V4{0.0, 0.0, 0.0, 0.0};
    const double* m = full + r0;
    for (int c = 0; c < cols; ++c, m += stride) {
        const double s = src[c];
        const V4 sv = {s, s, s, s};
#pragma GCC unroll 8
        for (int j = 0; j < NV; ++j) {
            V4 e;
            std::memcpy(&e, m + 4 * j, sizeof e);
            const V4 p = e * sv;
            acc[j] = acc[j] + p;
        }
    }
    // Whole vectors straight out; of the last one only the rows that exist.
#pragma GCC unroll 8
    for (int j = 0; j < NV; ++j) {
        const int r = r0 + 4 * j;
        if (r + 4 <= rows) {
            std::memcpy(dst + r, &acc[j], sizeof acc[j]);
        } else {
            for (int k = 0; r + k < rows; ++k) dst[r + k] = acc[j][k];
        }
    }
}

// The block of the last `left` vectors (fewer than NV + 1).
template <int NV>
inline __attribute__((always_inline)) void lastBlock(int left, const double* full, int stride,
                                                     int rows, int cols, const double* src,
                                                     double* dst, int r0) {
    if constexpr (NV > 0) {
        if (left == NV)
            rowBlock<NV>(full, stride, rows, cols, src, dst, r0);
        else
            lastBlock<NV - 1>(left, full, stride, rows, cols, src, dst, r0);
    }
}

// Blocks of MAXV vectors, then one block of the vectors left.
template <int MAXV>
inline __attribute__((always_inline)) void applyBlocks(const double* full, int rows, int cols,
                                                       const double* src, double* dst) {
    const int stride = denseStride(rows);
    int r = 0;
    for (; r + 4 * MAXV <= stride; r += 4 * MAXV)
        rowBlock<MAXV>(full, stride, rows, cols, src, dst, r);
    lastBlock<MAXV - 1>((stride - r) / 4, full, stride, rows, cols, src, dst, r);
}

bool detectAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

const bool HAVE_AVX2 = detectAvx2();

}  // namespace

// SSE2 holds a four-double vector in two of its sixteen registers: four
// accumulators at a time.
void denseApplyPortable(const double* full, int rows, int cols, const double* src, double* dst) {
    applyBlocks<4>(full, rows, cols, src, dst);
}

// Sixteen registers of four doubles: eight accumulators, the column value, loads.
__attribute__((target("avx2"))) void denseApplyAvx2(const double* full, int rows, int cols,
                                                     const double* src, double* dst) {
    applyBlocks<8>(full, rows, cols, src, dst);
}

bool denseHasAvx2() { return HAVE_AVX2; }

void denseApply(const double* full, int rows, int cols, const double* src, double* dst) {
    if (HAVE_AVX2)
        denseApplyAvx2(full, rows, cols, src, dst);
    else
        denseApplyPortable(full, rows, cols, src, dst);
}

}  // namespace dk
