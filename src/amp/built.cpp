/*
 * Lets a Built, whose devices point into its own parameter records, be copied and moved: every
 * such operation runs through take, which derives the pointers afresh from each device's kind.
 */
#include "amp/built.h"

#include <utility>

namespace z60 {

const void* devParams(const Built& b, int kind) {
    switch (kind) {
        case DEV_CLAMP: return &b.clampPre;
        case DEV_CLAMP_IN: return &b.clampIn;
        case DEV_CLAMP_DRV: return &b.clampDrv;
        case DEV_JFET: return &b.jfet;
        // DEV_DIODE lands here, as would a new kind given no case of its own.
        default: return &b.diode;
    }
}

void pointDevices(std::vector<dk::Dev>& devs, const Built& b) {
    for (dk::Dev& d : devs) d.prm = devParams(b, d.kind);
}

template <class B>
void Built::take(B&& o) {
    // Each forward gives up just the member it names, so o stays usable for the next.
    net = std::forward<B>(o).net;
    devs = std::forward<B>(o).devs;
    groups = std::forward<B>(o).groups;
    clampPre = o.clampPre;
    clampIn = o.clampIn;
    clampDrv = o.clampDrv;
    diode = o.diode;
    jfet = o.jfet;
    jfetPort = o.jfetPort;
    controls = std::forward<B>(o).controls;
    outAtPort = std::forward<B>(o).outAtPort;
    // Must follow the transfer of devs, whose pointers still lead into o's records.
    pointDevices(devs, *this);
}

Built::Built(const Built& o) { take(o); }

Built::Built(Built&& o) noexcept { take(std::move(o)); }

Built& Built::operator=(const Built& o) {
    if (this != &o) take(o);
    return *this;
}

Built& Built::operator=(Built&& o) noexcept {
    if (this != &o) take(std::move(o));
    return *this;
}

}  // namespace z60
