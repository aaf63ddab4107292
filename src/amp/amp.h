// The complete amplifier for one channel. The record is filled in by the
// signal chain; the plug-in shell only owns and hands over pointers to it.
#pragma once

namespace z60 {

struct Amp {};

}  // namespace z60
