/*
 * Builds the complex nodal admittance matrix of the netlist at one frequency, solves it for the
 * node voltages and returns the difference of two of them. Resistors, capacitors, sources,
 * controlled sources, coupled windings and device conductances are all added into one matrix
 * first, since elimination then destroys it. The right-hand side holds the source currents on
 * entry to the solve and the node voltages after it. Node 0 is ground throughout and has no row.
 */
#include "dk/ac.h"

#include <cmath>
#include <numbers>

namespace dk {

namespace {

using C = std::complex<double>;

// Dense complex matrix, 1-based node indices with ground rows and columns dropped.
struct CMat {
    int n;
    std::vector<C> d;
    explicit CMat(int size) : n(size), d(static_cast<size_t>(size) * size) {}
    C& at(int r, int c) { return d[static_cast<size_t>(r) * n + c]; }
    // Takes node numbers, where at() takes 0-based indices: add(3, 1, y) lands in at(2, 0), and a
    // term with node 0 on either side vanishes.
    void add(int r, int c, C y) {
        if (r && c) at(r - 1, c - 1) += y;
    }
    void stamp(int a, int b, C y) {
        add(a, a, y);
        add(b, b, y);
        add(a, b, -y);
        add(b, a, -y);
    }
};

// Inverts a small complex matrix in place by Gauss-Jordan with row pivoting
// on the largest magnitude. False when singular.
bool invertComplex(std::vector<C>& m, int n) {
    // Receives every row operation done on m, so it holds the inverse once m is reduced to the
    // identity. On a false return m is left partly reduced.
    std::vector<C> id(static_cast<size_t>(n) * n);
    for (int k = 0; k < n; ++k) id[k * n + k] = 1;
    for (int j = 0; j < n; ++j) {
        int p = j;
        double best = std::abs(m[j * n + j]);
        for (int k = j + 1; k < n; ++k)
            if (std::abs(m[k * n + j]) > best) {
                best = std::abs(m[k * n + j]);
                p = k;
            }
        if (best < 1e-300) return false;
        for (int c = 0; c < n; ++c) {
            std::swap(m[j * n + c], m[p * n + c]);
            std::swap(id[j * n + c], id[p * n + c]);
        }
        const C q = 1.0 / m[j * n + j];
        for (int c = 0; c < n; ++c) {
            m[j * n + c] *= q;
            id[j * n + c] *= q;
        }
        for (int l = 0; l < n; ++l) {
            if (l == j) continue;
            // A copy, because the loop below overwrites this entry at c == j while the factor is
            // still needed.
            const C f = m[l * n + j];
            if (f == C(0)) continue;
            for (int c = 0; c < n; ++c) {
                m[l * n + c] -= f * m[j * n + c];
                id[l * n + c] -= f * id[j * n + c];
            }
        }
    }
    m = std::move(id);
    return true;
}

}  // namespace

std::complex<double> acResponse(const Net& net, const std::vector<std::vector<double>>& gs,
                                const std::vector<std::pair<int, int>>& ranges, double f, int in,
                                int p, int n) {
    const int nn = net.nn;
    if (nn == 0) return 0;
    const double w = 2 * std::numbers::pi * f;
    CMat Y(nn);
    std::vector<C> I(static_cast<size_t>(nn));

    for (const auto& r : net.rs) Y.stamp(r.a, r.b, 1.0 / r.value);
    for (const auto& c : net.cs) Y.stamp(c.a, c.b, C(0, w * c.value));
    for (const auto& s : net.srcs) {
        // A source behind its resistance acts as a current into a grounded conductance: with r =
        // 1000 the diagonal gains 0.001, and the driven input also injects 0.001. Undriven sources
        // still load their node.
        Y.add(s.n, s.n, 1.0 / s.r);
        if (s.in == in && s.n) I[s.n - 1] += 1.0 / s.r;
    }
    // A current g * (V(cp) - V(cn)) leaves node p and enters node n, which makes the matrix
    // unsymmetric.
    for (const auto& v : net.vcs) {
        Y.add(v.p, v.cp, v.g);
        Y.add(v.p, v.cn, -v.g);
        Y.add(v.n, v.cp, -v.g);
        Y.add(v.n, v.cn, v.g);
    }
    for (const auto& g : net.cpls) {
        const int nw = static_cast<int>(g.w.size());
        std::vector<C> m(static_cast<size_t>(nw) * nw);
        // The impedance matrix jwL of the windings; its inverse gives each winding's current from
        // all the winding voltages.
        for (int k = 0; k < nw * nw; ++k) m[k] = C(0, w * g.L.d[k]);
        if (!invertComplex(m, nw)) continue;  // only at f = 0: an inductor is a short there
        for (int r = 0; r < nw; ++r)
            for (int c = 0; c < nw; ++c) {
                const C y = m[r * nw + c];
                const auto [ar, br] = g.w[r];
                const auto [ac, bc] = g.w[c];
                Y.add(ar, ac, y);
                Y.add(ar, bc, -y);
                Y.add(br, ac, -y);
                Y.add(br, bc, y);
            }
    }
    for (size_t d = 0; d < gs.size() && d < ranges.size(); ++d) {
        const auto [first, np] = ranges[d];
        for (int r = 0; r < np; ++r)
            for (int c = 0; c < np; ++c) {
                const double g = gs[d][r * np + c];
                if (g == 0) continue;  // NaN is stamped
                const auto& pr = net.ports[first + r];
                const auto& pc = net.ports[first + c];
                Y.add(pr.p, pc.p, g);
                Y.add(pr.p, pc.n, -g);
                Y.add(pr.n, pc.p, -g);
                Y.add(pr.n, pc.n, g);
            }
    }
    // Runs after all stamping, so only a diagonal still exactly zero gets the tiny leak. A node
    // that nothing touches then solves to 0 / 1e-12 = 0 V.
    for (int k = 0; k < nn; ++k)
        if (Y.at(k, k) == C(0)) Y.at(k, k) = 1e-12;

    // Gaussian elimination with partial pivoting, then back substitution.
    for (int k = 0; k < nn; ++k) {
        int piv = k;
        double best = std::abs(Y.at(k, k));
        for (int r = k + 1; r < nn; ++r)
            if (std::abs(Y.at(r, k)) > best) {
                best = std::abs(Y.at(r, k));
                piv = r;
            }
        if (piv != k) {
            for (int c = 0; c < nn; ++c) std::swap(Y.at(k, c), Y.at(piv, c));
            std::swap(I[k], I[piv]);
        }
        const C pk = Y.at(k, k);
        for (int r = k + 1; r < nn; ++r) {
            const C fct = Y.at(r, k) / pk;
            if (fct == C(0)) continue;
            for (int c = k; c < nn; ++c) Y.at(r, c) -= fct * Y.at(k, c);
            I[r] -= fct * I[k];
        }
    }
    // Works upwards from the last row, so I[c] for c > k is already a voltage while I[k] is still
    // a current.
    for (int k = nn - 1; k >= 0; --k) {
        C s = I[k];
        for (int c = k + 1; c < nn; ++c) s -= Y.at(k, c) * I[c];
        I[k] = s / Y.at(k, k);
    }
    const C vp = p ? I[p - 1] : C(0);
    const C vn = n ? I[n - 1] : C(0);
    return vp - vn;
}

}  // namespace dk
