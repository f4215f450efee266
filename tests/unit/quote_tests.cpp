// Values in one-line messages: nothing a user typed may split the line or drive the terminal.
#include "platform/core/quote.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

TEST(Quoted, EscapesWhatCouldSplitTheLineOrReachTheTerminal) {
    using namespace std::string_literals;
    const struct {
        const char* name;
        std::string value;
        std::string shown;
    } cases[] = {
        {"plain text", "tty", "tty"},
        {"a trailing newline", "tty\n", "tty\\n"},
        {"carriage return and tab", "a\rb\tc", "a\\rb\\tc"},
        {"an escape sequence", "\x1b[2J\x1b]0;x\x07", "\\x1b[2J\\x1b]0;x\\x07"},
        {"a NUL inside", "a\0b"s, "a\\x00b"},
        {"DEL", "\x7f", "\\x7f"},
        {"the quote and the backslash", "it's a\\b", "it\\'s a\\\\b"},
        {"printable UTF-8",
         "ma\xc3\xb1"
         "ana \xe2\x88\x99 \xf0\x9f\x98\x80",
         "ma\xc3\xb1"
         "ana \xe2\x88\x99 \xf0\x9f\x98\x80"},
        {"a C1 control in UTF-8 (CSI)",
         "\xc2\x9b"
         "2J",
         "\\xc2\\x9b2J"},
        {"the first C1 control in UTF-8", "a\xc2\x80", "a\\xc2\\x80"},
        {"the last C1 control in UTF-8 (APC)",
         "\xc2\x9f"
         "x",
         "\\xc2\\x9fx"},
        {"the first character after them (no-break space)", "\xc2\xa0", "\xc2\xa0"},
        {"a lone C1 byte",
         "\x9b"
         "2J",
         "\\x9b2J"},
        {"a cut sequence", "a\xe2\x88", "a\\xe2\\x88"},
        {"an overlong form", "\xc0\xaf", "\\xc0\\xaf"},
        {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qx::quoted(c.value), c.shown) << c.name;
    }
}

// Every C1 control, U+0080 to U+009F, is escaped byte by byte, whether written as UTF-8 or as a
// lone byte: a terminal may take any of them for the start of a control sequence.
TEST(Quoted, EveryC1ControlIsEscaped) {
    auto hex = [](unsigned byte) {
        static const char digits[] = "0123456789abcdef";
        return std::string("\\x") + digits[byte >> 4] + digits[byte & 15];
    };
    for (unsigned cp = 0x80; cp <= 0x9F; ++cp) {
        const std::string utf8{static_cast<char>(0xC2), static_cast<char>(cp)};
        EXPECT_EQ(qx::quoted(utf8), hex(0xC2) + hex(cp)) << "U+00" << std::hex << cp;
        EXPECT_EQ(qx::quoted(std::string(1, static_cast<char>(cp))), hex(cp))
            << "byte " << std::hex << cp;
    }
}

// A value too long for a line is cut to kQuotedLimit bytes at most, never inside a character or
// an escape, and says so; one that fits is shown whole.
TEST(Quoted, CutsALongValueToAReadableLength) {
    const std::string e_acute = "\xc3\xa9";
    auto times = [](const std::string& s, size_t n) {
        std::string out;
        for (size_t i = 0; i < n; ++i)
            out += s;
        return out;
    };
    // The limit counts the shown bytes, dots included: 197 + 3 = 200. Fifty-one escapes of 4 bytes
    // make 204, so 49 stay (196 + 3 = 199), as a fiftieth would give 203.
    const struct {
        const char* name;
        std::string value;
        std::string shown;
    } cases[] = {
        {"just fits", std::string(200, 'a'), std::string(200, 'a')},
        {"one byte too many", std::string(201, 'a'), std::string(197, 'a') + "..."},
        {"a hundred kilobytes", std::string(100000, 'a'), std::string(197, 'a') + "..."},
        {"escapes that just fit", std::string(50, '\x01'), times("\\x01", 50)},
        {"escapes, cut between two", std::string(51, '\x01'), times("\\x01", 49) + "..."},
        {"two-byte characters, cut between two", times(e_acute, 150), times(e_acute, 98) + "..."},
    };
    for (const auto& c : cases) {
        const std::string shown = qx::quoted(c.value);
        EXPECT_EQ(shown, c.shown) << c.name;
        EXPECT_LE(shown.size(), qx::kQuotedLimit) << c.name;
    }
}

}  // namespace
