/// The preset bar in the strip's top line: the current preset's name (with a
/// mark once a control moved away from it) between previous/next arrows.
#pragma once

typedef struct _cairo cairo_t;

namespace z60gui {

struct Gui;

/// The bar's box in strip units: left arrow, name field, right arrow.
inline constexpr double PRESET_X0 = 170, PRESET_X1 = 470, PRESET_Y0 = 6, PRESET_Y1 = 25;
inline constexpr double PRESET_ARROW = 22;

/// Draws the bar (strip units) when the editor has a preset text to show.
void drawPresetBar(const Gui& g, cairo_t* cr);

/// Which arrow a point in strip units is on: -1 previous, +1 next, 0 none.
int hitPresetBar(double u, double v);

}  // namespace z60gui
