/*
 * Turns a built netlist into deck text, has ngspice solve it and parses the answers into vectors.
 * The string helpers nest SPICE expressions into one another to form device currents, which
 * spiceDeck joins with the linear parts and the caller's control lines. spiceOp reads voltages
 * from the printed log, while the transient and ac runs reserve a temporary file, name it in the
 * control lines and read it back after runNgspice returns. Netlist names are translated to the
 * generated node names before a run.
 */
#include "spice_deck.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "amp/devices.h"

namespace z60test {

namespace {

// Seventeen significant digits bring a double back unchanged when it is read again, so the deck
// carries the same values as the netlist: 0.1 is written as 0.10000000000000001.
std::string num(double x) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", x);
    return buf;
}

// Port voltage V(p) - V(n) as a SPICE expression.
std::string vport(const dk::Net& net, int port) {
    const dk::Net::Port& p = net.ports[port];
    if (p.n == 0) return "V(" + spiceNode(p.p) + ")";
    return "V(" + spiceNode(p.p) + "," + spiceNode(p.n) + ")";
}

// softplus(x) = ln(1 + e^x), cut off exactly as the device function does.
std::string softplus(const std::string& x) {
    // Above 35 the term ln(1 + e^-x) is below 1e-15, so x itself stands in and exp cannot
    // overflow. x is pasted in as text four times, hence the parentheses around each copy.
    return "((" + x + ") > 35 ? (" + x + ") : ((" + x + ") < -40 ? 0 : ln(1+exp(" + x + "))))";
}

// exp(a) up to a = lim, continued along its tangent above.
std::string expLin(const std::string& a, double lim) {
    // Value and slope are both exp(lim) at the joint, so the curve has no kink there; one unit
    // above lim it gives 2 exp(lim).
    return "((" + a + ") <= " + num(lim) + " ? exp(" + a + ") : " + num(std::exp(lim)) +
           "*(1+(" + a + ")-" + num(lim) + "))";
}

// The first softplus turns on as v rises past level, the second as v falls below -level. They
// cancel at v = 0, and far above level the current approaches (v - level) / CLAMP_RON.
std::string clampCurrent(const gk::Clamp& c, const std::string& v) {
    const std::string a = "((" + v + ")-" + num(c.level) + ")/" + num(z60::CLAMP_KNEE);
    const std::string b = "(-(" + v + ")-" + num(c.level) + ")/" + num(z60::CLAMP_KNEE);
    return num(z60::CLAMP_KNEE / z60::CLAMP_RON) + "*(" + softplus(a) + "-" + softplus(b) + ")";
}

// Two opposed exponentials make the current odd in v and zero at v = 0. Each has its own limit, so
// a large voltage of either sign stays finite.
std::string diodeCurrent(const z60::Diode& d, const std::string& v) {
    const std::string a = "(" + v + ")/" + num(d.vt);
    return num(d.is) + "*(" + expLin(a, z60::DIODE_EXP_LIMIT) + "-" +
           expLin("-" + a, z60::DIODE_EXP_LIMIT) + ")";
}

std::string gateCurrent(const std::string& vgs) {
    return num(z60::GATE_IS) + "*(" + expLin("(" + vgs + ")/" + num(z60::GATE_VT), z60::GATE_EXP_LIMIT) +
           "-1)";
}

// Drain current with drain and source swapped for vds < 0.
std::string drainCurrent(const z60::Jfet& f, const std::string& vgs, const std::string& vds) {
    // For negative vds the controlling voltage becomes gate to drain: vgs = -1 and vds = -2 give
    // vg = 1 and vd = 2, and the sign factor in the result turns the current round.
    const std::string vg = "((" + vds + ") >= 0 ? (" + vgs + ") : (" + vgs + ")-(" + vds + "))";
    const std::string vd = "abs(" + vds + ")";
    const std::string vov = "(" + vg + "-(" + num(f.vp) + "))";
    const std::string beta = num(f.idss / (f.vp * f.vp));
    const std::string m = "(1+" + num(f.lambda) + "*" + vd + ")";
    // Below cut-off the current is zero. The two other branches meet at vov = vd, where 2 vov vd -
    // vd^2 equals vov^2. At vgs = 0 the saturated current is idss times the lambda factor.
    const std::string id = "(" + vov + " <= 0 ? 0 : (" + vov + " > " + vd + " ? " + beta + "*(2*" +
                           vov + "*" + vd + "-" + vd + "*" + vd + ")*" + m + " : " + beta + "*" +
                           vov + "*" + vov + "*" + m + "))";
    return "((" + vds + ") >= 0 ? 1 : -1)*" + id;
}

// SPICE counts a source's current as positive when it flows from the first node through the source
// to the second, so a positive expr draws current out of the port's p node.
std::string bSource(const std::string& name, const dk::Net& net, int port, const std::string& expr) {
    const dk::Net::Port& p = net.ports[port];
    return name + " " + spiceNode(p.p) + " " + spiceNode(p.n) + " I=" + expr + "\n";
}

// An index that is negative or past the end yields a default SpiceIn, which makes the source 0 V
// or 0 A.
SpiceIn input(const std::vector<SpiceIn>& inputs, int k) {
    return k >= 0 && k < static_cast<int>(inputs.size()) ? inputs[k] : SpiceIn{};
}

// scale applies to the levels but not to the frequency. The DC level is repeated as the sine's
// offset, because a transient run follows SIN: dc 2, sinAmp 0.5 and sinHz 1000 at scale 1 give "DC
// 2 SIN(2 0.5 1000)".
std::string sourceValue(const SpiceIn& in, double scale) {
    std::string s = "DC " + num(in.dc * scale);
    if (in.ac != 0) s += " AC " + num(in.ac * scale);
    if (in.sinAmp != 0)
        s += " SIN(" + num(in.dc * scale) + " " + num(in.sinAmp * scale) + " " + num(in.sinHz) + ")";
    return s;
}

bool parseNumber(const std::string& s, double* out) {
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    // The whole string has to be a number: "1e-3" passes, "1.5V" and an empty string do not, and
    // *out is then left alone.
    if (end == s.c_str() || *end != '\0') return false;
    *out = v;
    return true;
}

}  // namespace

