// Where the texts of the information strip's upper band go: measured from
// the texts' extents at the window's scale so that neighbours keep a visible
// gap at every size.
#pragma once

#include "amp/knob_laws.h"
#include "amp/param_ids.h"

namespace z60gui {

/// The version text at the left of the strip's top line.
inline constexpr const char* VERSION_TEXT = "PLUGIN VERSION 1.16";
/// Width of a drive meter's bar, in strip units.
inline constexpr double METER_BAR_W = 104;

/// Smallest horizontal gap between two texts of the strip, in strip units.
inline constexpr double STRIP_GAP = 14;

/// A named box of the strip placed on a row: its anchor x and how far its
/// contents reach left and right of the anchor, in strip units.
struct StripBox {
    const char* name = "";
    double before = 0, after = 0;
    double x = 0;
    double left() const { return x - before; }
    double right() const { return x + after; }
};

/// Places boxes left to right: the first starts at `start`, every next one
/// `gap` after the right end of the one before. Returns the last right end.
double placeLeftToRight(StripBox* boxes, int n, double start, double gap = STRIP_GAP);

/// The measured layout of the strip's upper band at one scale.
struct StripLayout {
    /// Strip scale (pixels per strip unit) the layout was measured at; 0: none.
    double t = 0;
    /// The top line, left to right: the version text. A further box (a preset
    /// name, say) is added here and placed by placeLeftToRight after it.
    StripBox top[1];
    /// The option switches SPEAKER, OVERSAMPLING, POWER AMP and POT TAPER,
    /// anchored at the switch's centre; they reach over their title, notes,
    /// body and position labels.
    StripBox switches[4];
    /// Drive meters: left edge of the row labels, of the bars and of the values.
    double meterX = 0, barX = 0, valueX = 0;
};

/// An option switch of the strip: its parameter, title, position labels
/// (top to bottom) and the notes it can show under it.
struct SwitchText {
    int param;
    const char* title;
    int n;
    const char* labels[3];
    const char* notes[2];
};

/// The option switches, left to right.
inline constexpr SwitchText SWITCHES[4] = {
    {P_SPEAKER, "SPEAKER", 2, {"ON", "OFF", nullptr}, {"G12T-75, open", "G12T-75, open"}},
    {P_OVERSAMPLING, "OVERSAMPLING", 3, {"1x", "2x", "4x"}, {"against aliasing", "switching ..."}},
    {P_POWER_AMP, "POWER AMP", 2, {"CLIP", "LINEAR", nullptr}, {"100 W into 4 ohm", "no limit"}},
    {P_POT_TAPER, "POT TAPER", 3,
     {z60::TAPER_NAMES[0].label, z60::TAPER_NAMES[1].label, z60::TAPER_NAMES[2].label},
     {"A pots (vol, tone, Q)", "A pots (vol, tone, Q)"}},
};

/// Row labels of the drive meters, top to bottom.
inline constexpr const char* METER_ROWS[6] = {"input stage (IC1)", "channel A stages",
                                              "ch. B diodes",      "ch. B 2SK30A",
                                              "EQ stages",         "power amp"};

/// Measures the texts with the editor's fonts at scale t and lays the band out.
StripLayout layoutStrip(double t);

}  // namespace z60gui
