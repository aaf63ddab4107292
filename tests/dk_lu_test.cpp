// Dense LU kernels: pivoting rules, singular matrices, and every size against
// the general body and a known solution.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "dk/lu.h"

namespace {

TEST(Lu, SmallCases) {
    {
        double a[] = {2};
        int p[1];
        ASSERT_TRUE(dk::luAny(1, a, p));
        EXPECT_EQ(p[0], 0);
        double b[] = {4};
        dk::lusAny(1, a, p, b);
        EXPECT_EQ(b[0], 2);
    }
    {
        double a[] = {0.5e-300};
        int p[1];
        EXPECT_FALSE(dk::luAny(1, a, p));
    }
    {  // equal magnitudes: the first row stays
        double a[] = {1, 2, -1, 3};
        int p[2];
        ASSERT_TRUE(dk::luAny(2, a, p));
        EXPECT_EQ(p[0], 0);
        EXPECT_EQ(p[1], 1);
    }
    {  // a small leading entry is exchanged away
        double a[] = {0.001, 1, 1, 1};
        int p[2];
        ASSERT_TRUE(dk::luAny(2, a, p));
        EXPECT_EQ(p[0], 1);
        EXPECT_EQ(p[1], 1);
        double b[] = {1.001, 2};  // solution (1, 1)
        dk::lusAny(2, a, p, b);
        EXPECT_NEAR(b[0], 1, 1e-12);
        EXPECT_NEAR(b[1], 1, 1e-12);
    }
    {  // singular at the second step
        double a[] = {1, 2, 2, 4};
        int p[2];
        EXPECT_FALSE(dk::luAny(2, a, p));
    }
    {  // a zero multiplier leaves its row as it was
        double a[] = {2, 1, 0, 3};
        int p[2];
        ASSERT_TRUE(dk::luAny(2, a, p));
        EXPECT_EQ(a[2], 0);
        EXPECT_EQ(a[3], 3);
    }
    {
        double b[] = {7};
        EXPECT_TRUE(dk::luAny(0, nullptr, nullptr));
        dk::lusAny(0, nullptr, nullptr, b);
        EXPECT_EQ(b[0], 7);
    }
}

TEST(Lu, EverySizeSolvesAndAgreesWithTheGeneralBody) {
    std::mt19937 rng(1234);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int n = 1; n <= 40; ++n) {
        SCOPED_TRACE(n);
        std::vector<double> a(n * n), x(n), b(n, 0.0);
        for (double& e : a) e = u(rng);
        for (double& e : x) e = u(rng);
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c) b[r] += a[r * n + c] * x[c];

        std::vector<double> f = a, g = a, bf = b, bg = b;
        std::vector<int> pf(n), pg(n);
        ASSERT_TRUE(dk::luAny(n, f.data(), pf.data()));
        ASSERT_TRUE(dk::luGeneral(n, g.data(), pg.data()));
        EXPECT_EQ(pf, pg);
        for (int k = 0; k < n * n; ++k) EXPECT_NEAR(f[k], g[k], 1e-12 * (1 + std::fabs(g[k])));
        dk::lusAny(n, f.data(), pf.data(), bf.data());
        dk::lusGeneral(n, g.data(), pg.data(), bg.data());
        for (int k = 0; k < n; ++k) {
            EXPECT_NEAR(bf[k], bg[k], 1e-10);
            EXPECT_NEAR(bf[k], x[k], 1e-8);
        }
    }
}

// The fused factor-and-solve against luAny then lusAny, bit for bit: rows
// exchanged, zero multipliers (with negative and zero right-hand sides, where
// skipping a subtraction would change the sign of a zero), NaN and infinite
// entries, and singular matrices.
template <int N>
void fusedCase(const double* a0, const double* b0) {
    double a[N * N], f[N * N], b[N], bf[N];
    int p[N];
    std::memcpy(a, a0, sizeof a);
    std::memcpy(f, a0, sizeof f);
    std::memcpy(b, b0, sizeof b);
    std::memcpy(bf, b0, sizeof bf);
    const bool ok = dk::luAny(N, a, p);
    ASSERT_EQ(dk::luSolveFixed<N>(f, bf), ok);
    if (!ok) return;
    dk::lusAny(N, a, p, b);
    EXPECT_EQ(std::memcmp(a, f, sizeof a), 0);
    EXPECT_EQ(std::memcmp(b, bf, sizeof b), 0);
}

template <int N>
void fusedSize(std::mt19937& rng) {
    SCOPED_TRACE(N);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int t = 0; t < 40; ++t) {
        SCOPED_TRACE(t);
        double a[N * N], b[N];
        for (double& e : a) e = u(rng);
        for (double& e : b) e = u(rng);
        if (t % 4 == 1)  // zero multipliers: lower triangle cleared
            for (int r = 0; r < N; ++r)
                for (int c = 0; c < r; ++c) a[r * N + c] = 0;
        if (t % 4 == 1 && t % 8 == 1)
            for (double& e : b) e = (e < 0) ? -0.0 : -e;
        if (t == 2) a[(N - 1) * N] = NAN;
        if (t == 3) b[0] = INFINITY;
        if constexpr (N > 1)
            if (t == 6)  // singular: a repeated row
                for (int c = 0; c < N; ++c) a[N + c] = a[c];
        if (t == 7) a[N * N - 1] = 0;
        fusedCase<N>(a, b);
    }
}

TEST(Lu, FusedFactorAndSolveMatchesLuThenSolveBitForBit) {
    std::mt19937 rng(77);
    fusedSize<1>(rng);
    fusedSize<2>(rng);
    fusedSize<3>(rng);
    fusedSize<4>(rng);
    fusedSize<5>(rng);
    fusedSize<6>(rng);
    fusedSize<7>(rng);
    fusedSize<8>(rng);
}

}  // namespace
