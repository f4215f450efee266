// The plain alternative the rasterizer is measured against: Bresenham with no clipping at all, on
// a canvas big enough that every line fits.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace qx::bench {

inline void plain_line(uint8_t* pixels, int stride, int x0, int y0, int x1, int y1, uint8_t color) {
    const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    for (;;) {
        pixels[static_cast<long>(y0) * stride + x0] = color;
        if (x0 == x1 && y0 == y1) break;
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

}  // namespace qx::bench
