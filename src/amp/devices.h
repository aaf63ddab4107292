// The amplifier's nonlinear devices: op-amp output clamps, antiparallel diode
// pairs and the 2SK30A JFET, their parameter records and the one device
// function the circuit engine calls for all of them.
#pragma once

#include <bit>
#include <cstdint>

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

// The op-amp clamp draws practically nothing (softplus below e^-40 of the
// knee) while |v| stays CLAMP_QUIET below its level.
inline constexpr double CLAMP_QUIET = 40 * CLAMP_KNEE;

// The devices' exponential: x = k ln2 + r with |r| <= ln2/2, e^r = 1 + r +
// r^2 q(r) with q a degree-8 Chebyshev fit, and 2^k applied in two halves
// so that gradual underflow and the overflow come out right. No table and
// no branch, so it inlines and vectorises. Relative error below 3e-15 for
// results in the normal range (devices_test bounds it); constexpr, so that
// the continuations' constants come from it too; NaN gives NaN,
// +inf gives +inf, -inf and anything below -745.2 gives 0.
namespace expdetail {
// Beyond +-ARG_LIMIT the result is 0 or +inf anyway; holding x there keeps
// k's halves inside the exponent range.
inline constexpr double ARG_LIMIT = 746;
inline constexpr double LOG2E = 0x1.71547652b82fep+0;
// ln 2 as a head of 32 significant bits (k * LN2_HI is exact) and the rest.
inline constexpr double LN2_HI = 0x1.62e42fee00000p-1;
inline constexpr double LN2_LO = 0x1.a39ef35793c76p-33;
// Adding 1.5 * 2^52 rounds to an integer k, left in the low mantissa bits.
inline constexpr double ROUND = 0x1.8p52;
inline constexpr std::int64_t EXP_BIAS = 1023;
inline constexpr int MANT_BITS = 52;
// q(r) = (e^r - 1 - r) / r^2 on [-ln2/2, ln2/2], fitted to 1.2e-15.
inline constexpr double Q0 = 0x1.0000000000000p-1, Q1 = 0x1.5555555553b7dp-3,
                        Q2 = 0x1.5555555554cb8p-5, Q3 = 0x1.1111111c45d5bp-7,
                        Q4 = 0x1.6c16c1738ecf7p-10, Q5 = 0x1.a019adabfb6abp-13,
                        Q6 = 0x1.a019c9ab213aap-16, Q7 = 0x1.72c720b2e07bfp-19,
                        Q8 = 0x1.28803926c8ea8p-22;

// 2^n for -1022 <= n <= 1023, from its bits.
constexpr double pow2(std::int64_t n) {
    return std::bit_cast<double>(static_cast<std::uint64_t>(n + EXP_BIAS) << MANT_BITS);
}
}  // namespace expdetail

constexpr double expPoly(double x) {
    using namespace expdetail;
    // One symmetric hold whose value is not a constant, so that the
    // compiler keeps it a select (a loop of it vectorises); NaN passes.
    // The builtins are constexpr in GCC and Clang, std::fabs only from C++23.
    x = __builtin_fabs(x) > ARG_LIMIT ? __builtin_copysign(ARG_LIMIT, x) : x;
    const double t = x * LOG2E + ROUND;
    const double k = t - ROUND;
    const double r = (x - k * LN2_HI) - k * LN2_LO;
    // q in even and odd halves, two short chains instead of one long one.
    const double r2 = r * r;
    const double qe = Q0 + r2 * (Q2 + r2 * (Q4 + r2 * (Q6 + r2 * Q8)));
    const double qo = Q1 + r2 * (Q3 + r2 * (Q5 + r2 * Q7));
    const double er = 1 + (r + r2 * (qe + r * qo));
    // k from t's bits (a NaN gives some k, and NaN stays NaN below).
    const std::int64_t n = std::bit_cast<std::int64_t>(t) - std::bit_cast<std::int64_t>(ROUND);
    const std::int64_t n1 = n >> 1;
    return er * pow2(n1) * pow2(n - n1);
}

// Device function of the amplifier (dk::DevFn): port currents i and the
// Jacobian jac (row-major, np x np) for the port voltages v of device d.
// Kinds 0, 3 and 4 are clamps, 1 a diode pair, anything else a JFET.
void devFn(const dk::Dev& d, const double* v, double* i, double* jac);
// The same over a list of devices at once (dk::DevsFn).
void devsFn(const dk::Dev* devs, const int* list, int n, const double* v, double* i,
            double* J);

}  // namespace z60
