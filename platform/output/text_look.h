// How the colour text screen looks: the one place that reads a cell's attribute (foreground bits
// 0-3, background bits 4-6, blink bit 7) and the cursor's shape. The window, the screenshots and
// the terminal all draw the text screen through it.
#pragma once

#include <cstdint>

#include "platform/core/rgb.h"

namespace qx {

// The 16 colours of the text mode attributes (the standard RGBI values, brown at 6).
const Rgb& text_color(int index);

struct TextCellLook {
    uint8_t glyph = 0x20;     // the code page 437 byte drawn
    bool glyph_shown = true;  // false: a blinking character in its dark half, only the background
    Rgb fg;
    Rgb bg;
    uint8_t fg_index = 7;  // the text colours they are (0-15, 0-7)
    uint8_t bg_index = 0;
};

// Cell (ch, attr) with blinking characters lit or dark: bit 7 blinks the character and limits the
// background to colours 0-7.
TextCellLook text_cell_look(uint8_t ch, uint8_t attr, bool blink_lit);

// The scan lines of an 8 x 16 cell the cursor covers for cursor_type (2 the underline, lines 14
// and 15; 1 the whole cell); first > last for 0, no cursor.
struct CursorLines {
    int first = 16;
    int last = -1;
};
CursorLines cursor_lines(int cursor_type);

}  // namespace qx