std::string spiceNode(int i) {
    if (i == 0) return "0";
    std::string s = "n";  // appended, not operator+: GCC 12 warns falsely about that one
    s += std::to_string(i);
    return s;
}

SpiceDeck spiceDeck(const z60::Built& b, const std::vector<SpiceIn>& inputs,
                    const std::string& control) {
    const dk::Net& net = b.net;
    SpiceDeck d;
    // One more than nn, because index 0 is ground and the nodes run from 1 to nn.
    d.spiceName.resize(net.nn + 1);
    for (int i = 0; i <= net.nn; ++i) d.spiceName[i] = spiceNode(i);
    d.netName["0"] = "0";
    for (const auto& [name, idx] : net.names) d.netName[spiceNode(idx)] = name;

    std::ostringstream o;
    // SPICE takes the first line of a deck as its title, so an element placed here would be
    // ignored.
    o << "amplifier netlist\n";
    // Default tolerances accept badly unbalanced solutions with the stiff clamps.
    o << ".options reltol=1e-7 abstol=1e-15 vntol=1e-9 itl1=500 itl4=100 method=trap\n";
    for (size_t k = 0; k < net.rs.size(); ++k) {
        const auto& r = net.rs[k];
        o << "R" << k << " " << spiceNode(r.a) << " " << spiceNode(r.b) << " " << num(r.value) << "\n";
    }
    for (size_t k = 0; k < net.cs.size(); ++k) {
        const auto& c = net.cs[k];
        o << "C" << k << " " << spiceNode(c.a) << " " << spiceNode(c.b) << " " << num(c.value) << "\n";
    }
    // Each group becomes one inductor per winding, with the diagonal of L as its inductance, plus
    // a K line for each coupled pair.
    for (size_t g = 0; g < net.cpls.size(); ++g) {
        const auto& cp = net.cpls[g];
        const int nw = static_cast<int>(cp.w.size());
        auto lname = [&](int w) {
            std::string s = "L";
            s += std::to_string(g);
            s += '_';
            s += std::to_string(w);
            return s;
        };
        for (int w = 0; w < nw; ++w)
            o << lname(w) << " " << spiceNode(cp.w[w].first) << " " << spiceNode(cp.w[w].second) << " "
              << num(cp.L(w, w)) << "\n";
        for (int j = 0; j < nw; ++j)
            for (int k = j + 1; k < nw; ++k) {
                // SPICE wants a coupling coefficient, not a mutual inductance: windings of 4 H and
                // 1 H with m = 1.5 H give 1.5 / sqrt(4) = 0.75. Only j < k is visited, so a pair
                // is written once.
                double m = cp.L(j, k);
                if (m == 0) continue;
                o << "K" << g << "_" << j << "_" << k << " " << lname(j) << " " << lname(k) << " "
                  << num(m / std::sqrt(cp.L(j, j) * cp.L(k, k))) << "\n";
            }
    }
    // Sources: u[in] at an inner node, then the series resistance to the node.
    for (size_t k = 0; k < net.srcs.size(); ++k) {
        // The inner nodes are called s<k>, which cannot clash with the n<index> names of the
        // netlist.
        const auto& s = net.srcs[k];
        o << "V" << k << " s" << k << " 0 " << sourceValue(input(inputs, s.in), 1) << "\n";
        o << "RS" << k << " s" << k << " " << spiceNode(s.n) << " " << num(s.r) << "\n";
    }
    for (size_t k = 0; k < net.isrcs.size(); ++k) {
        // The input is multiplied by g to become a current: an input of 2 with g = 0.001 drives 2
        // mA from a to b through the source.
        const auto& s = net.isrcs[k];
        o << "I" << k << " " << spiceNode(s.a) << " " << spiceNode(s.b) << " "
          << sourceValue(input(inputs, s.in), s.g) << "\n";
    }
    for (size_t k = 0; k < net.vcs.size(); ++k) {
        const auto& v = net.vcs[k];
        o << "G" << k << " " << spiceNode(v.p) << " " << spiceNode(v.n) << " " << spiceNode(v.cp) << " "
          << spiceNode(v.cn) << " " << num(v.g) << "\n";
    }
    for (size_t k = 0; k < b.devs.size(); ++k) {
        const dk::Dev& dv = b.devs[k];
        const std::string id = std::to_string(k);
        // kind alone decides which type prm is cast to, so a new kind needs a case of its own;
        // otherwise it is read as a Jfet.
        switch (dv.kind) {
            case z60::DEV_CLAMP:
            case z60::DEV_CLAMP_IN:
            case z60::DEV_CLAMP_DRV:
                o << bSource("B" + id, net, dv.port,
                             clampCurrent(*static_cast<const gk::Clamp*>(dv.prm), vport(net, dv.port)));
                break;
            case z60::DEV_DIODE:
                o << bSource("B" + id, net, dv.port,
                             diodeCurrent(*static_cast<const z60::Diode*>(dv.prm), vport(net, dv.port)));
                break;
            default: {
                const auto& f = *static_cast<const z60::Jfet*>(dv.prm);
                // A Jfet occupies two consecutive ports, gate-source first and drain-source
                // second, and becomes one source on each.
                const std::string vgs = vport(net, dv.port), vds = vport(net, dv.port + 1);
                o << bSource("BG" + id, net, dv.port, gateCurrent(vgs));
                o << bSource("BD" + id, net, dv.port + 1, drainCurrent(f, vgs, vds));
                break;
            }
        }
    }
    // The closing quit 0 ends the session with status 0 once the block has run through, which is
    // what the status tests of the callers look for.
    o << ".control\nset numdgt=15\n" << control << "\nquit 0\n.endc\n.end\n";
    d.text = o.str();
    return d;
}

