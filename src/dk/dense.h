// Products of dense operators with a vector, the bulk of a circuit sample's
// arithmetic. A dense operator is stored by columns with its rows padded to a
// multiple of four (column c at c * denseStride(rows), padding rows zero), so
// that every column is a run of whole four-row vectors. Each result row is
// summed from zero in column order, one multiply then one add per term: the
// same arithmetic as the plain loop, whatever the processor, so the results
// are identical on every machine and with every body below.
#pragma once

namespace dk {

// Rows of a dense operator's storage: rows rounded up to a multiple of four.
inline int denseStride(int rows) { return (rows + 3) & ~3; }

// dst[r] = sum over c of full[c * denseStride(rows) + r] * src[c], for the
// rows real rows. Runs the AVX2 body where the processor has AVX2.
void denseApply(const double* full, int rows, int cols, const double* src, double* dst);

// The two bodies, for tests: the portable one, and the AVX2 one (only where
// denseHasAvx2() is true).
void denseApplyPortable(const double* full, int rows, int cols, const double* src, double* dst);
void denseApplyAvx2(const double* full, int rows, int cols, const double* src, double* dst);
bool denseHasAvx2();

// Two products with one matrix, reading it once: dstA = M srcA and dstB = M
// srcB, each exactly as denseApply computes it alone (for two circuits that
// share their operators).
void denseApply2(const double* full, int rows, int cols, const double* srcA, const double* srcB,
                 double* dstA, double* dstB);
void denseApply2Portable(const double* full, int rows, int cols, const double* srcA,
                         const double* srcB, double* dstA, double* dstB);
void denseApply2Avx2(const double* full, int rows, int cols, const double* srcA,
                     const double* srcB, double* dstA, double* dstB);

}  // namespace dk
