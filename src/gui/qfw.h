// The option-switch widget: a toggle lever with two or three positions.
#pragma once

#include <cairo.h>

namespace qfw {

/// Draws an option switch centred on strip x: title, body, position dots,
/// nut, lever at the selected position, labels and note. y and lit are
/// carried for callers that place or light a switch differently; the panel
/// passes the same values everywhere and they do not change the drawing.
void toggle(cairo_t* cr, double x, double y, int selected, int n, const char* title,
            const char* const* labels, const char* note, bool lit);

}  // namespace qfw
