// One drawing call of the graphics services as data: what it draws, so that it can be drawn on
// the frame buffer at once or part by part, as the monitor's beam passes over the time it takes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/canvas.h"

namespace qx {

struct DrawOp {
    enum class Kind : uint8_t { Fill, Line, Text };
    Kind kind = Kind::Fill;
    // Fill: left, top, right, bottom; Line: from (x0, y0) to (x1, y1); Text: top-left at (x0, y0).
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int scale = 1;  // Text: each font pixel a scale x scale block
    uint8_t color = 0;
    std::string text;  // Text: the bytes, in the 8 x 8 graphics font

    static DrawOp fill(int left, int top, int right, int bottom, uint8_t color);
    static DrawOp line(int x0, int y0, int x1, int y1, uint8_t color);
    static DrawOp glyphs(int x, int y, std::string_view text, int scale, uint8_t color);
};

// Draws the pixels of op from the first-th on, at most count of them, in op's own order (see
// canvas.h); returns how many it drew.
long draw_op(const Canvas& canvas, const DrawOp& op, long first = 0, long count = kAllPixels);
// How many pixels draw_op draws of op on a canvas of width x height, found without drawing them.
long draw_op_pixels(int width, int height, const DrawOp& op);

}  // namespace qx
