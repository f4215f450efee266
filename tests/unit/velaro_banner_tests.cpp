// The banner's glyph streaming, built into the test: what the demo's own texts cannot show
// (their letters never light the last pixel column in the rows that reach the screen).
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>

namespace {

const bool g_env = [] {
    setenv("QX_VIDEO", "none", 1);
    setenv("QX_CLOCK", "virtual", 1);
    setenv("QX_SPEED", "max", 1);
    setenv("QX_KEYS", "100000000:a", 1);
    return true;
}();

}  // namespace

// velaro itself, built in.
#define QX_PROGRAM_SOURCE "velaro/velaro.cpp"
#define QX_PROGRAM_MAIN velaro_main
#include "tests/program_source.h"

namespace {

// A font where 'L' lights only its last pixel column on every scan line and 'O' is empty.
std::array<uint8_t, 256 * 16> test_font() {
    std::array<uint8_t, 256 * 16> font{};
    for (int row = 0; row < 16; ++row)
        font[16 * 'L' + row] = 0x01;
    return font;
}

// Screen column col as a string of 25 rows: '#' for a full block, '.' for a space.
std::string column(int col) {
    std::string s;
    for (int row = 0; row < 25; ++row) {
        const uint8_t ch = text_memory()[row * 160 + col * 2];
        s += ch == 0xDB ? '#' : ch == 0x20 ? '.' : '?';
    }
    return s;
}

// At the k-th step of a pixel column, glyph rows 0 .. 2k-1 show the new column (text rows
// 0 .. 4k-1) and the rest still show the previous one.
std::string leaning(int k, char fresh, char previous) {
    std::string s;
    for (int row = 0; row < 25; ++row)
        s += row < 4 * k ? fresh : previous;
    return s;
}

TEST(VelaroBanner, ThePixelColumnCarriesOverToTheNextCharacterAndBanner) {
    const auto font = test_font();
    clrscr();
    // Given "LO": after its 128 steps, step s stands in screen column 79 - (128 - s).
    copy_cadena(mensaje, "LO");
    muestra_mensaje(font.data());
    // L's last pixel column, fully shown by its 8th step (step 64, column 15).
    EXPECT_EQ(column(15), std::string(25, '#'));
    // O's first pixel column: its k-th step (65 + k - 1) still shows L's last column below.
    for (int k = 1; k <= 8; ++k)
        EXPECT_EQ(column(15 + k), leaning(k, '.', '#')) << "k=" << k;

    // Given a second banner "O" after one that ended on "L": its first steps show the carry.
    copy_cadena(mensaje, "L");
    muestra_mensaje(font.data());
    copy_cadena(mensaje, "O");
    muestra_mensaje(font.data());
    // The 64 steps of "O" are columns 16 .. 79; its first pixel column's steps are 16 .. 23.
    for (int k = 1; k <= 8; ++k)
        EXPECT_EQ(column(15 + k), leaning(k, '.', '#')) << "k=" << k;
    EXPECT_EQ(column(79), std::string(25, '.'));
}

TEST(VelaroBanner, AnEmptyTextMakesNoStep) {
    clrscr();
    text_memory()[79 * 2] = 'x';
    copy_cadena(mensaje, "");
    muestra_mensaje(test_font().data());
    EXPECT_EQ(static_cast<uint8_t>(text_memory()[79 * 2]), 'x');
}

}  // namespace
