// The embedded faceplate image: its format, and the places the editor's
// overlays rely on (knob bodies, jack sockets, the channel switch's window,
// the power lamp, the panel and its bands).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

// Private copy of the decoder for this test; static so that it cannot clash
// with the editor's own.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#include <stb/stb_image.h>

#include "gui/panel_image.h"

namespace {

using z60gui::Z60PANEL_JPG;
using z60gui::Z60PANEL_JPG_SIZE;

/// The decoded faceplate: 8-bit RGB, row-major.
struct Decoded {
    int w = 0, h = 0, comp = 0;
    std::vector<unsigned char> rgb;

    /// Components of the pixel at (x, y).
    const unsigned char* at(int x, int y) const { return &rgb[(size_t(y) * w + x) * 3]; }
};

/// Decodes the embedded bytes; empty pixels if that fails.
Decoded decodePanel() {
    Decoded d;
    unsigned char* px = stbi_load_from_memory(Z60PANEL_JPG, int(Z60PANEL_JPG_SIZE), &d.w, &d.h,
                                              &d.comp, 3);
    if (px) {
        d.rgb.assign(px, px + size_t(d.w) * d.h * 3);
        stbi_image_free(px);
    }
    return d;
}

/// The embedded image, decoded once for all tests.
const Decoded& panel() {
    static const Decoded d = decodePanel();
    return d;
}

/// The markers of the JPEG's header segments, up to the start of the scan.
std::vector<int> headerMarkers(const unsigned char* p, size_t n) {
    std::vector<int> markers;
    size_t i = 2;  // after SOI
    while (i + 4 <= n && p[i] == 0xff) {
        const int m = p[i + 1];
        markers.push_back(m);
        if (m == 0xda) break;  // start of scan
        i += 2 + (size_t(p[i + 2]) << 8 | p[i + 3]);
    }
    return markers;
}

TEST(PanelImage, IsABaselineJpegOf1800By260WithThreeComponents) {
    ASSERT_GT(Z60PANEL_JPG_SIZE, 4u);
    EXPECT_EQ(Z60PANEL_JPG[0], 0xff);
    EXPECT_EQ(Z60PANEL_JPG[1], 0xd8);
    const std::vector<int> m = headerMarkers(Z60PANEL_JPG, Z60PANEL_JPG_SIZE);
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m.back(), 0xda) << "header segments do not lead to a scan";
    int frames = 0;
    for (int x : m) {
        const bool sof = x >= 0xc0 && x <= 0xcf && x != 0xc4 && x != 0xc8 && x != 0xcc;
        if (sof) {
            ++frames;
            EXPECT_EQ(x, 0xc0) << "frame is not baseline";
        }
    }
    EXPECT_EQ(frames, 1);

    int w = 0, h = 0, comp = 0;
    ASSERT_TRUE(stbi_info_from_memory(Z60PANEL_JPG, int(Z60PANEL_JPG_SIZE), &w, &h, &comp));
    EXPECT_EQ(w, 1800);
    EXPECT_EQ(h, 260);
    EXPECT_EQ(comp, 3);

    const Decoded& d = panel();
    ASSERT_EQ(d.rgb.size(), size_t(1800) * 260 * 3) << stbi_failure_reason();
}

/// What a spot of the faceplate must look like.
enum class Look { NearBlack, Dark, Grey, LightGrey, Red };

struct Spot {
    const char* what;
    int x, y;
    Look look;
};

/// Whether an RGB pixel has the look.
bool looks(const unsigned char* c, Look look) {
    const int r = c[0], g = c[1], b = c[2];
    const int hi = std::max({r, g, b}), lo = std::min({r, g, b});
    switch (look) {
    case Look::NearBlack: return hi <= 40;
    case Look::Dark: return hi <= 60;
    case Look::Grey: return lo >= 80 && hi <= 170 && hi - lo <= 16;
    case Look::LightGrey: return lo >= 170 && hi - lo <= 16;
    case Look::Red: return r >= 150 && r >= 2 * g + 20 && r >= 2 * b + 20;
    }
    return false;
}

/// The look's name for failure messages.
const char* lookName(Look look) {
    switch (look) {
    case Look::NearBlack: return "near-black";
    case Look::Dark: return "dark";
    case Look::Grey: return "grey";
    case Look::LightGrey: return "light grey";
    case Look::Red: return "red";
    }
    return "?";
}

TEST(PanelImage, OverlayPlacesSitOnTheRightArtwork) {
    const Decoded& d = panel();
    ASSERT_EQ(d.rgb.size(), size_t(1800) * 260 * 3);
    std::vector<Spot> spots = {
        {"panel between VOLUME and TREBLE", 172, 100, Look::NearBlack},
        {"panel below channel B", 1000, 215, Look::NearBlack},
        {"panel below the EQ", 1400, 225, Look::NearBlack},
        {"top band", 900, 2, Look::Grey},
        {"bottom band, left", 100, 253, Look::LightGrey},
        {"bottom band, middle", 900, 253, Look::LightGrey},
        {"bottom band, right", 1700, 253, Look::LightGrey},
        {"HIGH jack socket", 606, 136, Look::NearBlack},
        {"LOW jack socket", 662, 136, Look::NearBlack},
        {"channel switch window", 540, 62, Look::NearBlack},
        {"power lamp", 1715, 139, Look::Red},
        {"power lamp, lower left", 1707, 141, Look::Red},
    };
    // Knob bodies under the pointers: the centre and the middle of the pointer's path.
    const int knobX[] = {120, 224, 328, 432, 766, 870, 974, 1078, 1182, 1294, 1398, 1502, 1612};
    for (int x : knobX) {
        spots.push_back({"knob centre", x, 136, Look::Dark});
        spots.push_back({"knob body under the pointer", x, 136 - 18, Look::Dark});
        spots.push_back({"knob body under the pointer", x - 13, 136 + 11, Look::Dark});
    }
    for (const Spot& s : spots) {
        const unsigned char* c = d.at(s.x, s.y);
        EXPECT_TRUE(looks(c, s.look))
            << s.what << " at (" << s.x << ", " << s.y << ") should be " << lookName(s.look)
            << ", is RGB " << int(c[0]) << ", " << int(c[1]) << ", " << int(c[2]);
    }
}

TEST(PanelImage, KnobBodiesAreRingedByTheirGreyEdge) {
    // Just outside each body (radius 31) the grey edge is clearly lighter than
    // the body, so the body's outline is where the hit test expects it.
    const Decoded& d = panel();
    ASSERT_EQ(d.rgb.size(), size_t(1800) * 260 * 3);
    const int knobX[] = {120, 224, 328, 432, 766, 870, 974, 1078, 1182, 1294, 1398, 1502, 1612};
    for (int x : knobX) {
        const int edge = d.at(x - 23, 136 - 23)[1];  // upper left, radius 32.5
        const int body = d.at(x, 136)[1];
        EXPECT_GE(edge, body + 60) << "knob at x " << x;
    }
}

}  // namespace
