// The AVX2 bodies of the dense products with fused multiply-adds (one
// rounding per term): this file alone is compiled for AVX2 and FMA
// (CMakeLists.txt); dense.cpp calls these only where the processor has both.
#include <immintrin.h>

#include "dk/dense_body.h"

namespace dk {

namespace {

struct Fused {
    static V4 madd(V4 acc, V4 m, V4 s) {
        return reinterpret_cast<V4>(_mm256_fmadd_pd(reinterpret_cast<__m256d>(m),
                                                     reinterpret_cast<__m256d>(s),
                                                     reinterpret_cast<__m256d>(acc)));
    }
};

}  // namespace

// Up to fifteen four-row accumulators and the column value: all sixteen
// registers (the loads are operands of the fused multiply-adds). An entry of
// its own rather than denseApplySome with no listed columns: with their count
// a constant, GCC makes blocks without the list's loop, which run faster.
void denseApplyFma(const double* full, int rows, int cols, const double* src, double* dst) {
    applyBlocks<V4, 15, Fused>(full, rows, cols, src, dst);
}

void denseApplySomeFma(const double* full, int rows, int lead, const int* more, int nmore,
                       const double* src, double* dst) {
    applyBlocks<V4, 15, Fused>(full, rows, lead, src, dst, more, nmore);
}

}  // namespace dk
