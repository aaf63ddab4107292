#include "dk/compiler.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <immintrin.h>

#include "dk/dense.h"
#include "dk/tiles.h"

namespace dk {

namespace {

// Adds y between nodes a and b of a 1-based nodal matrix (ground rows skipped).
void stamp(Mat& G, int a, int b, double y) {
    if (a) G(a - 1, a - 1) += y;
    if (b) G(b - 1, b - 1) += y;
    if (a && b) {
        G(a - 1, b - 1) -= y;
        G(b - 1, a - 1) -= y;
    }
}

void add(Mat& G, int r, int c, double y) {
    if (r && c) G(r - 1, c - 1) += y;
}

// Copies Z into Zg with a zero row and column 0 in front, for ground: node
// k's row and column are then k, ground's are all zero.
void border(const Mat& Z, Mat& Zg) {
    const int n = Z.rows;
    Zg.rows = Zg.cols = n + 1;
    Zg.d.resize(static_cast<size_t>(n + 1) * (n + 1));
    std::fill(Zg.d.begin(), Zg.d.begin() + n + 1, 0.0);
    for (int r = 0; r < n; ++r) {
        double* to = &Zg(r + 1, 0);
        to[0] = 0;
        std::copy(&Z.d[static_cast<size_t>(r) * n], &Z.d[static_cast<size_t>(r + 1) * n], to + 1);
    }
}

// e(a, b)^T Z e(c, d) from the bordered Z, given its rows a and b. A ground
// term reads a zero of the border; that changes at most the sign of a zero
// result against leaving the term out.
inline double zz(const double* ra, const double* rb, int c, int d) {
    return ((ra[c] - ra[d]) - rb[c]) + rb[d];
}

using InTerm = CompileScratch::InTerm;

// Gives m the shape r x c, keeping the values of storage it already has.
void shape(Mat& m, int r, int c) {
    m.rows = r;
    m.cols = c;
    m.d.resize(static_cast<size_t>(r) * c);
}

// The input columns of B as weighted node pairs.
void inputColumns(const Net& net, int nu, std::vector<std::vector<InTerm>>& cols) {
    if (cols.size() < static_cast<size_t>(nu)) cols.resize(nu);
    for (auto& c : cols) c.clear();
    for (const auto& s : net.srcs)
        if (s.n != 0) cols[s.in].push_back({s.n, 0, 1.0 / s.r});
    for (const auto& s : net.isrcs) cols[s.in].push_back({s.b, s.a, s.g});
}

// out(r, c) = -e(rows[r])^T Z e(cols[c]), Zg the bordered Z. A row pair
// whose second node is ground reads one row of Z (the zeros of the other
// could only change the sign of a zero).
void fillPairsPortable(Mat& out, const Mat& Zg, const Branches& rows, const Branches& cols) {
    const size_t nc = cols.size();
    for (size_t r = 0; r < rows.size(); ++r) {
        const double* ra = Zg.d.data() + static_cast<size_t>(rows[r].first) * Zg.cols;
        const double* rb = Zg.d.data() + static_cast<size_t>(rows[r].second) * Zg.cols;
        double* o = out.d.data() + r * static_cast<size_t>(out.cols);
        if (rows[r].second == 0)
            for (size_t c = 0; c < nc; ++c) o[c] = -(ra[cols[c].first] - ra[cols[c].second]);
        else
            for (size_t c = 0; c < nc; ++c) o[c] = -zz(ra, rb, cols[c].first, cols[c].second);
    }
}

static_assert(sizeof(std::pair<int, int>) == 2 * sizeof(int));

// base[at[k]] for the four k (the masked form: every lane read, none left
// undefined).
__attribute__((target("avx2"), always_inline)) inline __m256d gather(const double* base,
                                                                     __m128i at) {
    const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    return _mm256_mask_i32gather_pd(_mm256_setzero_pd(), base, at, all, 8);
}

// The same, four columns at a time: the column pairs' nodes split into two
// index vectors, the entries of Z gathered; the same subtractions in the
// same order and the sign flipped, so the same bits.
__attribute__((target("avx2"))) void fillPairsAvx2(Mat& out, const Mat& Zg, const Branches& rows,
                                                   const Branches& cols) {
    const size_t nc = cols.size();
    const __m256i split = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m256d sign = _mm256_set1_pd(-0.0);
    for (size_t r = 0; r < rows.size(); ++r) {
        const double* ra = Zg.d.data() + static_cast<size_t>(rows[r].first) * Zg.cols;
        const double* rb = Zg.d.data() + static_cast<size_t>(rows[r].second) * Zg.cols;
        double* o = out.d.data() + r * static_cast<size_t>(out.cols);
        const bool grounded = rows[r].second == 0;
        size_t c = 0;
        for (; c + 4 <= nc; c += 4) {
            __m256i p;
            std::memcpy(&p, &cols[c], sizeof p);
            p = _mm256_permutevar8x32_epi32(p, split);
            const __m128i ic = _mm256_castsi256_si128(p);
            const __m128i id = _mm256_extracti128_si256(p, 1);
            __m256d x = _mm256_sub_pd(gather(ra, ic), gather(ra, id));
            if (!grounded) {
                x = _mm256_sub_pd(x, gather(rb, ic));
                x = _mm256_add_pd(x, gather(rb, id));
            }
            _mm256_storeu_pd(o + c, _mm256_xor_pd(x, sign));
        }
        if (grounded)
            for (; c < nc; ++c) o[c] = -(ra[cols[c].first] - ra[cols[c].second]);
        else
            for (; c < nc; ++c) o[c] = -zz(ra, rb, cols[c].first, cols[c].second);
    }
}

// out(r, k) = e(rows[r])^T Z B[:, k], Zg the bordered Z.
void fillInputs(Mat& out, const Mat& Zg, const Branches& rows,
                const std::vector<std::vector<InTerm>>& in) {
    for (size_t r = 0; r < rows.size(); ++r) {
        const double* ra = Zg.d.data() + static_cast<size_t>(rows[r].first) * Zg.cols;
        const double* rb = Zg.d.data() + static_cast<size_t>(rows[r].second) * Zg.cols;
        for (size_t k = 0; k < static_cast<size_t>(out.cols); ++k) {
            double s = 0;
            for (const InTerm& t : in[k]) s += t.w * zz(ra, rb, t.a, t.b);
            out(static_cast<int>(r), static_cast<int>(k)) = s;
        }
    }
}

template <class P>
void pairsOf(const std::vector<P>& v, Branches& b) {
    b.clear();
    for (const auto& e : v) b.emplace_back(e.p, e.n);
}

bool same(double a, double b) { return a == b; }  // a NaN never matches

// Every entry of the nodal matrix and every input weight is finite: a netlist
// with a NaN or infinite element value has no system to run.
bool finiteNet(const Net& net, const Mat& G) {
    for (double e : G.d)
        if (!std::isfinite(e)) return false;
    for (const auto& s : net.isrcs)
        if (!std::isfinite(s.g)) return false;
    return true;
}

// Gauss-Jordan on the augmented matrix [m | I], skipping the terms that are
// exactly zero. After step j the columns 0..j of m are spent (never read
// again), and a row of the right half is nonzero only in the columns of the
// rows that have been pivots so far: those columns are kept in pivot order
// in `id` (column t belongs to the row that became pivot t), so that every
// elimination touches n entries instead of 2n. Each entry that is kept sees
// the same operations in the same order as in the plain elimination; a term
// skipped is a product with an exact zero, which could only change the sign
// of a zero.
inline __attribute__((always_inline)) bool invertBody(Mat& m, Mat& id, std::vector<int>& orig) {
    const int n = m.rows;
    id.zeros(n, n);
    // Original row of the row now at each position; the first j of them are
    // the columns of the right half that step j has in play.
    orig.resize(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) orig[k] = k;
    for (int j = 0; j < n; ++j) {
        int p = j;
        double best = std::fabs(m(j, j));
        for (int k = j + 1; k < n; ++k) {
            double a = std::fabs(m(k, j));
            if (a > best) {
                best = a;
                p = k;
            }
        }
        if (!(best >= 1e-300)) return false;  // singular, or a NaN pivot
        if (p != j) {
            for (int c = j; c < n; ++c) std::swap(m(j, c), m(p, c));
            for (int c = 0; c < j; ++c) std::swap(id(j, c), id(p, c));
            std::swap(orig[j], orig[p]);
        }
        id(j, j) = 1;  // the pivot row's own column of the identity comes into play
        const double q = 1.0 / m(j, j);
        for (int c = j + 1; c < n; ++c) m(j, c) *= q;
        for (int c = 0; c <= j; ++c) id(j, c) *= q;
        const double* mj = &m(j, 0);
        const double* ij = &id(j, 0);
        for (int l = 0; l < n; ++l) {
            if (l == j) continue;
            const double f = m(l, j);
            if (f == 0) continue;
            double* ml = &m(l, 0);
            double* il = &id(l, 0);
            for (int c = j + 1; c < n; ++c) ml[c] -= f * mj[c];
            for (int c = 0; c <= j; ++c) il[c] -= f * ij[c];
        }
    }
    // Back to the original column order; each buffer keeps its owner.
    for (int r = 0; r < n; ++r) {
        double* mr = &m(r, 0);
        const double* ir = &id(r, 0);
        for (int t = 0; t < n; ++t) mr[orig[t]] = ir[t];
    }
    return true;
}

bool invertPortable(Mat& m, Mat& id, std::vector<int>& orig) { return invertBody(m, id, orig); }

// The same loops vectorised four doubles wide: one rounded multiply, then one
// rounded subtraction per entry as in the portable body (the target has no
// fused multiply-add), so both give the same bits.
__attribute__((target("avx2"))) bool invertAvx2(Mat& m, Mat& id, std::vector<int>& orig) {
    return invertBody(m, id, orig);
}

// inv -= f c r^T over the rows j where c[j] f is not zero.
inline __attribute__((always_inline)) void rankOneBody(Mat& inv, const double* c,
                                                       const double* r, double f) {
    const int n = inv.rows;
    for (int j = 0; j < n; ++j) {
        const double cf = c[j] * f;
        if (cf == 0) continue;
        double* row = &inv.d[static_cast<size_t>(j) * n];
        for (int m = 0; m < n; ++m) row[m] -= cf * r[m];
    }
}

void rankOnePortable(Mat& inv, const double* c, const double* r, double f) {
    rankOneBody(inv, c, r, f);
}

__attribute__((target("avx2"))) void rankOneAvx2(Mat& inv, const double* c, const double* r,
                                                 double f) {
    rankOneBody(inv, c, r, f);
}

// rankOne with (c1, r1, f1), then with (c2, r2, f2), in one pass: each row
// takes the terms that rankOne would give it, in that order.
inline __attribute__((always_inline)) void rankTwoBody(Mat& inv, const double* c1,
                                                       const double* r1, double f1,
                                                       const double* c2, const double* r2,
                                                       double f2) {
    const int n = inv.rows;
    for (int j = 0; j < n; ++j) {
        const double cf1 = c1[j] * f1;
        const double cf2 = c2[j] * f2;
        double* row = &inv.d[static_cast<size_t>(j) * n];
        if (cf1 != 0 && cf2 != 0)
            for (int m = 0; m < n; ++m) row[m] = (row[m] - cf1 * r1[m]) - cf2 * r2[m];
        else if (cf1 != 0)
            for (int m = 0; m < n; ++m) row[m] -= cf1 * r1[m];
        else if (cf2 != 0)
            for (int m = 0; m < n; ++m) row[m] -= cf2 * r2[m];
    }
}

void rankTwoPortable(Mat& inv, const double* c1, const double* r1, double f1, const double* c2,
                     const double* r2, double f2) {
    rankTwoBody(inv, c1, r1, f1, c2, r2, f2);
}

__attribute__((target("avx2"))) void rankTwoAvx2(Mat& inv, const double* c1, const double* r1,
                                                 double f1, const double* c2, const double* r2,
                                                 double f2) {
    rankTwoBody(inv, c1, r1, f1, c2, r2, f2);
}

bool detectAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

const bool HAVE_AVX2 = detectAvx2();

void fillPairs(Mat& out, const Mat& Zg, const Branches& rows, const Branches& cols) {
    if (HAVE_AVX2)
        fillPairsAvx2(out, Zg, rows, cols);
    else
        fillPairsPortable(out, Zg, rows, cols);
}

void rankTwo(Mat& inv, const double* c1, const double* r1, double f1, const double* c2,
             const double* r2, double f2) {
    if (HAVE_AVX2)
        rankTwoAvx2(inv, c1, r1, f1, c2, r2, f2);
    else
        rankTwoPortable(inv, c1, r1, f1, c2, r2, f2);
}

void rankOne(Mat& inv, const double* c, const double* r, double f) {
    if (HAVE_AVX2)
        rankOneAvx2(inv, c, r, f);
    else
        rankOnePortable(inv, c, r, f);
}


using Upd = CompileScratch::Upd;

// Absorbs the updates u[0..count) into inv, in order: each is a conductance
// t between a and b. They go in pairs, each pair in one pass over the
// inverse: the second's vectors are read through the first (pending) one,
// entry by entry as its pass would leave them, so the result has the bits of
// one update after the other. False (inv part updated) when 1 + t s nearly
// cancels.
bool absorb(Mat& inv, const Upd* u, int count, CompileScratch& w) {
    const int n = inv.rows;
    w.col.resize(static_cast<size_t>(n));
    w.row.resize(static_cast<size_t>(n));
    w.col2.resize(static_cast<size_t>(n));
    w.row2.resize(static_cast<size_t>(n));
    double* const c1 = w.col.data();
    double* const r1 = w.row.data();
    double* const c2 = w.col2.data();
    double* const r2 = w.row2.data();
    bool pending = false;
    double f1 = 0;
    // inv(j, m) once the pending update has been made
    const auto at = [&](int j, int m) {
        const double cf = c1[j] * f1;
        return cf == 0 ? inv(j, m) : inv(j, m) - cf * r1[m];
    };
    for (int q = 0; q < count; ++q) {
        const int a = u[q].a, b = u[q].b;
        const double t = u[q].t;
        double* const c = pending ? c2 : c1;
        double* const r = pending ? r2 : r1;
        if (!pending) {
            for (int j = 0; j < n; ++j) {
                c[j] = (a ? inv(j, a - 1) : 0) - (b ? inv(j, b - 1) : 0);
                r[j] = (a ? inv(a - 1, j) : 0) - (b ? inv(b - 1, j) : 0);
            }
        } else {
            for (int j = 0; j < n; ++j) {
                c[j] = (a ? at(j, a - 1) : 0) - (b ? at(j, b - 1) : 0);
                r[j] = (a ? at(a - 1, j) : 0) - (b ? at(b - 1, j) : 0);
            }
        }
        const double s = (a ? c[a - 1] : 0) - (b ? c[b - 1] : 0);
        if (std::fabs(1 + t * s) <= 1e-9) return false;
        const double f = t / (1 + t * s);
        if (pending) {
            rankTwo(inv, c1, r1, f1, c2, r2, f);
            pending = false;
        } else {
            f1 = f;
            pending = true;
        }
    }
    if (pending) rankOne(inv, c1, r1, f1);
    return true;
}

}  // namespace

bool invert(Mat& m) {
    Mat work;
    std::vector<int> order;
    return invert(m, work, order);
}

bool invert(Mat& m, Mat& work, std::vector<int>& order) {
    return HAVE_AVX2 ? invertAvx2(m, work, order) : invertPortable(m, work, order);
}

bool compileHead(const Net& net, double rate, Sys& sys, CompileScratch& w) {
    sys.nn = net.nn;
    sys.np = static_cast<int>(net.ports.size());
    sys.ny = static_cast<int>(net.outs.size());
    sys.nc = static_cast<int>(net.cs.size());
    sys.T = 1.0 / rate;
    sys.nu = 0;
    for (const auto& s : net.srcs) sys.nu = std::max(sys.nu, s.in + 1);
    for (const auto& s : net.isrcs) sys.nu = std::max(sys.nu, s.in + 1);

    Branches& branches = w.branches;
    branches.clear();
    sys.cplAt.clear();
    for (const auto& c : net.cs) branches.emplace_back(c.a, c.b);
    for (const auto& g : net.cpls) {
        sys.cplAt.push_back(static_cast<int>(branches.size()));
        for (const auto& wd : g.w) branches.push_back(wd);
    }
    sys.ns = static_cast<int>(branches.size());

    sys.capG.clear();
    for (const auto& c : net.cs) sys.capG.push_back(2 * c.value / sys.T);
    sys.cplG.resize(net.cpls.size());
    bool lOk = true;
    for (size_t q = 0; q < net.cpls.size(); ++q) {
        Mat& gamma = sys.cplG[q];
        gamma = net.cpls[q].L;
        if (!invert(gamma, w.work, w.order)) lOk = false;
        for (double& e : gamma.d) e *= sys.T / 2;
    }
    return lOk;
}

void nodalMatrix(const Net& net, const Sys& sys, Mat& G, const double* rG) {
    G.zeros(net.nn, net.nn);
    for (size_t k = 0; k < net.rs.size(); ++k) {
        const auto& r = net.rs[k];
        stamp(G, r.a, r.b, rG ? rG[k] : 1.0 / r.value);
    }
    for (const auto& s : net.srcs)
        if (s.n != 0) add(G, s.n, s.n, 1.0 / s.r);
    for (const auto& v : net.vcs) {
        add(G, v.p, v.cp, v.g);
        add(G, v.n, v.cn, v.g);
        add(G, v.p, v.cn, -v.g);
        add(G, v.n, v.cp, -v.g);
    }
    for (size_t k = 0; k < net.cs.size(); ++k) stamp(G, net.cs[k].a, net.cs[k].b, sys.capG[k]);
    for (size_t q = 0; q < net.cpls.size(); ++q) {
        const auto& g = net.cpls[q];
        const Mat& gamma = sys.cplG[q];
        const int w = static_cast<int>(g.w.size());
        for (int j = 0; j < w; ++j)
            for (int k = 0; k < w; ++k) {
                const double y = gamma(j, k);
                const auto [aj, bj] = g.w[j];
                const auto [ak, bk] = g.w[k];
                add(G, aj, ak, y);
                add(G, bj, bk, y);
                add(G, aj, bk, -y);
                add(G, bj, ak, -y);
            }
    }
    for (int k = 0; k < net.nn; ++k)
        if (G(k, k) == 0) G(k, k) = 1e-12;
}

namespace {

// Sys's nine matrices in the order Bx, Bu, Bi, Px, Pu, Pi, Yx, Yu, Yi.
std::array<Mat*, 9> nineOf(Sys& s) {
    return {&s.Bx, &s.Bu, &s.Bi, &s.Px, &s.Pu, &s.Pi, &s.Yx, &s.Yu, &s.Yi};
}

// The nine matrices (in nineOf's order) from the bordered inverse Zg.
void fillNine(const std::array<Mat*, 9>& m, const Mat& Zg, const Sys& sys,
              const CompileScratch& w) {
    const int ns = sys.ns, np = sys.np, ny = sys.ny, nu = sys.nu;
    // Every entry is written below: the storage is only sized.
    const int rows[3] = {ns, np, ny}, cols[3] = {ns, nu, np};
    for (int b = 0; b < 9; ++b) shape(*m[b], rows[b / 3], cols[b % 3]);
    const Branches* rowPairs[3] = {&w.branches, &w.ports, &w.outs};
    for (int b = 0; b < 3; ++b) {
        fillPairs(*m[3 * b], Zg, *rowPairs[b], w.branches);
        fillInputs(*m[3 * b + 1], Zg, *rowPairs[b], w.inputs);
        fillPairs(*m[3 * b + 2], Zg, *rowPairs[b], w.ports);
    }
}

// out = m0 + p x: the operator of the cached inverse and its low-rank
// correction (p rows by k, x k by the columns), each entry summed in the
// order of the terms. Where `to` is given, each entry is also written into
// the operator's dense copy there (column c at c * stride) as Sys::finish
// writes it (e + 0.0, so a -0 is +0); returns the count of the entries that
// are not +0 or -0.
size_t correctDensePortable(Mat& out, const Mat& m0, const Mat& p, const Mat& x, double* to,
                            size_t stride) {
    const size_t nc = static_cast<size_t>(m0.cols);
    const int k = p.cols;
    size_t nnz = 0;
    for (int r = 0; r < m0.rows; ++r) {
        const double* a = m0.d.data() + r * nc;
        const double* pr = p.d.data() + static_cast<size_t>(r) * k;
        double* o = out.d.data() + r * nc;
        for (size_t c = 0; c < nc; ++c) {
            double s = a[c];
            for (int q = 0; q < k; ++q) s += pr[q] * x.d[q * nc + c];
            o[c] = s;
            if (!to) continue;
            to[c * stride + r] = s + 0.0;
            nnz += kept(s);
        }
    }
    return nnz;
}

void correctPortable(Mat& out, const Mat& m0, const Mat& p, const Mat& x) {
    correctDensePortable(out, m0, p, x, nullptr, 0);
}

// The same four columns at a time: one rounded multiply, then one rounded
// addition per term (no fused multiply-add), so the same bits.
__attribute__((target("avx2"))) void correctAvx2(Mat& out, const Mat& m0, const Mat& p,
                                                 const Mat& x) {
    const size_t nc = static_cast<size_t>(m0.cols);
    const int k = p.cols;
    const double* xd = x.d.data();
    for (int r = 0; r < m0.rows; ++r) {
        const double* a = m0.d.data() + r * nc;
        const double* pr = p.d.data() + static_cast<size_t>(r) * k;
        double* o = out.d.data() + r * nc;
        size_t c = 0;
        if (k == 2) {  // a pot's two resistors, the common case: unrolled
            const __m256d f0 = _mm256_set1_pd(pr[0]), f1 = _mm256_set1_pd(pr[1]);
            const double* x1 = xd + nc;
            for (; c + 4 <= nc; c += 4) {
                __m256d s = _mm256_loadu_pd(a + c);
                s = _mm256_add_pd(s, _mm256_mul_pd(f0, _mm256_loadu_pd(xd + c)));
                s = _mm256_add_pd(s, _mm256_mul_pd(f1, _mm256_loadu_pd(x1 + c)));
                _mm256_storeu_pd(o + c, s);
            }
        }
        for (; c + 4 <= nc; c += 4) {
            __m256d s = _mm256_loadu_pd(a + c);
            for (int q = 0; q < k; ++q)
                s = _mm256_add_pd(s, _mm256_mul_pd(_mm256_set1_pd(pr[q]),
                                                   _mm256_loadu_pd(xd + q * nc + c)));
            _mm256_storeu_pd(o + c, s);
        }
        for (; c < nc; ++c) {
            double s = a[c];
            for (int q = 0; q < k; ++q) s += pr[q] * xd[q * nc + c];
            o[c] = s;
        }
    }
}

void correct(Mat& out, const Mat& m0, const Mat& p, const Mat& x) {
    if (HAVE_AVX2)
        correctAvx2(out, m0, p, x);
    else
        correctPortable(out, m0, p, x);
}


// correctDensePortable by 4 x 4 tiles: four rows corrected four columns at
// a time (the terms in the same order, one rounded multiply and one rounded
// addition each), stored, then transposed in registers into the four
// columns of the dense copy. K is the count of terms when known at compile time (a pot's
// two resistors), 0 otherwise.
template <int K>
__attribute__((target("avx2"), always_inline)) inline size_t correctDenseBody(
    Mat& out, const Mat& m0, const Mat& p, const Mat& x, double* to, size_t stride) {
    const size_t nc = static_cast<size_t>(m0.cols), nc4 = nc / 4 * 4;
    const int k = K > 0 ? K : p.cols;
    const int rows = m0.rows, quads = rows / 4 * 4;
    const double* xd = x.d.data();
    __m256i dropped = _mm256_setzero_si256();  // per lane: minus the count of +0 and -0
    size_t all = 0, nnz = 0;
    const auto scalar = [&](int r, size_t c) {
        const double* pr = p.d.data() + static_cast<size_t>(r) * k;
        double s = m0.d[r * nc + c];
        for (int q = 0; q < k; ++q) s += pr[q] * xd[q * nc + c];
        out.d[r * nc + c] = s;
        to[c * stride + r] = s + 0.0;
        nnz += kept(s);
    };
    for (int r = 0; r < quads; r += 4) {
        const double* a = m0.d.data() + r * nc;
        const double* pr = p.d.data() + static_cast<size_t>(r) * k;
        double* o = out.d.data() + r * nc;
        __m256d f[4][K > 0 ? K : 1];  // the rows' factors, broadcast once per row
        if constexpr (K > 0)
            for (int i = 0; i < 4; ++i)
                for (int q = 0; q < K; ++q) f[i][q] = _mm256_set1_pd(pr[i * k + q]);
        for (size_t c = 0; c < nc4; c += 4) {
            __m256d v[4];
            for (int i = 0; i < 4; ++i) v[i] = _mm256_loadu_pd(a + i * nc + c);
            for (int q = 0; q < k; ++q) {
                const __m256d xq = _mm256_loadu_pd(xd + q * nc + c);
                for (int i = 0; i < 4; ++i) {
                    __m256d fi;
                    if constexpr (K > 0)
                        fi = f[i][q];
                    else
                        fi = _mm256_set1_pd(pr[i * k + q]);
                    v[i] = _mm256_add_pd(v[i], _mm256_mul_pd(fi, xq));
                }
            }
            for (int i = 0; i < 4; ++i) _mm256_storeu_pd(o + i * nc + c, v[i]);
            storeTile(v, to + c * stride + r, stride, dropped);
            all += 16;
        }
        for (int i = 0; i < 4; ++i)
            for (size_t c = nc4; c < nc; ++c) scalar(r + i, c);
    }
    for (int r = quads; r < rows; ++r)
        for (size_t c = 0; c < nc; ++c) scalar(r, c);
    return nnz + keptOfTiles(all, dropped);
}

__attribute__((target("avx2"))) size_t correctDenseAvx2(Mat& out, const Mat& m0, const Mat& p,
                                                        const Mat& x, double* to,
                                                        size_t stride) {
    if (p.cols == 2) return correctDenseBody<2>(out, m0, p, x, to, stride);
    return correctDenseBody<0>(out, m0, p, x, to, stride);
}

size_t correctDense(Mat& out, const Mat& m0, const Mat& p, const Mat& x, double* to,
                    size_t stride) {
    return HAVE_AVX2 ? correctDenseAvx2(out, m0, p, x, to, stride)
                     : correctDensePortable(out, m0, p, x, to, stride);
}

}  // namespace

void compileTail(const Net& net, Sys& sys, const Mat& Z, CompileScratch& scratch,
                 bool allowDense) {
    pairsOf(net.ports, scratch.ports);
    pairsOf(net.outs, scratch.outs);
    inputColumns(net, sys.nu, scratch.inputs);
    Mat& Zg = scratch.Zg;
    border(Z, Zg);
    fillNine(nineOf(sys), Zg, sys, scratch);
    sys.finish(allowDense);
    sys.ok = true;
}

// With U the incidence of the k changed pairs and T their conductance
// changes, the new inverse is Z - Z U (I + T U'ZU)^-1 T U'Z, so each operator
// (row functionals times Z times column functionals) is that of Z plus
// (rows' Z U, negated) times X, X = (I + T U'ZU)^-1 T (U' Z columns).
bool Compiler::lowRank(const Net& net, Sys& sys, int count) {
    CompileScratch& w = scratch_;
    pairsOf(net.ports, w.ports);
    pairsOf(net.outs, w.outs);
    inputColumns(net, sys.nu, w.inputs);
    if (!opsOk) {
        border(inv, w.Zg);
        std::array<Mat*, 9> m;
        for (int b = 0; b < 9; ++b) m[b] = &ops[b];
        fillNine(m, w.Zg, sys, w);
        opsOk = true;
    }
    const Mat& Zg = w.Zg;
    w.lowPairs.clear();
    for (int q = 0; q < count; ++q) w.lowPairs.emplace_back(w.upd[q].a, w.upd[q].b);
    const Branches& u = w.lowPairs;

    // A = I + T U'ZU (fillPairs gives -U'ZU), the right-hand sides T U'Z cols.
    Mat& A = w.lowS;
    shape(A, count, count);
    fillPairs(A, Zg, u, u);
    for (int j = 0; j < count; ++j)
        for (int k = 0; k < count; ++k) A(j, k) = (j == k ? 1.0 : 0.0) - w.upd[j].t * A(j, k);
    Mat* const rhs[3] = {&w.lowQx, &w.lowQu, &w.lowQi};
    shape(w.lowQx, count, sys.ns);
    shape(w.lowQu, count, sys.nu);
    shape(w.lowQi, count, sys.np);
    fillPairs(w.lowQx, Zg, u, w.branches);
    fillInputs(w.lowQu, Zg, u, w.inputs);
    fillPairs(w.lowQi, Zg, u, w.ports);
    for (Mat* b : rhs)
        for (int j = 0; j < count; ++j)
            for (int c = 0; c < b->cols; ++c) (*b)(j, c) *= w.upd[j].t;

    // Elimination with partial pivoting; a pivot this small is the k-wide
    // form of the rank-one test on 1 + t s.
    for (int j = 0; j < count; ++j) {
        int p = j;
        for (int i = j + 1; i < count; ++i)
            if (std::fabs(A(i, j)) > std::fabs(A(p, j))) p = i;
        if (!(std::fabs(A(p, j)) > 1e-9)) return false;  // NaN too
        if (p != j) {
            for (int c = 0; c < count; ++c) std::swap(A(j, c), A(p, c));
            for (Mat* b : rhs)
                for (int c = 0; c < b->cols; ++c) std::swap((*b)(j, c), (*b)(p, c));
        }
        for (int i = j + 1; i < count; ++i) {
            const double f = A(i, j) / A(j, j);
            if (f == 0) continue;
            for (int c = j; c < count; ++c) A(i, c) -= f * A(j, c);
            for (Mat* b : rhs)
                for (int c = 0; c < b->cols; ++c) (*b)(i, c) -= f * (*b)(j, c);
        }
    }
    for (int j = count - 1; j >= 0; --j)
        for (Mat* b : rhs)
            for (int c = 0; c < b->cols; ++c) {
                double s = (*b)(j, c);
                for (int m = j + 1; m < count; ++m) s -= A(j, m) * (*b)(m, c);
                (*b)(j, c) = s / A(j, j);
            }

    // The rows' Z U, negated, as fillPairs gives them.
    Mat* const lhs[3] = {&w.lowPb, &w.lowPp, &w.lowPo};
    const Branches* rowPairs[3] = {&w.branches, &w.ports, &w.outs};
    const int rows[3] = {sys.ns, sys.np, sys.ny};
    for (int b = 0; b < 3; ++b) {
        shape(*lhs[b], rows[b], count);
        fillPairs(*lhs[b], Zg, *rowPairs[b], u);
    }
    const std::array<Mat*, 9> out = nineOf(sys);
    for (int b = 0; b < 9; ++b) shape(*out[b], ops[b].rows, ops[b].cols);
    if (!dense) {
        for (int b = 0; b < 9; ++b) correct(*out[b], ops[b], *lhs[b / 3], *rhs[b % 3]);
        sys.finish(false);
        sys.ok = true;
        return true;
    }
    // The dense copies written with the matrices, in one pass: each block's
    // operator (pxu, pi, bxui, yxui) and first column there.
    const int ns = sys.ns, nu = sys.nu;
    const int opOf[9] = {2, 2, 2, 0, 0, 1, 3, 3, 3};
    const int offOf[9] = {0, ns, ns + nu, 0, ns, 0, 0, ns, ns + nu};
    const int opRows[4] = {sys.np, sys.np, sys.ns, sys.ny};
    double* full[4];
    sys.sizeDense(full);
    size_t nnz[4] = {};
    for (int b = 0; b < 9; ++b) {
        const int k = opOf[b];
        if (!full[k]) {
            correct(*out[b], ops[b], *lhs[b / 3], *rhs[b % 3]);
            continue;
        }
        const size_t stride = static_cast<size_t>(denseStride(opRows[k]));
        nnz[k] += correctDense(*out[b], ops[b], *lhs[b / 3], *rhs[b % 3],
                               full[k] + offOf[b] * stride, stride);
    }
    sys.finishDense(nnz);
    sys.ok = true;
    return true;
}

namespace {

template <class T>
void sizeLike(std::vector<T>& to, const std::vector<T>& from) {
    to.clear();
    to.reserve(from.capacity());
}

void sizeLike(Mat& to, const Mat& from) {
    to.rows = to.cols = 0;
    sizeLike(to.d, from.d);
}

}  // namespace

// Working storage holds nothing a compile reads before writing it: a copy
// takes only the room.
CompileScratch& CompileScratch::operator=(const CompileScratch& o) {
    if (this == &o) return *this;
    sizeLike(branches, o.branches);
    sizeLike(ports, o.ports);
    sizeLike(outs, o.outs);
    sizeLike(G, o.G);
    sizeLike(work, o.work);
    sizeLike(order, o.order);
    sizeLike(Zg, o.Zg);
    inputs.resize(o.inputs.size());
    for (size_t k = 0; k < inputs.size(); ++k) sizeLike(inputs[k], o.inputs[k]);
    sizeLike(col, o.col);
    sizeLike(row, o.row);
    sizeLike(col2, o.col2);
    sizeLike(row2, o.row2);
    sizeLike(lowPairs, o.lowPairs);
    sizeLike(lowPb, o.lowPb);
    sizeLike(lowPp, o.lowPp);
    sizeLike(lowPo, o.lowPo);
    sizeLike(lowQx, o.lowQx);
    sizeLike(lowQu, o.lowQu);
    sizeLike(lowQi, o.lowQi);
    sizeLike(lowS, o.lowS);
    return *this;
}

bool Compiler::replay(const Net& net, double rate, Sys& sys) {
    if (!(valid && since == 0 && rate == fs && sameTopo(last, net))) return false;
    for (size_t k = 0; k < net.rs.size(); ++k)
        if (!same(net.rs[k].value, last.rs[k].value)) return false;
    if (!compileHead(net, rate, sys, scratch_)) return false;  // not after a full compile
    sizeBase(net);  // a copy's storage, for the first switch on it
    sizeLow(sys);   // and for its first low-rank compile
    compileTail(net, sys, inv, scratch_, dense);
    return true;
}

bool Compiler::sameTopo(const Net& a, const Net& b) {
    if (a.nn != b.nn || a.rs.size() != b.rs.size() || a.cs.size() != b.cs.size() ||
        a.srcs.size() != b.srcs.size() || a.ports.size() != b.ports.size() ||
        a.outs.size() != b.outs.size() || a.vcs.size() != b.vcs.size() ||
        a.isrcs.size() != b.isrcs.size() || a.cpls.size() != b.cpls.size())
        return false;
    for (size_t k = 0; k < a.rs.size(); ++k)
        if (a.rs[k].a != b.rs[k].a || a.rs[k].b != b.rs[k].b) return false;
    for (size_t k = 0; k < a.cs.size(); ++k)
        if (a.cs[k].a != b.cs[k].a || a.cs[k].b != b.cs[k].b ||
            !same(a.cs[k].value, b.cs[k].value))
            return false;
    for (size_t k = 0; k < a.srcs.size(); ++k)
        if (a.srcs[k].n != b.srcs[k].n || !same(a.srcs[k].r, b.srcs[k].r) ||
            a.srcs[k].in != b.srcs[k].in)
            return false;
    if (a.ports != b.ports || a.outs != b.outs) return false;
    for (size_t k = 0; k < a.vcs.size(); ++k) {
        const auto &x = a.vcs[k], &y = b.vcs[k];
        if (x.p != y.p || x.n != y.n || x.cp != y.cp || x.cn != y.cn || !same(x.g, y.g))
            return false;
    }
    for (size_t k = 0; k < a.isrcs.size(); ++k) {
        const auto &x = a.isrcs[k], &y = b.isrcs[k];
        if (x.a != y.a || x.b != y.b || x.in != y.in || !same(x.g, y.g)) return false;
    }
    for (size_t k = 0; k < a.cpls.size(); ++k) {
        const auto &x = a.cpls[k], &y = b.cpls[k];
        if (x.w != y.w || x.L.rows != y.L.rows || x.L.cols != y.L.cols) return false;
        for (size_t e = 0; e < x.L.d.size(); ++e)
            if (!same(x.L.d[e], y.L.d[e])) return false;
    }
    return true;
}

Sys Compiler::compile(const Net& net, double rate) {
    Sys sys;
    compileInto(net, rate, sys);
    return sys;
}

// A compile that succeeds overwrites all of sys, in the storage it has; one
// that fails leaves sys reset but for the counts and companions of the head.
void Compiler::compileInto(const Net& net, double rate, Sys& sys) {
    sys.ok = false;
    CompileScratch& w = scratch_;
    const auto headOnly = [&] {
        sys.reset();
        compileHead(net, rate, sys, w);
    };
    if (!compileHead(net, rate, sys, w)) {
        headOnly();
        valid = false;  // a coupled group cannot be companioned: nothing to run
        return;
    }

    // Equal in all but resistor values to the cached netlist, and every value
    // that differs finite: the nodal matrix is finite like the cached one's.
    const bool topo = valid && rate == fs && sameTopo(last, net);
    if (topo) {
        // The resistors that differ from the cached inverse's, and their
        // conductance changes; none may be under 10 ohms, infinite or NaN on
        // either side (written so that a NaN fails the test).
        const int lowRoom = std::min(maxLow, LOW_ROOM);
        const int room = std::min(std::max(maxChg, lowRoom), static_cast<int>(w.changed.size()));
        int nChanged = 0;
        bool fits = true;
        for (size_t k = 0; fits && k < net.rs.size(); ++k) {
            const double rOld = last.rs[k].value, rNew = net.rs[k].value;
            if (same(rNew, rOld)) continue;
            if (nChanged == room ||
                !(rOld >= 10 && rNew >= 10 && std::isfinite(rOld) && std::isfinite(rNew))) {
                fits = false;
                break;
            }
            w.upd[nChanged] = {net.rs[k].a, net.rs[k].b, 1 / rNew - 1 / rOld};
            w.changed[nChanged++] = static_cast<int>(k);
        }
        if (fits && nChanged > 0 && nChanged <= lowRoom && lowRank(net, sys, nChanged)) {
            ++nInc;
            ++nLow;
            return;
        }
        opsOk = false;  // every path below may change the inverse
        // Absorbed into the inverse by rank-one updates, while the updates
        // since the last full compile are few enough.
        if (fits && since < maxUpd && nChanged <= maxChg &&
            absorb(inv, w.upd.data(), nChanged, w)) {
            for (int q = 0; q < nChanged; ++q)
                last.rs[w.changed[q]].value = net.rs[w.changed[q]].value;
            ++since;
            ++nInc;
            compileTail(net, sys, inv, w, dense);
            return;
        }
    }
    opsOk = false;
    // A switch: a resistor under 10 ohms before or after the change.
    if (topo) {
        bool jump = false;
        for (size_t k = 0; !jump && k < net.rs.size(); ++k) {
            const double rOld = last.rs[k].value, rNew = net.rs[k].value;
            jump = !same(rOld, rNew) && (rOld < 10 || rNew < 10);
        }
        if (jump && fromBase(net, sys)) return;
    }

    // The base survives a full compile of the topology and rate it was made
    // for (those of the last full compile, whether the cache is valid or not).
    baseOk = baseOk && rate == fs && sameTopo(last, net);
    nodalMatrix(net, sys, w.G);
    if (!finiteNet(net, w.G)) {
        headOnly();
        valid = false;  // nothing to run, and nothing of it may reach the cache
        return;
    }
    std::swap(inv, w.G);
    if (!invert(inv, w.work, w.order)) {
        headOnly();
        valid = false;
        return;
    }
    last = net;
    ++nFull;
    valid = true;
    since = 0;
    fs = rate;
    // Size what the following compiles of this netlist use (the nodal matrix
    // went into the cache), so that they allocate nothing.
    const size_t n = static_cast<size_t>(net.nn);
    w.G.d.reserve(n * n);
    w.col.resize(n);
    w.row.resize(n);
    w.col2.resize(n);
    w.row2.resize(n);
    sizeBase(net);
    sizeLow(sys);
    compileTail(net, sys, inv, w, dense);
}

namespace {

// to = from, with at least from's capacity.
template <class T>
void copyRoom(std::vector<T>& to, const std::vector<T>& from) {
    to.reserve(from.capacity());
    to.assign(from.begin(), from.end());
}

}  // namespace

Compiler& Compiler::operator=(const Compiler& o) {
    if (this == &o) return *this;
    last = o.last;
    inv = o.inv;
    fs = o.fs;
    valid = o.valid;
    since = o.since;
    maxUpd = o.maxUpd;
    maxChg = o.maxChg;
    nFull = o.nFull;
    nInc = o.nInc;
    nBase = o.nBase;
    dense = o.dense;
    base.rows = o.base.rows;
    base.cols = o.base.cols;
    copyRoom(base.d, o.base.d);
    copyRoom(baseG, o.baseG);
    copyRoom(baseR, o.baseR);
    copyRoom(baseOpen, o.baseOpen);
    baseOk = o.baseOk;
    maxLow = o.maxLow;
    nLow = o.nLow;
    for (int b = 0; b < 9; ++b) {  // the room only: made afresh by the copy's first use
        ops[b].rows = ops[b].cols = 0;
        ops[b].d.clear();
        ops[b].d.reserve(o.ops[b].d.capacity());
    }
    opsOk = false;
    scratch_ = o.scratch_;
    return *this;
}

void Compiler::sizeLow(const Sys& sys) {
    const size_t ns = sys.ns, np = sys.np, ny = sys.ny, nu = sys.nu, k = LOW_ROOM;
    const size_t rows[3] = {ns, np, ny}, cols[3] = {ns, nu, np};
    for (int b = 0; b < 9; ++b) ops[b].d.reserve(rows[b / 3] * cols[b % 3]);
    CompileScratch& w = scratch_;
    w.lowPairs.reserve(k);
    for (Mat* m : {&w.lowPb, &w.lowPp, &w.lowPo}) m->d.reserve(k * std::max({ns, np, ny}));
    for (Mat* m : {&w.lowQx, &w.lowQu, &w.lowQi}) m->d.reserve(k * std::max({ns, nu, np}));
    w.lowS.d.reserve(k * k);
}

void Compiler::sizeBase(const Net& net) {
    const size_t n = static_cast<size_t>(net.nn);
    base.d.reserve(n * n);
    // As many resistors as the netlist has room for: another topology of the
    // same circuit built into its storage fits too.
    const size_t nr = std::max(net.rs.size(), net.rs.capacity());
    baseG.reserve(nr);
    baseR.reserve(nr);
    baseOpen.reserve(nr);
}

// A resistor is a switch in the base when under 10 ohms or over 10 MOhm;
// there it is at 100 MOhm (or its own value, when higher).
bool Compiler::makeBase(const Net& net, Sys& sys) {
    baseOk = false;
    const size_t nr = net.rs.size();
    baseG.resize(nr);
    baseR.resize(nr);
    baseOpen.resize(nr);
    for (size_t k = 0; k < nr; ++k) {
        const double r = net.rs[k].value;
        if (!(r > 0 && std::isfinite(r))) return false;
        baseR[k] = r;
        baseOpen[k] = r < 10 || r > 1e7;
        baseG[k] = baseOpen[k] ? std::min(1 / r, 1e-8) : 1 / r;
    }
    CompileScratch& w = scratch_;
    nodalMatrix(net, sys, w.G, baseG.data());
    if (!finiteNet(net, w.G)) return false;
    std::swap(base, w.G);
    if (!invert(base, w.work, w.order)) return false;
    baseOk = true;
    return true;
}

bool Compiler::fromBase(const Net& net, Sys& sys) {
    CompileScratch& w = scratch_;
    // Collects the updates from the base: every switch resistor whose
    // conductance differs from the base's, every other resistor whose value
    // does. False when one is out of range or there are too many.
    const auto collect = [&](int& count) {
        count = 0;
        const int room = static_cast<int>(w.upd.size());
        for (size_t k = 0; k < net.rs.size(); ++k) {
            const double r = net.rs[k].value;
            if (!(r > 0 && std::isfinite(r))) return false;
            if (!baseOpen[k]) {
                if (same(r, baseR[k])) continue;
                if (!(r >= 10)) return false;  // a new switch
            }
            const double t = 1 / r - baseG[k];
            if (t == 0) continue;
            if (count == room) return false;
            w.upd[count++] = {net.rs[k].a, net.rs[k].b, t};
        }
        return true;
    };
    int count = 0;
    if (!baseOk || !collect(count)) {
        if (!makeBase(net, sys) || !collect(count)) return false;
    }
    inv.d.resize(base.d.size());
    inv.rows = base.rows;
    inv.cols = base.cols;
    std::copy(base.d.begin(), base.d.end(), inv.d.begin());
    if (!absorb(inv, w.upd.data(), count, w)) {
        valid = false;  // the inverse is spoilt: the caller compiles in full
        return false;
    }
    for (size_t k = 0; k < net.rs.size(); ++k) last.rs[k].value = net.rs[k].value;
    since = 1;
    ++nInc;
    ++nBase;
    compileTail(net, sys, inv, w, dense);
    return true;
}

}  // namespace dk
