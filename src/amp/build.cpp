#include "amp/build.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "amp/pot.h"

namespace z60 {

namespace {

// Voltage source u[in] behind r ohms from ground to node.
void source(dk::Net& net, const std::string& node, double r, int in) {
    net.srcs.push_back({net.n(node), r, in});
}

// Tone network and second stage of one channel, fed from a1.
void toneNet(Built& b, const Parts& p, const Setting& s, const std::string& x, double treble,
             double middle, double bass, bool fat) {
    dk::Net& n = b.net;
    const std::string T = "T" + x, N = "N" + x, Tb = "Tb" + x, Mb = "Mb" + x, tw = "tw" + x,
                      P = "P" + x, i2p = "i2p" + x, i2n = "i2n" + x, a2 = "a2" + x;
    n.c("a1", T, p.cTreble);
    n.r("a1", N, p.rSlope);
    n.c(N, Tb, p.cBass);
    n.c(N, Mb, p.cMid);
    pot(n, T, tw, Tb, p.potTreble, potLaw(treble, s.taper));
    rheostat(n, Tb, Mb, p.potBass, potLaw(bass, s.taper));
    rheostat(n, Mb, "0", p.potMid, potLaw(middle, s.taper));
    n.c("a1", P, p.cFat);
    n.r(P, "0", p.rFat);
    switchR(n, P, T, fat);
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
    toneNet(b, p, s, "a", s.trebleA, s.middleA, s.bassA, s.fatA);
    n.c("a2a", "a2c", p.cVol);
    n.r("a2c", "V", p.rVol);
    pot(n, "V", "vw", "0", p.potVol, potLaw(s.volA, s.taper));
    n.c("V", "Bc", p.cBright);
    n.r("Bc", "0", p.rBright);
    switchR(n, "Bc", "vw", s.brightA);
    n.c("vw", "vc", p.cIn3);
    n.r("vc", "i3p", p.rIn3);
    n.r("i3p", "0", p.rBias3);
    n.c("i3p", "i3n", p.cDiff3);
    opAmp(b, p, "i3p", "i3n", "a3", &b.clampPre);
    n.r("a3", "i3n", p.rFb3A);
    n.r("i3n", "0", p.rGnd3);
    n.c("a3", "A0", p.cOutA);
    n.r("A0", "0", p.rOutA);
    switchR(n, "A0", "A1", !s.chanB);  // channel switch, A side
    tagGroups(b, SEC_CHAN_A);
}

void channelB(Built& b, const Parts& p, const Setting& s) {
    dk::Net& n = b.net;
    toneNet(b, p, s, "b", s.trebleB, s.middleB, s.bassB, s.fatB);
    n.r("a2b", "gc0", p.rVol);
    n.c("gc0", "Vb", p.cVol);
    pot(n, "Vb", "gw", "0", p.potVol, potLaw(s.gainB, s.taper));
    n.c("Vb", "Bcb", p.cBright);
    n.r("Bcb", "0", p.rBright);
    switchR(n, "Bcb", "gw", s.brightB);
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
    n.r("X", "0", s.chanB ? 1e9 : p.rMute);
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
    pot(n, "Mt", "mw", "0", p.potMaster, potLaw(s.masterB, s.taper));
    switchR(n, "mw", "A1", s.chanB);  // channel switch, B side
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
    const double lv = clampKnob(s.eqLevel);  // linear pot
    n.r("j1", "lw", std::max(1.0, p.potLevel * lv));
    n.r("lw", "j2", std::max(1.0, p.potLevel * (1 - lv)));
    n.r("lw", "vq", p.rLevel);
    // State-variable band-pass fed from v1.
    const double rf = freqResistor(p, s.eqFreq);
    n.r("v1", "sn", p.rEq);
    n.r("lp", "sn", p.rEq);
    opAmp(b, p, "qw", "sn", "hp", &b.clampPre);
    n.r("hp", "sn", p.rEq);
    n.r("hp", "b1", rf);
    opAmp(b, p, "0", "b1", "bp", &b.clampPre);
    n.c("bp", "b1", p.cInt1);
    n.r("bp", "b2", rf);
    opAmp(b, p, "0", "b2", "lp", &b.clampPre);
    n.c("lp", "b2", p.cInt2);
    n.r("bp", "qt", p.rQTop);
    const double tq = potLaw(s.eqQ, s.taper);
    n.r("qt", "qw", std::max(1.0, p.potQ * tq));
    n.r("qw", "qb", std::max(1.0, p.potQ * (1 - tq)));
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
    pot(n, "rvt", "rvw", "0", p.potReverb, clampKnob(s.reverb));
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
    x = clampKnob(x);
    // Knob segments with geometric frequency interpolation inside each.
    double x0, f0, x1, f1;
    if (x <= 0.28) {
        x0 = 0, f0 = 100, x1 = 0.28, f1 = 200;
    } else if (x <= 0.5) {
        x0 = 0.28, f0 = 200, x1 = 0.5, f1 = 500;
    } else if (x <= 0.72) {
        x0 = 0.5, f0 = 500, x1 = 0.72, f1 = 1000;
    } else {
        x0 = 0.72, f0 = 1000, x1 = 1, f1 = 5000;
    }
    const double f = f0 * std::pow(f1 / f0, (x - x0) / (x1 - x0));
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
