#include "amp/built.h"

#include <utility>

namespace z60 {

const void* devParams(const Built& b, int kind) {
    switch (kind) {
        case DEV_CLAMP: return &b.clampPre;
        case DEV_CLAMP_IN: return &b.clampIn;
        case DEV_CLAMP_DRV: return &b.clampDrv;
        case DEV_JFET: return &b.jfet;
        default: return &b.diode;
    }
}

void pointDevices(std::vector<dk::Dev>& devs, const Built& b) {
    for (dk::Dev& d : devs) d.prm = devParams(b, d.kind);
}

Built::Built(const Built& o)
    : net(o.net), devs(o.devs), groups(o.groups), clampPre(o.clampPre), clampIn(o.clampIn),
      clampDrv(o.clampDrv), diode(o.diode), jfet(o.jfet), jfetPort(o.jfetPort) {
    pointDevices(devs, *this);
}

Built::Built(Built&& o) noexcept
    : net(std::move(o.net)), devs(std::move(o.devs)), groups(std::move(o.groups)),
      clampPre(o.clampPre), clampIn(o.clampIn), clampDrv(o.clampDrv), diode(o.diode),
      jfet(o.jfet), jfetPort(o.jfetPort) {
    pointDevices(devs, *this);
}

Built& Built::operator=(const Built& o) {
    if (this != &o) {
        net = o.net;
        devs = o.devs;
        groups = o.groups;
        clampPre = o.clampPre;
        clampIn = o.clampIn;
        clampDrv = o.clampDrv;
        diode = o.diode;
        jfet = o.jfet;
        jfetPort = o.jfetPort;
        pointDevices(devs, *this);
    }
    return *this;
}

Built& Built::operator=(Built&& o) noexcept {
    if (this != &o) {
        net = std::move(o.net);
        devs = std::move(o.devs);
        groups = std::move(o.groups);
        clampPre = o.clampPre;
        clampIn = o.clampIn;
        clampDrv = o.clampDrv;
        diode = o.diode;
        jfet = o.jfet;
        jfetPort = o.jfetPort;
        pointDevices(devs, *this);
    }
    return *this;
}

}  // namespace z60
