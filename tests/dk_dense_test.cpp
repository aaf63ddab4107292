// The dense operator kernel: each body gives, bit for bit, its plain sum of
// every row in column order (the portable body multiply then add, the fused
// body one fused multiply-add per term; a short operator's even and odd
// columns summed apart, then added), for every shape, and writes no row past
// the last real one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "dk/dense.h"

namespace {

// The plain loop a body must reproduce exactly: fused, acc = fma(m, s, acc);
// else the product goes through memory so that no fused multiply-add can
// merge it with the sum.
std::vector<double> plainProduct(const std::vector<double>& full, int rows, int cols,
                                 const std::vector<double>& src, bool fused) {
    const int stride = dk::denseStride(rows);
    std::vector<double> dst(rows);
    const bool split = rows <= dk::DENSE_SPLIT_ROWS;
    for (int r = 0; r < rows; ++r) {
        double acc[2] = {0, 0};
        for (int c = 0; c < cols; ++c) {
            const double m = full[static_cast<size_t>(c) * stride + r];
            double& a = acc[split ? c % 2 : 0];
            if (fused) {
                a = std::fma(m, src[c], a);
            } else {
                volatile double p = m * src[c];
                a += p;
            }
        }
        dst[r] = split ? acc[0] + acc[1] : acc[0];
    }
    return dst;
}

struct Body {
    void (*fn)(const double*, int, int, const double*, double*);
    bool fused;
};

TEST(DenseKernel, EachBodyEqualsItsPlainSumBitForBit) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The amplifier's operators, every remainder of four, and odd small shapes.
    // Shapes past one block of accumulators (up to 15 vectors of four rows per
    // pass over the columns) too.
    const int shapes[][2] = {{1, 1},   {2, 8},   {3, 9},   {4, 16},  {5, 7},
                             {12, 69}, {16, 16}, {16, 53}, {29, 3},  {33, 40},
                             {49, 69}, {57, 69}, {61, 69}, {121, 5}, {126, 4}};
    std::vector<Body> bodies = {{dk::denseApplyPortable, false},
                                {dk::denseApply, dk::denseHasFma()}};
    if (dk::denseHasFma()) bodies.push_back({dk::denseApplyFma, true});
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-1, 1);
    std::uniform_int_distribution<int> pick(0, 19);
    for (bool special : {false, true}) {
        for (const auto& sh : shapes) {
            const int rows = sh[0], cols = sh[1], stride = dk::denseStride(rows);
            ASSERT_EQ(stride % 4, 0);
            ASSERT_GE(stride, rows);
            ASSERT_LT(stride, rows + 4);
            // Values of wide range so that the order of the sum matters; with
            // `special`, exact zeros of both signs, infinities and NaN too.
            auto value = [&] {
                const double v = u(rng) * std::ldexp(1.0, pick(rng) - 10);
                if (!special) return v;
                switch (pick(rng)) {
                    case 0: return 0.0;
                    case 1: return -0.0;
                    case 2: return rows > 8 ? inf : v;
                    case 3: return rows > 30 ? nan : v;
                    default: return v;
                }
            };
            std::vector<double> full(static_cast<size_t>(stride) * cols, 0.0);
            for (int c = 0; c < cols; ++c)
                for (int r = 0; r < rows; ++r) full[static_cast<size_t>(c) * stride + r] = value();
            std::vector<double> src(cols);
            for (double& s : src) s = value();
            for (size_t b = 0; b < bodies.size(); ++b) {
                const std::vector<double> want =
                    plainProduct(full, rows, cols, src, bodies[b].fused);
                std::vector<double> got(rows + 4, 12345.0);  // rows past the end must stay
                bodies[b].fn(full.data(), rows, cols, src.data(), got.data());
                // Same bits; a NaN is any NaN (which operand's NaN survives
                // an add is the compiler's choice).
                int differ = 0;
                for (int r = 0; r < rows; ++r)
                    differ += !(std::isnan(got[r]) && std::isnan(want[r])) &&
                              std::memcmp(&got[r], &want[r], sizeof(double)) != 0;
                EXPECT_EQ(differ, 0)
                    << "body " << b << ", " << rows << " x " << cols << (special ? ", special" : "");
                for (int k = rows; k < rows + 4; ++k) EXPECT_EQ(got[k], 12345.0);
            }
        }
    }
}

struct SomeBody {
    void (*fn)(const double*, int, int, const int*, int, const double*, double*);
    bool fused;
};

// A product over some of the columns: with the others' source entries zero,
// a tall operator's result is the whole product's, bit for bit; a short one
// sums the listed columns with its even ones. Listing every column, or none
// of the tail, covers the ends.
TEST(DenseKernel, ProductOverSomeColumnsLeavesOutTheZeroOnes) {
    const int shapes[][3] = {{57, 69, 53}, {52, 69, 53}, {33, 40, 30}, {61, 9, 0}, {16, 53, 49}};
    std::vector<SomeBody> bodies = {{dk::denseApplySomePortable, false},
                                    {dk::denseApplySome, dk::denseHasFma()}};
    if (dk::denseHasFma()) bodies.push_back({dk::denseApplySomeFma, true});
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-1, 1);
    for (const auto& sh : shapes) {
        const int rows = sh[0], cols = sh[1], lead = sh[2], stride = dk::denseStride(rows);
        std::vector<double> full(static_cast<size_t>(stride) * cols, 0.0);
        for (int c = 0; c < cols; ++c)
            for (int r = 0; r < rows; ++r) full[static_cast<size_t>(c) * stride + r] = u(rng);
        for (int every : {1, 3, 1000}) {  // all, a third or none of the tail's columns listed
            std::vector<double> src(cols);
            std::vector<int> more;
            for (int c = 0; c < cols; ++c) {
                const bool listed = c >= lead && (c - lead) % every == 0;
                src[c] = c < lead || listed ? u(rng) : (c % 2 ? -0.0 : 0.0);
                if (listed) more.push_back(c - lead);
            }
            for (const SomeBody& b : bodies) {
                std::vector<double> want(rows);
                if (rows > dk::DENSE_SPLIT_ROWS) {
                    want = plainProduct(full, rows, cols, src, b.fused);
                } else {
                    for (int r = 0; r < rows; ++r) {
                        double acc[2] = {0, 0};
                        auto add = [&](int c, double& a) {
                            const double m = full[static_cast<size_t>(c) * stride + r];
                            if (b.fused) {
                                a = std::fma(m, src[c], a);
                            } else {
                                volatile double p = m * src[c];
                                a += p;
                            }
                        };
                        for (int c = 0; c < lead; ++c) add(c, acc[c % 2]);
                        for (int q : more) add(lead + q, acc[0]);
                        want[r] = acc[0] + acc[1];
                    }
                }
                std::vector<double> got(rows + 4, 12345.0);
                b.fn(full.data(), rows, lead, more.data(), static_cast<int>(more.size()),
                     src.data(), got.data());
                for (int r = 0; r < rows; ++r)
                    ASSERT_EQ(std::memcmp(&got[r], &want[r], sizeof(double)), 0)
                        << rows << " x " << cols << ", every " << every << ", row " << r;
                for (int k = rows; k < rows + 4; ++k) EXPECT_EQ(got[k], 12345.0);
            }
        }
    }
}

}  // namespace
