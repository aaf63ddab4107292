// Dense LU factorisation with partial pivoting, and the matching solve, for
// small square systems. Sizes 1 to 32 run bodies with their loop bounds fixed
// at build time; larger sizes run the general body. All compute the same thing.
#pragma once

namespace dk {

// Factorises the n x n row-major matrix a in place (unit-lower multipliers
// below the diagonal, U on and above it); piv[k] is the row exchanged with row
// k at step k. False when a pivot's magnitude is below 1e-300 (a is then
// partly factorised and must not be used). n <= 0 succeeds and does nothing.
bool luAny(int n, double* a, int* piv);

// Solves with factors from a successful luAny; b (n values) becomes the solution.
void lusAny(int n, const double* a, const int* piv, double* b);

// The general bodies, whatever the size (for tests and sizes above 32).
bool luGeneral(int n, double* a, int* piv);
void lusGeneral(int n, const double* a, const int* piv, double* b);

}  // namespace dk
