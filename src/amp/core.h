// One simulated circuit at one sample rate. The record is filled in by the
// circuit core; the plug-in shell only owns pointers to it (plot core).
#pragma once

namespace z60 {

struct Core {};

}  // namespace z60
