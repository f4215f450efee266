// Console output on the text screen: the cursor moves on, wraps, and the screen scrolls.
#include "platform/core/teletype.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

// A cell is two bytes, the character at the even offset and its attribute at the odd one, so
// column c of row r starts at r * kRowBytes + c * 2.
constexpr int kRowBytes = qx::kTextColumns * 2;

// Row r's characters, trailing spaces cut.
std::string row_text(const qx::TextScreen& screen, int r) {
    std::string s;
    for (int c = 0; c < qx::kTextColumns; ++c)
        s += static_cast<char>(screen.read(r * kRowBytes + c * 2));
    // On a row of spaces the search gives npos, and adding 1 wraps it to 0, which leaves an empty
    // string.
    return s.substr(0, s.find_last_not_of(' ') + 1);
}

struct Written {
    qx::TextScreen screen;
    int row = 0;
    int col = 0;
};

Written write(std::string_view bytes, int row = 0, int col = 0) {
    Written w;
    w.row = row;
    w.col = col;
    // The row and column are passed as variables because the call moves them on; the tests read
    // the final cursor from them.
    qx::teletype_write(w.screen, w.row, w.col, bytes);
    return w;
}

TEST(Teletype, ControlsMoveTheCursorAsTheConsoleDid) {
    const struct {
        const char* what;
        std::string_view bytes;
        std::string row0, row1;
        int row, col;
    } cases[] = {
        {"text", "QX soft.", "QX soft.", "", 0, 8},
        {"a newline is a return and a line feed", "ab\ncd", "ab", "cd", 1, 2},
        {"a return goes back to column 0", "abc\rX", "Xbc", "", 0, 1},
        {"a backspace moves left without erasing", "abc\b\bX", "aXc", "", 0, 2},
        {"a backspace stops at column 0", "\b\bX", "X", "", 0, 1},
        {"a tab goes to the next multiple of 8", "a\tb", "a       b", "", 0, 9},
        {"a bell shows nothing", "a\ab", "ab", "", 0, 2},
        {"other controls show their glyph", std::string_view("a\x01\0b", 4), "a\x01", "", 0, 4},
    };
    for (const auto& c : cases) {
        const Written w = write(c.bytes);
        // Only the expected length is compared: in the last case the expected text ends before the
        // NUL, and the cursor at column 4 shows that the NUL and the b each took a cell.
        EXPECT_EQ(row_text(w.screen, 0).substr(0, c.row0.size()), c.row0) << c.what;
        EXPECT_EQ(row_text(w.screen, 1), c.row1) << c.what;
        EXPECT_EQ(w.row, c.row) << c.what;
        EXPECT_EQ(w.col, c.col) << c.what;
    }
}

TEST(Teletype, TheLastColumnWrapsToTheNextRow) {
    // The x fills the last column of row 3, then y and z take columns 0 and 1 of row 4, leaving
    // the cursor at column 2.
    const Written w = write("xyz", 3, qx::kTextColumns - 1);
    EXPECT_EQ(row_text(w.screen, 3), std::string(qx::kTextColumns - 1, ' ') + "x");
    EXPECT_EQ(row_text(w.screen, 4), "yz");
    EXPECT_EQ(w.row, 4);
    EXPECT_EQ(w.col, 2);
}

TEST(Teletype, ALineFeedOnTheLastRowScrollsUpInTheCursorCellsAttribute) {
    Written w;
    w.screen.write(1, 0x4E);  // row 0 in yellow on red: scrolled away
    w.row = qx::kTextRows - 1;
    w.screen.write(w.row * kRowBytes + 1, 0x1F);  // the cursor's cell
    // The text starts on the last row, so the newline moves "last" up one row and "new" lands on
    // the freed row.
    qx::teletype_write(w.screen, w.row, w.col, "last\nnew");
    EXPECT_EQ(row_text(w.screen, qx::kTextRows - 2), "last");
    EXPECT_EQ(row_text(w.screen, qx::kTextRows - 1), "new");
    EXPECT_EQ(w.row, qx::kTextRows - 1);
    EXPECT_EQ(w.screen.read(qx::kTextBytes - 1), 0x1F);  // the new row's attribute
    EXPECT_EQ(w.screen.read(1), 0x07);                   // row 1 moved up, row 0 gone
}

TEST(Teletype, WritingKeepsEachCellsAttribute) {
    Written w;
    w.screen.write(1, 0x40);
    qx::teletype_write(w.screen, w.row, w.col, "A");
    EXPECT_EQ(w.screen.read(0), 'A');
    EXPECT_EQ(w.screen.read(1), 0x40);
}

TEST(Teletype, ACursorOffTheScreenIsBroughtBackOnIt) {
    // Row 40 is brought to the last row and column -3 to 0, so after one character the cursor is
    // at column 1.
    const Written w = write("a", 40, -3);
    EXPECT_EQ(row_text(w.screen, qx::kTextRows - 1), "a");
    EXPECT_EQ(w.row, qx::kTextRows - 1);
    EXPECT_EQ(w.col, 1);
}

}  // namespace
