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
    double perVt = 1 / vt;  // its reciprocal, which the device function multiplies by

    Diode() = default;
    constexpr Diode(double is_, double vt_) : is(is_), vt(vt_), perVt(1 / vt_) {}
};

// n-channel JFET (2SK30A), square-law model.
struct Jfet {
    double idss = 0.004;   // drain current at vgs = 0 in saturation (A)
    double vp = -2;        // pinch-off voltage (V), negative
    double lambda = 0.02;  // channel-length modulation (1/V)
    double beta = idss / (vp * vp);  // the square law's factor idss / vp^2

    Jfet() = default;
    constexpr Jfet(double idss_, double vp_, double lambda_)
        : idss(idss_), vp(vp_), lambda(lambda_), beta(idss_ / (vp_ * vp_)) {}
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
inline constexpr double GATE_PER_VT = 1 / GATE_VT;

// The op-amp clamp draws practically nothing (softplus below e^-40 of the
// knee) while |v| stays CLAMP_QUIET below its level.
inline constexpr double CLAMP_QUIET = 40 * CLAMP_KNEE;

// The devices' exponential: x = (32 k + j) ln2/32 + r with |r| <= ln2/64,
// e^x = 2^k 2^(j/32) e^r, 2^(j/32) from a table and e^r = 1 + r + r^2 q(r)
// with q a degree-3 Chebyshev fit; 2^k is applied in two halves so that
// gradual underflow and the overflow come out right. No branch, so it
// inlines and vectorises (the table read as a gather). Relative error below
// 1e-15 for results in the normal range (devices_test bounds it); NaN gives
// NaN, +inf gives +inf, -inf and anything below -745.2 gives 0. constexpr,
// so that the continuations' constants come from it too.
namespace expdetail {
// Beyond +-ARG_LIMIT the result is 0 or +inf anyway; holding x there keeps
// k's halves inside the exponent range.
inline constexpr double ARG_LIMIT = 746;
inline constexpr int STEPS_BITS = 5;  // 2^5 table steps per octave
inline constexpr std::int64_t STEPS = std::int64_t{1} << STEPS_BITS;
inline constexpr double STEPS_PER_LN = 0x1.71547652b82fep+5;  // 32 / ln 2
// ln2/32 as a head of 34 significant bits (n * STEP_HI is exact for every
// n the hold allows) and the rest.
inline constexpr double STEP_HI = 0x1.62e42fef80000p-6;
inline constexpr double STEP_LO = 0x1.1cf79abc9e3b4p-41;
// Adding 1.5 * 2^52 rounds to an integer n, left in the low mantissa bits.
inline constexpr double ROUND = 0x1.8p52;
inline constexpr std::int64_t EXP_BIAS = 1023;
inline constexpr int MANT_BITS = 52;
// q(r) = (e^r - 1 - r) / r^2 on |r| <= 1.01 ln2/64, fitted to 3e-16 of e^r.
inline constexpr double Q0 = 0x1.fffffffff5116p-2, Q1 = 0x1.555555555235cp-3,
                        Q2 = 0x1.5555ae8e29c03p-5, Q3 = 0x1.1111440cf6c63p-7;
// 2^(j/32), j = 0 .. 31, each correctly rounded.
inline constexpr double POW2_STEPS[STEPS] = {
    0x1.0000000000000p+0, 0x1.059b0d3158574p+0, 0x1.0b5586cf9890fp+0, 0x1.11301d0125b51p+0,
    0x1.172b83c7d517bp+0, 0x1.1d4873168b9aap+0, 0x1.2387a6e756238p+0, 0x1.29e9df51fdee1p+0,
    0x1.306fe0a31b715p+0, 0x1.371a7373aa9cbp+0, 0x1.3dea64c123422p+0, 0x1.44e086061892dp+0,
    0x1.4bfdad5362a27p+0, 0x1.5342b569d4f82p+0, 0x1.5ab07dd485429p+0, 0x1.6247eb03a5585p+0,
    0x1.6a09e667f3bcdp+0, 0x1.71f75e8ec5f74p+0, 0x1.7a11473eb0187p+0, 0x1.82589994cce13p+0,
    0x1.8ace5422aa0dbp+0, 0x1.93737b0cdc5e5p+0, 0x1.9c49182a3f090p+0, 0x1.a5503b23e255dp+0,
    0x1.ae89f995ad3adp+0, 0x1.b7f76f2fb5e47p+0, 0x1.c199bdd85529cp+0, 0x1.cb720dcef9069p+0,
    0x1.d5818dcfba487p+0, 0x1.dfc97337b9b5fp+0, 0x1.ea4afa2a490dap+0, 0x1.f50765b6e4540p+0,
};

// 2^n for -1022 <= n <= 1023, from its bits.
constexpr double pow2(std::int64_t n) {
    return std::bit_cast<double>(static_cast<std::uint64_t>(n + EXP_BIAS) << MANT_BITS);
}
}  // namespace expdetail

constexpr double devExp(double x) {
    using namespace expdetail;
    // One symmetric hold whose value is not a constant, so that the
    // compiler keeps it a select (a loop of it vectorises); NaN passes.
    // The builtins are constexpr in GCC and Clang, std::fabs only from C++23.
    x = __builtin_fabs(x) > ARG_LIMIT ? __builtin_copysign(ARG_LIMIT, x) : x;
    const double t = x * STEPS_PER_LN + ROUND;
    const double nf = t - ROUND;
    const double r = (x - nf * STEP_HI) - nf * STEP_LO;
    const double r2 = r * r;
    const double q = (Q0 + Q1 * r) + r2 * (Q2 + Q3 * r);
    // n from t's bits (a NaN gives some n, and NaN stays NaN below).
    const std::int64_t n = std::bit_cast<std::int64_t>(t) - std::bit_cast<std::int64_t>(ROUND);
    const double er = POW2_STEPS[n & (STEPS - 1)] * (1 + (r + r2 * q));
    const std::int64_t k = n >> STEPS_BITS;
    const std::int64_t k1 = k >> 1;
    return er * pow2(k1) * pow2(k - k1);
}

// Device function of the amplifier (dk::DevFn): port currents i and the
// Jacobian jac (row-major, np x np) for the port voltages v of device d.
// Kinds 0, 3 and 4 are clamps, 1 a diode pair, anything else a JFET.
void devFn(const dk::Dev& d, const double* v, double* i, double* jac);
// The same over a list of devices at once (dk::DevsFn).
void devsFn(const dk::Dev* devs, const int* list, int n, const double* v, double* i,
            double* J);

}  // namespace z60
