// Console output on the text screen, as the PC's BIOS put it there for DOS: characters written at
// the cursor, which moves on, wraps at the last column and scrolls the screen up at the bottom.
// For a machine whose only console is its text screen (a web page).
#pragma once

#include <string_view>

#include "platform/core/text_screen.h"

namespace qx {

// Writes code page 437 bytes at the cursor (row, col), which moves on. A "\n" is a carriage return
// and a line feed (the C library's text mode); "\r" goes to column 0; backspace moves one column
// left within the line; a tab moves to the next column that is a multiple of 8; BEL shows nothing.
// Every other byte is shown as its glyph, keeping the cell's attribute. A line feed on the last row
// scrolls the screen up one row; the new row takes the attribute of the cell the cursor was on.
void teletype_write(TextScreen& screen, int& row, int& col, std::string_view bytes);

}  // namespace qx
