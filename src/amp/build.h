// The amplifier's netlist builder: the whole circuit from the input jack to
// the power-amp input, rebuilt from scratch for every change of setting.
#pragma once

#include <string>

#include "amp/built.h"
#include "amp/parts.h"
#include "amp/setting.h"

namespace z60 {

// Circuit sections, used as the group tags of their devices.
enum Section : int32_t {
    SEC_INPUT = 0,    // input stage
    SEC_CHAN_A = 1,   // channel A
    SEC_CHAN_B = 2,   // channel B with clipper and FET stage
    SEC_EQ = 3,       // mix node, reverb send and EQ
    SEC_REVERB = 4,   // reverb driver, recovery and output network
};

// Circuit inputs (indices of the input vector).
enum Input : int {
    IN_INSTRUMENT = 0,  // instrument signal at "in"
    IN_SUPPLY = 1,      // supply voltage of the FET stage at "vdd"
    IN_TANK_RETURN = 2, // tank's return voltage at "Po"
    IN_BACK_EMF = 3,    // tank's back-EMF at "Lb" (nonlinear tank only)
};

// Circuit outputs (indices of the output vector).
enum Output : int {
    OUT_PREAMP = 0,  // g: the power-amp input
    OUT_IC1 = 1,     // a1
    OUT_A2 = 2,      // a2a
    OUT_A3 = 3,      // a3
    OUT_B2 = 4,      // a2b
    OUT_B3 = 5,      // a3b
    OUT_CLIP = 6,    // X
    OUT_DRAIN = 7,   // D
    OUT_EQ = 8,      // v2
    OUT_COIL = 9,    // Dt - Lt, the drive coil's resistance
    OUT_DRIVER = 10, // ar
    OUT_RECOVERY = 11,  // a7
};

// Linear op-amp macro model: a current (opGain / opRout) (v(plus) - v(minus))
// into out and opRout from out to ground. With a clamp record of b, also a
// port out-ground and a clamp device reading that record.
void opAmp(Built& b, const Parts& p, const std::string& plus, const std::string& minus,
           const std::string& out, const gk::Clamp* clamp);

// Appends a one-port device of the given kind on a new port p-n.
void addDevice(Built& b, int kind, const std::string& pNode, const std::string& nNode,
               const void* prm);

// Tags every untagged device with the given section.
void tagGroups(Built& b, int32_t section);

// The EQ's frequency resistor for knob position x: sets the state-variable
// filter's centre frequency (100 Hz .. 5 kHz), within rFreqMin + 0..potFreq.
double freqResistor(const Parts& p, double x);

// Appends the complete circuit for parts p and setting s to the empty b.
void buildInto(Built& b, const Parts& p, const Setting& s);

}  // namespace z60
