// Code page 437 text as the console writes it.
#include "platform/core/charset.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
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
    {0x41, "A"},
    {0xA5, "\u00D1"},  // Ñ
    {0xA2, "\u00F3"},  // ó
    {0x80, "\u00C7"},  // Ç
    {0xF9, "\u2219"},  // ∙ bullet operator
    {0xFA, "\u00B7"},  // · middle dot
    {0xDB, "\u2588"},  // █
    {0xE1, "\u00DF"},  // ß
    {0x01, "\u263A"},  // ☺
    {0x10, "\u25BA"},  // ►
    {0x1A, "\u2192"},  // →
    {0x7F, "\u2302"},  // ⌂
    {0xFF, "\u00A0"},  // no-break space
    {0x0A, "\n"},      // line feed passes
    {0x0D, "\r"},      // carriage return passes
    {0x07, "\a"},      // bell passes
    {0x08, "\b"},      // backspace passes
    {0x09, "\t"},      // tab passes
    {0x1B, "\x1B"},    // escape passes
    {0x00, std::string_view("\0", 1)},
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
        EXPECT_EQ(qx::charset_from_environment(), c.expected) << (c.value ? c.value : "(unset)");
    }
    unsetenv("QX_CHARSET");
}

TEST(CharsetFromEnvironmentDeathTest, RefusesAnUnknownValueWithStatus2) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Given an unknown value, When the charset is read, Then one line names it and the run ends
    EXPECT_EXIT(
        {
            setenv("QX_CHARSET", "latin1", 1);
            qx::charset_from_environment();
        },
        testing::ExitedWithCode(2),
        "^qx: QX_CHARSET: unknown value 'latin1' \\(use utf-8 or cp437\\)\n$");
}

}  // namespace
