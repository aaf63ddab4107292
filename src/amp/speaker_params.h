// Description of the 2 x 12" open-back cabinet: its drivers, the output
// capacitor feeding them, the tone shape and the open back.
#pragma once

#include <array>
#include <cstdint>

namespace g12t {

// One peaking section of the tone shape.
struct Peak {
    double f = 0.0;       // centre frequency, Hz
    double q = 1.0;       // quality
    double gainDb = 0.0;  // gain at the centre, dB
};

// Speaker description; the defaults are the cabinet the amplifier uses.
struct Params {
    double re = 6.8;          // voice-coil resistance of one driver, ohms
    double fs = 85.0;         // free-air resonance, Hz
    double qms = 10.6;        // mechanical Q
    double qes = 0.63;        // electrical Q
    int32_t n = 2;            // number of drivers, in parallel
    double cSeries = 0.0022;  // capacitor in series with the drivers, F
    double rLoad = 4.0;       // resistive load of the level-matching reference path, ohms
    double dRear = 0.6;       // extra path length of the rear wave, m
    double fRear = 170.0;     // low-pass corner of the rear wave, Hz
    double c = 343.0;         // speed of sound, m/s
    double gainDb = -0.102669;  // overall gain, dB
    double fLp1 = 2124.77, qLp1 = 0.852794;  // first second-order low-pass
    double fLp2 = 7260.48, qLp2 = 3.42733;   // second second-order low-pass
    std::array<Peak, 10> peak = {{
        {30.0, 1.24591, 2.41124},
        {380.241, 3.02511, -2.35275},
        {723.805, 0.3, 1.80535},
        {1298.77, 4.64602, -5.08763},
        {2177.18, 6.85603, 4.72527},
        {2414.73, 6.27768, 5.998},
        {3161.51, 3.06041, 9.78171},
        {4885.35, 3.16679, 10.7734},
        {6641.8, 3.11875, -15.0},
        {12322.7, 5.29294, 15.0},
    }};
};

}  // namespace g12t
