// One spring of the reverb tank and its all-pass sections. A spring is a
// dispersive low-chirp loop (a chain of stretched first-order all-pass
// sections and a delay line) and a high-chirp loop (a short chain of plain
// all-pass sections and a second delay line). The per-sample work is done by
// the tank, which owns the springs.
//
// The chains only feed the delay lines, and the lines are read thousands of
// samples later, so the tank runs the chains over blocks: each sample's chain
// inputs wait in `pendLow`/`pendHigh` (their line slots already passed) until
// `block` of them have gathered, then every section runs over the whole block
// (Spring::flush). The block is never longer than the shortest line, so no
// read ever reaches a sample that still waits.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "amp/spring_params.h"

namespace springrev {

// One all-pass section H(z) = (a + z^-len) / (1 + a z^-len). Its memories
// live in its spring's arena: past inputs at mem[at .. at + len), past
// outputs right after them.
struct SAP {
    std::int32_t len = 1;        // delay length in samples (1 for a plain section)
    double a = 0;                // coefficient
    std::int32_t at = 0;         // offset of the memories in the spring's arena
    std::int32_t pos = 0;        // common read/write position, 0..len-1

    // One sample, mem the arena: y = a*x + xs[pos] - a*ys[pos].
    double step(double* mem, double x) {
        double* xs = mem + at;
        double* ys = xs + len;
        double y = a * x + xs[pos] - a * ys[pos];
        xs[pos] = x;
        ys[pos] = y;
        if (++pos == len) pos = 0;
        return y;
    }
};

// Longest block of samples the all-pass chains run over at once.
inline constexpr std::int32_t CHAIN_BLOCK = 64;

// Runs the n samples x[0..n) through section s (its memories in the arena
// mem) in place, sample by sample in the arithmetic of SAP::step.
void runSection(SAP& s, double* mem, double* x, std::int32_t n);

// Runs the n <= CHAIN_BLOCK samples x[0..n) through a spring's stretched
// chain in place: the arithmetic of SAP::step section after section, in
// single precision.
void runStretched(float a, std::int32_t sections, std::int32_t K, std::int32_t stride,
                  float* hist, double* x, std::int32_t n);

// One spring.
struct Spring {
    // The stretched all-pass chain: nLow sections of stretch kLow and
    // coefficient aLow. Section k turns signal k into signal k + 1, so one
    // history per signal is both the input memory of a section and the
    // output memory of the one before. Signal k lives in lowHist from
    // k * lowStride: its last kLow samples, oldest first, then room for a
    // block, so that a block runs straight through without a wrap. The
    // chain runs in single precision: it is lossless and its loop loses
    // energy on every round trip, so rounding cannot build up.
    std::int32_t nLow = 0;
    std::int32_t kLow = 1;
    float aLow = 0;
    std::int32_t lowStride = 0;
    std::vector<float> lowHist;
    std::vector<SAP> high;           // plain all-pass chain
    std::vector<double> mem;         // the plain chain's memories, one allocation
    std::vector<double> lineLow;     // low-loop delay line
    std::int32_t lenLow = 0;
    std::int32_t posLow = 0;
    std::vector<double> lineHigh;    // high-loop delay line
    std::int32_t lenHigh = 0;
    std::int32_t posHigh = 0;
    double lpB = 0, lpA = 0, lpY = 0;                  // loop low-pass
    double xoB = 0, xoA = 0, xoY = 0;                  // crossover low-pass on the drive
    double hpLoopA = 0, hpLoopX = 0, hpLoopY = 0;      // loop high-pass
    double hpInA = 0, hpInX = 0, hpInY = 0;            // drive high-pass
    double hpHighA = 0, hpHighX = 0, hpHighY = 0;      // high-chirp input high-pass
    double gLow = 0, gHigh = 0;                        // loop gains
    double mixHigh = 0;                                // output weight of the high chirp
    double env = 0;                                    // envelope of the delayed signal
    double envAtt = 0, envRel = 0;                     // envelope coefficients
    double fb = 0;                                     // last low-loop feedback value
    double emfTerm = 0;                                // back-EMF contribution, this sample
    double satScale = 0;                               // current saturation scale
    double envRef = 0;                                 // current envelope reference
    double modNow = 0;                                 // current delay-modulation depth
    double dampNow = 0;                                // current damping depth
    double clipNow = 0;                                // current loop clip level
    // 1 / satScale, 1 / envRef and 1 / clipNow, set with them (setLimits).
    double perSat = 0, perRef = 0, perClip = 0;
    std::int32_t lenNom = 0;                           // unmodulated low delay (= lenLow)
    std::array<double, CHAIN_BLOCK> pendLow{};         // low-chain inputs waiting for the block
    std::array<double, CHAIN_BLOCK> pendHigh{};        // high-chain inputs waiting for the block
    std::int32_t pend = 0;                             // samples waiting (their slots passed)
    std::int32_t block = 1;                            // block length: <= CHAIN_BLOCK, lenLow, lenHigh

    // Sizes and tunes the spring for rate r (Hz) from p, using p.delay[i]
    // (i in 0..2). Clears delay lines, all-pass memories, envelope, feedback
    // and back-EMF term, drops the samples waiting for the chains; leaves
    // the filter states as they are. Allocates.
    void design(double r, const Params& p, int i);

    // Sets the saturation scale, the envelope reference and the clip level,
    // and their reciprocals, which the tank's step multiplies by.
    void setLimits(double sat, double ref, double clip) {
        satScale = sat;
        envRef = ref;
        clipNow = clip;
        perSat = 1 / sat;
        perRef = 1 / ref;
        perClip = 1 / clip;
    }

    // Runs the waiting samples through both chains and writes the results
    // into the slots of the delay lines they passed. Does not allocate.
    void flush();
};

}  // namespace springrev
