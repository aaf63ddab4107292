// Small-signal AC analysis of a netlist: the complex transfer from one input
// to a node pair, with the devices replaced by their linearisation.
#pragma once

#include <complex>
#include <utility>
#include <vector>

#include "dk/net.h"

namespace dk {

// V(p) - V(n) at frequency f (Hz) when input `in` is driven by 1 V and every
// other input is 0. Device d is linearised by the row-major np x np
// conductance matrix gs[d] on ports ranges[d] = (first port, np).
std::complex<double> acResponse(const Net& net, const std::vector<std::vector<double>>& gs,
                                const std::vector<std::pair<int, int>>& ranges, double f, int in,
                                int p, int n);

}  // namespace dk
