// Position of a stepped control: a switch or selector whose value may arrive
// anywhere between its steps (host automation, old states) stands at the
// nearest step. Texts, the circuit and the processing loop all read it here.
#pragma once

#include <cmath>

namespace z60 {

// The step 0 .. count-1 nearest to v; halves round up, anything not a number is step 0.
inline int stepOf(double v, int count) {
    if (!(v > 0) || count <= 1) return 0;  // also catches NaN
    if (v >= count - 1) return count - 1;
    return static_cast<int>(std::lround(v));
}

// Whether a two-position switch stands at its second position.
inline bool switchOn(double v) { return stepOf(v, 2) == 1; }

}  // namespace z60