bool haveNgspice() {
    struct stat st;
    // This is the same fixed path that runNgspice starts, so a copy elsewhere in PATH does not
    // count.
    return stat("/usr/bin/ngspice", &st) == 0;
}

std::string runNgspice(const std::string& deck, int* status, int timeoutSec) {
    char path[] = "/tmp/z60deckXXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) {
        if (status) *status = -1;
        return "cannot create a temporary file";
    }
    // A short write counts as a failure too, since a truncated deck could still be run.
    if (write(fd, deck.data(), deck.size()) != static_cast<ssize_t>(deck.size())) {
        close(fd);
        unlink(path);
        if (status) *status = -1;
        return "cannot write the deck";
    }
    close(fd);
    // Error output is merged into the returned text because callers search it for words such as
    // "aborted".
    std::string cmd = "timeout " + std::to_string(timeoutSec) + " /usr/bin/ngspice -b " + path + " 2>&1";
    std::string out;
    FILE* f = popen(cmd.c_str(), "r");
    if (f) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        // pclose waits for the command to end, so the deck file is no longer needed when it is
        // unlinked below.
        int st = pclose(f);
        if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    } else if (status) {
        *status = -1;
    }
    unlink(path);
    return out;
}

double SpiceOp::at(const z60::Built& b, const std::string& name) const {
    if (name == "0") return 0;
    auto it = b.net.names.find(name);
    // NAN makes comparisons with an unknown node fail, where a 0 could pass for a real voltage.
    if (it == b.net.names.end() || it->second >= static_cast<int>(v.size())) return NAN;
    return v[it->second];
}

