// Bilinear transform of an analog rational transfer function.
#pragma once

namespace aor {

// Highest order the transform handles (that of a filter section).
inline constexpr int kBilinearMaxOrder = 4;

// Digital coefficients of the analog H(s) = (an0 + an1 s + ... ) / (ad0 + ad1 s + ...)
// with s = K (1 - z^-1) / (1 + z^-1), K = 2 r, no prewarping. Inputs and outputs
// hold order + 1 coefficients, ascending in powers of s and of z^-1; the result is
// divided by its a0, so a[0] = 1. For order 1:
//   b0 = (n0 + n1 K) / (d0 + d1 K), b1 = (n0 - n1 K) / (d0 + d1 K),
//   a1 = (d0 - d1 K) / (d0 + d1 K).
// An order outside 0 .. kBilinearMaxOrder writes nothing.
void bilinear(const double* an, const double* ad, int order, double r, double* b, double* a);

}  // namespace aor
