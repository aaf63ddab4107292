// The compiled system's operators: zero dropping, the density rule, products.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "dk/sys.h"

namespace {

// Checks the operators that the solver multiplies by, first alone and then as the system assembles
// them from its matrices. Rows are gathered in compressed form, and fin then decides from width
// and fill whether a dense copy is made as well; finish does this for whole systems, joining the
// state, input and port-current matrices side by side. The tests hold both forms to the same
// products and both ways of building the dense copy to the same bits.
dk::Sys::Csr csrOf(const std::vector<std::vector<double>>& m, bool allowDense) {
    dk::Sys::Csr s;
    for (const auto& row : m) {
        // Each row's start is noted before its entries go in, so an all-zero row shows as two
        // equal offsets.
        s.row.push_back(static_cast<int>(s.val.size()));
        for (size_t c = 0; c < row.size(); ++c)
            if (row[c] != 0 || std::isnan(row[c])) {
                s.col.push_back(static_cast<int>(c));
                s.val.push_back(row[c]);
            }
    }
    // The closing offset gives n + 1 entries for n rows; a matrix without rows still has the
    // single entry 0.
    s.row.push_back(static_cast<int>(s.val.size()));
    s.fin(static_cast<int>(m.empty() ? 0 : m[0].size()), allowDense);
    return s;
}

// A system of the given dimensions whose nine matrices are zero.
dk::Sys zeroSys(int ns, int nu, int np, int ny) {
    dk::Sys s;
    s.ns = ns;
    s.nu = nu;
    s.np = np;
    s.ny = ny;
    s.Bx = dk::Mat(ns, ns);
    s.Bu = dk::Mat(ns, nu);
    s.Bi = dk::Mat(ns, np);
    s.Px = dk::Mat(np, ns);
    s.Pu = dk::Mat(np, nu);
    s.Pi = dk::Mat(np, np);
    s.Yx = dk::Mat(ny, ns);
    s.Yu = dk::Mat(ny, nu);
    s.Yi = dk::Mat(ny, np);
    return s;
}

TEST(Csr, DensityRule) {
    struct Case {
        int cols, nonzero;
        bool dense;
    };
    // The cases bracket the rule: 5 of 8 and 10 of 16 (0.625) turn dense, 9 of 16 (0.5625) does
    // not, and 7 columns stay compressed even when full.
    const Case cases[] = {{8, 5, true}, {8, 4, false}, {7, 7, false}, {16, 10, true}, {16, 9, false}};
    for (const Case& c : cases) {
        std::vector<double> row(c.cols, 0.0);
        for (int k = 0; k < c.nonzero; ++k) row[k] = k + 1;
        EXPECT_EQ(csrOf({row}, true).dense, c.dense) << c.cols << " columns, " << c.nonzero;
        EXPECT_FALSE(csrOf({row}, false).dense);
    }
    // Going back to the compressed form drops the dense copy.
    std::vector<double> row(8, 1.0);
    dk::Sys::Csr s = csrOf({row}, true);
    ASSERT_TRUE(s.dense);
    s.fin(8, false);
    EXPECT_FALSE(s.dense);
    EXPECT_TRUE(s.full.empty());
}

TEST(Csr, ProductsAgreeInBothFormsAndPropagateNaN) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // 23 of the 36 entries are nonzero, about 0.64, which is enough for the dense form although
    // one row is empty.
    std::vector<std::vector<double>> m = {
        {1, 2, 3, 4, 5, 6, 7, 8, 9},
        {0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0, 1, 0, 1, 0, 1, 0, 1, 2},
        {nan, 1, 1, 1, 1, 1, 1, 1, 1},
    };
    std::vector<double> src = {1, -1, 2, -2, 3, -3, 4, -4, 0.5};
    dk::Sys::Csr sparse = csrOf(m, false), dense = csrOf(m, true);
    ASSERT_TRUE(dense.dense);
    // The preset -9 shows that an all-zero row must write 0 to its output, not leave it untouched.
    std::vector<double> a(4, -9), b(4, -9);
    sparse.apply(src.data(), a.data());
    dense.apply(src.data(), b.data());
    EXPECT_DOUBLE_EQ(a[0], 1 - 2 + 6 - 8 + 15 - 18 + 28 - 32 + 4.5);
    EXPECT_EQ(a[1], 0);
    EXPECT_EQ(b[1], 0);
    EXPECT_DOUBLE_EQ(a[2], -1 - 2 - 3 - 4 + 1);
    // The NaN row is left out here because NaN never compares equal; it is checked by itself
    // below.
    for (int r = 0; r < 3; ++r) EXPECT_DOUBLE_EQ(a[r], b[r]);
    EXPECT_TRUE(std::isnan(a[3]));
    EXPECT_TRUE(std::isnan(b[3]));
}

