// The built-in demo: a few bars of a synthesised DI electric guitar (plucked
// waveguide strings heard through a pickup), for rendering without an input file.
#pragma once

#include <cstdint>
#include <vector>

namespace z60render {

// Length of the demo track in seconds.
inline constexpr double DEMO_SECONDS = 10.0;
// The seed of the demo's small random variations (pick noise, timing, dynamics).
inline constexpr uint32_t DEMO_SEED = 0x5eed2019u;
// The demo's largest sample magnitude: its opening strum, just under full scale.
inline constexpr float DEMO_PEAK = 0.9f;

// The demo track at the given sample rate: mono, DEMO_SECONDS long, peaking
// at DEMO_PEAK, the same samples for the same rate and seed.
std::vector<float> demoGuitar(double rate, uint32_t seed = DEMO_SEED);

}  // namespace z60render
