#include "amp/build.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "amp/knob_laws.h"
#include "amp/pot.h"

namespace z60 {

namespace {

// Voltage source u[in] behind r ohms from ground to node.
void source(dk::Net& net, const std::string& node, double r, int in) {
    net.srcs.push_back({net.n(node), r, in});
}

// A resistor a-c that the setting sets: added at its value for s and
// recorded in b's controls.
void control(Built& b, const Parts& p, const Setting& s, const std::string& a,
             const std::string& c, Control k) {
    k.r = static_cast<int32_t>(b.net.rs.size());
    b.net.r(a, c, controlOhms(k, p, s));
    b.controls.push_back(k);
}

// Pot of track resistance P turned by the knob: top-wiper, then wiper-bottom.
void knobPot(Built& b, const Parts& p, const Setting& s, const std::string& top,
             const std::string& wiper, const std::string& bottom, double P,
             double Setting::*knob, bool tapered) {
    control(b, p, s, top, wiper, {.law = Law::Upper, .tapered = tapered, .knob = knob, .P = P});
    control(b, p, s, wiper, bottom, {.law = Law::Lower, .tapered = tapered, .knob = knob, .P = P});
}

// Rheostat a-c of track resistance P on the pot law.
void knobRheostat(Built& b, const Parts& p, const Setting& s, const std::string& a,
                  const std::string& c, double P, double Setting::*knob) {
    control(b, p, s, a, c, {.law = Law::Lower, .tapered = true, .knob = knob, .P = P});
}

// Switch a-c, closed while the flag reads `closedWhen`.
void pullSwitch(Built& b, const Parts& p, const Setting& s, const std::string& a,
                const std::string& c, bool Setting::*flag, bool closedWhen) {
    control(b, p, s, a, c,
            {.law = Law::Switch,
             .flag = flag,
             .on = closedWhen ? SWITCH_CLOSED : SWITCH_OPEN,
             .off = closedWhen ? SWITCH_OPEN : SWITCH_CLOSED});
}

// Tone network and second stage of one channel, fed from a1.
void toneNet(Built& b, const Parts& p, const Setting& s, const std::string& x,
             double Setting::*treble, double Setting::*middle, double Setting::*bass,
             bool Setting::*fat) {
    dk::Net& n = b.net;
    const std::string T = "T" + x, N = "N" + x, Tb = "Tb" + x, Mb = "Mb" + x, tw = "tw" + x,
                      P = "P" + x, i2p = "i2p" + x, i2n = "i2n" + x, a2 = "a2" + x;
    n.c("a1", T, p.cTreble);
    n.r("a1", N, p.rSlope);
    n.c(N, Tb, p.cBass);
    n.c(N, Mb, p.cMid);
    knobPot(b, p, s, T, tw, Tb, p.potTreble, treble, true);
    knobRheostat(b, p, s, Tb, Mb, p.potBass, bass);
    knobRheostat(b, p, s, Mb, "0", p.potMid, middle);
    n.c("a1", P, p.cFat);
    n.r(P, "0", p.rFat);
    pullSwitch(b, p, s, P, T, fat, true);
    n.c(tw, i2p, p.cIn2);
    n.r(i2p, "0", p.rBias2);
    n.c(i2p, "0", p.cShunt2);
    n.c(i2p, i2n, p.cDiff2);
    opAmp(b, p, i2p, i2n, a2, &b.clampPre);
    n.r(a2, i2n, p.rFb2);
    n.r(i2n, "0", p.rGnd2);
}

void inputStage(Built& b, const Parts& p, const Setting& s) {
    dk::Net& n = b.net;
    source(n, "in", p.rInst, IN_INSTRUMENT);
    if (s.jackLow) {
        n.r("in", "n0", p.rJackLow);
        n.r("n0", "0", p.rJack);
    } else {
        n.r("in", "n0", p.rJack);
    }
    n.r("n0", "n0b", p.rIn);
    n.c("n0b", "n1", p.cIn);
    n.c("n1", "0", p.cInShunt);
    n.r("n1", "0", p.rInBias);
    opAmp(b, p, "n1", "i1n", "a1", &b.clampIn);
    n.r("a1", "i1n", p.rFb1);
    n.r("i1n", "i1g", p.rGnd1);
    n.c("i1g", "0", p.cGnd1);
    n.c("n1", "i1n", p.cIn1);
    addDevice(b, DEV_DIODE, "n1", "i1n", &b.diode);  // protection diodes across the inputs
    tagGroups(b, SEC_INPUT);
}

void channelA(Built& b, const Parts& p, const Setting& s) {
    dk::Net& n = b.net;
    toneNet(b, p, s, "a", &Setting::trebleA, &Setting::middleA, &Setting::bassA, &Setting::fatA);
    n.c("a2a", "a2c", p.cVol);
    n.r("a2c", "V", p.rVol);
    knobPot(b, p, s, "V", "vw", "0", p.potVol, &Setting::volA, true);
    n.c("V", "Bc", p.cBright);
    n.r("Bc", "0", p.rBright);
    pullSwitch(b, p, s, "Bc", "vw", &Setting::brightA, true);
    n.c("vw", "vc", p.cIn3);
    n.r("vc", "i3p", p.rIn3);
    n.r("i3p", "0", p.rBias3);
    n.c("i3p", "i3n", p.cDiff3);
    opAmp(b, p, "i3p", "i3n", "a3", &b.clampPre);
    n.r("a3", "i3n", p.rFb3A);
    n.r("i3n", "0", p.rGnd3);
    n.c("a3", "A0", p.cOutA);
    n.r("A0", "0", p.rOutA);
    pullSwitch(b, p, s, "A0", "A1", &Setting::chanB, false);  // channel switch, A side
    tagGroups(b, SEC_CHAN_A);
}

void channelB(Built& b, const Parts& p, const Setting& s) {
    dk::Net& n = b.net;
    toneNet(b, p, s, "b", &Setting::trebleB, &Setting::middleB, &Setting::bassB, &Setting::fatB);
    n.r("a2b", "gc0", p.rVol);
    n.c("gc0", "Vb", p.cVol);
    knobPot(b, p, s, "Vb", "gw", "0", p.potVol, &Setting::gainB, true);
    n.c("Vb", "Bcb", p.cBright);
    n.r("Bcb", "0", p.rBright);
    pullSwitch(b, p, s, "Bcb", "gw", &Setting::brightB, true);
    n.r("gw", "gc", p.rIn3);
    n.c("gc", "i3pb", p.cIn3);
    n.r("i3pb", "0", p.rBias3);
    n.c("i3pb", "i3nb", p.cDiff3);
    opAmp(b, p, "i3pb", "i3nb", "a3b", &b.clampPre);
    n.r("a3b", "i3nb", p.rFb3B);
    n.r("i3nb", "0", p.rGnd3);
    // Diode clipper at X, muted while channel A is selected.
    n.c("a3b", "x1", p.cClip);
    n.r("x1", "X", p.rClip);
    n.c("X", "0", p.cGate);
    n.r("X", "0", p.rGate);
    addDevice(b, DEV_DIODE, "X", "0", &b.diode);
    control(b, p, s, "X", "0", {.law = Law::Switch, .flag = &Setting::chanB, .on = 1e9, .off = p.rMute});
    // 2SK30A common-source stage: gate X, source S, drain D.
    source(n, "vdd", p.rVdd, IN_SUPPLY);
    n.c("vdd", "0", p.cVdd);
    n.r("vdd", "D", p.rDrain);
    n.r("S", "0", p.rFetS);
    n.c("S", "0", p.cFetS);
    b.jfetPort = n.port("X", "S");
    n.port("D", "S");
    dk::Dev fet;
    fet.kind = DEV_JFET;
    fet.port = b.jfetPort;
    fet.np = 2;
    fet.prm = &b.jfet;
    fet.aux = 1;
    b.devs.push_back(fet);
    n.c("D", "Mt", p.cDrain);
    knobPot(b, p, s, "Mt", "mw", "0", p.potMaster, &Setting::masterB, true);
    pullSwitch(b, p, s, "mw", "A1", &Setting::chanB, true);  // channel switch, B side
    tagGroups(b, SEC_CHAN_B);
}

void mixAndEq(Built& b, const Parts& p, const Setting& s) {
    dk::Net& n = b.net;
    // Mix node and reverb send.
    n.r("A1", "0", p.rMix);
    n.r("A1", "rv", p.rSend);
    n.c("rv", "rv2", p.cSend);
    n.r("rv2", "0", p.rSendBias);
    n.c("rv2", "0", p.cSendShunt);
    // Two inverting unity-gain stages with the level pot between their summing nodes.
    n.r("A1", "j1", p.rEq);
    opAmp(b, p, "0", "j1", "v1", &b.clampPre);
    n.r("v1", "j1", p.rEq);
    n.r("v1", "j2", p.rEq);
    opAmp(b, p, "0", "j2", "v2", &b.clampPre);
    n.r("v2", "j2", p.rEq);
    // Level pot (linear), its wiper lw towards j2 as the knob turns up.
    control(b, p, s, "j1", "lw", {.law = Law::Lower, .knob = &Setting::eqLevel, .P = p.potLevel});
    control(b, p, s, "lw", "j2", {.law = Law::Upper, .knob = &Setting::eqLevel, .P = p.potLevel});
    n.r("lw", "vq", p.rLevel);
    // State-variable band-pass fed from v1.
    const Control freq = {.law = Law::Freq, .knob = &Setting::eqFreq};
    n.r("v1", "sn", p.rEq);
    n.r("lp", "sn", p.rEq);
    opAmp(b, p, "qw", "sn", "hp", &b.clampPre);
    n.r("hp", "sn", p.rEq);
    control(b, p, s, "hp", "b1", freq);
    opAmp(b, p, "0", "b1", "bp", &b.clampPre);
    n.c("bp", "b1", p.cInt1);
    control(b, p, s, "bp", "b2", freq);
    opAmp(b, p, "0", "b2", "lp", &b.clampPre);
    n.c("lp", "b2", p.cInt2);
    n.r("bp", "qt", p.rQTop);
    control(b, p, s, "qt", "qw",
            {.law = Law::Lower, .tapered = true, .knob = &Setting::eqQ, .P = p.potQ});
    control(b, p, s, "qw", "qb",
            {.law = Law::Upper, .tapered = true, .knob = &Setting::eqQ, .P = p.potQ});
    n.r("qb", "0", p.rQBot);
    opAmp(b, p, "qw", "vq", "vq", nullptr);  // buffer of the band-pass, unclamped
    n.c("v2", "oc", p.cMixEq);
    n.r("oc", "O", p.rMixEq);
    n.r("O", "0", p.rO);
    tagGroups(b, SEC_EQ);
}

void reverbAndOutput(Built& b, const Parts& p, const Setting& s) {
    dk::Net& n = b.net;
    // Driver: non-inverting, gain 1 + rFbR/rGndR above the corner of cGndR.
    opAmp(b, p, "rv2", "i3nr", "ar", &b.clampDrv);
    n.c("rv2", "i3nr", p.cDiffR);
    n.r("ar", "i3nr", p.rFbR);
    n.c("i3nr", "rgc", p.cGndR);
    n.r("rgc", "0", p.rGndR);
    n.c("ar", "rdc", p.cDrive);
    n.r("rdc", "Dt", p.rDrive);
    n.c("Dt", "0", p.cDriveShunt);
    n.r("Dt", "Lt", p.rCoilIn);
    // Drive coil: its far end sits at the tank's back-EMF, or at ground when linear.
    if (!s.tankLinear) {
        n.inductor("Lt", "Lb", p.lCoilIn);
        source(n, "Lb", 0.001, IN_BACK_EMF);
    } else {
        n.inductor("Lt", "0", p.lCoilIn);
    }
    // Pickup coil driven by the tank's return voltage.
    source(n, "Po", p.rCoilOut, IN_TANK_RETURN);
    n.inductor("Po", "Pt", p.lCoilOut);
    n.c("Pt", "0", p.cPick);
    n.r("Pt", "0", p.rPick);
    // Recovery: non-inverting, gain 1 + rFb7/rGnd7 above the corner of cGnd7.
    n.c("Pt", "i7n", p.cDiff7);
    opAmp(b, p, "Pt", "i7n", "a7", &b.clampPre);
    n.r("a7", "i7n", p.rFb7);
    n.r("i7n", "g7", p.rGnd7);
    n.c("g7", "0", p.cGnd7);
    // Reverb pot (linear) and return mix.
    n.c("a7", "rvt", p.cRet);
    knobPot(b, p, s, "rvt", "rvw", "0", p.potReverb, &Setting::reverb, false);
    n.r("rvw", "RFS", p.rRet);
    n.r("RFS", "O", p.rRetMix);
    // Output network to the power-amp input g.
    n.r("O", "pi", p.rPi);
    n.c("pi", "0", p.cPi);
    n.r("pi", "0", p.rPiG);
    n.c("pi", "g", p.cOut);
    n.r("g", "0", p.rOut);
    tagGroups(b, SEC_REVERB);

    n.out("g", "0");
    n.out("a1", "0");
    n.out("a2a", "0");
    n.out("a3", "0");
    n.out("a2b", "0");
    n.out("a3b", "0");
    n.out("X", "0");
    n.out("D", "0");
    n.out("v2", "0");
    n.out("Dt", "Lt");
    n.out("ar", "0");
    n.out("a7", "0");

    // The outputs at the op-amps' clamps and the diode clipper: their ports.
    for (size_t o = 0; o < n.outs.size(); ++o)
        for (size_t k = 0; k < n.ports.size(); ++k)
            if (n.ports[k].p == n.outs[o].p && n.ports[k].n == n.outs[o].n)
                b.outAtPort.push_back({static_cast<int32_t>(o), static_cast<int32_t>(k)});
}

}  // namespace

void opAmp(Built& b, const Parts& p, const std::string& plus, const std::string& minus,
           const std::string& out, const gk::Clamp* clamp) {
    dk::Net& n = b.net;
    const int g = n.n("0");
    const int o = n.n(out);
    const int cp = n.n(plus);
    const int cn = n.n(minus);
    n.vcs.push_back({g, o, cp, cn, p.opGain / p.opRout});  // current into out
    n.r(out, "0", p.opRout);
    if (clamp) {
        int kind = clamp == &b.clampIn ? DEV_CLAMP_IN
                   : clamp == &b.clampDrv ? DEV_CLAMP_DRV
                                          : DEV_CLAMP;
        addDevice(b, kind, out, "0", clamp);
    }
}

void addDevice(Built& b, int kind, const std::string& pNode, const std::string& nNode,
               const void* prm) {
    dk::Dev d;
    d.kind = kind;
    d.port = b.net.port(pNode, nNode);
    d.np = 1;
    d.prm = prm;
    d.aux = 1;
    b.devs.push_back(d);
}

void tagGroups(Built& b, int32_t section) {
    b.groups.resize(b.devs.size(), section);
}

double freqResistor(const Parts& p, double x) {
    const double f = eqFrequencyAt(x);
    // Centre frequency 1 / (2 pi R sqrt(C1 C2)).
    const double r = 1 / (2 * std::numbers::pi * f * std::sqrt(p.cInt1 * p.cInt2));
    return p.rFreqMin + std::min(std::max(r - p.rFreqMin, 0.0), p.potFreq);
}

void buildInto(Built& b, const Parts& p, const Setting& s) {
    b.clampPre.level = p.swingPre;
    b.clampIn.level = p.swingIn;
    b.clampDrv.level = p.swingDrv;
    b.diode = {p.diodeIs, p.diodeVt};
    b.jfet = {p.jfetIdss, p.jfetVp, p.jfetLambda};
    inputStage(b, p, s);
    channelA(b, p, s);
    channelB(b, p, s);
    mixAndEq(b, p, s);
    reverbAndOutput(b, p, s);
}

}  // namespace z60
