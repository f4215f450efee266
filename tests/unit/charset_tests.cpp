// Code page 437 text as the console writes it.
#include "platform/core/charset.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

using qx::Charset;

struct GlyphCase {
    uint8_t byte;
    std::string_view utf8;
};

// Bytes from each region of the code page: ASCII, accented letters, box drawing, maths, the
// glyphs of the control bytes, the controls a terminal must see as controls, and the last byte.
constexpr GlyphCase kGlyphCases[] = {
    {0x41, "A"},      {0xA5, "\u00D1"},  // Ñ
    {0xA2, "\u00F3"},                    // ó
    {0x80, "\u00C7"},                    // Ç
    {0xF9, "\u2219"},                    // ∙ bullet operator
    {0xFA, "\u00B7"},                    // · middle dot
    {0xDB, "\u2588"},                    // █
    {0xE1, "\u00DF"},                    // ß
    {0x01, "\u263A"},                    // ☺
    {0x10, "\u25BA"},                    // ►
    {0x1A, "\u2192"},                    // →
    {0x7F, "\u2302"},                    // ⌂
    {0xFF, "\u00A0"},                    // no-break space
    {0x0A, "\n"},                        // line feed passes
};

TEST(Cp437ToOutput, EachByteBecomesItsGlyphOrPassesAsControl) {
    for (const auto& c : kGlyphCases) {
        // Given one code page 437 byte
        std::string in(1, static_cast<char>(c.byte));
        // When it is written in UTF-8
        std::string out = qx::cp437_to_output(in, Charset::Utf8);
        // Then the terminal receives the glyph's UTF-8 (or the control itself)
        EXPECT_EQ(out, c.utf8) << "byte 0x" << std::hex << int(c.byte);
    }
}

// Every control byte: the five the PC console acted on reach the terminal as controls; every other
// one is shown as its glyph, so that no byte a program prints can command the terminal.
TEST(Cp437ToOutput, OnlyBellBackspaceTabLineFeedAndReturnPassAsControls) {
    constexpr GlyphCase cases[] = {
        {0x00, " "},      {0x01, "\u263A"}, {0x02, "\u263B"}, {0x03, "\u2665"}, {0x04, "\u2666"},
        {0x05, "\u2663"}, {0x06, "\u2660"}, {0x07, "\a"},     {0x08, "\b"},     {0x09, "\t"},
        {0x0A, "\n"},     {0x0B, "\u2642"}, {0x0C, "\u2640"}, {0x0D, "\r"},     {0x0E, "\u266B"},
        {0x0F, "\u263C"}, {0x10, "\u25BA"}, {0x11, "\u25C4"}, {0x12, "\u2195"}, {0x13, "\u203C"},
        {0x14, "\u00B6"}, {0x15, "\u00A7"}, {0x16, "\u25AC"}, {0x17, "\u21A8"}, {0x18, "\u2191"},
        {0x19, "\u2193"}, {0x1A, "\u2192"}, {0x1B, "\u2190"}, {0x1C, "\u221F"}, {0x1D, "\u2194"},
        {0x1E, "\u25B2"}, {0x1F, "\u25BC"}, {0x7F, "\u2302"},
    };
    for (const auto& c : cases) {
        // Given one control byte, When it is written in UTF-8, Then it is its glyph or itself
        EXPECT_EQ(qx::cp437_to_output(std::string(1, static_cast<char>(c.byte)), Charset::Utf8),
                  c.utf8)
            << "byte 0x" << std::hex << int(c.byte);
    }
}

TEST(Cp437ToOutput, AnEscapeSequenceArrivesAsText) {
    // Given text holding a sequence that would clear the screen and set red
    const std::string in = "a\x1B[2J\x1B[31mb";
    // Then every escape is an arrow and nothing of it is a command
    EXPECT_EQ(qx::cp437_to_output(in, Charset::Utf8), "a\u2190[2J\u2190[31mb");
    EXPECT_EQ(qx::cp437_to_output(in, Charset::Cp437), in) << "raw when asked for";
}

