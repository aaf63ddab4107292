// Products of dense operators with a vector, the bulk of a circuit sample's
// arithmetic. A dense operator is stored by columns with its rows padded to a
// multiple of four (column c at c * denseStride(rows), padding rows zero), so
// that every column is a run of whole four-row vectors. Each result row is
// summed from zero in column order; in an operator of DENSE_SPLIT_ROWS rows
// or fewer, whose rows are too few to keep the adder busy, the even and the
// odd columns are summed apart, each from zero in column order, and the odd
// sum added to the even at the end. Where the processor has AVX2 and fused
// multiply-add, every term is one fused multiply-add (acc = fma(m, s, acc));
// elsewhere the portable body rounds the product, then the sum. Either body
// equals its plain loop bit for bit; the two differ by rounding only.
#pragma once

namespace dk {

// Operators of this many rows or fewer sum their even and odd columns apart.
inline constexpr int DENSE_SPLIT_ROWS = 16;

// Rows of a dense operator's storage: rows rounded up to a multiple of four.
inline int denseStride(int rows) { return (rows + 3) & ~3; }

// dst[r] = sum over c of full[c * denseStride(rows) + r] * src[c], for the
// rows real rows. Runs the fused body where the processor has AVX2 and FMA.
void denseApply(const double* full, int rows, int cols, const double* src, double* dst);

// The two bodies, for tests: the portable one, and the fused AVX2 one (only
// where denseHasFma() is true).
void denseApplyPortable(const double* full, int rows, int cols, const double* src, double* dst);
void denseApplyFma(const double* full, int rows, int cols, const double* src, double* dst);
bool denseHasFma();

// The product over the columns 0 .. lead - 1 and lead + more[q], q < nmore
// (ascending), the others passed over: for an operator of more than
// DENSE_SPLIT_ROWS rows whose src entries are zero in the columns left out,
// bit for bit denseApply's result (a zero term leaves a sum from zero as it
// is), with less work while many are. (A short operator sums the listed
// columns with its even ones.)
void denseApplySome(const double* full, int rows, int lead, const int* more, int nmore,
                    const double* src, double* dst);
void denseApplySomePortable(const double* full, int rows, int lead, const int* more, int nmore,
                            const double* src, double* dst);
void denseApplySomeFma(const double* full, int rows, int lead, const int* more, int nmore,
                       const double* src, double* dst);

}  // namespace dk
