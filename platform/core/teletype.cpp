/*
 * Bytes pass one at a time through a local cursor: control codes move it, and the rest go to
 * put_glyph, which wraps into line_feed, where the scrolling happens. The caller's row and col are
 * clamped onto the screen at entry and written back at the end, so successive calls continue where
 * the last one stopped.
 */
#include "platform/core/teletype.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace qx {
namespace {

struct TextCursor {
    int row = 0;
    int col = 0;
};

long cell_offset(int row, int col) {
    return (static_cast<long>(row) * kTextColumns + col) * 2;
}

void line_feed(TextScreen& screen, TextCursor& cursor) {
    if (cursor.row < kTextRows - 1) {
        ++cursor.row;
        return;
    }
    // Both callers set the column to 0 first, so this is the attribute of the bottom row's first
    // cell.
    const uint8_t attr = screen.read(cell_offset(cursor.row, cursor.col) + 1);
    // Copying upward in ascending order reads each byte before it is overwritten: bytes 160..3999
    // move to 0..3839.
    for (long i = 0; i < cell_offset(kTextRows - 1, 0); ++i)
        screen.write(i, screen.read(i + kTextColumns * 2));
    for (int col = 0; col < kTextColumns; ++col) {
        screen.write(cell_offset(kTextRows - 1, col), ' ');
        screen.write(cell_offset(kTextRows - 1, col) + 1, attr);
    }
}

void put_glyph(TextScreen& screen, TextCursor& cursor, uint8_t ch) {
    screen.write(cell_offset(cursor.row, cursor.col), ch);
    if (++cursor.col < kTextColumns) return;
    cursor.col = 0;
    line_feed(screen, cursor);
}

}  // namespace

void teletype_write(TextScreen& screen, int& row, int& col, std::string_view bytes) {
    TextCursor cursor{row, col};
    cursor.row = std::clamp(cursor.row, 0, kTextRows - 1);
    cursor.col = std::clamp(cursor.col, 0, kTextColumns - 1);
    for (const char c : bytes) {
        const auto b = static_cast<uint8_t>(c);
        switch (b) {
            case '\n':
                cursor.col = 0;
                line_feed(screen, cursor);
                break;
            case '\r':
                cursor.col = 0;
                break;
            case '\b':
                if (cursor.col > 0) --cursor.col;
                break;
            case '\t':
                // At least one space is written: from column 5 three, from column 8 eight. From
                // column 79 the one space wraps to column 0, which ends the loop.
                do {
                    put_glyph(screen, cursor, ' ');
                } while (cursor.col % 8 != 0);
                break;
            case '\a':
                break;
            default:
                put_glyph(screen, cursor, b);
                break;
        }
    }
    row = cursor.row;
    col = cursor.col;
}

}  // namespace qx
