// Reading captured editor pixels in tests.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <cstdlib>

namespace z60test {

// Fraction of the pixels in a box (corners included) of an RGB24 image that
// are within 40 levels of a colour in each component.
inline double share(cairo_surface_t* img, int x0, int y0, int x1, int y1, int r, int g, int b) {
    const unsigned char* d = cairo_image_surface_get_data(img);
    const int stride = cairo_image_surface_get_stride(img);
    int hit = 0, n = 0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const uint32_t p = *reinterpret_cast<const uint32_t*>(d + y * stride + x * 4);
            const int pr = p >> 16 & 255, pg = p >> 8 & 255, pb = p & 255;
            hit += std::abs(pr - r) < 40 && std::abs(pg - g) < 40 && std::abs(pb - b) < 40;
            ++n;
        }
    return double(hit) / n;
}

}  // namespace z60test
