/*
 * Decodes text attributes and cursor types into plain values by masks and fixed tables, keeping no
 * state between calls.
 */
#include "platform/output/text_look.h"

namespace qx {

const Rgb& text_color(int index) {
    static const Rgb colors[16] = {
        {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
        {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
        {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
        {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
    };
    // The mask keeps every index inside the table: 16 gives colour 0.
    return colors[index & 15];
}

TextCellLook text_cell_look(uint8_t ch, uint8_t attr, bool blink_lit) {
    TextCellLook look;
    look.glyph = ch;
    // For attr 0x9E the character blinks, in colour 14 on 1.
    look.glyph_shown = (attr & 0x80) == 0 || blink_lit;
    look.fg_index = attr & 0x0F;
    look.bg_index = (attr >> 4) & 0x07;
    look.fg = text_color(look.fg_index);
    look.bg = text_color(look.bg_index);
    return look;
}

CursorLines cursor_lines(int cursor_type) {
    if (cursor_type == 1) return {0, 15};
    if (cursor_type == 2) return {14, 15};
    // The default range is empty, so no scan line falls inside it.
    return {};
}

}  // namespace qx
