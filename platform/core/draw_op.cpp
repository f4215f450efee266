/*
 * Turns a drawing call into a DrawOp value and later hands it to the canvas routine of its kind.
 * The three builders share one set of coordinate fields, and draw_op passes first and count on
 * unchanged, so a call can be drawn in consecutive parts.
 */
#include "platform/core/draw_op.h"

#include "platform/core/fonts.h"

namespace qx {

DrawOp DrawOp::fill(int left, int top, int right, int bottom, uint8_t color) {
    DrawOp op;
    op.kind = Kind::Fill;
    op.x0 = left;
    op.y0 = top;
    op.x1 = right;
    op.y1 = bottom;
    op.color = color;
    return op;
}

DrawOp DrawOp::line(int x0, int y0, int x1, int y1, uint8_t color) {
    DrawOp op = fill(x0, y0, x1, y1, color);
    op.kind = Kind::Line;
    return op;
}

DrawOp DrawOp::glyphs(int x, int y, std::string_view text, int scale, uint8_t color) {
    // Text uses only x0 and y0; the second corner just repeats them.
    DrawOp op = fill(x, y, x, y, color);
    op.kind = Kind::Text;
    op.scale = scale;
    // Copies the bytes, so op does not depend on the caller's view.
    op.text = text;
    return op;
}

long draw_op(const Canvas& canvas, const DrawOp& op, long first, long count) {
    switch (op.kind) {
        case DrawOp::Kind::Fill:
            return fill_rect_part(canvas, op.x0, op.y0, op.x1, op.y1, op.color, first, count);
        case DrawOp::Kind::Line:
            return draw_line_part(canvas, op.x0, op.y0, op.x1, op.y1, op.color, first, count);
        case DrawOp::Kind::Text:
            return draw_text_part(
                canvas, op.x0, op.y0,
                {reinterpret_cast<const uint8_t*>(op.text.data()), op.text.size()}, graph_font_8x8,
                kGraphGlyphHeight, op.scale, op.color, first, count);
    }
    // Reached only by a kind outside the three.
    return 0;
}

long draw_op_pixels(int width, int height, const DrawOp& op) {
    if (width <= 0 || height <= 0) return 0;
    // The drawing itself on a canvas without pixels: the same clipping, so the same count.
    return draw_op(Canvas{nullptr, width, height, 0}, op);
}

}  // namespace qx