SpiceOp spiceOp(const z60::Built& b, const std::vector<SpiceIn>& inputs) {
    SpiceOp r;
    SpiceDeck d = spiceDeck(b, inputs, "op\nprint all");
    int status = -1;
    r.log = runNgspice(d.text, &status);
    // NAN marks a node as not yet reported, which lets the loop below count each one once even if
    // it is printed twice.
    r.v.assign(b.net.nn + 1, NAN);
    r.v[0] = 0;
    int found = 0;
    std::istringstream lines(r.log);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream w(line);
        std::string name, eq, val;
        // Only lines shaped like "n12 = 3.5e+00" are of interest; that one sets v[12] to 3.5.
        // Anything else in the log is passed over.
        if (!(w >> name >> eq >> val) || eq != "=" || name.size() < 2 || name[0] != 'n') continue;
        double x;
        if (!parseNumber(val, &x)) continue;
        char* end = nullptr;
        long idx = std::strtol(name.c_str() + 1, &end, 10);
        // The rest of the name must be digits alone, and the range test keeps the write inside v.
        if (*end != '\0' || idx < 1 || idx > b.net.nn) continue;
        if (std::isnan(r.v[idx])) ++found;
        r.v[idx] = x;
    }
    bool failed = r.log.find("aborted") != std::string::npos ||
                  r.log.find("singular") != std::string::npos;
    r.ok = status == 0 && !failed && found == b.net.nn;
    return r;
}

