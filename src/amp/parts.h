// Component values and model constants of the amplifier: 140 eight-byte
// slots in a fixed order, with the spring tank's design record embedded.
// Member initialisers give the default component set, DEFAULT_PARTS.
#pragma once

#include <cstddef>

#include "amp/spring_params.h"

namespace z60 {

struct Parts {
    // Input jacks and input stage.
    double rInst = 1e3;        // series resistance of the instrument source at "in"
    double rJack = 15e3;       // High jack: in-n0; Low jack: n0-ground
    double rJackLow = 47e3;    // Low jack: in-n0
    double rIn = 1e3;          // n0-n0b
    double cIn = 47e-9;        // n0b-n1
    double cInShunt = 47e-12;  // n1-ground
    double rInBias = 1e6;      // n1-ground
    double rFb1 = 10e3;        // input op-amp feedback a1-i1n
    double rGnd1 = 1e3;        // i1n-i1g
    double cGnd1 = 10e-6;      // i1g-ground
    double cIn1 = 220e-12;     // n1-i1n
    // Tone networks and second stages (both channels).
    double cTreble = 2.7e-9;   // a1-Tx
    double rSlope = 10e3;      // a1-Nx
    double cBass = 1e-6;       // Nx-Tbx
    double cMid = 500e-9;      // Nx-Mbx
    double potTreble = 25e3;   // treble pot Tx-twx-Tbx
    double potBass = 25e3;     // bass rheostat Tbx-Mbx
    double potMid = 1e3;       // middle rheostat Mbx-ground
    double cFat = 5.6e-9;      // a1-Px
    double rFat = 330e3;       // Px-ground
    double cIn2 = 1e-6;        // twx-i2px
    double rBias2 = 100e3;     // i2px-ground
    double cShunt2 = 560e-12;  // i2px-ground
    double cDiff2 = 100e-12;   // i2px-i2nx
    double rFb2 = 3.3e3;       // a2x-i2nx
    double rGnd2 = 1e3;        // i2nx-ground
    // Volume/gain pots and third stages.
    double cVol = 4.7e-6;      // a2a-a2c; gc0-Vb
    double rVol = 220;         // a2c-V; a2b-gc0
    double potVol = 25e3;      // volume pot V-vw-ground; gain pot Vb-gw-ground
    double cBright = 5.6e-9;   // V-Bc; Vb-Bcb
    double rBright = 1e6;      // Bc-ground; Bcb-ground
    double cIn3 = 1e-6;        // vw-vc; gc-i3pb
    double rIn3 = 220;         // vc-i3p; gw-gc
    double rBias3 = 100e3;     // i3p-ground; i3pb-ground
    double cDiff3 = 100e-12;   // i3p-i3n; i3pb-i3nb
    double rFb3A = 5.6e3;      // a3-i3n
    double rFb3B = 4.7e3;      // a3b-i3nb
    double rGnd3 = 1e3;        // i3n-ground; i3nb-ground
    double cOutA = 4.7e-6;     // a3-A0
    double rOutA = 100e3;      // A0-ground
    // Channel B's clipper and FET stage.
    double cClip = 100e-9;     // a3b-x1
    double rClip = 10e3;       // x1-X
    double cGate = 330e-12;    // X-ground
    double rGate = 100e3;      // X-ground
    double rMute = 500;        // X-ground while channel A is selected
    double rVdd = 560;         // series resistance of the supply source at "vdd"
    double cVdd = 220e-6;      // vdd-ground
    double rDrain = 5.6e3;     // vdd-D
    double rFetS = 1e3;        // S-ground
    double cFetS = 47e-6;      // S-ground
    double cDrain = 1e-6;      // D-Mt
    double potMaster = 25e3;   // master pot Mt-mw-ground
    // Mix node and reverb send.
    double rMix = 100e3;       // A1-ground
    double rSend = 2.2e3;      // A1-rv
    double cSend = 1e-6;       // rv-rv2
    double rSendBias = 100e3;  // rv2-ground
    double cSendShunt = 68e-12;  // rv2-ground
    // Reverb driver, tank coils and recovery.
    double cDiffR = 100e-12;   // rv2-i3nr
    double rFbR = 100e3;       // ar-i3nr
    double rGndR = 2.2e3;      // rgc-ground
    double cGndR = 2.2e-9;     // i3nr-rgc
    double cDrive = 10e-6;     // ar-rdc
    double rDrive = 56;        // rdc-Dt
    double cDriveShunt = 100e-12;  // Dt-ground
    double rCoilIn = 28;       // Dt-Lt, resistance of the drive coil
    double lCoilIn = 0.024;    // inductance of the drive coil (H)
    double rCoilOut = 200;     // series resistance of the tank-return source at "Po"
    double lCoilOut = 0.357;   // inductance of the pickup coil (H)
    double cPick = 1e-9;       // Pt-ground
    double rPick = 100e3;      // Pt-ground
    double cDiff7 = 220e-12;   // Pt-i7n
    double rFb7 = 100e3;       // a7-i7n
    double rGnd7 = 1e3;        // i7n-g7
    double cGnd7 = 1e-6;       // g7-ground
    double cRet = 4.7e-6;      // a7-rvt
    double potReverb = 25e3;   // reverb pot rvt-rvw-ground
    double rRet = 2.2e3;       // rvw-RFS
    double rRetMix = 47e3;     // RFS-O
    // Parametric EQ.
    double rEq = 10e3;         // the seven 10 kOhm resistors of the EQ
    double potLevel = 50e3;    // level pot j1-lw-j2
    double rLevel = 680;       // lw-vq
    double potQ = 50e3;        // Q pot qt-qw-qb
    double rQTop = 4.7e3;      // bp-qt
    double rQBot = 6.8e3;      // qb-ground
    double rFreqMin = 1e3;     // fixed part of each frequency resistor
    double potFreq = 50e3;     // largest variable part of each frequency resistor
    double cInt1 = 33e-9;      // bp-b1
    double cInt2 = 30e-9;      // lp-b2
    // Output network.
    double cMixEq = 1e-6;      // v2-oc
    double rMixEq = 10e3;      // oc-O
    double rO = 100e3;         // O-ground
    double rPi = 2.2e3;        // O-pi
    double cPi = 4.7e-9;       // pi-ground
    double rPiG = 10e3;        // pi-ground
    double cOut = 1e-6;        // pi-g
    double rOut = 100e3;       // g-ground
    // Op-amp macro model.
    double opGain = 10000;     // open-loop voltage gain
    double opRout = 100;       // output resistance (ohm)
    double swingPre = 13.5;    // clamp level of the preamp, EQ and recovery op-amps (V)
    double swingIn = 11;       // clamp level of the input op-amp (V)
    double swingDrv = 17;      // clamp level of the reverb driver op-amp (V)
    // Spring tank design record.
    springrev::Params tank;
    // Semiconductors and supply.
    double diodeIs = 2.5e-9;   // diode saturation current (A)
    double diodeVt = 0.045;    // diode emission voltage (V)
    double jfetIdss = 0.004;   // 2SK30A drain current at vgs = 0 (A)
    double jfetVp = -2;        // 2SK30A pinch-off voltage (V)
    double jfetLambda = 0.02;  // 2SK30A channel-length modulation (1/V)
    double vSupply = 15;       // supply voltage of the FET stage (input 1)
    // Power amp and speaker load.
    double paRf = 1.8e6;       // feedback resistor
    double paRg = 100e3;       // feedback resistor to ground
    double paRs = 10e3;        // resistor of the series R-C leg to ground
    double paCs = 1e-6;        // capacitor of that leg
    double paGain = 105;       // midband voltage gain
    double paKnee = 26;        // output level where soft clipping starts (V)
    double paMax = 31;         // clipping ceiling (V)
    double cSpk = 2200e-6;     // output capacitor into the speaker load
    double rSpk = 4;           // speaker load (ohm)
};

static_assert(sizeof(Parts) == 140 * 8);
static_assert(offsetof(Parts, rInst) == 0 * 8);
static_assert(offsetof(Parts, potMaster) == 51 * 8);
static_assert(offsetof(Parts, rMix) == 52 * 8);
static_assert(offsetof(Parts, rRetMix) == 77 * 8);
static_assert(offsetof(Parts, rEq) == 78 * 8);
static_assert(offsetof(Parts, cMixEq) == 88 * 8);
static_assert(offsetof(Parts, opGain) == 96 * 8);
static_assert(offsetof(Parts, swingDrv) == 100 * 8);
static_assert(offsetof(Parts, tank) == 101 * 8);
static_assert(offsetof(Parts, diodeIs) == 125 * 8);
static_assert(offsetof(Parts, vSupply) == 130 * 8);
static_assert(offsetof(Parts, rSpk) == 139 * 8);

// The default component set.
inline constexpr Parts DEFAULT_PARTS{};

}  // namespace z60
