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
    nLow = std::max(0, static_cast<int>(p.stages));
    kLow = K;
    aLow = static_cast<float>(p.apCoef);
    lowStride = K + CHAIN_BLOCK;
    lowHist.assign(static_cast<std::size_t>(nLow + 1) * static_cast<std::size_t>(lowStride), 0.0f);
    mem.assign(makeChain(high, static_cast<int>(nHigh), 1, p.apCoefHigh, 0), 0.0);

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

// G sections in a row, signals s[0..G] (each's block at offset K), for the
// W samples from i: they pass the G sections in turn,
// y = a*x + s_g[i] - a*s_{g+1}[i]. A section's output memory read at i was
// written K samples earlier, so W <= K keeps the W lanes independent.
template <class T, int W, int G>
[[gnu::always_inline]] inline void groupVector(T a, T* const* s, std::int32_t K, std::int32_t i) {
    typedef T V __attribute__((vector_size(W * sizeof(T))));
    V x, m0;
    __builtin_memcpy(&x, s[0] + K + i, sizeof(V));
    __builtin_memcpy(&m0, s[0] + i, sizeof(V));
    for (int g = 0; g < G; ++g) {
        V m1;
        __builtin_memcpy(&m1, s[g + 1] + i, sizeof(V));
        const V y = a * x + m0 - a * m1;
        __builtin_memcpy(s[g + 1] + K + i, &y, sizeof(V));
        x = y;
        m0 = m1;
    }
}

// The same for the one sample i.
template <class T, int G>
[[gnu::always_inline]] inline void groupSample(T a, T* const* s, std::int32_t K, std::int32_t i) {
    T x = s[0][K + i];
    for (int g = 0; g < G; ++g) {
        const T y = a * x + s[g][i] - a * s[g + 1][i];
        s[g + 1][K + i] = y;
        x = y;
    }
}

// The whole chain over a block of n samples: groups of four sections, then
// the rest one by one, W samples a vector. The groups run as a wavefront:
// at each turn every group takes one vector, each a vector behind the group
// before it, so that a vector's results are read back (by the next group,
// and K samples on by its own group) a whole turn after they were stored,
// not while the store is still on its way; the values are those of one
// group after the other. Then every signal's history moves to its front.
template <class T, int W>
[[gnu::always_inline]] inline void runChain(T a, std::int32_t sections, std::int32_t K,
                                            std::int32_t stride, T* hist, std::int32_t n) {
    const std::int32_t fours = sections / 4, groups = fours + sections % 4;
    auto run = [&](std::int32_t q, auto body) {
        const std::int32_t first = q < fours ? 4 * q : 3 * fours + q;
        T* s[5];
        for (int g = 0; g < 5; ++g)
            s[g] = hist + static_cast<std::ptrdiff_t>(std::min(first + g, sections)) * stride;
        body(s, q < fours);
    };
    const std::int32_t vectors = W > 1 ? n / W : 0;
    for (std::int32_t t = 0; t + 1 < vectors + groups; ++t) {
        const std::int32_t q0 = std::max(0, t - vectors + 1), q1 = std::min(t, groups - 1);
        for (std::int32_t q = q0; q <= q1; ++q)
            run(q, [&](T* const* s, bool four) {
                const std::int32_t i = (t - q) * W;
                if (four)
                    groupVector<T, W, 4>(a, s, K, i);
                else
                    groupVector<T, W, 1>(a, s, K, i);
            });
    }
    for (std::int32_t i = vectors * W; i < n; ++i)
        for (std::int32_t q = 0; q < groups; ++q)
            run(q, [&](T* const* s, bool four) {
                if (four)
                    groupSample<T, 4>(a, s, K, i);
                else
                    groupSample<T, 1>(a, s, K, i);
            });
    const std::size_t keep = static_cast<std::size_t>(K) * sizeof(T);
    for (std::int32_t k = 0; k < sections; ++k) {
        T* h = hist + static_cast<std::ptrdiff_t>(k) * stride;
        __builtin_memmove(h, h + n, keep);
    }
}

}  // namespace

// AVX2 where the processor has it (the same arithmetic, eight floats a
// vector instead of four).
DK_AVX2_CLONES void runStretched(float a, std::int32_t sections, std::int32_t K,
                                 std::int32_t stride, float* hist, double* x, std::int32_t n) {
    float* const first = hist + K;
    float* const last = hist + static_cast<std::ptrdiff_t>(sections) * stride;
    for (std::int32_t i = 0; i < n; ++i) first[i] = static_cast<float>(x[i]);
    if (K >= 8) {
        runChain<float, 8>(a, sections, K, stride, hist, n);
    } else if (K >= 4) {
        runChain<float, 4>(a, sections, K, stride, hist, n);
    } else {
        runChain<float, 1>(a, sections, K, stride, hist, n);
    }
    for (std::int32_t i = 0; i < n; ++i) x[i] = last[K + i];
    __builtin_memmove(last, last + n, static_cast<std::size_t>(K) * sizeof(float));
}

namespace {

// G plain sections in a row over n samples in place, their memories in
// registers: each sample passes the G sections in turn in the arithmetic of
// SAP::step. A section's remembered input is the remembered output of the
// section before, so s[0] is the first section's input and s[g + 1] the
// output of section g.
template <int G>
[[gnu::always_inline]] inline void runPlainGroup(const SAP* c, double* mem, double* x,
                                                 std::int32_t n) {
    double a[G], s[G + 1];
    s[0] = mem[c[0].at];
    for (int g = 0; g < G; ++g) {
        a[g] = c[g].a;
        s[g + 1] = mem[c[g].at + 1];
    }
    for (std::int32_t i = 0; i < n; ++i) {
        double v = x[i];
        for (int g = 0; g < G; ++g) {
            const double y = a[g] * v + s[g] - a[g] * s[g + 1];
            s[g] = v;
            v = y;
        }
        s[G] = v;
        x[i] = v;
    }
    for (int g = 0; g < G; ++g) {
        mem[c[g].at] = s[g];
        mem[c[g].at + 1] = s[g + 1];
    }
}

// Runs the n samples x[0..n) through a chain of plain sections in place,
// four at a time; the result is that of runSection section after section.
void runPlain(std::vector<SAP>& chain, double* mem, double* x, std::int32_t n) {
    std::size_t k = 0;
    for (; k + 4 <= chain.size(); k += 4) runPlainGroup<4>(&chain[k], mem, x, n);
    for (; k < chain.size(); ++k) runPlainGroup<1>(&chain[k], mem, x, n);
}

}  // namespace

void Spring::flush() {
    const std::int32_t n = pend;
    if (n == 0) return;
    runStretched(aLow, nLow, kLow, lowStride, lowHist.data(), pendLow.data(), n);
    runPlain(high, mem.data(), pendHigh.data(), n);
    // The waiting samples' slots are the n before the current positions:
    // at most two spans, split where the line wraps.
    auto put = [n](std::vector<double>& line, std::int32_t pos, std::int32_t len, const double* x) {
        std::int32_t p = pos - n;
        if (p < 0) p += len;
        const std::int32_t first = std::min(n, len - p);
        std::copy(x, x + first, line.begin() + p);
        std::copy(x + first, x + n, line.begin());
    };
    put(lineLow, posLow, lenLow, pendLow.data());
    put(lineHigh, posHigh, lenHigh, pendHigh.data());
    pend = 0;
}

}  // namespace springrev
