// The faceplate's printed texts: knob names, dial numbers, pull captions and
// section captions. They are drawn over the faceplate image at the window's
// size, never smaller than a legible minimum, so that they read at every width.
#pragma once

#include <cairo.h>

namespace z60gui {

/// Draws the markings for faceplate scale s onto a context in window pixels.
void drawMarkings(cairo_t* cr, double s);

/// Font size in faceplate units of a marking printed at `size` units, at
/// faceplate scale s: its own size, or the legible minimum if that is larger.
double markingSize(double size, double s);

/// Caption of faceplate knob k's pull switch ("PULL FAT" or "PULL BRIGHT"),
/// and the faceplate x it is centred at.
const char* pullCaption(int k);
double pullCaptionX(int k);
/// How far a pull caption stands beside its knob's centre, in faceplate units.
inline constexpr double PULL_LEAN = 10;
/// Half the width of the label area of a pull switch around its caption:
/// as wide as the caption at the smallest window width.
inline constexpr double PULL_HALF_FAT = 42, PULL_HALF_BRIGHT = 58;

}  // namespace z60gui
