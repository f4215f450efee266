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

}  // namespace
