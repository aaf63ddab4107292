// The faceplate artwork embedded in the library: an 1800 x 260 baseline JPEG
// with three 8-bit components. The bytes are generated at build time from
// resources/z60panel.jpg, which tools/panelgen draws.
#pragma once

namespace z60gui {

/// The faceplate JPEG's bytes.
extern const unsigned char Z60PANEL_JPG[];
/// Number of bytes in Z60PANEL_JPG.
extern const unsigned int Z60PANEL_JPG_SIZE;

}  // namespace z60gui
