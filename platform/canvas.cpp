/*
 * Draws pixels, filled rectangles, lines and bitmap text in one-byte colors straight into the
 * caller's canvas, and returns how many pixels each call wrote. Whatever falls outside the canvas
 * is dropped, not reported as an error. Text is built from filled blocks, and a line that leaves
 * the canvas is plotted pixel by pixel, so both lean on the edge checks of the simpler calls.
 */
#include "canvas.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace qx {
namespace {

// The one place where rectangles meet the canvas edges: clamps an inclusive rectangle and says
// whether anything is left, so the loops after it need no checks.
bool clip_rect(const Canvas& c, int& left, int& top, int& right, int& bottom) {
    // The corners are ordered before clamping: left 5 and right -3 become -3 and 5, then 0 and 5.
    // A rectangle wholly off the canvas ends up with left above right, or top above bottom, and is
    // refused.
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, c.width - 1);
    bottom = std::min(bottom, c.height - 1);
    return left <= right && top <= bottom;
}

}  // namespace

long put_pixel(const Canvas& canvas, int x, int y, uint8_t color) {
    if (x < 0 || y < 0 || x >= canvas.width || y >= canvas.height) return 0;
    canvas.pixels[static_cast<long>(y) * canvas.stride + x] = color;
    return 1;
}

long fill_rect(const Canvas& canvas, int left, int top, int right, int bottom, uint8_t color) {
    if (!clip_rect(canvas, left, top, right, bottom)) return 0;
    const size_t w = static_cast<size_t>(right) - static_cast<size_t>(left) + 1;
    uint8_t* row = canvas.pixels + static_cast<long>(top) * canvas.stride + left;
    // Rows that fill the whole stride lie back to back, so one memset covers them. Comparing with
    // stride, not width, keeps any padding at the row ends untouched.
    if (left == 0 && w == static_cast<size_t>(canvas.stride)) {
        std::memset(row, color, w * (static_cast<size_t>(bottom) - static_cast<size_t>(top) + 1));
    } else {
        for (int y = top; y <= bottom; ++y, row += canvas.stride) std::memset(row, color, w);
    }
    return static_cast<long>(w) * (bottom - top + 1);
}

// Bresenham's walk with both ends included; dy is held negative so that one error term serves both
// axes. From (0,0) to (3,1), err starts at 2 and the pixels are (0,0), (1,0), (2,1) and (3,1).
long draw_line(const Canvas& canvas, int x0, int y0, int x1, int y1, uint8_t color) {
    const int dx = std::abs(x1 - x0);
    const int dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1;
    const int sy = y0 < y1 ? 1 : -1;
    // The walk never leaves the box spanned by its two ends, so checking them is enough to write
    // through a bare pointer.
    const bool inside = x0 >= 0 && x1 >= 0 && y0 >= 0 && y1 >= 0 && x0 < canvas.width &&
                        x1 < canvas.width && y0 < canvas.height && y1 < canvas.height;
    int err = dx + dy;
    long written = 0;
    if (inside) {
        uint8_t* p = canvas.pixels + static_cast<long>(y0) * canvas.stride + x0;
        const long step_y = static_cast<long>(sy) * canvas.stride;
        for (;;) {
            *p = color;
            ++written;
            if (x0 == x1 && y0 == y1) break;
            const int e2 = 2 * err;
            if (e2 >= dy) {
                err += dy;
                x0 += sx;
                p += sx;
            }
            if (e2 <= dx) {
                err += dx;
                y0 += sy;
                p += step_y;
            }
        }
        return written;
    }
    // Partly or wholly off the canvas: the same walk, plotting only what lies on it. A walk that
    // has left the canvas for good stops early.
    const int min_x = std::min(x0, x1), max_x = std::max(x0, x1);
    const int min_y = std::min(y0, y1), max_y = std::max(y0, y1);
    if (max_x < 0 || max_y < 0 || min_x >= canvas.width || min_y >= canvas.height) return 0;
    for (;;) {
        written += put_pixel(canvas, x0, y0, color);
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
        // Each coordinate moves one way only, so past the far edge it cannot return. A start
        // before the near edge must keep walking, as it may still enter.
        if ((sx > 0 ? x0 >= canvas.width : x0 < 0) || (sy > 0 ? y0 >= canvas.height : y0 < 0))
            break;
    }
    return written;
}

long draw_text(const Canvas& canvas, int x, int y, std::span<const uint8_t> text,
               std::span<const uint8_t> font, int glyph_height, int scale, uint8_t color) {
    // A scale of 0 would give blocks with swapped corners, which fill_rect would put in order and
    // draw.
    if (scale < 1 || glyph_height < 1) return 0;
    long written = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const size_t glyph = static_cast<size_t>(text[i]) * static_cast<size_t>(glyph_height);
        // A character the font has no full glyph for is skipped but keeps its cell, because gx is
        // worked out from i.
        if (glyph + static_cast<size_t>(glyph_height) > font.size()) continue;
        const int gx = x + static_cast<int>(i) * 8 * scale;
        if (gx >= canvas.width) break;
        for (int row = 0; row < glyph_height; ++row) {
            const uint8_t bits = font[glyph + static_cast<size_t>(row)];
            for (int col = 0; col < 8; ++col) {
                if (!(bits & (0x80 >> col))) continue;
                const int px = gx + col * scale, py = y + row * scale;
                written += fill_rect(canvas, px, py, px + scale - 1, py + scale - 1, color);
            }
        }
    }
    return written;
}

}  // namespace qx
