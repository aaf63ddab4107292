#include "dk/runner.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "dk/clones.h"
#include "dk/dense.h"
#include "dk/lu.h"

namespace dk {

namespace {

std::atomic<uint64_t> lastSysId{0};

// Both products of one operator, dense in one pass.
void applyPair(const Sys::Csr& m, const double* srcA, const double* srcB, double* dstA,
               double* dstB) {
    if (m.dense) {
        denseApply2(m.full.data(), m.rows(), m.ncols, srcA, srcB, dstA, dstB);
    } else {
        m.apply(srcA, dstA);
        m.apply(srcB, dstB);
    }
}

}  // namespace

void Runner::set(const Sys& s) {
    sys = s;
    prepare();
}

void Runner::adopt(Sys& s) {
    std::swap(sys, s);
    prepare();
}

// Sizes everything for the adopted system; storage of equal size is reused.
void Runner::prepare() {
    if (allowDense) {
        sys.pxu.fin(sys.pxu.ncols, true);
        sys.pi.fin(sys.pi.ncols, true);
        sys.bxui.fin(sys.bxui.ncols, true);
        sys.yxui.fin(sys.yxui.ncols, true);
    }
    const size_t ns = sys.ns, np = sys.np, nu = sys.nu;
    if (x.empty() || x.size() != ns) x.assign(ns, 0.0);
    if (v.size() != np) {
        v.assign(np, 0.0);
        i.assign(np, 0.0);
    }
    if (J.size() != 16 * np) J.assign(16 * np, 0.0);
    rowsRead.clear();
    if (outRows.empty()) {
        for (int k = 0; k < sys.ny; ++k) rowsRead.push_back(k);
    } else {
        for (int k : outRows)
            if (k >= 0 && k < sys.ny) rowsRead.push_back(k);
    }
    const int cols = sys.bxui.ncols;
    bxyRows = 0;
    if (sys.bxui.dense && sys.yxui.dense && sys.yxui.ncols == cols) {
        bxyRows = static_cast<int>(ns + rowsRead.size());
        const size_t st = denseStride(bxyRows);
        const size_t sb = denseStride(sys.bxui.rows()), sy = denseStride(sys.yxui.rows());
        bxy.assign(st * cols, 0.0);
        for (int c = 0; c < cols; ++c) {
            const double* bc = &sys.bxui.full[c * sb];
            std::copy(bc, bc + ns, &bxy[c * st]);
            for (size_t k = 0; k < rowsRead.size(); ++k)
                bxy[c * st + ns + k] = sys.yxui.full[c * sy + rowsRead[k]];
        }
    } else {
        bxy.clear();
        yAll.assign(sys.ny, 0.0);
    }
    vby.assign(ns + rowsRead.size(), 0.0);
    vb.assign(ns, 0.0);
    for (auto* w : {&vp0, &dv, &vold, &res, &vpred, &iprev, &tmp}) w->assign(np, 0.0);
    A.assign(np * np, 0.0);
    pivTmp_.assign(np, 0);
    vprev = v;

    int G = 0;  // 1 + the largest group index; devices past groupOf's end are group 0
    for (size_t d = 0; d < devs.size(); ++d)
        G = std::max(G, (d < groupOf.size() ? groupOf[d] : 0) + 1);
    const int nslots = G + 1;  // slot G is the joint slot with every device
    for (auto* list : {&gDevs, &gPorts}) {
        list->resize(nslots);
        for (auto& l : *list) l.clear();
    }
    gBlks.resize(nslots);
    for (auto& l : gBlks) l.clear();
    for (size_t d = 0; d < devs.size(); ++d) {
        const int g = d < groupOf.size() ? groupOf[d] : 0;
        for (int slot : {g, G}) {
            gDevs[slot].push_back(static_cast<int>(d));
            gBlks[slot].push_back({devs[d].port, devs[d].np});
            for (int p = 0; p < devs[d].np; ++p) gPorts[slot].push_back(devs[d].port + p);
        }
    }

    hists.clear();
    for (size_t d = 0; d < devs.size(); ++d)
        if (devs[d].hist) {
            hists.push_back(static_cast<int>(d));
            devs[d].halfT = sys.T / 2;
        }

    xui.assign(ns + nu + np, 0.0);
    sysId = ++lastSysId;
    sameAs_ = differs_ = 0;  // comparisons made with the previous operators
    lu.resize(nslots);
    piv.resize(nslots);
    luOk.assign(nslots, 0);
    gPi.resize(nslots);
    gFirst.assign(nslots, -1);
    gColBlk.resize(nslots);
    gDiag.assign(nslots, 1);
    for (int g = 0; g < nslots; ++g) {
        const std::vector<int>& ports = gPorts[g];
        const size_t n = ports.size();
        bool run = n > 0;
        for (size_t j = 1; j < n; ++j) run = run && ports[j] == ports[0] + static_cast<int>(j);
        if (run) gFirst[g] = ports[0];
        gColBlk[g].clear();
        int off = 0;
        for (const Blk& b : gBlks[g]) {
            if (b.np != 1) gDiag[g] = 0;
            for (int c = 0; c < b.np; ++c) gColBlk[g].push_back({off, b.np});
            off += b.np;
        }
        lu[g].assign(n * n, 0.0);
        piv[g].assign(n, 0);
        gPi[g].resize(n * n);
        for (size_t j = 0; j < n; ++j)
            for (size_t k = 0; k < n; ++k) gPi[g][j * n + k] = sys.Pi(ports[j], ports[k]);
    }
}

// A device of several ports: its Jacobian (np x np) spread over its rows.
__attribute__((noinline)) static void evalWide(DevFn fn, const Dev& dev, const double* v,
                                                double* i, double* J) {
    double jac[16];
    fn(dev, v, i, jac);
    const int m = dev.np;
    for (int r = 0; r < m; ++r)
        for (int c = 0; c < m; ++c) J[r * 16 + c] = jac[r * m + c];
}

void Runner::evalDevice(int d) {
    const Dev& dev = devs[d];
    double* row = J.data() + static_cast<size_t>(dev.port) * 16;
    if (dev.np == 1)  // most devices: the one entry straight into its row
        fn(dev, v.data() + dev.port, i.data() + dev.port, row);
    else
        evalWide(fn, dev, v.data() + dev.port, i.data() + dev.port, row);
}

void Runner::evalAll() {
    for (size_t d = 0; d < devs.size(); ++d) evalDevice(static_cast<int>(d));
    sys.pi.apply(i.data(), vpred.data());
    for (int k = 0; k < sys.np; ++k) vpred[k] += vp0[k];
}

void Runner::updateCurrents(int g) {
    const std::vector<int>& ports = gPorts[g];
    for (int p : ports) iprev[p] = i[p];
    for (int d : gDevs[g]) evalDevice(d);
    const int np = sys.np;
    for (int p : ports) {
        const double di = i[p] - iprev[p];
        if (di == 0) continue;  // a NaN change is applied
        const double* col = &sys.PiT.d[static_cast<size_t>(p) * np];
        for (int k = 0; k < np; ++k) vpred[k] += di * col[k];
    }
}

double Runner::residual(int g) {
    const std::vector<int>& ports = gPorts[g];
    double R = 0;
    for (size_t j = 0; j < ports.size(); ++j) {
        res[j] = v[ports[j]] - vpred[ports[j]];
        const double a = std::fabs(res[j]);
        if (a > R) R = a;  // a NaN component does not raise R
    }
    return R;
}

void Runner::buildA(int g, double* a) const {
    const std::vector<int>& ports = gPorts[g];
    const int n = static_cast<int>(ports.size());
    for (int j = 0; j < n; ++j) {
        const int pj = ports[j];
        const double* pi = &gPi[g][static_cast<size_t>(j) * n];
        int off = 0;
        for (const Blk& b : gBlks[g]) {
            for (int c = 0; c < b.np; ++c) {
                double s = (pj == b.first + c) ? 1.0 : 0.0;
                const double* jc = &J[b.first * 16 + c];
                for (int t = 0; t < b.np; ++t) s -= pi[off + t] * jc[t * 16];
                a[j * n + off + c] = s;
            }
            off += b.np;
        }
    }
}

// With the slot's Jacobian block exactly zero (an op-amp's clamp inside its
// rails, say) the Newton matrix is the identity and the step is minus the
// residual: dv gets it without building or factorising anything. Not taken
// (false) while any Jacobian entry is nonzero or NaN, or a residual is NaN,
// where the full solve spreads the NaN through the step.
bool Runner::identityStep(int g, int n) {
    for (const Blk& b : gBlks[g])
        for (int r = 0; r < b.np; ++r) {
            const double* row = &J[(b.first + r) * 16];
            for (int c = 0; c < b.np; ++c)
                if (row[c] != 0) return false;  // NaN too
        }
    for (int j = 0; j < n; ++j) {
        if (std::isnan(res[j])) return false;
        dv[j] = -res[j];
    }
    return true;
}

double Runner::solveGroup(int g) {
    const size_t n = gPorts[g].size();
    const bool useChord = !damped && (chordAll || (chordLarge && static_cast<int>(n) >= chordMin));
    if (useChord) return chord(g);
    if (fixedSizes && !damped && gFirst[g] >= 0) {
        switch (n) {
            case 1: return newtonFixed<1>(g);
            case 2: return newtonFixed<2>(g);
            case 3: return newtonFixed<3>(g);
            case 4: return newtonFixed<4>(g);
            case 5: return newtonFixed<5>(g);
            case 6: return newtonFixed<6>(g);
            case 7: return newtonFixed<7>(g);
            case 8: return newtonFixed<8>(g);
            default: break;
        }
    }
    return newton(g);
}

// The undamped Newton iteration of newton() for a slot of N ports p0 ..
// p0 + N - 1, its matrix and step kept on the stack; with one-port devices
// only, the Newton matrix is built straight from the diagonal Jacobian.
template <int N>
double Runner::newtonFixed(int g) {
    if (maxIter <= 0) return 0;
    const int p0 = gFirst[g];
    const bool diag = gDiag[g];
    const int np = sys.np;
    double* vg = v.data() + p0;
    const double* pg = vpred.data() + p0;
    const double* jg = J.data() + static_cast<size_t>(p0) * 16;
    const double* pi = gPi[g].data();
    double r[N], d[N], a[N * N];
    int pv[N];
    double R0 = 0;
    for (int k = 0;;) {
        double R = 0;
        for (int j = 0; j < N; ++j) {
            r[j] = vg[j] - pg[j];
            const double m = std::fabs(r[j]);
            if (m > R) R = m;  // a NaN component does not raise R
        }
        if (k == 0) R0 = R;
        if (!(R < 1e30)) {
            ++fails;
            return R;
        }
        if (R < tol) return R0;
        // A zero Jacobian block (none of it NaN) and no NaN residual: the
        // Newton matrix is the identity, the step minus the residual.
        bool identity = true;
        if (diag) {
            for (int j = 0; j < N; ++j) identity = identity && jg[j * 16] == 0;
        } else {
            for (const Blk& b : gBlks[g])
                for (int t = 0; t < b.np; ++t)
                    for (int c = 0; c < b.np; ++c)
                        identity = identity && J[(b.first + t) * 16 + c] == 0;
        }
        for (int j = 0; j < N; ++j) identity = identity && !std::isnan(r[j]);
        for (int j = 0; j < N; ++j) d[j] = -r[j];
        if (!identity) {
            if (diag) {
                for (int j = 0; j < N; ++j)
                    for (int c = 0; c < N; ++c) {
                        double e = (j == c) ? 1.0 : 0.0;
                        e -= pi[j * N + c] * jg[c * 16];
                        a[j * N + c] = e;
                    }
            } else {  // as buildA, a device's block at a time
                const Blk* cb = gColBlk[g].data();
                for (int j = 0; j < N; ++j)
                    for (int c = 0; c < N; ++c) {
                        const int off = cb[c].first, m = cb[c].np;
                        double e = (j == c) ? 1.0 : 0.0;
                        if (m == 1) {
                            e -= pi[j * N + c] * jg[c * 16];
                        } else {
                            const double* jc = jg + off * 16 + (c - off);
                            for (int t = 0; t < m; ++t) e -= pi[j * N + off + t] * jc[t * 16];
                        }
                        a[j * N + c] = e;
                    }
            }
            if (!luAny(N, a, pv)) {
                ++fails;
                return R0;
            }
            lusAny(N, a, pv, d);
        }
        double M = 0;
        for (int j = 0; j < N; ++j) M = std::max(M, std::fabs(d[j]));
        const double s = M > maxStep ? maxStep / M : 1.0;
        for (int j = 0; j < N; ++j) vg[j] += s * d[j];
        // The slot's devices at the new voltages; every port's prediction
        // follows their change of current (updateCurrents).
        double* ig = i.data() + p0;
        double i0[N];
        for (int j = 0; j < N; ++j) i0[j] = ig[j];
        for (int dv : gDevs[g]) evalDevice(dv);
        for (int j = 0; j < N; ++j) {
            const double di = ig[j] - i0[j];
            if (di == 0) continue;  // a NaN change is applied
            const double* col = &sys.PiT.d[static_cast<size_t>(p0 + j) * np];
            double* vp = vpred.data();
            for (int q = 0; q < np; ++q) vp[q] += di * col[q];
        }
        ++k;
        ++iters;
        if (k >= maxIter) return R0;
    }
}

double Runner::newton(int g) {
    if (maxIter <= 0) return 0;
    const std::vector<int>& ports = gPorts[g];
    const int n = static_cast<int>(ports.size());
    double R0 = 0;
    for (int k = 0;; ) {
        const double R = residual(g);
        if (k == 0) R0 = R;
        if (!(R < 1e30)) {
            ++fails;
            return R;
        }
        if (R < tol) return R0;
        if (!identityStep(g, n)) {
            buildA(g, A.data());
            for (int j = 0; j < n; ++j) dv[j] = -res[j];
            if (!luAny(n, A.data(), pivTmp_.data())) {
                ++fails;
                return R0;
            }
            lusAny(n, A.data(), pivTmp_.data(), dv.data());
        }
        double M = 0;
        for (int j = 0; j < n; ++j) M = std::max(M, std::fabs(dv[j]));
        const double s = M > maxStep ? maxStep / M : 1.0;
        if (damped) {
            for (int j = 0; j < n; ++j) vold[j] = v[ports[j]];
            double lambda = 1;
            for (int trial = 0; trial < 6; ++trial, lambda *= 0.5) {
                for (int j = 0; j < n; ++j) v[ports[j]] = vold[j] + (s * lambda) * dv[j];
                updateCurrents(g);
                double R2 = 0;
                for (int j = 0; j < n; ++j) R2 = std::max(R2, std::fabs(v[ports[j]] - vpred[ports[j]]));
                if (R > R2) break;
            }
        } else {
            for (int j = 0; j < n; ++j) v[ports[j]] += s * dv[j];
            updateCurrents(g);
        }
        ++k;
        ++iters;
        if (k >= maxIter) return R0;
    }
}

double Runner::chord(int g) {
    if (maxIter <= 0) return 0;
    const std::vector<int>& ports = gPorts[g];
    const int n = static_cast<int>(ports.size());
    bool fresh = false;
    double Rprev = 0, R0 = 0;
    for (int k = 0;; ) {
        const double R = residual(g);
        if (k == 0) R0 = R;
        if (!(R < 1e30)) {
            ++fails;
            luOk[g] = 0;
            return R;
        }
        if (R < tol) return R0;
        if (k > 0 && !fresh && !(Rprev * chordRatio >= R)) luOk[g] = 0;
        Rprev = R;
        if (luOk[g]) {
            ++nReuse;
            fresh = false;
        } else {
            buildA(g, lu[g].data());
            if (!luAny(n, lu[g].data(), piv[g].data())) {
                ++fails;
                return R0;
            }
            luOk[g] = 1;
            ++nFactor;
            fresh = true;
        }
        for (int j = 0; j < n; ++j) dv[j] = -res[j];
        lusAny(n, lu[g].data(), piv[g].data(), dv.data());
        double M = 0;
        for (int j = 0; j < n; ++j) M = std::max(M, std::fabs(dv[j]));
        const double s = M > maxStep ? maxStep / M : 1.0;
        for (int j = 0; j < n; ++j) v[ports[j]] += s * dv[j];
        updateCurrents(g);
        ++k;
        ++iters;
        if (k >= maxIter) return R0;
    }
}

void Runner::step(const double* u, double* y) {
    loadInputs(u);
    sys.pxu.apply(xui.data(), vp0.data());
    solvePorts();
    outProducts();
    endStep(y);
}

void Runner::loadInputs(const double* u) {
    std::copy(x.begin(), x.end(), xui.begin());
    std::copy(u, u + sys.nu, xui.begin() + sys.ns);
}

void Runner::solvePorts() {
    const int np = sys.np;
    if (chordLarge) std::fill(luOk.begin(), luOk.end(), 0);

    for (int k = 0; k < np; ++k) {
        const double t = v[k];
        v[k] = 2 * t - vprev[k];
        vprev[k] = t;
    }
    evalAll();

    iters = 0;
    const int G = slots() - 1;
    bool done = false;
    for (int s = 0; s < maxSweeps && !done; ++s) {
        double m = 0;
        for (int g = 0; g < G; ++g) {
            const double r = solveGroup(g);
            if (r > m) m = r;
        }
        if (m < tol) {
            passes = s;
            done = true;
        }
    }
    if (!done) {
        damped = jointDamped;
        for (int c = 0; c < maxJoint; ++c) {
            if (solveGroup(G) < tol) {
                passes = maxSweeps + c;
                done = true;
                break;
            }
        }
        damped = false;
    }
    if (!done) {
        std::copy(vprev.begin(), vprev.end(), v.begin());
        evalAll();
        const int keepIter = maxIter;
        const double keepStep = maxStep;
        damped = true;
        maxIter = 60;
        maxStep = 10;
        int calls = 0;
        bool ok = false;
        while (calls < 4 && !ok) {
            ++calls;
            ok = solveGroup(G) < tol;
        }
        damped = false;
        maxIter = keepIter;
        maxStep = keepStep;
        passes = maxSweeps + maxJoint + calls;
        if (!ok) ++fails;
    }

    for (int d : hists) {
        Dev& dev = devs[d];
        const double e = v[dev.port];
        const double inc = (dev.vlast + e) * dev.halfT;
        for (int k = 0; k < dev.nstop; ++k)
            dev.stop[k] = std::max(std::min(dev.stop[k] + inc, dev.stopLim[k]), -dev.stopLim[k]);
        dev.vint += inc;
        dev.vlast = e;
    }
    std::copy(i.begin(), i.end(), xui.begin() + sys.ns + sys.nu);
}

void Runner::outProducts() {
    if (packed()) {
        denseApply(bxy.data(), bxyRows, sys.bxui.ncols, xui.data(), vby.data());
    } else {
        sys.bxui.apply(xui.data(), vby.data());
        sys.yxui.apply(xui.data(), yAll.data());
        for (size_t k = 0; k < rowsRead.size(); ++k) vby[sys.ns + k] = yAll[rowsRead[k]];
    }
}

// AVX2 where the processor has it: the same arithmetic, wider.
DK_AVX2_CLONES void Runner::endStep(double* y) {
    const int ns = sys.ns, nc = sys.nc;
    std::copy(vby.begin(), vby.begin() + ns, vb.begin());
    if (rowsRead.size() != static_cast<size_t>(sys.ny)) std::fill(y, y + sys.ny, 0.0);
    for (size_t k = 0; k < rowsRead.size(); ++k) y[rowsRead[k]] = vby[ns + k];

    if (probeI.size() != probe.size()) probeI.assign(probe.size(), 0.0);
    for (size_t k = 0; k < probe.size(); ++k) {
        const int c = probe[k];
        probeI[k] = sys.capG[c] * vb[c] + x[c];
    }

    for (int c = 0; c < nc; ++c) x[c] = -(2 * sys.capG[c] * vb[c] + x[c]);

    for (size_t q = 0; q < sys.cplG.size(); ++q) {
        const Mat& gm = sys.cplG[q];
        const int w = gm.rows;
        const int s0 = sys.cplAt[q];
        double t[16];
        for (int j = 0; j < w; ++j) {
            double acc = 0;
            for (int m = 0; m < w; ++m) acc += gm(j, m) * vb[s0 + m];
            t[j] = 2 * acc + x[s0 + j];
        }
        for (int j = 0; j < w; ++j) x[s0 + j] = t[j];
    }
}

bool shareOperators(Runner& a, const Runner& b) {
    if (a.sysId == b.sysId || a.sameAs_ == b.sysId) return true;
    if (a.differs_ == b.sysId) return false;
    const Sys &s = a.sys, &t = b.sys;
    const bool same = a.packed() && b.packed() && s.ns == t.ns && s.nu == t.nu &&
                      s.np == t.np && s.pxu.dense == t.pxu.dense &&
                      s.pxu.rows() == t.pxu.rows() && s.pxu.ncols == t.pxu.ncols &&
                      s.pxu.full == t.pxu.full && s.pxu.row == t.pxu.row &&
                      s.pxu.col == t.pxu.col && s.pxu.val == t.pxu.val &&
                      a.bxyRows == b.bxyRows && a.rowsRead == b.rowsRead && a.bxy == b.bxy;
    (same ? a.sameAs_ : a.differs_) = b.sysId;
    return same;
}

void stepPair(Runner& a, Runner& b, const double* ua, const double* ub, double* ya, double* yb) {
    if (!shareOperators(a, b)) {
        a.step(ua, ya);
        b.step(ub, yb);
        return;
    }
    a.loadInputs(ua);
    b.loadInputs(ub);
    applyPair(a.sys.pxu, a.xui.data(), b.xui.data(), a.vp0.data(), b.vp0.data());
    a.solvePorts();
    b.solvePorts();
    denseApply2(a.bxy.data(), a.bxyRows, a.sys.bxui.ncols, a.xui.data(), b.xui.data(),
                a.vby.data(), b.vby.data());
    a.endStep(ya);
    b.endStep(yb);
}

}  // namespace dk
