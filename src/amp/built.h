// The result of building the amplifier's netlist: the netlist, its nonlinear
// devices with their group tags, and the parameter records the devices read.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "amp/controls.h"
#include "amp/devices.h"
#include "dk/net.h"

namespace z60 {

struct Built {
    dk::Net net;                  // the netlist
    std::vector<dk::Dev> devs;    // nonlinear devices, in the order they were added
    std::vector<int32_t> groups;  // one group tag (circuit section) per device
    gk::Clamp clampPre;           // clamp of the preamp, EQ and recovery op-amps
    gk::Clamp clampIn;            // clamp of the input op-amp
    gk::Clamp clampDrv;           // clamp of the reverb driver op-amp
    Diode diode;                  // both diode pairs
    Jfet jfet;                    // the 2SK30A
    int32_t jfetPort = 0;         // index of the JFET's first port
    std::vector<Control> controls;  // the resistors the setting sets
    // The outputs whose two nodes are a nonlinear device's port, each with
    // that port: {output, port}. The port's solved voltage is the output.
    std::vector<std::array<int32_t, 2>> outAtPort;

    Built() = default;
    // Empties the record for a rebuild, keeping its storage (see dk::Net::clear).
    void clear() {
        net.clear();
        devs.clear();
        groups.clear();
        jfetPort = 0;
        controls.clear();
        outAtPort.clear();
    }
    // Copies and moves re-point the devices at the new owner's records.
    Built(const Built& o);
    Built(Built&& o) noexcept;
    Built& operator=(const Built& o);
    Built& operator=(Built&& o) noexcept;

private:
    // Takes every field of o (copied or moved as o is passed), then re-points.
    template <class B>
    void take(B&& o);
};

// The parameter record of b that a device of the given kind reads.
const void* devParams(const Built& b, int kind);

// Points every device's parameter pointer at the records of b, by kind.
void pointDevices(std::vector<dk::Dev>& devs, const Built& b);

}  // namespace z60
