// What the product calls itself in every format: name, vendor, version and
// the one-paragraph description hosts show. The CLAP descriptor and the LV2
// bundle's description both take them from here.
#pragma once

namespace product {
inline constexpr char NAME[] = "Brevane Z60-Duo Guitar Amp";
inline constexpr char VENDOR[] = "Quillfer";
inline constexpr char VERSION[] = "1.16";
inline constexpr char DESCRIPTION[] =
    "Solid-state guitar amp after the 1979 service manual: two channels (clean A, B with diode "
    "clipper and FET stage), pull Fat/Bright, parametric EQ, spring reverb (circuit and spring "
    "tank as a nonlinear physical model), 100 W power amp, optional 2 x 12\" open-back speaker "
    "cabinet";
}  // namespace product
