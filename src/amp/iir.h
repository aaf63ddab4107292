// One digital filter section of order 0 to 4 in transposed direct form II.
// The power stage, the output capacitor and every speaker section use it.
#pragma once

#include <cstdint>

namespace z60 {

// Filter section: H(z) = (b0 + b1 z^-1 + ... + bn z^-n) / (1 + a1 z^-1 + ... + an z^-n).
// Coefficients above the order are 0; a[0] is 1 and never read. Order 0 passes
// the signal through unchanged (as does any order outside 0..4).
struct Iir {
    int32_t n = 0;
    double b[5] = {};
    double a[5] = {};
    double z[5] = {};  // state; only z[0] .. z[n-1] are used

    // One sample at a fixed order N (1..4), for callers that know it:
    //   y = b0 x + z0
    //   z_i = b_(i+1) x + z_(i+1) - a_(i+1) y   (i = 0 .. N-2)
    //   z_(N-1) = b_N x - a_N y
    template <int N>
    double stepOrder(double x) {
        static_assert(N >= 1 && N <= 4, "order 1 to 4");
        const double y = b[0] * x + z[0];
        for (int i = 0; i < N - 1; ++i) z[i] = b[i + 1] * x + z[i + 1] - a[i + 1] * y;
        z[N - 1] = b[N] * x - a[N] * y;
        return y;
    }

    // One sample at the section's own order.
    double step(double x) {
        switch (n) {
            case 1: return stepOrder<1>(x);
            case 2: return stepOrder<2>(x);
            case 3: return stepOrder<3>(x);
            case 4: return stepOrder<4>(x);
            default: return x;
        }
    }

    // Clears the state; coefficients stay.
    void clear() {
        for (double& s : z) s = 0.0;
    }
};

}  // namespace z60
