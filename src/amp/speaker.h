// Digital model of the 2 x 12" open-back cabinet: drivers, tone shape and
// the rear wave, run per sample at the circuit rate.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "amp/iir.h"
#include "amp/speaker_params.h"

namespace g12t {

// The cabinet as digital sections plus the rear wave's delay line.
struct Speaker {
    z60::Iir driver;                // drivers behind the series capacitor (order 3)
    z60::Iir lp1, lp2;              // the two low-passes (order 2)
    std::array<z60::Iir, 10> peaks;  // peaking sections, in Params::peak order (order 2)
    z60::Iir rear;                  // rear-wave low-pass (order 1)
    double gain = 0.0;              // output gain (level matching)
    std::vector<double> rearLine;   // rear-wave delay line, rearDelay + 2 entries
    int32_t rearPos = 0;            // write position in rearLine
    int32_t rearDelay = 0;          // whole samples of rear-wave delay
    double rearFrac = 0.0;          // fractional sample of rear-wave delay

    // Designs every section, the gain and the rear delay for rate r (Hz) and
    // clears all state. The only place the delay line is sized.
    void design(double r, const Params& p);

    // Clears every section state and the delay line; the design stays.
    void clear();

    // One sample: the speaker-terminal drive u in, the cabinet's sound out.
    //   v = gain * peaks(lp2(lp1(driver(u))))
    //   rearLine[w] = rear(v), w = rearPos; then rearPos advances, wrapping
    //   e1 = rearLine[w - D], e2 = rearLine[w - D - 1] (wrapped), D = rearDelay
    //   out = v - (e1 + rearFrac (e2 - e1))
    // A speaker that was never designed returns 0.
    double step(double u) {
        double v = driver.stepOrder<3>(u);
        v = lp1.stepOrder<2>(v);
        v = lp2.stepOrder<2>(v);
        for (z60::Iir& pk : peaks) v = pk.stepOrder<2>(v);
        v *= gain;
        const double h = rear.stepOrder<1>(v);

        const int32_t len = static_cast<int32_t>(rearLine.size());
        const int32_t w = rearPos;
        if (rearDelay < 0 || len < rearDelay + 2 || w < 0 || w >= len) return v;
        double* line = rearLine.data();
        line[w] = h;
        int32_t i1 = w - rearDelay;
        if (i1 < 0) i1 += len;
        int32_t i2 = i1 - 1;
        if (i2 < 0) i2 += len;
        rearPos = w + 1 == len ? 0 : w + 1;
        const double e1 = line[i1];
        const double e2 = line[i2];
        return v - (e1 + rearFrac * (e2 - e1));
    }
};

}  // namespace g12t