// A name from the command line is text of the user's own charset, not of code page 437: it is
// written as given, but for its control characters, shown as in code page 437 text.
TEST(NameToOutput, WritesANameAsGivenButForItsControls) {
    // cp437: the code page has no byte for a control's glyph but the control, so each is written
    // as the quoting writes it; every other byte passes as given.
    const struct {
        const char* name;
        std::string_view given;
        std::string_view utf8;
        std::string_view cp437;  // empty: as given
    } cases[] = {
        {"plain", "save.sve", "save.sve", ""},
        {"UTF-8 letters", "caf\u00E9 \u00F1and\u00FA.sve", "caf\u00E9 \u00F1and\u00FA.sve", ""},
        {"beyond the code page", "\u20AC\U0001F600", "\u20AC\U0001F600", ""},
        {"escape sequences", "\x1B]0;owned\x07\x1B[2J", "\u2190]0;owned\u2022\u2190[2J",
         "\\x1b]0;owned\\x07\\x1b[2J"},
        // The controls the PC console acted on are glyphs too in a name: none moves the cursor
        {"bell, backspace, tab and line breaks", "a\tb\nc\rd\be\a",
         "a\u25CBb\u25D9c\u266Ad\u25D8e\u2022", "a\\tb\\nc\\rd\\x08e\\x07"},
        {"other C0 controls and DEL", "\x01\x0C\x1C\x7F", "\u263A\u2640\u221F\u2302",
         "\\x01\\x0c\\x1c\\x7f"},
        // U+009B, the one-character control sequence introducer, encoded in UTF-8: each of its
        // bytes is shown as its glyph, so no terminal reads it as a control
        {"a C1 control",
         "x\xC2\x9B"
         "2Jy",
         "x\u252C\u00A22Jy", ""},
        // Bytes that are not UTF-8 (a Latin-1 name, a cut character, an overlong form, a
        // surrogate): each shown as its glyph
        {"Latin-1", "caf\xE9", "caf\u0398", ""},
        {"a cut character", "a\xE2\x82", "a\u0393\u00E9", ""},
        {"an overlong slash", "\xC0\xAF", "\u2514\u00BB", ""},
        {"a surrogate", "\xED\xA0\x80", "\u03C6\u00E1\u00C7", ""},
        {"a lone continuation byte",
         "\x9B"
         "2J",
         "\u00A22J", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qx::name_to_output(c.given, Charset::Utf8), c.utf8) << c.name;
        EXPECT_EQ(qx::name_to_output(c.given, Charset::Cp437), c.cp437.empty() ? c.given : c.cp437)
            << c.name << ": cp437";
    }
}

TEST(Cp437ToOutput, TextKeepsItsOrderAndLineBreaks) {
    // Given a line with a code page 437 letter
    std::string in = " ESTO ES UNA PRUEBA DEL TAMA\xA5O \n";
    // When written in UTF-8
    // Then only the Ñ changes, and the line feed stays a plain LF
    EXPECT_EQ(qx::cp437_to_output(in, Charset::Utf8), " ESTO ES UNA PRUEBA DEL TAMA\u00D1O \n");
}

TEST(Cp437ToOutput, Cp437PassesEveryByteUnchanged) {
    // Given all 256 bytes
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    // When written in code page 437
    // Then they are the same bytes
    EXPECT_EQ(qx::cp437_to_output(all, Charset::Cp437), all);
}

TEST(Cp437Table, EveryByteRoundTripsThroughUnicode) {
    for (int b = 0; b < 256; ++b) {
        // Given a byte and its glyph
        char32_t cp = qx::cp437_to_unicode(static_cast<uint8_t>(b));
        // Then the glyph is a distinct code point that maps back to the same byte
        if (b != 0) {
            EXPECT_NE(cp, 0u) << "byte " << b;
        }
        EXPECT_EQ(qx::unicode_to_cp437(cp), b) << "byte " << b << " U+" << std::hex << uint32_t(cp);
    }
}

