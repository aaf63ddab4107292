// Dense LU factorisation with partial pivoting, and the matching solve, for
// small square systems. Sizes 1 to 32 run bodies with their loop bounds fixed
// at build time; larger sizes run the general body. All compute the same thing.
#pragma once

#include <cmath>
#include <utility>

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

// Factorises the N x N row-major matrix a in place and solves a x = b in one
// pass, b (N values) becoming x: the same operations, in the same order for
// each value, as luAny then lusAny (row exchanges and eliminations applied to
// b as the factorisation makes them). False, as luAny, on a pivot below 1e-300
// (a and b are then partly processed and must not be used). Always inlined
// into the Newton step that builds a and b, which then stay in registers.
template <int N>
[[gnu::always_inline]] inline bool luSolveFixed(double* a, double* b) {
    double inv[N];  // the pivots' reciprocals, for the back substitution too
    for (int k = 0; k < N; ++k) {
        int p = k;
        double best = std::fabs(a[k * N + k]);
        for (int r = k + 1; r < N; ++r) {
            const double m = std::fabs(a[r * N + k]);
            if (m > best) {
                best = m;
                p = r;
            }
        }
        if (best < 1e-300) return false;
        if (p != k) {
            for (int c = 0; c < N; ++c) std::swap(a[k * N + c], a[p * N + c]);
            std::swap(b[k], b[p]);
        }
        const double q = 1.0 / a[k * N + k];
        inv[k] = q;
        if (k == N - 1) break;
        const double bk = b[k];
        for (int i = k + 1; i < N; ++i) {
            const double l = a[i * N + k] * q;
            a[i * N + k] = l;
            b[i] -= l * bk;  // every row, as the solve does, zero multipliers too
            if (l != 0 || std::isnan(l)) {
                double* ri = a + i * N;
                const double* rk = a + k * N;
                for (int j = k + 1; j < N; ++j) ri[j] -= l * rk[j];
            }
        }
    }
    for (int i = N - 1; i >= 0; --i) {
        double s = b[i];
        for (int j = i + 1; j < N; ++j) s -= a[i * N + j] * b[j];
        b[i] = s * inv[i];
    }
    return true;
}

}  // namespace dk
