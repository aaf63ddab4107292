#include "dk/dense.h"

// The portable bodies: each sum below must be a rounded multiply, then a
// rounded add, so contraction into fused multiply-adds is switched off for
// this file (CMakeLists.txt). The fused bodies are in dense_fma.cpp.
#include "dk/dense_body.h"

namespace dk {

namespace {

// A rounded product, then a rounded sum.
struct Plain {
    static V2 madd(V2 acc, V2 m, V2 s) {
        const V2 p = m * s;
        return acc + p;
    }
};

bool detectFma() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

const bool HAVE_FMA = detectFma();

}  // namespace

// SSE2: eight two-row accumulators of its sixteen registers.
void denseApplyPortable(const double* full, int rows, int cols, const double* src, double* dst) {
    applyBlocks<V2, 8, Plain>(full, rows, cols, src, dst);
}

void denseApplySomePortable(const double* full, int rows, int lead, const int* more, int nmore,
                            const double* src, double* dst) {
    applyBlocks<V2, 8, Plain>(full, rows, lead, src, dst, more, nmore);
}

bool denseHasFma() { return HAVE_FMA; }

void denseApply(const double* full, int rows, int cols, const double* src, double* dst) {
    if (HAVE_FMA)
        denseApplyFma(full, rows, cols, src, dst);
    else
        denseApplyPortable(full, rows, cols, src, dst);
}

void denseApplySome(const double* full, int rows, int lead, const int* more, int nmore,
                    const double* src, double* dst) {
    if (HAVE_FMA)
        denseApplySomeFma(full, rows, lead, more, nmore, src, dst);
    else
        denseApplySomePortable(full, rows, lead, more, nmore, src, dst);
}

}  // namespace dk
