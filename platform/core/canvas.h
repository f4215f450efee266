// The rasterizer: indexed 8-bit pixels on a canvas it does not own. Every function clips to the
// canvas and returns the number of pixels it wrote (the pacing charges drawing by it).
#pragma once

#include <cstdint>
#include <span>

namespace qx {

// A canvas without pixels only counts: each function returns what it would write, writing nothing.
struct Canvas {
    uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;  // bytes from one row to the next
};

// Each drawing function also comes as a part: the pixels it writes, in the order it writes them,
// from the first-th on and at most count of them (the whole is the part from 0 of kAllPixels).
// A drawing shown over the time it takes is drawn so, part after part.
inline constexpr long kAllPixels = 0x7FFFFFFFL;

// How a fill writes the whole rows of a rectangle up to 1024 pixels wide: by memset, or by the
// processor's 32-byte (AVX2) or 64-byte (AVX-512) stores in line. Fills use the widest the
// processor has; a test may choose each one it has in turn.
enum class RowFill { Memset, Avx2, Avx512 };
bool row_fill_supported(RowFill fill);
// Fills use fill from now on, where supported (otherwise nothing changes); returns the one used
// before.
RowFill use_row_fill(RowFill fill);

// Sets one pixel if it lies on the canvas.
long put_pixel(const Canvas& canvas, int x, int y, uint8_t color);
// Fills every pixel with left <= x <= right and top <= y <= bottom (edges included), rows top
// down, each left to right.
long fill_rect(const Canvas& canvas, int left, int top, int right, int bottom, uint8_t color);
long fill_rect_part(const Canvas& canvas, int left, int top, int right, int bottom, uint8_t color,
                    long first, long count);
// A one-pixel Bresenham line with both end points drawn, from (x0, y0) on. The pixels drawn are
// those of the whole line that lie on the canvas: clipping never moves a pixel.
long draw_line(const Canvas& canvas, int x0, int y0, int x1, int y1, uint8_t color);
long draw_line_part(const Canvas& canvas, int x0, int y0, int x1, int y1, uint8_t color, long first,
                    long count);
// Bitmap text from an 8-pixel-wide font of glyph_height rows per glyph (bit 7 leftmost), each font
// pixel a scale x scale block, the first glyph's top-left corner at (x, y), glyphs 8 scale apart;
// glyph after glyph, each block after block along its rows.
long draw_text(const Canvas& canvas, int x, int y, std::span<const uint8_t> text,
               std::span<const uint8_t> font, int glyph_height, int scale, uint8_t color);
long draw_text_part(const Canvas& canvas, int x, int y, std::span<const uint8_t> text,
                    std::span<const uint8_t> font, int glyph_height, int scale, uint8_t color,
                    long first, long count);

}  // namespace qx
