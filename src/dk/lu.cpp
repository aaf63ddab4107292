/*
 * Gaussian elimination split in two: the factorisation leaves its multipliers and row exchanges in
 * a and piv, and the solve replays both on a right-hand side before back substitution. Each half
 * is one template, instantiated for sizes 1 to 32 and once with N = 0 for a size known at run
 * time. The luAny and lusAny entries pick an instance by n, through a table up to 32.
 */
#include "dk/lu.h"

#include <cmath>
#include <utility>

namespace dk {

namespace {

// One body for every size: with N > 0 the bounds are compile-time constants.
template <int N>
bool luBody(int nrt, double* a, int* piv) {
    const int n = N > 0 ? N : nrt;
    for (int k = 0; k < n; ++k) {
        // Pivot: the largest magnitude at or below the diagonal, first of equals.
        int p = k;
        double best = std::fabs(a[k * n + k]);
        for (int r = k + 1; r < n; ++r) {
            double m = std::fabs(a[r * n + k]);
            // Comparisons with NaN are false, so a NaN on the diagonal stays the pivot and passes
            // the singularity test below: it spreads into the results instead of returning false.
            if (m > best) {
                best = m;
                p = r;
            }
        }
        if (best < 1e-300) return false;
        piv[k] = p;
        // Whole rows move, earlier multipliers included, which lets the solve apply every exchange
        // before it eliminates.
        if (p != k)
            for (int c = 0; c < n; ++c) std::swap(a[k * n + c], a[p * n + c]);
        if (k == n - 1) return true;
        const double q = 1.0 / a[k * n + k];
        for (int i = k + 1; i < n; ++i) {
            const double l = a[i * n + k] * q;
            a[i * n + k] = l;
            if (l != 0 || std::isnan(l)) {
                double* ri = a + i * n;
                const double* rk = a + k * n;
                for (int j = k + 1; j < n; ++j) ri[j] -= l * rk[j];
            }
        }
    }
    return true;
}

template <int N>
void lusBody(int nrt, const double* a, const int* piv, double* b) {
    const int n = N > 0 ? N : nrt;
    // Exchanges run in factorisation order: piv {2, 2, 2} turns b = (x, y, z) into (z, y, x), then
    // (z, x, y).
    for (int k = 0; k < n; ++k)
        if (piv[k] != k) std::swap(b[k], b[piv[k]]);
    for (int k = 0; k < n - 1; ++k)
        for (int i = k + 1; i < n; ++i) b[i] -= a[i * n + k] * b[k];
    for (int i = n - 1; i >= 0; --i) {
        double s = b[i];
        for (int j = i + 1; j < n; ++j) s -= a[i * n + j] * b[j];
        b[i] = s * (1.0 / a[i * n + i]);  // as the factorisation's reciprocal
    }
}

using LuFn = bool (*)(int, double*, int*);
using LusFn = void (*)(int, const double*, const int*, double*);

template <int... I>
constexpr auto luTable(std::integer_sequence<int, I...>) {
    struct T {
        LuFn lu[sizeof...(I)];
        LusFn lus[sizeof...(I)];
    };
    return T{{&luBody<I + 1>...}, {&lusBody<I + 1>...}};
}

constexpr int MAX_FIXED = 32;
constexpr auto TABLE = luTable(std::make_integer_sequence<int, MAX_FIXED>{});

}  // namespace

bool luGeneral(int n, double* a, int* piv) { return n <= 0 || luBody<0>(n, a, piv); }

void lusGeneral(int n, const double* a, const int* piv, double* b) {
    if (n > 0) lusBody<0>(n, a, piv, b);
}

bool luAny(int n, double* a, int* piv) {
    if (n <= 0) return true;
    return n <= MAX_FIXED ? TABLE.lu[n - 1](n, a, piv) : luBody<0>(n, a, piv);
}

void lusAny(int n, const double* a, const int* piv, double* b) {
    if (n <= 0) return;
    if (n <= MAX_FIXED)
        TABLE.lus[n - 1](n, a, piv, b);
    else
        lusBody<0>(n, a, piv, b);
}

}  // namespace dk
