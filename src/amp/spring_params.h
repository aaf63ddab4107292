// The spring tank's design record. It sits inside the amplifier's component
// record as 24 eight-byte slots, so its layout is fixed: two int32 members
// (the spring count and the number of stretched sections) each take a slot.
#pragma once

#include <cstddef>
#include <cstdint>

namespace springrev {

struct Params {
    int32_t springs = 2;                      // below 2: one spring, 2: two, above 2: three
    double delay[3] = {0.033, 0.037, 0.041};  // round-trip delay of each spring (s)
    double t60 = 2.75;                        // decay time of the low-chirp loop (s)
    double fc = 4200;                         // transition frequency (Hz)
    int32_t stages = 100;                     // stretched all-pass sections in the low chain
    double apCoef = 0.6;                      // their coefficient
    double lpHz = 6000;                       // low-pass corner inside the low loop
    double hpLoopHz = 40;                     // high-pass corner inside the low loop
    double hpInHz = 120;                      // high-pass corner on the drive current
    double highMix = 0.25;                    // weight of the high chirp in the output
    double t60High = 1.2;                     // decay time of the high-chirp loop (s)
    double stagesHigh = 8;                    // plain all-pass sections in the high chain
    double apCoefHigh = -0.35;                // their coefficient
    double gain = 16;                         // output gain before normalisation
    double drive = 0.08;                      // soft-limit level of the drive current (A)
    double xSat = 0.019;                      // displacement scale of the saturation terms
    double modDepth = 0.03;                   // relative delay shortening at full envelope
    double dampDepth = 0.1;                   // relative loop-gain reduction at full envelope
    double clip = 0.038;                      // clip level inside the low loop
    double attack = 0.001;                    // envelope attack time (s)
    double release = 0.02;                    // envelope release time (s)
    double emf = 2.0;                         // back-EMF gain
};

static_assert(sizeof(Params) == 24 * 8);
static_assert(offsetof(Params, delay) == 1 * 8);
static_assert(offsetof(Params, stages) == 6 * 8);
static_assert(offsetof(Params, emf) == 23 * 8);

}  // namespace springrev
