#include "dk/runner.h"

#include <algorithm>
#include <cmath>

#include "dk/clones.h"
#include "dk/dense.h"
#include "dk/lu.h"

namespace dk {

namespace {

// A sample that neither the sweeps nor the joint solve settled starts again
// from the previous sample's port voltages: up to RESCUE_CALLS joint solves
// of more, shorter, damped steps.
constexpr NewtonLimits RESCUE{60, 10, true};
constexpr int RESCUE_CALLS = 4;

// A residual this large (or NaN) ends a slot's Newton iteration as diverged.
constexpr double DIVERGED = 1e30;

// The widest device: evalWide's Jacobian holds MAX_DEV_PORTS^2 entries, and
// a device's row fits into its port's JROW entries of J.
constexpr int MAX_DEV_PORTS = 4;
static_assert(MAX_DEV_PORTS <= JROW);

// Where a column of a slot's Newton matrix comes from: the position of its
// device's first port in the slot, the device's port count m, and the
// column's Jacobian entries jc[t * JROW], t < m.
struct ColumnSource {
    int off;
    int m;
    const double* jc;
};

// Row j's entry of column c of a slot's Newton matrix I - Pi J (pi: the
// slot's Pi, n x n row-major).
inline double newtonEntry(int n, const double* pi, int j, int c, const ColumnSource& s) {
    double e = (j == c) ? 1.0 : 0.0;
    for (int t = 0; t < s.m; ++t) e -= pi[j * n + s.off + t] * s.jc[t * JROW];
    return e;
}

// f(s) with the port count a constant of the build where it is 1 or 2 (the
// common devices), so that the entries' sums unroll.
template <class F>
inline void byWidth(const ColumnSource& s, F f) {
    if (s.m == 1)
        f(ColumnSource{s.off, 1, s.jc});
    else if (s.m == 2)
        f(ColumnSource{s.off, 2, s.jc});
    else
        f(s);
}

// Whether a column of a slot's Jacobian has an entry that is not zero (NaN
// is not zero).
inline bool activeColumn(const ColumnSource& s) {
    bool on = false;
    for (int t = 0; t < s.m; ++t) on = on || s.jc[t * JROW] != 0;
    return on;
}

// Parts the columns 0 .. n - 1 by on(c) into the active ones act[] and the
// idle ones idle[], each ascending; returns the count of active ones.
template <class On>
inline int partColumns(int n, On on, int* act, int* idle) {
    int k_on = 0, k_off = 0;
    for (int c = 0; c < n; ++c) {
        const bool a = on(c);
        act[k_on] = c;
        idle[k_off] = c;
        k_on += a;
        k_off += !a;
    }
    return k_on;
}

// Solves a x = b for a k x k row-major, b becoming x; false on a pivot below
// 1e-300.
inline bool solveSmall(int k, double* a, double* b) {
    switch (k) {
        case 1: return luSolveFixed<1>(a, b);
        case 2: return luSolveFixed<2>(a, b);
        case 3: return luSolveFixed<3>(a, b);
        case 4: return luSolveFixed<4>(a, b);
        case 5: return luSolveFixed<5>(a, b);
        case 6: return luSolveFixed<6>(a, b);
        case 7: return luSolveFixed<7>(a, b);
        case 8: return luSolveFixed<8>(a, b);
        default: {
            int piv[JROW];
            if (!luAny(k, a, piv)) return false;
            lusAny(k, a, piv, b);
            return true;
        }
    }
}

// The largest slot whose Newton step leaves out its idle columns.
constexpr int ACTIVE_MAX = JROW;

// The Newton step of a slot of n <= ACTIVE_MAX ports where some devices'
// Jacobian columns are zero (an op-amp's clamp inside its rails, a JFET cut
// off): the matrix I - Pi J has the unit column there, so such a port's
// step appears in its own row only. The rows of the k active columns act[]
// make a k x k system; the step of each idle port idle[0 .. n - k) then
// follows from its row. source(c) tells where column c comes from; d holds
// the right-hand side and becomes the step. False on a singular system.
// With N and K above 0 the sizes are fixed at build time (the same
// operations as with them at 0). Not inlined: the bodies of every k inlined
// into one Newton body left GCC short of registers there.
template <int N, int K, class Source>
[[gnu::noinline]] bool activeStep(int nrt, int krt, const int* act, const int* idle, Source source,
                       const double* pi, double* d) {
    const int n = N > 0 ? N : nrt, k = K > 0 ? K : krt;
    constexpr int NS = N > 0 ? N : ACTIVE_MAX;
    double a[NS * NS], z[NS * NS], b[NS];  // the active rows' columns; the idle rows'
    for (int q = 0; q < k; ++q) {
        const int c = act[q];
        byWidth(source(c), [&](const ColumnSource& s) {
            for (int r = 0; r < k; ++r) a[r * k + q] = newtonEntry(n, pi, act[r], c, s);
            for (int t = 0; t < n - k; ++t) z[t * k + q] = newtonEntry(n, pi, idle[t], c, s);
        });
    }
    for (int q = 0; q < k; ++q) b[q] = d[act[q]];
    if (!(K > 0 ? luSolveFixed<(K > 0 ? K : 1)>(a, b) : solveSmall(k, a, b))) return false;
    for (int t = 0; t < n - k; ++t) {
        double s = d[idle[t]];
        for (int q = 0; q < k; ++q) s -= z[t * k + q] * b[q];
        d[idle[t]] = s;
    }
    for (int q = 0; q < k; ++q) d[act[q]] = b[q];
    return true;
}

// activeStep for a slot of N ports with k active columns, 0 < k < N, at
// sizes fixed at build time.
template <int N, int K = 1, class Source>
inline bool activeFixed(int k, const int* act, const int* idle, Source source, const double* pi,
                        double* d) {
    if constexpr (K >= N) {
        return activeStep<0, 0>(N, k, act, idle, source, pi, d);  // not reached
    } else {
        if (k == K) return activeStep<N, K>(N, K, act, idle, source, pi, d);
        return activeFixed<N, K + 1>(k, act, idle, source, pi, d);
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

// Each group of coupled windings: to = 2 G vb + from over its states. In
// place (to the states themselves, from their old values) too: a state's
// new value reads only its own old value, so a group of any width needs no
// buffer.
namespace {

// A capacitor's next state from its branch voltage and its state.
inline double capState(double g, double vb, double x) { return -(2 * g * vb + x); }

template <typename From>
void windingStates(const Sys& sys, const double* vb, double* to, From from) {
    for (size_t q = 0; q < sys.cplG.size(); ++q) {
        const Mat& gm = sys.cplG[q];
        const int w = gm.rows;
        const int s0 = sys.cplAt[q];
        for (int j = 0; j < w; ++j) {
            double acc = 0;
            for (int m = 0; m < w; ++m) acc += gm(j, m) * vb[s0 + m];
            to[s0 + j] = 2 * acc + from(s0 + j);
        }
    }
}

}  // namespace

// Whether the devices and groups are those the slot plan was derived from.
bool Runner::samePlan() const {
    if (plan.gPorts.empty()) return false;  // never derived: every plan has the joint slot
    if (planGroups_ != cfg.groupOf || planDevs_.size() != 3 * devs.size()) return false;
    for (size_t d = 0; d < devs.size(); ++d)
        if (planDevs_[3 * d] != devs[d].port || planDevs_[3 * d + 1] != devs[d].np ||
            planDevs_[3 * d + 2] != static_cast<int>(devs[d].hist))
            return false;
    return true;
}

// The slots' devices, ports and blocks from the devices and their groups.
void Runner::derivePlan() {
    const std::vector<int>& groupOf = cfg.groupOf;
    int G = 0;  // 1 + the largest group index; devices past groupOf's end are group 0
    for (size_t d = 0; d < devs.size(); ++d)
        G = std::max(G, (d < groupOf.size() ? groupOf[d] : 0) + 1);
    const int nslots = G + 1;  // slot G is the joint slot with every device
    for (auto* list : {&plan.gDevs, &plan.gPorts}) {
        list->resize(nslots);
        for (auto& l : *list) l.clear();
    }
    plan.gBlks.resize(nslots);
    for (auto& l : plan.gBlks) l.clear();
    for (size_t d = 0; d < devs.size(); ++d) {
        const int g = d < groupOf.size() ? groupOf[d] : 0;
        for (int slot : {g, G}) {
            plan.gDevs[slot].push_back(static_cast<int>(d));
            plan.gBlks[slot].push_back({devs[d].port, devs[d].np});
            for (int p = 0; p < devs[d].np; ++p) plan.gPorts[slot].push_back(devs[d].port + p);
        }
    }

    plan.hists.clear();
    for (size_t d = 0; d < devs.size(); ++d)
        if (devs[d].hist) plan.hists.push_back(static_cast<int>(d));

    plan.gPi.resize(nslots);
    plan.gFirst.assign(nslots, -1);
    plan.gColBlk.resize(nslots);
    plan.gColJ.resize(nslots);
    cleanAt_.assign(nslots, 0);
    cleanR_.assign(nslots, 0.0);
    for (int g = 0; g < nslots; ++g) {
        const std::vector<int>& ports = plan.gPorts[g];
        const size_t n = ports.size();
        bool run = n > 0;
        for (size_t j = 1; j < n; ++j) run = run && ports[j] == ports[0] + static_cast<int>(j);
        if (run) plan.gFirst[g] = ports[0];
        plan.gColBlk[g].clear();
        plan.gColJ[g].clear();
        bool narrow = true;
        int off = 0;
        for (const Blk& b : plan.gBlks[g]) {
            narrow = narrow && b.np <= 2;
            for (int c = 0; c < b.np; ++c) {
                plan.gColBlk[g].push_back({off, b.np});
                const int o = off * JROW + c;
                plan.gColJ[g].insert(plan.gColJ[g].end(), {o, b.np == 2 ? o + JROW : o});
            }
            off += b.np;
        }
        if (!narrow) plan.gColJ[g].clear();
        plan.gPi[g].resize(n * n);
    }
    planGroups_ = cfg.groupOf;
    planDevs_.resize(3 * devs.size());
    for (size_t d = 0; d < devs.size(); ++d) {
        planDevs_[3 * d] = devs[d].port;
        planDevs_[3 * d + 1] = devs[d].np;
        planDevs_[3 * d + 2] = devs[d].hist;
    }
}

// The stacked operator plan.bxy, column by column: ns rows giving the next
// state from [x u i], the rows read of [Yx Yu Yi] (stride sy), the padding
// up to stride zero. The state rows are the update endStep makes of the
// branch voltages applied to the columns of [Bx Bu Bi] (dense, stride sb):
// a capacitor's state becomes -(2 G vb + x), a group of coupled windings'
// states x + 2 G vb.
DK_AVX2_CLONES static void stackOperators(double* __restrict to, size_t stride,
                                          const double* __restrict b, size_t sb, const Sys& sys,
                                          const double* __restrict y, size_t sy,
                                          const int* rows, size_t nr, int cols) {
    const size_t ns = sys.ns, nc = sys.nc;
    const double* capG = sys.capG.data();
    for (int c = 0; c < cols; ++c) {
        double* t = to + c * stride;
        const double* bc = b + c * sb;
        const double* yc = y + c * sy;
        for (size_t k = 0; k < nc; ++k)
            t[k] = capState(capG[k], bc[k], k == static_cast<size_t>(c) ? 1.0 : 0.0);
        windingStates(sys, bc, t, [c](int k) { return k == c ? 1.0 : 0.0; });
        for (size_t k = 0; k < nr; ++k) t[ns + k] = yc[rows[k]];
        for (size_t k = ns + nr; k < stride; ++k) t[k] = 0;
    }
}

// Sizes everything for the adopted system; storage of equal size is reused.
// The slot plan is derived again only when the devices or their groups
// differ from those it was made for: a system of the same circuit with other
// component values refreshes the operators' copies and nothing else.
void Runner::prepare() {
    if (cfg.allowDense) {
        // Those the compile wrote dense already are as fin leaves them.
        for (Sys::Csr* m : {&sys.pxu, &sys.pi, &sys.bxui, &sys.yxui})
            if (!m->dense) m->fin(m->ncols, true);
    }
    const size_t ns = sys.ns, np = sys.np, nu = sys.nu;
    if (st.x.empty() || st.x.size() != ns) st.x.assign(ns, 0.0);
    if (st.v.size() != np) {
        st.v.assign(np, 0.0);
        st.i.assign(np, 0.0);
    }
    if (st.J.size() != JROW * np) st.J.assign(JROW * np, 0.0);
    std::vector<int>& rowsRead = plan.rowsRead;
    rowsRead.clear();
    if (cfg.outRows.empty()) {
        for (int k = 0; k < sys.ny; ++k) rowsRead.push_back(k);
    } else {
        for (int k : cfg.outRows)
            if (k >= 0 && k < sys.ny) rowsRead.push_back(k);
    }
    const int cols = sys.bxui.ncols;
    plan.bxyRows = 0;
    if (sys.bxui.dense && sys.yxui.dense && sys.yxui.ncols == cols) {
        plan.bxyRows = static_cast<int>(ns + rowsRead.size());
        const size_t stride = denseStride(plan.bxyRows);
        const size_t sb = denseStride(sys.bxui.rows()), sy = denseStride(sys.yxui.rows());
        plan.bxy.resize(stride * cols);  // every entry written below, padding too
        stackOperators(plan.bxy.data(), stride, sys.bxui.full.data(), sb, sys,
                       sys.yxui.full.data(), sy, rowsRead.data(), rowsRead.size(), cols);
    } else {
        plan.bxy.clear();
        tmp.yAll.assign(sys.ny, 0.0);
    }
    tmp.vby.assign(ns + rowsRead.size(), 0.0);
    for (auto* w : {&tmp.vp0, &tmp.dv, &tmp.vold, &tmp.res, &tmp.vpred, &tmp.iprev})
        w->assign(np, 0.0);
    tmp.A.assign(np * np, 0.0);
    tmp.piv.assign(np, 0);
    tmp.live.assign(np, 0);
    tmp.nLive = 0;
    st.vprev = st.v;

    if (!samePlan()) derivePlan();
    for (int d : plan.hists) devs[d].halfT = sys.T / 2;

    tmp.xui.assign(ns + nu + np, 0.0);
    for (int g = 0; g < slots(); ++g) {
        const std::vector<int>& ports = plan.gPorts[g];
        const size_t n = ports.size();
        double* to = plan.gPi[g].data();
        for (size_t j = 0; j < n; ++j) {
            const double* pj = &sys.Pi.d[static_cast<size_t>(ports[j]) * np];
            for (size_t k = 0; k < n; ++k) to[j * n + k] = pj[ports[k]];
        }
    }
}

// A device of several ports: its Jacobian (np x np) spread over its rows.
__attribute__((noinline)) static void evalWide(DevFn fn, const Dev& dev, const double* v,
                                                double* i, double* J) {
    double jac[MAX_DEV_PORTS * MAX_DEV_PORTS];
    fn(dev, v, i, jac);
    const int m = dev.np;
    for (int r = 0; r < m; ++r)
        for (int c = 0; c < m; ++c) J[r * JROW + c] = jac[r * m + c];
}

void Runner::evalDevice(int d) {
    const Dev& dev = devs[d];
    double* row = st.J.data() + static_cast<size_t>(dev.port) * JROW;
    if (dev.np == 1)  // most devices: the one entry straight into its row
        cfg.fn(dev, st.v.data() + dev.port, st.i.data() + dev.port, row);
    else
        evalWide(cfg.fn, dev, st.v.data() + dev.port, st.i.data() + dev.port, row);
}

void Runner::evalList(const std::vector<int>& list) {
    if (cfg.fnAll) {
        cfg.fnAll(devs.data(), list.data(), static_cast<int>(list.size()), st.v.data(),
                  st.i.data(), st.J.data());
        return;
    }
    for (int d : list) evalDevice(d);
}

void Runner::evalAll() {
    ++gen_;
    evalList(plan.gDevs.back());  // the joint slot: every device, in order
    sys.pi.apply(st.i.data(), tmp.vpred.data());
    for (int k = 0; k < sys.np; ++k) tmp.vpred[k] += tmp.vp0[k];
}

void Runner::updateCurrents(int g) {
    const std::vector<int>& ports = plan.gPorts[g];
    for (int p : ports) tmp.iprev[p] = st.i[p];
    evalList(plan.gDevs[g]);
    const int np = sys.np;
    for (int p : ports) {
        const double di = st.i[p] - tmp.iprev[p];
        if (di == 0) continue;  // a NaN change is applied
        ++gen_;
        const double* col = &sys.PiT.d[static_cast<size_t>(p) * np];
        for (int k = 0; k < np; ++k) tmp.vpred[k] += di * col[k];
    }
}

double Runner::residual(int g) {
    const std::vector<int>& ports = plan.gPorts[g];
    double R = 0;
    for (size_t j = 0; j < ports.size(); ++j) {
        tmp.res[j] = st.v[ports[j]] - tmp.vpred[ports[j]];
        const double a = std::fabs(tmp.res[j]);
        if (a > R) R = a;  // a NaN component does not raise R
    }
    return R;
}

void Runner::buildA(int g, double* a) const {
    const int n = static_cast<int>(plan.gPorts[g].size());
    const double* pi = plan.gPi[g].data();
    const Blk* cb = plan.gColBlk[g].data();
    for (int c = 0; c < n; ++c) {
        const ColumnSource s{cb[c].first, cb[c].np, slotColumn(g, c)};
        for (int j = 0; j < n; ++j) a[j * n + c] = newtonEntry(n, pi, j, c, s);
    }
}

// Where column c of slot g's Jacobian starts: its device's entries at
// stride JROW.
const double* Runner::slotColumn(int g, int c) const {
    const Blk& b = plan.gColBlk[g][c];
    return &st.J[static_cast<size_t>(plan.gPorts[g][b.first]) * JROW + (c - b.first)];
}

// solveGroup's check on entry, here without the call for a slot whose ports
// run p0, p0 + 1, ..: a slot found converged is marked so and left, as
// solveGroup would leave it; any other goes on to solveGroup.
double Runner::entryCheck(int g) {
    const int p0 = plan.gFirst[g];
    if (p0 < 0 || cfg.maxIter <= 0) return solveGroup(g);
    const int n = static_cast<int>(plan.gPorts[g].size());
    const double* vg = st.v.data() + p0;
    const double* pg = tmp.vpred.data() + p0;
    double R = 0;
    for (int j = 0; j < n; ++j) {
        const double m = std::fabs(vg[j] - pg[j]);
        if (m > R) R = m;  // a NaN component does not raise R
    }
    if (!(R < cfg.tol)) return solveGroup(g);
    markClean(g, R);
    return R;
}

double Runner::solveGroup(int g) {
    if (cfg.fixedSizes && plan.gFirst[g] >= 0 && !plan.gColJ[g].empty()) {
        switch (plan.gPorts[g].size()) {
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
    return newton(g, {cfg.maxIter, cfg.maxStep, false});
}

// The undamped Newton iteration of newton() with the configured limits for a
// slot of N ports p0 .. p0 + N - 1, its matrix and step kept on the stack.
template <int N>
double Runner::newtonFixed(int g) {
    if (cfg.maxIter <= 0) return 0;
    const int p0 = plan.gFirst[g];
    const int np = sys.np;
    double* vg = st.v.data() + p0;
    const double* pg = tmp.vpred.data() + p0;
    const double* jg = st.J.data() + static_cast<size_t>(p0) * JROW;
    const double* pi = plan.gPi[g].data();
    const Blk* cb = plan.gColBlk[g].data();
    const int* cj = plan.gColJ[g].data();
    double r[N], d[N], a[N * N];
    double R0 = 0;
    for (int k = 0;;) {
        double R = 0;
        for (int j = 0; j < N; ++j) {
            r[j] = vg[j] - pg[j];
            const double m = std::fabs(r[j]);
            if (m > R) R = m;  // a NaN component does not raise R
        }
        if (k == 0) R0 = R;
        if (!(R < DIVERGED)) {
            ++st.fails;
            return R;
        }
        if (R < cfg.tol) {
            markClean(g, R);
            return R0;
        }
        // The columns whose Jacobian entries are not all zero. With none
        // and no NaN residual, the Newton matrix is the identity and the step
        // minus the residual; with some, only they are solved for.
        auto source = [cb, cj, jg](int c) { return ColumnSource{cb[c].first, cb[c].np, jg + cj[2 * c]}; };
        int act[N], idle[N];
        const int k_on = partColumns(
            N, [jg, cj](int c) { return (jg[cj[2 * c]] != 0) | (jg[cj[2 * c + 1]] != 0); }, act,
            idle);
        bool nanR = false;
        for (int j = 0; j < N; ++j) nanR = nanR || std::isnan(r[j]);
        for (int j = 0; j < N; ++j) d[j] = -r[j];
        bool solved = true;
        if (nanR || k_on == N) {
            for (int c = 0; c < N; ++c)
                byWidth(source(c), [&](const ColumnSource& s) {
                    for (int j = 0; j < N; ++j) a[j * N + c] = newtonEntry(N, pi, j, c, s);
                });
            solved = luSolveFixed<N>(a, d);
        } else if (k_on > 0) {
            solved = activeFixed<N>(k_on, act, idle, source, pi, d);
        }
        if (!solved) {
            ++st.fails;
            return R0;
        }
        double M = 0;
        for (int j = 0; j < N; ++j) M = std::max(M, std::fabs(d[j]));
        const double s = M > cfg.maxStep ? cfg.maxStep / M : 1.0;
        for (int j = 0; j < N; ++j) vg[j] += s * d[j];
        if (g == slots() - 1) ++gen_;  // the joint slot moves every group's voltages
        // The slot's devices at the new voltages; every port's prediction
        // follows their change of current (updateCurrents).
        double* ig = st.i.data() + p0;
        double i0[N];
        for (int j = 0; j < N; ++j) i0[j] = ig[j];
        evalList(plan.gDevs[g]);
        for (int j = 0; j < N; ++j) {
            const double di = ig[j] - i0[j];
            if (di == 0) continue;  // a NaN change is applied
            ++gen_;
            const double* col = &sys.PiT.d[static_cast<size_t>(p0 + j) * np];
            double* vp = tmp.vpred.data();
            for (int q = 0; q < np; ++q) vp[q] += di * col[q];
        }
        ++k;
        ++st.iters;
        if (k >= cfg.maxIter) return R0;
    }
}

double Runner::newton(int g, NewtonLimits lim) {
    if (lim.maxIter <= 0) return 0;
    const std::vector<int>& ports = plan.gPorts[g];
    const int n = static_cast<int>(ports.size());
    std::vector<double>& v = st.v;
    std::vector<double>& dv = tmp.dv;
    double R0 = 0;
    for (int k = 0;; ) {
        const double R = residual(g);
        if (k == 0) R0 = R;
        if (!(R < DIVERGED)) {
            ++st.fails;
            return R;
        }
        if (R < cfg.tol) {
            markClean(g, R);
            return R0;
        }
        // As newtonFixed: the identity, the active columns or all of them.
        const Blk* cb = plan.gColBlk[g].data();
        auto source = [&](int c) { return ColumnSource{cb[c].first, cb[c].np, slotColumn(g, c)}; };
        const bool fits = n <= ACTIVE_MAX;
        const auto on = [&](int c) { return activeColumn(source(c)); };
        int act[ACTIVE_MAX], idle[ACTIVE_MAX], k_on = 0;
        if (fits)
            k_on = partColumns(n, on, act, idle);
        else
            for (int c = 0; c < n; ++c) k_on += on(c);
        bool nanR = false;
        for (int j = 0; j < n; ++j) nanR = nanR || std::isnan(tmp.res[j]);
        for (int j = 0; j < n; ++j) dv[j] = -tmp.res[j];
        bool solved = true;
        if (nanR || k_on == n || (!fits && k_on > 0)) {
            buildA(g, tmp.A.data());
            solved = luAny(n, tmp.A.data(), tmp.piv.data());
            if (solved) lusAny(n, tmp.A.data(), tmp.piv.data(), dv.data());
        } else if (k_on > 0) {
            solved = activeStep<0, 0>(n, k_on, act, idle, source, plan.gPi[g].data(), dv.data());
        }
        if (!solved) {
            ++st.fails;
            return R0;
        }
        double M = 0;
        for (int j = 0; j < n; ++j) M = std::max(M, std::fabs(dv[j]));
        const double s = M > lim.maxStep ? lim.maxStep / M : 1.0;
        if (g == slots() - 1) ++gen_;  // the joint slot moves every group's voltages
        if (lim.damped) {
            for (int j = 0; j < n; ++j) tmp.vold[j] = v[ports[j]];
            double lambda = 1;
            for (int trial = 0; trial < 6; ++trial, lambda *= 0.5) {
                for (int j = 0; j < n; ++j) v[ports[j]] = tmp.vold[j] + (s * lambda) * dv[j];
                updateCurrents(g);
                double R2 = 0;
                for (int j = 0; j < n; ++j)
                    R2 = std::max(R2, std::fabs(v[ports[j]] - tmp.vpred[ports[j]]));
                if (R > R2) break;
            }
        } else {
            for (int j = 0; j < n; ++j) v[ports[j]] += s * dv[j];
            updateCurrents(g);
        }
        ++k;
        ++st.iters;
        if (k >= lim.maxIter) return R0;
    }
}

void Runner::step(const double* u, double* y) {
    loadInputs(u);
    sys.pxu.apply(tmp.xui.data(), tmp.vp0.data());
    solvePorts();
    outProducts();
    endStep(y);
}

void Runner::loadInputs(const double* u) {
    std::copy(st.x.begin(), st.x.end(), tmp.xui.begin());
    std::copy(u, u + sys.nu, tmp.xui.begin() + sys.ns);
}

void Runner::solvePorts() {
    const int np = sys.np;
    std::vector<double>& v = st.v;
    for (int k = 0; k < np; ++k) {
        const double t = v[k];
        v[k] = 2 * t - st.vprev[k];
        st.vprev[k] = t;
    }
    evalAll();

    st.iters = 0;
    const int G = slots() - 1;
    bool done = false;
    for (int s = 0; s < cfg.maxSweeps && !done; ++s) {
        double m = 0;
        for (int g = 0; g < G; ++g) {
            // After the first sweep most slots are found converged on entry.
            const double r = cleanAt_[g] == gen_ ? cleanR_[g]
                             : s > 0             ? entryCheck(g)
                                                 : solveGroup(g);
            if (r > m) m = r;
        }
        if (m < cfg.tol) {
            st.passes = s;
            done = true;
        }
    }
    for (int c = 0; c < cfg.maxJoint && !done; ++c) {
        if (solveGroup(G) < cfg.tol) {
            st.passes = cfg.maxSweeps + c;
            done = true;
        }
    }
    if (!done) {
        std::copy(st.vprev.begin(), st.vprev.end(), v.begin());
        evalAll();
        int calls = 0;
        bool ok = false;
        while (calls < RESCUE_CALLS && !ok) {
            ++calls;
            ok = newton(G, RESCUE) < cfg.tol;
        }
        st.passes = cfg.maxSweeps + cfg.maxJoint + calls;
        if (!ok) ++st.fails;
    }

    for (int d : plan.hists) {
        Dev& dev = devs[d];
        const double e = v[dev.port];
        const double inc = (dev.vlast + e) * dev.halfT;
        for (int k = 0; k < dev.nstop; ++k)
            dev.stop[k] = std::max(std::min(dev.stop[k] + inc, dev.stopLim[k]), -dev.stopLim[k]);
        dev.vint += inc;
        dev.vlast = e;
    }
    std::copy(st.i.begin(), st.i.end(), tmp.xui.begin() + sys.ns + sys.nu);
    // The ports with current, whose columns the stacked product reads.
    const double* i = st.i.data();
    int* live = tmp.live.data();
    int n = 0;
    for (int p = 0; p < np; ++p) {
        live[n] = p;
        n += i[p] != 0;  // NaN too
    }
    tmp.nLive = n;
}

void Runner::outProducts() {
    if (packed()) {
        // The columns of the ports without current passed over (exactly the
        // whole product, where the operator's rows are many).
        if (plan.bxyRows > DENSE_SPLIT_ROWS)
            denseApplySome(plan.bxy.data(), plan.bxyRows, sys.ns + sys.nu, tmp.live.data(),
                           tmp.nLive, tmp.xui.data(), tmp.vby.data());
        else
            denseApply(plan.bxy.data(), plan.bxyRows, sys.bxui.ncols, tmp.xui.data(),
                       tmp.vby.data());
    } else {
        sys.bxui.apply(tmp.xui.data(), tmp.vby.data());
        sys.yxui.apply(tmp.xui.data(), tmp.yAll.data());
        for (size_t k = 0; k < plan.rowsRead.size(); ++k)
            tmp.vby[sys.ns + k] = tmp.yAll[plan.rowsRead[k]];
    }
}

// AVX2 where the processor has it: the same arithmetic, wider.
DK_AVX2_CLONES void Runner::endStep(double* y) {
    const int ns = sys.ns, nc = sys.nc;
    const std::vector<int>& rowsRead = plan.rowsRead;
    std::vector<double>& x = st.x;
    const double* vby = tmp.vby.data();
    if (rowsRead.size() != static_cast<size_t>(sys.ny)) std::fill(y, y + sys.ny, 0.0);
    for (size_t k = 0; k < rowsRead.size(); ++k) y[rowsRead[k]] = vby[ns + k];

    const std::vector<int>& probe = cfg.probe;
    if (st.probeI.size() != probe.size()) st.probeI.assign(probe.size(), 0.0);
    if (packed()) {
        // The product gave the next state; a capacitor's current G vb + x
        // is half the change of its state.
        for (size_t k = 0; k < probe.size(); ++k) {
            const int c = probe[k];
            st.probeI[k] = (x[c] - vby[c]) / 2;
        }
        std::copy(vby, vby + ns, x.begin());
        return;
    }

    for (size_t k = 0; k < probe.size(); ++k) {
        const int c = probe[k];
        st.probeI[k] = sys.capG[c] * vby[c] + x[c];
    }
    for (int c = 0; c < nc; ++c) x[c] = capState(sys.capG[c], vby[c], x[c]);
    windingStates(sys, vby, x.data(), [&x](int k) { return x[k]; });
}

double Runner::capVoltage(int c) const {
    if (!packed()) return tmp.vby[c];
    // capState inverted: the old state is still in the source of the product.
    return -(st.x[c] + tmp.xui[c]) / (2 * sys.capG[c]);
}

}  // namespace dk
