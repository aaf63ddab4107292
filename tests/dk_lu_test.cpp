// Dense LU kernels: pivoting rules, singular matrices, and every size against
// the general body and a known solution.
#include <gtest/gtest.h>

#include <cmath>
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

}  // namespace