namespace {

// A fresh temporary file name for ngspice's wrdata output.
std::string tempName(const char* prefix) {
    std::string path = "/tmp/";
    path += prefix;
    path += "XXXXXX";
    // mkstemp fills in the X's in place and creates the file, which reserves the name. The caller
    // has to unlink it; an empty string means failure.
    int fd = mkstemp(path.data());
    if (fd < 0) return {};
    close(fd);
    return path;
}

// SPICE vector name of a netlist node ("0" if the netlist lacks it).
std::string nodeRef(const z60::Built& b, const std::string& name) {
    auto it = b.net.names.find(name);
    return it == b.net.names.end() ? std::string("0") : spiceNode(it->second);
}

// The rows of numbers of a wrdata file after its header line.
std::vector<std::vector<double>> readRows(const std::string& path) {
    std::vector<std::vector<double>> rows;
    std::ifstream in(path);
    std::string line;
    // The header is there because the control lines set wr_vecnames; without that setting the
    // first data row would be lost here.
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::istringstream w(line);
        std::vector<double> row;
        for (double x; w >> x;) row.push_back(x);
        // Further header lines in an appended file give no numbers and are dropped here.
        if (!row.empty()) rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace

SpiceTran spiceTran(const z60::Built& b, const std::vector<SpiceIn>& inputs, double tstep,
                    double tstop, const std::vector<std::string>& nodes, double tmax) {
    SpiceTran r;
    const std::string path = tempName("z60wr");
    if (path.empty()) return r;
    std::string vecs;
    for (const std::string& n : nodes) vecs += " v(" + nodeRef(b, n) + ")";
    std::string control = "set wr_singlescale\nset wr_vecnames\noption numdgt=15\n";
    // The 0 before tmax is the time at which output starts. Without a tmax, linearize puts the
    // result on the even tstep grid.
    if (tmax > 0)
        control += "tran " + num(tstep) + " " + num(tstop) + " 0 " + num(tmax) + "\n";
    else
        control += "tran " + num(tstep) + " " + num(tstop) + "\nlinearize\n";
    control += "wrdata " + path + vecs;
    SpiceDeck d = spiceDeck(b, inputs, control);
    int status = -1;
    r.log = runNgspice(d.text, &status, 120);
    r.v.resize(nodes.size());
    for (const auto& row : readRows(path)) {
        // With wr_singlescale a row is the time followed by one value per node, so two nodes need
        // exactly three numbers. Other rows are skipped, which keeps t and each v[k] equally long.
        if (row.size() != nodes.size() + 1) continue;
        r.t.push_back(row[0]);
        for (size_t k = 0; k < nodes.size(); ++k) r.v[k].push_back(row[k + 1]);
    }
    unlink(path.c_str());
    r.ok = status == 0 && !r.t.empty() && r.log.find("aborted") == std::string::npos;
    return r;
}

std::vector<double> resample(const std::vector<double>& t, const std::vector<double>& v, double t0,
                             double dt, int n) {
    // Empty or mismatched input returns n NANs, and n <= 0 an empty vector.
    std::vector<double> out(n > 0 ? n : 0, NAN);
    if (t.empty() || v.size() != t.size()) return out;
    size_t j = 0;  // t[j] <= tq < t[j + 1] where possible; tq only grows
    // j is never reset, so the query times must not decrease: dt has to be zero or positive, and t
    // ascending.
    for (int k = 0; k < n; ++k) {
        const double tq = t0 + k * dt;
        while (j + 1 < t.size() && t[j + 1] <= tq) ++j;
        if (tq <= t.front() || j + 1 >= t.size()) {
            out[k] = tq <= t.front() ? v.front() : v.back();
            continue;
        }
        // With t = {0, 1, 2}, v = {0, 10, 30} and tq = 1.5, j is 1, w is 0.5 and the result is 20.
        const double w = (tq - t[j]) / (t[j + 1] - t[j]);  // v = v0 + w (v1 - v0)
        out[k] = v[j] + w * (v[j + 1] - v[j]);
    }
    return out;
}

SpiceAc spiceAc(const z60::Built& b, const std::vector<SpiceIn>& inputs, int perDecade, double fLo,
                double fHi, const std::string& p, const std::string& n) {
    SpiceAc r;
    const std::string path = tempName("z60ac");
    if (path.empty()) return r;
    const std::string probe =
        n == "0" ? "v(" + nodeRef(b, p) + ")" : "v(" + nodeRef(b, p) + "," + nodeRef(b, n) + ")";
    const std::string control = "set wr_singlescale\nset wr_vecnames\noption numdgt=15\nac dec " +
                                std::to_string(perDecade) + " " + num(fLo) + " " + num(fHi) +
                                "\nwrdata " + path + " " + probe;
    SpiceDeck d = spiceDeck(b, inputs, control);
    int status = -1;
    r.log = runNgspice(d.text, &status);
    for (const auto& row : readRows(path)) {
        // A complex probe is written as frequency, real part and imaginary part, hence three
        // columns.
        if (row.size() != 3) continue;
        r.f.push_back(row[0]);
        r.h.emplace_back(row[1], row[2]);
    }
    unlink(path.c_str());
    r.ok = status == 0 && !r.f.empty() && r.log.find("aborted") == std::string::npos;
    return r;
}

SpiceAc spiceAcAt(const z60::Built& b, const std::vector<SpiceIn>& inputs,
                  const std::vector<double>& freqs, const std::string& p, const std::string& n) {
    SpiceAc r;
    const std::string path = tempName("z60ac");
    if (path.empty()) return r;
    const std::string probe =
        n == "0" ? "v(" + nodeRef(b, p) + ")" : "v(" + nodeRef(b, p) + "," + nodeRef(b, n) + ")";
    // Every sweep appends its point, header line included, to the same file.
    std::string control = "set wr_singlescale\nset wr_vecnames\nset appendwrite\noption numdgt=15\n";
    // Start and stop are the same, so each sweep has one point, and the rows arrive in the order
    // of freqs.
    for (double f : freqs)
        control += "ac lin 1 " + num(f) + " " + num(f) + "\nwrdata " + path + " " + probe + "\n";
    SpiceDeck d = spiceDeck(b, inputs, control);
    int status = -1;
    r.log = runNgspice(d.text, &status, 120);
    for (const auto& row : readRows(path)) {
        if (row.size() != 3) continue;
        r.f.push_back(row[0]);
        r.h.emplace_back(row[1], row[2]);
    }
    unlink(path.c_str());
    // One point short fails the run, so when ok is set h[k] belongs to freqs[k].
    r.ok = status == 0 && r.f.size() == freqs.size() &&
           r.log.find("aborted") == std::string::npos;
    return r;
}

}  // namespace z60test
