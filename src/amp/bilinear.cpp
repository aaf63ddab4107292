#include "amp/bilinear.h"

namespace aor {

void bilinear(const double* an, const double* ad, int order, double r, double* b, double* a) {
    if (order < 0 || order > kBilinearMaxOrder) return;
    const int n = order;
    const double k = 2.0 * r;
    double bb[kBilinearMaxOrder + 1] = {};
    double aa[kBilinearMaxOrder + 1] = {};
    // Multiplying through by (1 + z^-1)^n, the s^i term becomes
    // K^i (1 - z^-1)^i (1 + z^-1)^(n - i).
    double ki = 1.0;
    for (int i = 0; i <= n; ++i) {
        double p[kBilinearMaxOrder + 1] = {1.0};
        int deg = 0;
        for (int j = 0; j < n; ++j) {  // multiply p by (1 - z^-1) or (1 + z^-1)
            const double sign = j < i ? -1.0 : 1.0;
            for (int m = deg + 1; m > 0; --m) p[m] += sign * p[m - 1];
            ++deg;
        }
        for (int m = 0; m <= n; ++m) {
            bb[m] += an[i] * ki * p[m];
            aa[m] += ad[i] * ki * p[m];
        }
        ki *= k;
    }
    const double a0 = aa[0];
    for (int m = 0; m <= n; ++m) {
        b[m] = bb[m] / a0;
        a[m] = aa[m] / a0;
    }
    a[0] = 1.0;
}

}  // namespace aor
