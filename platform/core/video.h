// The video state of the one machine: the mode, the framebuffer and palette of a graphics mode,
// the text screen and its cursor.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/core/canvas.h"
#include "platform/core/rgb.h"
#include "platform/core/text_screen.h"

namespace qx {

struct VideoState {
    bool graphics = false;
    int width = 0;
    int height = 0;
    int colors = 0;
    std::vector<uint8_t> framebuffer;  // width x height colour numbers, rows top down
    std::vector<Rgb> palette;          // colors entries
    TextScreen text;
    int cursor_row = 0;
    int cursor_col = 0;
    int cursor_type = 2;  // 0 hidden, 1 solid, 2 normal underline
    uint8_t text_attr = 0x07;

    Canvas canvas() { return Canvas{framebuffer.data(), width, height, width}; }
};

}  // namespace qx