TEST(Cp437Table, ControlCharactersAndAlternatesMapToTheirBytes) {
    // Keys arrive as code points: Enter, Esc and Tab are their own bytes
    EXPECT_EQ(qx::unicode_to_cp437(U'\r'), 0x0D);
    EXPECT_EQ(qx::unicode_to_cp437(U'\x1B'), 0x1B);
    EXPECT_EQ(qx::unicode_to_cp437(U'\t'), 0x09);
    // Look-alikes a user may type for a glyph of the code page
    EXPECT_EQ(qx::unicode_to_cp437(U'\u03B2'), 0xE1);  // β for ß
    EXPECT_EQ(qx::unicode_to_cp437(U'\u03BC'), 0xE6);  // μ for µ
    EXPECT_EQ(qx::unicode_to_cp437(U'\u00B5'), 0xE6);
    EXPECT_EQ(qx::unicode_to_cp437(U'\u25B6'), 0x10);  // ▶ for ►
}

TEST(Cp437Table, CodePointsOutsideTheCodePageHaveNoByte) {
    EXPECT_EQ(qx::unicode_to_cp437(U'\u20AC'), -1);  // €
    EXPECT_EQ(qx::unicode_to_cp437(U'\u00E3'), -1);  // ã
    EXPECT_EQ(qx::unicode_to_cp437(U'\U0001F600'), -1);
    EXPECT_EQ(qx::unicode_to_cp437(U'\u0080'), -1);
}

struct CharsetEnvCase {
    const char* value;  // nullptr: unset
    Charset expected;
};

TEST(CharsetFromEnvironment, AcceptsTheNamedCharsetsInAnyCase) {
    constexpr CharsetEnvCase cases[] = {
        {nullptr, Charset::Utf8},  {"", Charset::Utf8},       {"utf-8", Charset::Utf8},
        {"UTF-8", Charset::Utf8},  {"utf8", Charset::Utf8},   {"Utf8", Charset::Utf8},
        {"cp437", Charset::Cp437}, {"CP437", Charset::Cp437},
    };
    for (const auto& c : cases) {
        // Given QX_CHARSET set (or not)
        if (c.value)
            setenv("QX_CHARSET", c.value, 1);
        else
            unsetenv("QX_CHARSET");
        // Then the charset is the one named
        std::string refusal;
        EXPECT_EQ(qx::charset_from_environment(refusal), c.expected)
            << (c.value ? c.value : "(unset)");
        EXPECT_EQ(refusal, "");
    }
    unsetenv("QX_CHARSET");
}

TEST(CharsetFromEnvironment, AnUnknownValueIsNamedInOneLineWithItsControlsEscaped) {
    const struct {
        const char* value;
        const char* refusal;
    } cases[] = {
        {"latin1", "QX_CHARSET: unknown value 'latin1' (use utf-8 or cp437)"},
        {"utf-8\n", "QX_CHARSET: unknown value 'utf-8\\n' (use utf-8 or cp437)"},
        {"\x1b[2J", "QX_CHARSET: unknown value '\\x1b[2J' (use utf-8 or cp437)"},
    };
    for (const auto& c : cases) {
        // Given an unknown value, When the charset is read
        setenv("QX_CHARSET", c.value, 1);
        std::string refusal;
        // Then there is none, and one line names the value
        EXPECT_EQ(qx::charset_from_environment(refusal), std::nullopt);
        EXPECT_EQ(refusal, c.refusal);
    }
    unsetenv("QX_CHARSET");
}

TEST(CharsetFromEnvironmentDeathTest, TheCheckAtStartRefusesAnUnknownValueWithTheStatusGiven) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const int status : {1, 2, 255}) {
        // Given an unknown value, When it is checked, Then one line names it and the run ends
        EXPECT_EXIT(
            {
                setenv("QX_CHARSET", "latin1", 1);
                qx::check_console_setting(status);
            },
            testing::ExitedWithCode(status),
            "^charset_tests: QX_CHARSET: unknown value 'latin1' \\(use utf-8 or cp437\\)\n$");
    }
}

}  // namespace