TEST(Sys, FinishBuildsOperatorsFromTheMatrices) {
    dk::Sys s = zeroSys(2, 1, 0, 1);
    s.Bx(0, 1) = 3;
    s.Bu(1, 0) = -2;
    s.Yu(0, 0) = 0.5;
    s.finish();
    EXPECT_EQ(s.pxu.row, std::vector<int>{0});
    EXPECT_EQ(s.pi.row, std::vector<int>{0});
    EXPECT_EQ(s.bxui.row, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(s.bxui.col, (std::vector<int>{1, 2}));
    EXPECT_EQ(s.yxui.col, std::vector<int>{2});
    EXPECT_EQ(s.bxui.ncols, 3);

    double dst[1] = {42};
    s.pxu.apply(nullptr, dst);  // no rows: nothing written
    EXPECT_EQ(dst[0], 42);

    dk::Sys again = s;
    again.finish();
    EXPECT_EQ(again.bxui, s.bxui);
    EXPECT_EQ(again.yxui, s.yxui);
}

// With dense allowed, finish writes the dense copies straight from the
// matrices: each must equal what fin makes of the compressed rows (a -0 as
// +0, a NaN kept, the padding rows zero), and an operator below the density
// rule keeps its compressed rows (one too narrow, one too sparse).
TEST(Sys, DenseFinishEqualsTheCompressedRowsMadeDense) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    dk::Sys s = zeroSys(6, 2, 3, 2);  // 6 states, not a multiple of four: padding rows
    const auto fill = [](dk::Mat& m, int r, int c, double base) {
        m = dk::Mat(r, c);
        for (int j = 0; j < r; ++j)
            for (int k = 0; k < c; ++k) m(j, k) = base + 0.25 * j - 0.5 * k;
    };
    fill(s.Bx, 6, 6, 1);
    fill(s.Bu, 6, 2, -3);
    fill(s.Bi, 6, 3, 2);
    fill(s.Px, 3, 6, 0.5);
    fill(s.Pu, 3, 2, 7);
    s.Pi(1, 2) = 4;  // Pi and [Yx Yu Yi] sparse: they stay compressed
    s.Yx(0, 4) = 1.5;
    s.Yi(1, 2) = -2;
    s.Bx(1, 3) = -0.0;
    s.Bx(4, 0) = 0.0;
    s.Bi(2, 1) = nan;
    s.Yu(1, 0) = -0.0;
    s.Px(2, 5) = -0.0;

    dk::Sys viaRows = s;
    viaRows.finish(false);
    for (dk::Sys::Csr* m : {&viaRows.pxu, &viaRows.pi, &viaRows.bxui, &viaRows.yxui})
        m->fin(m->ncols, true);
    s.finish(true);
    const auto sameBits = [](const dk::AlignedDoubles& a, const dk::AlignedDoubles& b) {
        if (a.size() != b.size()) return false;
        for (size_t k = 0; k < a.size(); ++k)
            if (std::memcmp(&a[k], &b[k], sizeof(double)) != 0) return false;
        return true;
    };
    ASSERT_TRUE(viaRows.bxui.dense && viaRows.pxu.dense);
    for (auto [a, b] : {std::pair{&s.pxu, &viaRows.pxu}, std::pair{&s.bxui, &viaRows.bxui}}) {
        EXPECT_TRUE(a->dense);
        EXPECT_EQ(a->ncols, b->ncols);
        EXPECT_EQ(a->rows(), b->rows());
        EXPECT_TRUE(sameBits(a->full, b->full));
    }
    EXPECT_FALSE(s.pi.dense);
    EXPECT_EQ(s.pi, viaRows.pi);
    EXPECT_FALSE(s.yxui.dense);
    EXPECT_EQ(s.yxui, viaRows.yxui);
}

// The dense copy is written four rows by four columns at a time where the
// blocks allow: the entries' bits (a -0 as +0, a NaN kept) and the count that
// decides the form must be those of the compressed rows, also with exactly
// as many entries as the density rule asks for, and one fewer.
TEST(Sys, DenseFinishCountsTheEntriesOfWholeTiles) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // [Bx Bu Bi] is 8 x 13: dense from 63 entries on (60 % of 104).
    for (int kept : {63, 62}) {
        SCOPED_TRACE(std::to_string(kept) + " entries");
        dk::Sys s = zeroSys(8, 1, 4, 1);
        for (dk::Mat* m : {&s.Bx, &s.Bu, &s.Bi})
            for (int j = 0; j < m->rows; ++j)
                for (int k = 0; k < m->cols; ++k) (*m)(j, k) = 1 + j + 0.5 * k;
        s.Bi(2, 2) = nan;  // inside a tile, kept
        for (int z = 0; z < 104 - kept; ++z) {  // distinct entries spread over Bx's tiles
            const int e = z * 3 % 64;
            s.Bx(e / 8, e % 8) = z % 2 ? -0.0 : 0.0;
        }
        dk::Sys viaRows = s;
        viaRows.finish(false);
        viaRows.bxui.fin(viaRows.bxui.ncols, true);
        s.finish(true);
        EXPECT_EQ(s.bxui.dense, kept == 63);
        EXPECT_EQ(viaRows.bxui.dense, kept == 63);
        ASSERT_EQ(s.bxui.full.size(), viaRows.bxui.full.size());
        if (!s.bxui.full.empty()) {
            EXPECT_EQ(std::memcmp(s.bxui.full.data(), viaRows.bxui.full.data(),
                                  s.bxui.full.size() * sizeof(double)),
                      0);
        }
        if (!s.bxui.dense) {
            EXPECT_EQ(s.bxui.val.size(), 62u);
        }
    }
}

}  // namespace
