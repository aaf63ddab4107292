// The option-switch widget: a toggle lever with two or three positions.
#pragma once

#include <cairo.h>

namespace qfw {

/// Draws an option switch centred on strip x (its heights are fixed strip
/// y values): title, body, position dots, nut, lever at the selected
/// position (of n, 2 or 3), labels and note.
void toggle(cairo_t* cr, double x, int selected, int n, const char* title,
            const char* const* labels, const char* note);

}  // namespace qfw
