// The amplifier's nonlinear devices: op-amp output clamps, antiparallel diode
// pairs and the 2SK30A JFET, their parameter records and the one device
// function the circuit engine calls for all of them.
#pragma once

#include "dk/net.h"

namespace gk {

// Output clamp of an op-amp: the output is held to about +-level volts.
struct Clamp {
    double level = 13.5;  // clamp voltage (V)
};

}  // namespace gk

namespace z60 {

// Antiparallel diode pair.
struct Diode {
    double is = 2.5e-9;  // saturation current (A)
    double vt = 0.045;   // emission voltage: ideality factor x thermal voltage (V)
};

// n-channel JFET (2SK30A), square-law model.
struct Jfet {
    double idss = 0.004;   // drain current at vgs = 0 in saturation (A)
    double vp = -2;        // pinch-off voltage (V), negative
    double lambda = 0.02;  // channel-length modulation (1/V)
};

// Device kinds as stored in dk::Dev::kind; the kind also names the record
// that the device's parameter pointer belongs to.
enum DevKind : int {
    DEV_CLAMP = 0,      // op-amp clamp of the preamp, EQ and recovery op-amps (clampPre)
    DEV_DIODE = 1,      // antiparallel diode pair (diode), one port
    DEV_JFET = 2,       // JFET (jfet), ports gate-source and drain-source
    DEV_CLAMP_IN = 3,   // op-amp clamp of the input op-amp (clampIn)
    DEV_CLAMP_DRV = 4,  // op-amp clamp of the reverb driver (clampDrv)
};

// Corner of the op-amp clamp: knee width (V) and on-resistance (ohm).
inline constexpr double CLAMP_KNEE = 0.002;
inline constexpr double CLAMP_RON = 1e-4;
// Where the exponentials of the diode pair and of the JFET's gate diode turn
// into their linear continuation (argument of exp).
inline constexpr double DIODE_EXP_LIMIT = 15;
inline constexpr double GATE_EXP_LIMIT = 22;
// The JFET's gate diode: saturation current (A) and emission voltage (V).
inline constexpr double GATE_IS = 1e-12;
inline constexpr double GATE_VT = 0.03;

// Device function of the amplifier (dk::DevFn): port currents i and the
// Jacobian jac (row-major, np x np) for the port voltages v of device d.
// Kinds 0, 3 and 4 are clamps, 1 a diode pair, anything else a JFET.
void devFn(const dk::Dev& d, const double* v, double* i, double* jac);
// The same over a list of devices at once (dk::DevsFn).
void devsFn(const dk::Dev* devs, const int* list, int n, const double* v, double* i,
            double* J);

}  // namespace z60
