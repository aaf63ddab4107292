// One spring of the reverb tank: sizing and tuning.
#include "amp/spring.h"

#include <algorithm>
#include <cmath>

#include "dk/clones.h"

namespace springrev {

namespace {

constexpr double TWO_PI = 6.283185307179586476925286766559;

// Sizes an all-pass chain: n sections of length len, coefficient a, their
// memories from offset at on in the arena (returns the offset after them).
std::size_t makeChain(std::vector<SAP>& chain, int n, int len, double a, std::size_t at) {
    chain.resize(static_cast<std::size_t>(n));
    for (SAP& s : chain) {
        s.len = len;
        s.a = a;
        s.at = static_cast<std::int32_t>(at);
        s.pos = 0;
        at += 2 * static_cast<std::size_t>(len);
    }
    return at;
}

}  // namespace

void Spring::design(double r, const Params& p, int i) {
    const double dly = p.delay[i];

    // 1. Stretch of the low chain.
    const int K = static_cast<int>(std::max(1L, std::lround(r / (2 * p.fc))));

    // 2, 3. The two all-pass chains.
    const double nHigh = std::max(0.0, std::trunc(p.stagesHigh));
    std::size_t used = makeChain(low, std::max(0, static_cast<int>(p.stages)), K, p.apCoef, 0);
    used = makeChain(high, static_cast<int>(nHigh), 1, p.apCoefHigh, used);
    mem.assign(used, 0.0);  // all memories zeroed, in one block

    // 4. Low delay line: round trip minus the chain's low-frequency group delay.
    const double chainDelay =
        static_cast<double>(K) * p.stages * (1 - p.apCoef) / (1 + p.apCoef);
    lenLow = static_cast<std::int32_t>(std::max(8L, std::lround(r * dly - chainDelay)));
    lineLow.assign(static_cast<std::size_t>(lenLow), 0.0);
    posLow = 0;

    // 5. High delay line.
    const double highDelay = (1 - p.apCoefHigh) * p.stagesHigh / (1 + p.apCoefHigh);
    lenHigh = static_cast<std::int32_t>(std::max(8L, std::lround(r * dly - highDelay)));
    lineHigh.assign(static_cast<std::size_t>(lenHigh), 0.0);
    posHigh = 0;

    // 6. Loop gains and mix.
    gLow = std::pow(10.0, -3 * dly / p.t60);
    gHigh = std::pow(10.0, -3 * dly / p.t60High);
    mixHigh = p.highMix;

    // 7. Filter coefficients.
    lpA = std::exp(-TWO_PI * p.lpHz / r);
    lpB = 1 - lpA;
    xoA = std::exp(-TWO_PI * p.fc / r);
    xoB = 1 - xoA;
    hpLoopA = std::exp(-TWO_PI * p.hpLoopHz / r);
    hpInA = std::exp(-TWO_PI * p.hpInHz / r);
    hpHighA = std::exp(-TWO_PI * p.fc / r);

    // 8. Nominal delay and envelope coefficients.
    lenNom = lenLow;
    envAtt = std::exp(-1 / (r * p.attack));
    envRel = std::exp(-1 / (r * p.release));

    // 9. Strength-dependent values at their design (medium-strength) values.
    satScale = envRef = p.xSat;
    modNow = p.modDepth;
    dampNow = p.dampDepth;
    clipNow = p.clip;

    // 10. Envelope, feedback and back-EMF term; filter states stay as they are.
    env = fb = emfTerm = 0;

    // 11. Chain blocks: a waiting sample's slot is read again only after a
    // whole line length, so a block no longer than the shorter line is safe
    // for the fixed reads (the tank guards the modulated read itself).
    pend = 0;
    block = std::min({CHAIN_BLOCK, lenLow, lenHigh});
}

// One run of a section over n samples whose memory slots are all distinct:
// y = a*x + xm - a*ym, then the memories take x and y and x becomes y.
inline void runSpan(double a, double* __restrict x, double* __restrict xm, double* __restrict ym,
                    std::int32_t n) {
    for (std::int32_t i = 0; i < n; ++i) {
        const double in = x[i];
        const double y = a * in + xm[i] - a * ym[i];
        xm[i] = in;
        ym[i] = y;
        x[i] = y;
    }
}

void runSection(SAP& s, double* mem, double* x, std::int32_t n) {
    const double a = s.a;
    double* const xs = mem + s.at;
    double* const ys = xs + s.len;
    if (s.len == 1) {
        // A plain section: a recursion from sample to sample, its memories
        // kept in registers.
        double xp = xs[0], yp = ys[0];
        for (std::int32_t i = 0; i < n; ++i) {
            const double in = x[i];
            const double y = a * in + xp - a * yp;
            xp = in;
            yp = y;
            x[i] = y;
        }
        xs[0] = xp;
        ys[0] = yp;
        return;
    }
    std::int32_t p = s.pos;
    std::int32_t j = 0;
    while (j < n) {
        // A run up to the end of the memories: its slots are distinct.
        const std::int32_t run = std::min(n - j, s.len - p);
        runSpan(a, x + j, xs + p, ys + p, run);
        j += run;
        p += run;
        if (p == s.len) p = 0;
    }
    s.pos = p;
}

namespace {

// Four sections in a row over one run of n samples whose memory slots are
// all distinct: each sample passes the four in turn, in the arithmetic of
// runSpan, so x is read and written once for the four.
inline void runSpan4(const double* a, double* __restrict x, double* __restrict xm0,
                     double* __restrict ym0, double* __restrict xm1, double* __restrict ym1,
                     double* __restrict xm2, double* __restrict ym2, double* __restrict xm3,
                     double* __restrict ym3, std::int32_t n) {
    const double a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
    for (std::int32_t i = 0; i < n; ++i) {
        const double in = x[i];
        const double y0 = a0 * in + xm0[i] - a0 * ym0[i];
        xm0[i] = in;
        ym0[i] = y0;
        const double y1 = a1 * y0 + xm1[i] - a1 * ym1[i];
        xm1[i] = y0;
        ym1[i] = y1;
        const double y2 = a2 * y1 + xm2[i] - a2 * ym2[i];
        xm2[i] = y1;
        ym2[i] = y2;
        const double y3 = a3 * y2 + xm3[i] - a3 * ym3[i];
        xm3[i] = y2;
        ym3[i] = y3;
        x[i] = y3;
    }
}

// Runs the n samples x[0..n) through a whole chain in place. Sections that
// share their length and position (a designed chain's all do) go four at a
// time; the result is that of runSection section after section.
// AVX2 where the processor has it (the same arithmetic, four doubles a lane
// instead of two).
DK_AVX2_CLONES void runChainBlock(std::vector<SAP>& chain, double* mem, double* x,
                                  std::int32_t n) {
    std::size_t i = 0;
    for (; i + 4 <= chain.size(); i += 4) {
        SAP* const s = &chain[i];
        const std::int32_t len = s[0].len;
        bool together = len > 1;
        for (int k = 1; k < 4; ++k) together = together && s[k].len == len && s[k].pos == s[0].pos;
        if (!together) {
            for (int k = 0; k < 4; ++k) runSection(s[k], mem, x, n);
            continue;
        }
        const double a[4] = {s[0].a, s[1].a, s[2].a, s[3].a};
        std::int32_t p = s[0].pos;
        std::int32_t j = 0;
        while (j < n) {
            const std::int32_t run = std::min(n - j, len - p);
            double* m[4];
            for (int k = 0; k < 4; ++k) m[k] = mem + s[k].at + p;
            runSpan4(a, x + j, m[0], m[0] + len, m[1], m[1] + len, m[2], m[2] + len, m[3],
                     m[3] + len, run);
            j += run;
            p += run;
            if (p == len) p = 0;
        }
        for (int k = 0; k < 4; ++k) s[k].pos = p;
    }
    for (; i < chain.size(); ++i) runSection(chain[i], mem, x, n);
}

}  // namespace

void Spring::flush() {
    const std::int32_t n = pend;
    if (n == 0) return;
    runChainBlock(low, mem.data(), pendLow.data(), n);
    for (SAP& s : high) runSection(s, mem.data(), pendHigh.data(), n);
    // The waiting samples' slots are the n before the current positions.
    std::int32_t p = posLow - n;
    if (p < 0) p += lenLow;
    for (std::int32_t j = 0; j < n; ++j) {
        lineLow[static_cast<std::size_t>(p)] = pendLow[static_cast<std::size_t>(j)];
        if (++p == lenLow) p = 0;
    }
    p = posHigh - n;
    if (p < 0) p += lenHigh;
    for (std::int32_t j = 0; j < n; ++j) {
        lineHigh[static_cast<std::size_t>(p)] = pendHigh[static_cast<std::size_t>(j)];
        if (++p == lenHigh) p = 0;
    }
    pend = 0;
}

}  // namespace springrev
