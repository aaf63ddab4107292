#include "amp/core.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <string>

#include "amp/build.h"
#include "amp/devices.h"

namespace z60 {

Core::Core(const Core& o)
    : sr(o.sr),
      parts(o.parts),
      setting(o.setting),
      net(o.net),
      runner(o.runner),
      built(o.built),
      vDrain(o.vDrain),
      tank(o.tank),
      backEmfWired(o.backEmfWired),
      compiler(o.compiler) {
    pointDevices(runner.devs, built);
    // Adopted once more here, off the audio thread, so that the spare system
    // is sized and the first control change on the copy allocates nothing.
    // A system replayed from the cache is the one a fresh compile would give.
    if (sr > 0) follow(setting, true, false);
}

Core& Core::operator=(const Core& o) {
    if (this == &o) return *this;
    sr = o.sr;
    parts = o.parts;
    setting = o.setting;
    net = o.net;
    runner = o.runner;
    built = o.built;
    vDrain = o.vDrain;
    tank = o.tank;
    backEmfWired = o.backEmfWired;
    // A target that has never compiled takes the source's cache, for its
    // own copies to replay (one that has compiled keeps its sized storage).
    if (compiler.nFull == 0) compiler = o.compiler;
    pointDevices(runner.devs, built);
    return *this;
}

void Core::init(double r, const Parts& p, const Setting& s) {
    sr = r;
    parts = p;
    runner = dk::Runner{};
    built.clear();  // built anew for these parts
    jump(s);

    tank.setup(sr, parts.tank);
    if (!s.tankLinear) tank.setStrength(s.tankDrive);
    tank.out = 0;

    // DC operating point of the FET stage (square law, self bias through rFetS).
    double id = 0.001;
    for (int k = 0; k < 50; ++k) {
        const double u = std::max(0.0, 1 + id * parts.rFetS / parts.jfetVp);
        id -= (id - parts.jfetIdss * u * u) /
              (1 - 2 * parts.jfetIdss * u * parts.rFetS / parts.jfetVp);
    }
    const double vD = parts.vSupply - (parts.rVdd + parts.rDrain) * id;
    const std::map<std::string, double> preset = {
        {"S", id * parts.rFetS},
        {"D", vD},
        {"vdd", parts.vSupply - parts.rVdd * id},
        {"Mt", vD},
    };
    std::vector<double> V(static_cast<size_t>(net.nn) + 1, 0.0);
    for (const auto& [name, volts] : preset) {
        auto it = net.names.find(name);
        if (it != net.names.end()) V[it->second] = volts;
    }
    for (size_t c = 0; c < net.cs.size(); ++c)
        runner.st.x[c] = -runner.sys.capG[c] * (V[net.cs[c].a] - V[net.cs[c].b]);
    for (size_t k = 0; k < net.ports.size(); ++k)
        runner.st.v[k] = V[net.ports[k].p] - V[net.ports[k].n];
    runner.st.vprev = runner.st.v;
    vDrain = vD;
}

void Core::apply(const Setting& s) { follow(s, false, false); }

void Core::jump(const Setting& s) {
    follow(s, false, true);
    if (!s.tankLinear) tank.setStrength(s.tankDrive);
}

void Core::follow(const Setting& s, bool replay, bool at_once) {
    const Setting from = setting;
    setting = s;
    // The goal first: springs that come into the nonlinear variant afresh
    // start at it (hidden by the crossfade), those that return glide on.
    if (!s.tankLinear) tank.glideStrength(s.tankDrive);
    tank.setNonlinear(!s.tankLinear);  // crossfaded while the tank rings
    // The circuit's variant: the back-EMF wired for the nonlinear tank, and
    // kept while that fades out.
    const bool wired = !s.tankLinear || (!at_once && backEmfWired && tank.givesBackEmf());
    const bool sameTopology = !built.controls.empty() && wired == backEmfWired;
    backEmfWired = wired;
    if (sameTopology && s.jackLow == from.jackLow) {
        // The same topology: only the controls' resistors take new values,
        // written in place (the netlist equals a rebuild's).
        for (const Control& c : built.controls) {
            if (!controlMoves(c, from, s)) continue;
            const double v = dk::Net::resistorValue(controlOhms(c, parts, s));
            built.net.rs[c.r].value = v;
            net.rs[c.r].value = v;
        }
    } else {
        // Another topology: rebuilt, reusing the previous build's storage.
        built.clear();
        Setting variant = setting;
        variant.tankLinear = !wired;
        buildInto(built, parts, variant);
        built.net.trim();
        net = built.net;
        // The solver computes the outputs read that are at no port.
        runner.cfg.outRows.clear();
        for (int o : CORE_OUTPUTS) {
            bool atPort = false;
            for (const auto& op : built.outAtPort) atPort = atPort || op[0] == o;
            if (!atPort) runner.cfg.outRows.push_back(o);
        }
    }
    runner.devs = built.devs;
    runner.cfg.groupOf.assign(built.groups.begin(), built.groups.end());
    runner.cfg.fn = devFn;
    runner.cfg.fnAll = devsFn;
    compiler.dense = runner.cfg.allowDense;  // the runner's dense operators written directly
    if (!replay) {
        compiler.compileInto(net, sr, spare);
    } else if (!compiler.replay(net, sr, spare)) {
        compiler.valid = false;  // compiled afresh, as by a new compiler
        compiler.compileInto(net, sr, spare);
    }
    if (spare.ok) runner.adopt(spare);  // a failed compile keeps the previous system
    runner.cfg.maxStep = 8;
    pointDevices(runner.devs, built);
}

void Core::settle(double seconds, const std::atomic<bool>* abort) {
    const long n = static_cast<long>(seconds * sr);
    double y[12];
    for (long k = 0; k < n; ++k) {
        if (abort && k % 2048 == 0 && abort->load()) return;
        step(0, y);
    }
    step(0, y);
    vDrain = y[7];
}

}  // namespace z60
