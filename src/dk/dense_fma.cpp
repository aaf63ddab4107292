// The AVX2 bodies of the dense products with fused multiply-adds: this file
// alone is compiled for AVX2 and FMA with contraction on (CMakeLists.txt), so
// that every multiply and add of a sum below becomes one fused operation
// (one rounding per term); dense.cpp calls these only where the processor
// has both.
#include "dk/dense_body.h"

namespace dk {

// Eight four-row accumulators, the column value and the loads.
void denseApplyFma(const double* full, int rows, int cols, const double* src, double* dst) {
    applyBlocks<V4, 8>(full, rows, cols, src, dst);
}

// Six pairs of accumulators, the two column values and the load.
void denseApply2Fma(const double* full, int rows, int cols, const double* srcA,
                    const double* srcB, double* dstA, double* dstB) {
    applyBlocks2<V4, 6>(full, rows, cols, srcA, srcB, dstA, dstB);
}

}  // namespace dk
